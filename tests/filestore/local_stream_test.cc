/*
 * Drives YfsxLocalInputStream and YfsxLocalOutputStream over real descriptors and checks the
 * bytes, the stream position and the result left in the ctx. The tests open the file themselves
 * and hand the descriptor to the stream, whose close releases it once. Calls without an offset
 * work at the stream's position and advance it on success; calls with an offset leave it where it
 * was. Failed reads and writes report code 40000. The last test counts progress notes to see into
 * how many pieces a read is split, depending on the file system below it.
 */
#include "filestore/local_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/progress_count.h"
#include "common/scoped_temp_dir.h"
#include "e2e/hang_fs.h"
#include "filestore/local_file_store.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"

namespace {

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads the file through a new descriptor, so it sees what the stream really wrote. A file that
// can't be opened reads as empty text.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One ctx can serve many calls: a read that succeeds clears the error of an earlier one, as the
// tests below rely on after a short read.
YcomHandleCtxPtr freshCtx() { return std::make_shared<YcomHandleCtx>(); }

class LocalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = tmp.sub("ten");
    // Each digit equals its own offset, so the expected text names the range: "4567" is offsets 4
    // to 7.
    writeText(file, "0123456789");
  }

  // The descriptor passes to the stream, and the caller must not close it. The check uses EXPECT
  // because ASSERT can't be used in a function that returns a value.
  std::shared_ptr<YfsxLocalInputStream> openInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto in = std::make_shared<YfsxLocalInputStream>(YdoStrUtil::toPtr(path), store, fd);
    auto ctx = freshCtx();
    in->init(ctx);
    EXPECT_TRUE(ctx->isOk());
    return in;
  }

  ScopedTempDir tmp;
  std::string file;
  // Streams share ownership of the store, which the test of closed streams uses to see when a
  // stream lets go of it.
  std::shared_ptr<YfsxFileStore> store = std::make_shared<YfsxLocalFileStore>();
};

TEST_F(LocalStreamTest, SequentialReadsAdvanceAndAShortReadFails) {
  auto in = openInput(file);
  char buf[4];
  auto ctx = freshCtx();
  in->readFully(ctx, buf, 4);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 4), "0123");
  in->readFully(ctx, buf, 4);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 4), "4567");

  LogCapture log;
  in->readFully(ctx, buf, 4);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  // Two reads of 4 leave the position at 8, and only 2 of the 10 bytes remain, so a request for 4
  // is an error, not a short success.
  EXPECT_NE(ctx->getErrMsg()->find("pos=8 size=4 actualSize=2"), std::string::npos)
      << *ctx->getErrMsg();
  EXPECT_EQ(std::string(buf, 2), "89");  // the bytes read stay in the buffer
  EXPECT_TRUE(log.contains("Error read 4 bytes from file"));

  // The position stayed at 8.
  in->readFully(ctx, buf, 2);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 2), "89");
  in->close(ctx);
}

TEST_F(LocalStreamTest, SeekAndPositionedReads) {
  auto in = openInput(file);
  char buf[4];
  auto ctx = freshCtx();
  // Offset 10 is just past the last byte. With length 0 there is nothing to miss, so this is no
  // short read.
  in->readFully(ctx, 10, buf, 0);  // nothing at the end is fine
  EXPECT_TRUE(ctx->isOk());
  in->readFully(ctx, 3, buf, 4);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 4), "3456");

  // A ctx with a code of its own shows that seek writes no result at all: the pointer, and the 7
  // in it, must both survive.
  auto untouched = std::make_shared<YcomHandleCtx>(7, YdoStrUtil::toPtr("kept"));
  ctx = untouched;
  // A position far past the end is accepted here; the error only comes with the next read, which
  // finds 0 bytes. The later seek to 2 shows that the stream is still usable after that.
  in->seek(ctx, 100);
  EXPECT_EQ(ctx, untouched);
  EXPECT_EQ(ctx->getErrCode(), 7);
  in->readFully(ctx, buf, 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  EXPECT_NE(ctx->getErrMsg()->find("actualSize=0"), std::string::npos);

  in->seek(ctx, 2);
  in->readFully(ctx, buf, 2);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 2), "23");
}

TEST_F(LocalStreamTest, ReadsIntoABufferChain) {
  auto in = openInput(file);
  auto ctx = freshCtx();
  auto buf = std::make_shared<yrpc::IOBuf>();
  // Bytes already in the chain must stay in front: a read appends to it and does not replace it.
  buf->append("ab");
  in->readFully(ctx, buf, 3);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(buf->to_string(), "ab012");
  // From offset 8 only 2 of 5 bytes exist. Unlike a plain buffer, where the partial bytes stay,
  // the chain gets none of them.
  in->readFully(ctx, 8, buf, 5);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  EXPECT_EQ(buf->to_string(), "ab012");  // unchanged by a failed read
  in->readFully(ctx, 8, buf, 2);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(buf->to_string(), "ab01289");

  // A null chain is allowed: the read creates one. The position is 3, because only the first read
  // of this test was sequential and the ones at offset 8 did not move it.
  std::shared_ptr<yrpc::IOBuf> none;
  in->readFully(ctx, none, 2);  // continues sequentially after 3
  ASSERT_TRUE(ctx->isOk());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->to_string(), "34");
}

TEST_F(LocalStreamTest, LargeChainReadsSpanManyBlocks) {
  std::string content;
  const size_t size = (3u << 20) + 5;
  // The term i * 7 alone repeats every 256 bytes; i / 4096 shifts each 4 KiB block by one, so
  // neighbouring blocks differ and a swap of two would show.
  for (size_t i = 0; i < size; ++i) content += static_cast<char>(i * 7 + i / 4096);
  writeText(file, content);
  auto in = openInput(file);
  auto ctx = freshCtx();
  std::shared_ptr<yrpc::IOBuf> buf;
  // One byte more than the file holds: nearly everything can be read, yet the result is an error
  // and the null chain stays null.
  in->readFully(ctx, 0, buf, static_cast<int64_t>(size) + 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  EXPECT_NE(ctx->getErrMsg()->find("actualSize=" + std::to_string(size)), std::string::npos)
      << *ctx->getErrMsg();
  EXPECT_EQ(buf, nullptr);
  in->readFully(ctx, buf, static_cast<int64_t>(size));
  ASSERT_TRUE(ctx->isOk());
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->size(), size);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB of bytes twice.
  EXPECT_TRUE(buf->to_string() == content);
}

TEST_F(LocalStreamTest, ConcurrentSequentialReadersGetDistinctRanges) {
  // 128 chunks of 32 bytes, each naming its own offset four times.
  constexpr int kChunk = 32, kChunks = 128;
  // Eight digits four times make the 32 bytes of a chunk: offset 64 gives "00000064" repeated. The
  // ninth char of the array holds the terminating zero.
  auto chunkAt = [](int offset) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08d", offset);
    return std::string(text) + text + text + text;
  };
  std::string content;
  for (int i = 0; i < kChunks; ++i) content += chunkAt(i * kChunk);
  writeText(file, content);
  auto in = openInput(file);
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // 8 threads with 16 reads of 32 bytes take exactly the 4096 bytes of the file, so no read
      // may come up short.
      for (int i = 0; i < kChunks / 8; ++i) {
        char buf[kChunk];
        auto ctx = freshCtx();
        // The stream is the only object the threads contend for. Buffer and ctx are local to each
        // read, and each thread appends only to its own element of got, so the test needs no lock.
        in->readFully(ctx, buf, kChunk);
        ASSERT_TRUE(ctx->isOk());
        got[t].emplace_back(buf, kChunk);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every read is one whole chunk, each chunk is read exactly once, and
  // each reader's chunks come in file order.
  std::vector<int> readTimes(kChunks, 0);
  for (const auto& chunks : got) {
    // Starts below zero, because 0 is a valid offset and must count as greater than the last one.
    int last = -1;
    for (const std::string& chunk : chunks) {
      const int offset = std::atoi(chunk.substr(0, 8).c_str());
      ASSERT_EQ(chunk, chunkAt(offset)) << "torn read";
      ASSERT_EQ(offset % kChunk, 0) << offset;
      // Guards the index into readTimes below.
      ASSERT_LT(offset / kChunk, kChunks);
      EXPECT_GT(offset, last);
      last = offset;
      ++readTimes[offset / kChunk];
    }
  }
  for (int i = 0; i < kChunks; ++i) EXPECT_EQ(readTimes[i], 1) << "chunk at " << i * kChunk;
}

TEST_F(LocalStreamTest, ClosedOrUnopenedStreamsFailAndCloseOnce) {
  // Descriptor -1 stands for a file that was never opened. Building the stream is no error; the
  // read is.
  auto in = std::make_shared<YfsxLocalInputStream>(YdoStrUtil::toPtr(file), store, -1);
  auto ctx = freshCtx();
  char buf[1];
  in->readFully(ctx, 0, buf, 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  EXPECT_NE(ctx->getErrMsg()->find("fd=-1"), std::string::npos);

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto opened = std::make_shared<YfsxLocalInputStream>(YdoStrUtil::toPtr(file), store, fd);
  std::weak_ptr<YfsxFileStore> weakStore = store;
  in.reset();
  // The fixture's reference and the first stream are both given up, so the opened stream is the
  // last owner of the store. Its close must then release it, which the second check of weakStore
  // shows.
  store.reset();
  EXPECT_FALSE(weakStore.expired());  // the stream keeps the store alive
  LogCapture log;
  opened->close(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(weakStore.expired());
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);                             // descriptor closed
  // The kernel hands out the lowest free number, so this is likely the one just closed. A stream
  // that closed its old number again would hit this file instead.
  const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);  // may reuse the number
  opened->close(ctx);
  EXPECT_TRUE(ctx->isOk());
  if (other >= 0) {
    EXPECT_NE(fcntl(other, F_GETFD), -1);  // a second close did not close it
    ::close(other);
  }
  // The second close is also logged as successful, though it has no descriptor left to close.
  EXPECT_EQ(log.count("Close YfsxLocalInputStream Successfully"), 2u);
  EXPECT_FALSE(log.contains("Failed to close"));
  opened->readFully(ctx, buf, 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
}

TEST_F(LocalStreamTest, OutputStreamWritesFromItsStartPosition) {
  auto path = std::make_shared<YfsxPath>(YdoStrUtil::toPtr("local://" + file));
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // The start position equals the file's size, so the first write extends the file and overwrites
  // nothing.
  auto out = std::make_shared<YfsxLocalOutputStream>(path, fd, 10);
  auto ctx = freshCtx();
  out->init(ctx);
  ASSERT_TRUE(ctx->isOk());
  out->write(ctx, "ab", 2);
  ASSERT_TRUE(ctx->isOk());
  out->write(ctx, "cd", 2);
  ASSERT_TRUE(ctx->isOk());
  out->write(ctx, 0, "X", 1);  // positioned: does not move the stream
  ASSERT_TRUE(ctx->isOk());
  // If seek did move the stream, the "e" below would land on offset 0. It goes to 14 instead,
  // after "ab" at 10 and "cd" at 12.
  out->seek(ctx, 0);  // success, changes nothing
  out->flush(ctx);
  out->write(ctx, "e", 1);
  ASSERT_TRUE(ctx->isOk());
  out->close(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(readText(file), "X123456789abcde");
  out->close(ctx);  // once only
  EXPECT_TRUE(ctx->isOk());
  out->write(ctx, "z", 1);
  EXPECT_EQ(ctx->getErrCode(), 40000);
}

TEST_F(LocalStreamTest, WriteOnAReadOnlyDescriptorFailsAndKeepsPosition) {
  auto path = std::make_shared<YfsxPath>(YdoStrUtil::toPtr("local://" + file));
  const int ro = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto out = std::make_shared<YfsxLocalOutputStream>(path, ro, 3);
  auto ctx = freshCtx();
  LogCapture log;
  out->write(ctx, "zz", 2);
  EXPECT_EQ(ctx->getErrCode(), 40000);
  // The -1 is what the refused write returned, and pos=3 is the start position the stream was
  // given.
  EXPECT_NE(ctx->getErrMsg()->find("pos=3 size=2 actualSize=-1"), std::string::npos);
  EXPECT_TRUE(log.contains("_pos=3, length=2"));
  out->close(ctx);
  EXPECT_EQ(readText(file), "0123456789");
}

TEST_F(LocalStreamTest, SequentialWritesPastFourGiBUseSixtyFourBitOffsets) {
  auto path = std::make_shared<YfsxPath>(YdoStrUtil::toPtr("local://" + file));
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // 4294967295, the last offset that fits in 32 bits. "ab" crosses the border, with b at
  // 4294967296, and "c" follows at 4294967297; cut to 32 bits, that would be offset 1, inside the
  // old digits.
  const int64_t start = (int64_t{1} << 32) - 1;
  auto out = std::make_shared<YfsxLocalOutputStream>(path, fd, start);
  auto ctx = freshCtx();
  out->write(ctx, "ab", 2);
  ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  out->write(ctx, "c", 1);
  ASSERT_TRUE(ctx->isOk());
  out->close(ctx);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, start + 3);  // sparse file; nothing wrapped to a small offset
  std::ifstream in(file, std::ios::binary);
  // Only the last three bytes are read: what lies between the ten digits and this offset is a hole
  // of about 4 GiB.
  in.seekg(start);
  std::string tail(3, '\0');
  in.read(tail.data(), 3);
  EXPECT_EQ(tail, "abc");
}

// A read asks a FUSE file system (the test file system) for 128 KiB at a
// time, each piece one request with its progress noted, so that a mount
// whose every request is slow is never taken for a hung one; on a disk's
// or a memory file system it asks for the whole read at once.
TEST(LocalStreamPiecesProcessTest, ReadsGoInPiecesOnlyToAFuseFileSystem) {
  constexpr int64_t kRead = 1 << 20;
  constexpr int64_t kPiece = 128 * 1024;
  // The 5 extra bytes let a read of a full MiB at offset 5 end exactly at the end of the file.
  std::string content(static_cast<size_t>(kRead) + 5, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  auto store = std::make_shared<YfsxLocalFileStore>();

  ScopedTempDir onDisk;
  std::unique_ptr<ScopedTempDir> inMemory;
  struct statfs shm {};
  // Used only where it really is a memory file system, since the number of notes expected depends
  // on the type.
  if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
    inMemory = std::make_unique<ScopedTempDir>("/dev/shm");
  }
  ScopedTempDir backing;
  e2e::HangFs fuse;
  const bool mounted = fuse.start(backing.path());
  // Where no FUSE mount is possible its case is left out and the reason printed, unless the
  // environment demands it.
  if (!mounted && e2e::hangFsRequired()) FAIL() << fuse.why() << " (YELVO_REQUIRE_FUSE is set)";

  struct Case {
    std::string what;
    std::string dir;
    int64_t notes;  // of each read of kRead
  };
  std::vector<Case> cases;
  // 1 MiB in pieces of 128 KiB makes 8 notes; the other cases expect a single one.
  if (mounted) cases.push_back({"FUSE", fuse.mountPoint(), kRead / kPiece});
  struct statfs disk {};
  ASSERT_EQ(::statfs(onDisk.path().c_str(), &disk), 0);
  // Where the temporary files lie: asserted only on a file system of a disk.
  if (disk.f_type == EXT4_SUPER_MAGIC || disk.f_type == XFS_SUPER_MAGIC ||
      disk.f_type == BTRFS_SUPER_MAGIC || disk.f_type == TMPFS_MAGIC) {
    cases.push_back({"temporary folder", onDisk.path(), 1});
  }
  if (inMemory) cases.push_back({"tmpfs", inMemory->path(), 1});
  if (!mounted) std::cout << "Without FUSE: " << fuse.why() << "\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For FUSE the file is written straight into the backing folder, and only the read goes
    // through the mount.
    writeText((c.what == "FUSE" ? backing.path() : c.dir) + "/f", content);
    const std::string path = c.dir + "/f";
    auto in = std::make_shared<YfsxLocalInputStream>(YdoStrUtil::toPtr(path), store,
                                                     ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto ctx = freshCtx();
    std::vector<char> buf(static_cast<size_t>(kRead));
    const auto requests = fuse.status();
    {
      YcomProgressCount notes;
      // Scope and counter live for this block only, so each count covers one read of the three.
      YcomProgressCount::Scope noted(notes);
      in->readFully(ctx, 5, buf.data(), kRead);
      ASSERT_TRUE(ctx->isOk());
      EXPECT_EQ(static_cast<int64_t>(notes.notes()), c.notes);
    }
    EXPECT_TRUE(std::string(buf.data(), buf.size()) == content.substr(5));
    if (c.what == "FUSE") {
      // Each piece one request of the file system at least.
      const auto after = fuse.status();
      ASSERT_TRUE(requests && after);
      // At least, not exactly: the kernel may split a piece further or add requests of its own.
      EXPECT_GE(after->calls - requests->calls, kRead / kPiece);
    }
    {
      YcomProgressCount notes;
      YcomProgressCount::Scope noted(notes);
      // Starts at 0, as the positioned read before it did not move the stream.
      in->readFully(ctx, buf.data(), kRead);
      ASSERT_TRUE(ctx->isOk());
      EXPECT_EQ(static_cast<int64_t>(notes.notes()), c.notes);
    }
    EXPECT_TRUE(std::string(buf.data(), buf.size()) == content.substr(0, kRead));
    std::shared_ptr<yrpc::IOBuf> chain;
    {
      YcomProgressCount notes;
      YcomProgressCount::Scope noted(notes);
      in->readFully(ctx, 0, chain, kRead);
      ASSERT_TRUE(ctx->isOk());
      if (c.what == "FUSE") {
        // Only a lower bound here, as a chain is filled block by block and may need more steps
        // than a flat buffer.
        EXPECT_GE(static_cast<int64_t>(notes.notes()), kRead / kPiece);
      }
    }
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->to_string() == content.substr(0, kRead));
    in->close(ctx);
  }
}

}  // namespace
