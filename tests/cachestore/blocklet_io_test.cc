// Writers and readers of the cache store over real partitions: bytes written
// on disk and in RAM come back exactly, and what does not fit is refused.
#include <dirent.h>
#include <limits.h>

#include <algorithm>

#include "cache_store_fixture.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/storage_volume.h"
#include "common/log_capture.h"
#include "iobuf/iobuf.h"
#include "wire/yfsx_transmit_proto.h"

namespace cstest {
namespace {

// Checks that bytes handed to local and remote writers come back unchanged through readers, from
// disk and from RAM, and that pieces which are malformed, out of order or too large for the room
// are refused. Each test opens a store, feeds it pieces and reads or inspects the result. Disk
// pieces gather in a temp file under the data directory and become readable once their container
// is finished, by commit, by close or by being full. Indexing lookups and readers take leases that
// block deletion, so a test has to give them back before it deletes a filelet.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one without entries.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

class BlockletIoTest : public CacheStoreFixture {};

TEST_F(BlockletIoTest, DiskBlockletsOfManySizesReadBackExactlyAlsoAfterRestart) {
  // The sizes sit around two limits: the 100 bytes kept as a thumbnail (1, 60 and 100) and the 8
  // MiB slot (one byte short of it and exactly full).
  const std::vector<std::pair<std::string, int64_t>> blocklets = {
      {"f1-0", 1}, {"f1-1", 100}, {"f1-2", 8 * kMiB - 1}, {"f1-3", 8 * kMiB}, {"f1-4", 60}};
  int32_t pid = 0;
  {
    auto store = openStore();
    pid = writeAll(*store, blocklets);
    ASSERT_EQ(pid, 11);
    for (const auto& [id, size] : blocklets) {
      auto [code, bytes] = read(*store, id, pid, 0, size);
      ASSERT_EQ(code, 0) << id;
      EXPECT_TRUE(bytes == pattern(id, size)) << id;
    }
    // The first store is stopped and destroyed before another opens the same directory, so the
    // second round can only find what was persisted.
    store->stop();
  }
  auto store = openStore();
  for (const auto& [id, size] : blocklets) {
    // A middle range, and a negative partition id searching every partition.
    int64_t off = size / 3;
    // For 100 bytes this reads 67 from offset 33. For a single byte the offset is 0, so the length
    // stays at least 1; a zero length would be refused.
    auto [code, bytes] = read(*store, id, -1, off, size - off);
    ASSERT_EQ(code, 0) << id;
    EXPECT_TRUE(bytes == pattern(id, size).substr(static_cast<size_t>(off))) << id;
  }
  store->stop();
}

TEST_F(BlockletIoTest, MultiPieceBlockletsOnDiskAndInRamAreWholeAndExact) {
  StoreOptions o;
  o.ramSize = 64 * kMiB;
  auto store = openStore(o);
  // The odd 17 bytes keep the blocklet's end off any round boundary, and they travel as a piece of
  // their own.
  const int64_t size = 5 * kMiB + 17;
  for (bool ram : {false, true}) {
    std::string id = ram ? "fr-0" : "fd-0";
    std::string bytes = pattern(id, size);
    auto writer = store->createWriter();
    // Each piece starts where the one before it ended; a gap or an overlap would be refused.
    const std::vector<std::pair<int64_t, int64_t>> pieces = {{0, 2 * kMiB}, {2 * kMiB, 3 * kMiB}, {5 * kMiB, 17}};
    for (size_t i = 0; i < pieces.size(); ++i) {
      auto c = ctx();
      writer->writeBlocklet(c, piece(id, bytes, pieces[i].first, pieces[i].second, i + 1 == pieces.size(), ram));
      ASSERT_TRUE(c->isOk()) << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
    }
    // The end flag finishes the blocklet, but a disk blocklet also needs the commit, because its
    // container still has free slots.
    auto c = ctx();
    writer->commit(c);
    ASSERT_TRUE(c->isOk());
    int32_t pid = writer->getParititonId();
    // RAM blocklets are reported under partition 0, disk ones under the data directory's
    // partition, 11 here.
    EXPECT_EQ(pid, ram ? 0 : 11);
    auto [code, got] = read(*store, id, pid, 0, size);
    ASSERT_EQ(code, 0) << id;
    EXPECT_TRUE(got == bytes) << id;
    // A range at the end, then one byte too far, then nothing at all.
    auto [tailCode, tail] = read(*store, id, pid, size - 10, 10);
    EXPECT_EQ(tailCode, 0);
    EXPECT_EQ(tail, bytes.substr(static_cast<size_t>(size - 10)));
    // Each of these four ranges is refused whole instead of being shortened to the bytes that
    // exist.
    EXPECT_EQ(read(*store, id, pid, 0, size + 1).first, ycs::kErrIo) << id;
    EXPECT_EQ(read(*store, id, pid, size, 1).first, ycs::kErrIo) << id;
    EXPECT_EQ(read(*store, id, pid, -1, 2).first, ycs::kErrIo) << id;
    EXPECT_EQ(read(*store, id, pid, 0, 0).first, ycs::kErrIo) << id;
  }
  store->stop();
}

TEST_F(BlockletIoTest, ReadSessionKeepsOneLeaseAndRangeErrorsKeepIt) {
  auto store = openStore();
  int32_t pid = writeAll(*store, {{"fa-0", 4096}, {"fb-0", 4096}});
  auto reader = store->openReader();
  // The buffer is larger than the 4097 bytes asked for below, so the refusal comes from the
  // blocklet's size of 4096 and not from lack of space.
  std::string buf(8192, '\0');
  auto r = std::make_shared<YcsBlockletReadContext>();
  r->blockletId = S("fa-0");
  r->partitionId = pid;
  r->buffer = buf.data();
  r->dataVerify = true;
  r->offset = 0;
  r->length = 4097;
  auto c = ctx();
  reader->readBlocklet(c, r);
  EXPECT_EQ(c->getErrCode(), ycs::kErrIo);
  EXPECT_EQ(*c->getErrMsg(), "Invalid argument for reading blocklet fa-0: offset 0, length 4097, total blocklet size 4096");
  // The lease stays: the filelet cannot be deleted under the reader.
  EXPECT_FALSE(store->deleteFilelet(S("fa"), pid));
  // The same reader and read context go on after the range error; only the call context is new,
  // since the old one holds the error.
  r->length = 4096;
  c = ctx();
  reader->readBlocklet(c, r);
  EXPECT_TRUE(c->isOk());
  // Moving on to another blocklet returns the first lease.
  r->blockletId = S("fb-0");
  c = ctx();
  reader->readBlocklet(c, r);
  EXPECT_TRUE(c->isOk());
  EXPECT_TRUE(store->deleteFilelet(S("fa"), pid));
  // The session now holds its lease on fb-0, so this filelet has become the one that cannot be
  // deleted.
  EXPECT_FALSE(store->deleteFilelet(S("fb"), pid));
  c = ctx();
  // Closing gives back the last lease, which the successful delete proves. A closed reader does
  // not reopen: the next read fails with its own message.
  reader->close(c);
  EXPECT_TRUE(store->deleteFilelet(S("fb"), pid));
  c = ctx();
  reader->readBlocklet(c, r);
  EXPECT_EQ(*c->getErrMsg(), "Local input stream has been closed for session 0, failed to read blocklet fb-0");
  // Unknown blocklet and unknown partition.
  auto [code, bytes] = read(*store, "fz-0", 9991, 0, 1);
  EXPECT_EQ(code, ycs::kErrIo);
  store->stop();
}

TEST_F(BlockletIoTest, CorruptSlotFailsOnlyWithVerification) {
  auto store = openStore();
  int32_t pid = writeAll(*store, {{"fc-0", 1000}});
  YdoStringPtr thumbnail;
  auto slot = store->getBlockletIndexing(S("fc-0"), pid, thumbnail);
  ASSERT_NE(slot, nullptr);
  // The lookup took a read lease. Only the path and offset of the slot are needed from here on, so
  // the lease goes back at once.
  store->releaseReadLock(slot);
  // Mode r+b changes bytes in place; a write mode such as wb would truncate the container and lose
  // its other slots.
  FILE* f = ::fopen(slot->getContainerPath()->c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ::fseek(f, slot->getOffset(), SEEK_SET);
  // Reading moves the file position on by one, and C requires a reposition between a read and a
  // write on the same stream, hence the second seek. XOR with 0xff flips every bit, so the byte
  // written always differs from the one read.
  int first = ::fgetc(f);
  ::fseek(f, slot->getOffset(), SEEK_SET);
  ::fputc(first ^ 0xff, f);
  ::fclose(f);
  auto reader = store->openReader();
  std::string buf(10, '\0');
  auto r = std::make_shared<YcsBlockletReadContext>();
  r->blockletId = S("fc-0");
  r->partitionId = pid;
  r->buffer = buf.data();
  r->dataVerify = true;
  r->offset = 0;
  // Ten bytes from offset 0 include the changed byte, so the requested range itself is corrupt.
  r->length = 10;
  auto c = ctx();
  reader->readBlocklet(c, r);
  EXPECT_EQ(*c->getErrMsg(), "Data verification failed for blocklet fc-0, local blocklet is corrupted");
  // The final false turns verification off, and the same range is then returned without an error.
  EXPECT_EQ(read(*store, "fc-0", pid, 0, 10, false).first, 0);
  store->stop();
}

// Pieces a sender may get wrong; none may touch a file outside the temp
// directory or land in another blocklet's slot.
TEST_F(BlockletIoTest, BadPiecesAndIdsAreRefusedWithoutFiles) {
  auto store = openStore();
  // One MiB longer than a slot, so the 8 MiB + 1 case still points at real memory and is refused
  // for its range alone.
  std::string bytes = pattern("x", 9 * kMiB);
  struct Case {
    const char* name;
    std::string id;
    const char* buffer;
    int64_t offset;
    int64_t length;
    int32_t code;
  };
  // The end of a piece counts, not just its start: offset 8 MiB - 1 with length 2 ends one byte
  // past the slot. The nul case passes its length of 5 explicitly, because a plain literal would
  // stop at the zero byte and become "a".
  const std::vector<Case> cases = {
      {"negative offset", "fb-0", bytes.data(), -1, 10, ycs::kErrBadRange},
      {"negative length", "fb-0", bytes.data(), 0, -1, ycs::kErrBadRange},
      {"past the slot", "fb-0", bytes.data(), 0, 8 * kMiB + 1, ycs::kErrBadRange},
      {"offset inside, end past", "fb-0", bytes.data(), 8 * kMiB - 1, 2, ycs::kErrBadRange},
      {"no bytes", "fb-0", nullptr, 0, 10, ycs::kErrBadRange},
      {"empty blocklet on disk", "fb-0", bytes.data(), 0, 0, ycs::kErrBadRange},
      {"empty id", "", bytes.data(), 0, 10, ycs::kErrEmptyPath},
      {"slash", "../../etc/x-0", bytes.data(), 0, 10, ycs::kErrIo},
      {"dots", "..", bytes.data(), 0, 10, ycs::kErrIo},
      {"no index", "abc", bytes.data(), 0, 10, ycs::kErrIo},
      {"index not decimal", "abc-1x", bytes.data(), 0, 10, ycs::kErrIo},
      {"too long", std::string(2000, 'a') + "-0", bytes.data(), 0, 10, ycs::kErrIo},
      {"nul", std::string("a\0b-0", 5), bytes.data(), 0, 10, ycs::kErrIo},
  };
  for (bool remote : {false, true}) {
    for (const auto& tc : cases) {
      auto w = std::make_shared<YcsBlockletWriteContext>();
      w->blockletId = S(tc.id);
      w->buffer = tc.buffer;
      w->offset = tc.offset;
      w->length = tc.length;
      auto c = ctx();
      if (remote) {
        std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
        // A new writer for each case keeps one refusal from influencing the next. The remote
        // writer returns the code as well as setting it in the context, and both are checked.
        EXPECT_EQ(store->createRemoteWriter()->writeBlocklet(c, w, locations), tc.code) << tc.name;
        EXPECT_EQ(locations, nullptr) << tc.name;
      } else {
        store->createWriter()->writeBlocklet(c, w);
      }
      EXPECT_EQ(c->getErrCode(), tc.code) << tc.name << (remote ? " remote" : " local");
      EXPECT_TRUE(filesIn(dataDir(0) + "/tmp").empty()) << tc.name;
    }
  }
  store->stop();
}

TEST_F(BlockletIoTest, PieceOutOfOrderRemovesTempFileAndRegistersNothing) {
  auto store = openStore();
  LogCapture logs;
  std::string bytes = pattern("fo-0", 8 * kMiB);
  auto writer = store->createWriter();
  auto c = ctx();
  writer->writeBlocklet(c, piece("fo-0", bytes, 0, 5 * kMiB, false));
  ASSERT_TRUE(c->isOk());
  // An unfinished blocklet lives in one temp file, which gives the later check for an empty
  // directory its meaning.
  EXPECT_EQ(filesIn(dataDir(0) + "/tmp").size(), 1u);
  // The container already holds 5 MiB, so a piece at 4 MiB would overwrite its last MiB. The
  // writer refuses it and drops the whole temp file, not just this piece.
  writer->writeBlocklet(c, piece("fo-0", bytes, 4 * kMiB, kMiB, true));
  EXPECT_EQ(c->getErrCode(), ycs::kErrIo);
  EXPECT_EQ(*c->getErrMsg(), "Container offset 5242880 does not match input blocklet offset 4194304");
  EXPECT_TRUE(filesIn(dataDir(0) + "/tmp").empty());
  EXPECT_EQ(store->getBlockletIndexing(S("fo-0"), -1), nullptr);
  // Another blocklet while one is unfinished.
  writer = store->createWriter();
  c = ctx();
  writer->writeBlocklet(c, piece("fo-0", bytes, 0, 2 * kMiB, false));
  // The offset fits the 2 MiB already written, so it is the changed id alone that gets this piece
  // refused.
  writer->writeBlocklet(c, piece("fo-1", bytes, 2 * kMiB, kMiB, true));
  EXPECT_EQ(*c->getErrMsg(), "Blocklet id does not match input blocklet id");
  // RAM pieces must continue the bytes held as well.
  writer = store->createWriter();
  c = ctx();
  writer->writeBlocklet(c, piece("fo-2", bytes, 0, kMiB, false, true));
  // Only the first MiB is held, so a piece at 2 MiB would leave a gap of 1 MiB.
  writer->writeBlocklet(c, piece("fo-2", bytes, 2 * kMiB, kMiB, true, true));
  EXPECT_EQ(c->getErrCode(), ycs::kErrIo);
  store->stop();
}

TEST_F(BlockletIoTest, ThreeBlockletsWithoutEndFlagRegisterTheirSizesAndThumbnails) {
  auto store = openStore();
  auto writer = store->createWriter();
  // The first two blocklets fill their 8 MiB slots, so the writer can move to the next id without
  // an end flag. The third is short, and the commit finishes it.
  const std::vector<std::pair<std::string, int64_t>> blocklets = {{"ft-0", 8 * kMiB}, {"ft-1", 8 * kMiB},
                                                                  {"ft-2", kMiB}};
  for (const auto& [id, size] : blocklets) {
    std::string bytes = pattern(id, size);
    auto c = ctx();
    writer->writeBlocklet(c, piece(id, bytes, 0, size, false));
    ASSERT_TRUE(c->isOk());
  }
  auto c = ctx();
  writer->commit(c);
  ASSERT_TRUE(c->isOk());
  for (const auto& [id, size] : blocklets) {
    YdoStringPtr thumbnail;
    auto slot = store->getBlockletIndexing(S(id), writer->getParititonId(), thumbnail);
    ASSERT_NE(slot, nullptr) << id;
    EXPECT_EQ(slot->getSize(), size);
    // The thumbnail is the first 100 bytes of the blocklet, handed back through the lookup's
    // output argument.
    EXPECT_EQ(*thumbnail, pattern(id, size).substr(0, 100));
    store->releaseReadLock(slot);
  }
  store->stop();
}

TEST_F(BlockletIoTest, RemoteWriterReportsLocationsWhenBlockletsBecomeReadable) {
  auto store = openStore();
  auto writer = store->createRemoteWriter();
  std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
  std::string bytes = pattern("fr", 8 * kMiB);
  // Sixteen slots of 8 MiB fill a container of 128 MiB. The first fifteen writes report nothing;
  // the one that fills it registers all sixteen and returns their locations together.
  for (int i = 0; i < 16; ++i) {
    auto c = ctx();
    ASSERT_EQ(writer->writeBlocklet(c, piece("fr-" + std::to_string(i), bytes, 0, 8 * kMiB, true), locations), 0);
    if (i < 15) {
      ASSERT_EQ(locations, nullptr) << i;
    }
  }
  ASSERT_NE(locations, nullptr);
  auto infos = locations->getInfos();
  ASSERT_EQ(infos->size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(*(*infos)[i]->getBlockletId(), "fr-" + std::to_string(i));
    EXPECT_EQ(*(*infos)[i]->getPartitionId(), "11");
    EXPECT_EQ((*infos)[i]->getSize(), 8 * kMiB);
  }
  // Cleared so that the close can be seen to add nothing: a container reported when it became full
  // is not reported again.
  locations.reset();
  auto c = ctx();
  EXPECT_EQ(writer->close(c, locations), 0);
  EXPECT_EQ(locations, nullptr);
  EXPECT_EQ(read(*store, "fr-15", 11, 8 * kMiB - 5, 5).second, bytes.substr(8 * kMiB - 5));

  // A blocklet in two pieces, then close.
  writer = store->createRemoteWriter();
  std::string small = pattern("fs-0", 3 * kMiB);
  c = ctx();
  ASSERT_EQ(writer->writeBlocklet(c, piece("fs-0", small, 0, 2 * kMiB, false), locations), 0);
  ASSERT_EQ(writer->writeBlocklet(c, piece("fs-0", small, 2 * kMiB, kMiB, true), locations), 0);
  // The end flag completes the blocklet but not the container, so its location is held back until
  // the close.
  EXPECT_EQ(locations, nullptr);
  ASSERT_EQ(writer->close(c, locations), 0);
  ASSERT_NE(locations, nullptr);
  ASSERT_EQ(locations->getInfos()->size(), 1u);
  EXPECT_EQ((*locations->getInfos())[0]->getSize(), 3 * kMiB);
  EXPECT_TRUE(read(*store, "fs-0", 11, 0, 3 * kMiB).second == small);
  store->stop();
}

// |bytes[offset, offset + length)| as a received attachment holds it: many
// separate blocks of uneven sizes (more than one pwritev takes), the first
// shorter than a thumbnail.
yrpc::IOBuf asBlocks(const std::string& bytes, int64_t offset, int64_t length) {
  yrpc::IOBuf out;
  const size_t sizes[] = {7, 1, 4093, 65536, 300, 1048576, 12};
  size_t at = static_cast<size_t>(offset);
  const size_t end = at + static_cast<size_t>(length);
  for (size_t i = 0; at < end; ++i) {
    // The first 2000 blocks cycle through 1 to 50 bytes and cover 51000 bytes in all, which puts
    // the block count above the vector limit early. After that the larger sizes take over, and the
    // minimum cuts the last block at the end of the piece.
    const size_t n = std::min(i < 2000 ? i % 50 + 1 : sizes[i % 7], end - at);
    out.append_user_data(const_cast<char*>(bytes.data() + at), n, nullptr);
    at += n;
  }
  return out;
}

TEST_F(BlockletIoTest, PiecesGivenAsReceivedBlocksAreWrittenExactlyOnDiskAndInRam) {
  StoreOptions o;
  o.ramSize = 64 * kMiB;
  auto store = openStore(o);
  const int64_t size = 3 * kMiB + 5;
  for (bool ram : {false, true}) {
    SCOPED_TRACE(ram ? "ram" : "disk");
    const std::string id = ram ? "fk-1" : "fk-0";
    const std::string bytes = pattern(id, size);
    auto writer = store->createRemoteWriter();
    std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
    // The split at 2 MiB + 3 makes the second piece start at an uneven offset; the lengths add up
    // to 3 MiB + 5.
    const std::vector<std::pair<int64_t, int64_t>> pieces = {{0, 2 * kMiB + 3},
                                                             {2 * kMiB + 3, kMiB + 2}};
    for (size_t i = 0; i < pieces.size(); ++i) {
      yrpc::IOBuf blocks = asBlocks(bytes, pieces[i].first, pieces[i].second);
      ASSERT_GT(blocks.backing_block_num(), size_t{IOV_MAX});
      auto w = piece(id, bytes, pieces[i].first, pieces[i].second, i + 1 == pieces.size(), ram);
      // With the flat buffer cleared, the bytes can only come from the blocks. These belong to
      // this loop pass, so the pointer must not be used after the call returns.
      w->buffer = nullptr;
      w->blocks = &blocks;
      auto c = ctx();
      ASSERT_EQ(writer->writeBlocklet(c, w, locations), 0)
          << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
    }
    auto c = ctx();
    ASSERT_EQ(writer->close(c, locations), 0);
    // A RAM blocklet is reported at its last piece, a disk one at the close. The pointer is not
    // reset in between, so it holds the report in both cases.
    ASSERT_NE(locations, nullptr);
    ASSERT_EQ(locations->getInfos()->size(), 1u);
    const auto& info = (*locations->getInfos())[0];
    EXPECT_EQ(info->getSize(), size);
    const int32_t pid = std::stoi(*info->getPartitionId());
    EXPECT_EQ(pid, ram ? 0 : 11);
    // Read with verification: the thumbnail came from the first blocks.
    auto [code, got] = read(*store, id, pid, 0, size);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(got == bytes);
  }

  // Blocks that hold fewer or more bytes than the piece's length are
  // refused before anything is written.
  const std::string bytes = pattern("fk-2", kMiB);
  // The blocks hold 1 MiB - 1 bytes. A delta of -1 declares one byte fewer than that, a delta of 1
  // one byte more.
  for (int64_t delta : {int64_t{-1}, int64_t{1}}) {
    yrpc::IOBuf blocks = asBlocks(bytes, 0, kMiB - 1);
    auto w = piece("fk-2", bytes, 0, kMiB - 1 + delta, true);
    // A usable flat buffer is set as well, so the refusal must come from the blocks' size and not
    // from missing data.
    w->buffer = bytes.data();
    w->blocks = &blocks;
    std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
    auto c = ctx();
    EXPECT_EQ(store->createRemoteWriter()->writeBlocklet(c, w, locations), ycs::kErrBadRange)
        << delta;
    EXPECT_TRUE(filesIn(dataDir(0) + "/tmp").empty()) << delta;
  }
  store->stop();
}

TEST_F(BlockletIoTest, RemoteRamBlockletIsReportedWholeAtItsLastPiece) {
  // The same two pieces are sent once without a RAM cache and once with 64 MiB, with no disk
  // directory to fall back on.
  for (int64_t ram : {int64_t{0}, 64 * kMiB}) {
    StoreOptions o;
    o.ramSize = ram;
    o.disk = false;
    auto store = openStore(o);
    auto writer = store->createRemoteWriter();
    std::string bytes = pattern("fm-0", 3 * kMiB);
    std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
    auto c = ctx();
    int32_t rc = writer->writeBlocklet(c, piece("fm-0", bytes, 0, 2 * kMiB, false, true), locations);
    // Without a RAM cache the first piece is still accepted; the failure comes with the last one,
    // when the whole blocklet has to be stored.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(locations, nullptr);
    rc = writer->writeBlocklet(c, piece("fm-0", bytes, 2 * kMiB, kMiB, true, true), locations);
    if (ram == 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(*c->getErrMsg(), "No ram cache available");
      EXPECT_EQ(locations, nullptr);
      struct stat st;
      // The refused write must not leave a ramBlockId file in the data directory either.
      EXPECT_NE(::stat((dataDir(0) + "/ramBlockId").c_str(), &st), 0);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_NE(locations, nullptr);
      ASSERT_EQ(locations->getInfos()->size(), 1u);
      auto info = (*locations->getInfos())[0];
      EXPECT_EQ(*info->getPartitionId(), "0");
      EXPECT_EQ(info->getSize(), 3 * kMiB);
      EXPECT_TRUE(read(*store, "fm-0", 0, 0, 3 * kMiB).second == bytes);
    }
    store->stop();
  }
}

// A local fill with the persistent policy pins its RAM blocklet; a remote
// sender's never does, so no peer can hold the RAM cache for good.
TEST_F(BlockletIoTest, OnlyLocalFillsPinRamBlocklets) {
  StoreOptions o;
  o.ramSize = 64 * kMiB;
  o.disk = false;
  auto store = openStore(o);
  const std::string local = pattern("fp-0", kMiB);
  const std::string remote = pattern("fq-0", kMiB);
  auto w = piece("fp-0", local, 0, kMiB, true, true);
  w->localReplicaPolicy = YfsxLocalReplicaPolicy_LOCAL_PERSISTENT;
  auto writer = store->createWriter();
  auto c = ctx();
  writer->writeBlocklet(c, w);
  ASSERT_TRUE(c->isOk()) << YdoStrUtil::toPrint(c->getErrMsg());
  w = piece("fq-0", remote, 0, kMiB, true, true);
  // The sender asks for the same persistent policy as the local fill above, so the only difference
  // between the two is the kind of writer.
  w->localReplicaPolicy = YfsxLocalReplicaPolicy_LOCAL_PERSISTENT;
  std::shared_ptr<YfsxBlockletPartitionInfosProto> locations;
  ASSERT_EQ(store->createRemoteWriter()->writeBlocklet(c, w, locations), 0);
  auto ram = store->getRamCache();
  EXPECT_TRUE(ram->exists(S("fp-0")) && ram->exists(S("fq-0")));
  // The argument names a filelet to leave out of the sum. Leaving out the unrelated fz gives 1
  // MiB, so just one of the two is pinned; leaving out fp gives 0, so it is the local one.
  EXPECT_EQ(ram->getPinnedBytesOutside(S("fz")), kMiB);
  EXPECT_EQ(ram->getPinnedBytesOutside(S("fp")), 0);
  store->stop();
}

TEST_F(BlockletIoTest, NoWritableDirectoryFailsTheFirstPiece) {
  StoreOptions o;
  o.disk = false;
  auto store = openStore(o);
  auto writer = store->createWriter();
  std::string bytes = pattern("fn-0", 100);
  auto c = ctx();
  writer->writeBlocklet(c, piece("fn-0", bytes, 0, 100, true));
  EXPECT_EQ(*c->getErrMsg(), "Cannot init temp output stream");
  EXPECT_EQ(writer->getParititonId(), -1);
  // Seeded so that the check can tell an untouched output from a cleared one: with no directory to
  // offer, the call leaves the temp path alone but still sets the data directory string.
  YdoStringPtr tmpDir = S("untouched");
  int32_t pid = -1;
  YdoStringPtr dataDirOut;
  store->getWriteDir(tmpDir, pid, dataDirOut);
  EXPECT_EQ(*tmpDir, "untouched");
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(*dataDirOut, "");
  store->stop();
}

// A temp container needs 128 MiB beside what unfinished writes hold (here
// of 160 MiB below the high watermark): where they alone keep it from
// fitting, the writer is told to wait (13010) and is taken once they end,
// by evicting their data; pinned blocklets that leave too little refuse it
// at once (13016).
TEST_F(BlockletIoTest, AContainerBesideUnfinishedWritesWaitsForThemUnlessPinnedDataHoldsTheRoom) {
  struct Case {
    const char* name;
    int pinned;  // blocklets of 8 MiB, committed
    int held;    // blocklets of 8 MiB of an unfinished write
    int32_t code;
    const char* why;
  };
  // The limit is 0.8 * 200 = 160 MiB. Three pinned blocklets leave 136 MiB, enough for a container
  // of 128 once the other writes end, so waiting helps. Five leave 120 MiB, which can never be
  // enough, so that case is refused for good. Fifteen held blocklets stay one short of the sixteen
  // that would fill the container and finish it.
  const Case cases[] = {
      {"unfinished writes alone", 0, 15, ycs::kErrNoRoom, " held by unfinished writes"},
      {"pinned data beside unfinished writes", 3, 2, ycs::kErrNoRoom, " held by unfinished writes"},
      {"pinned data alone", 5, 0, ycs::kErrPinnedNoRoom, "41943040 of 167772160 bytes pinned"},
  };
  const std::string bytes = pattern("room", 8 * kMiB);
  auto write = [&](YcsBlockletOutputWriter& writer, const std::string& id,
                   YfsxLocalReplicaPolicy policy) {
    auto w = piece(id, bytes, 0, 8 * kMiB, true);
    w->localReplicaPolicy = policy;
    auto c = ctx();
    writer.writeBlocklet(c, w);
    return c;
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++generation_;
    StoreOptions o;
    o.capacity = 200 * kMiB;
    o.high = 0.8;
    o.low = 0.6;
    // An hour between checks keeps the periodic pass out of the test, so evictions come from the
    // writes themselves.
    o.watermarkCheckSeconds = 3600;
    auto store = openStore(o);
    auto pinner = store->createWriter();
    for (int i = 0; i < tc.pinned; ++i) {
      ASSERT_TRUE(write(*pinner, "p-" + std::to_string(i), YfsxLocalReplicaPolicy_LOCAL_PERSISTENT)
                      ->isOk());
    }
    auto c = ctx();
    // Without this commit the pinner's own container would count as an unfinished write and
    // distort the room left for the others.
    pinner->commit(c);
    ASSERT_TRUE(c->isOk());
    auto unfinished = store->createWriter();
    for (int i = 0; i < tc.held; ++i) {
      ASSERT_TRUE(
          write(*unfinished, "u-" + std::to_string(i), YfsxLocalReplicaPolicy_LOCAL_TRANSIENT)
              ->isOk());
    }
    c = write(*store->createWriter(), "x-0", YfsxLocalReplicaPolicy_LOCAL_TRANSIENT);
    EXPECT_EQ(c->getErrCode(), tc.code) << YdoStrUtil::toPrint(c->getErrMsg());
    EXPECT_NE(YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg()).find(tc.why), std::string::npos)
        << YdoStrUtil::toPrint(c->getErrMsg());
    // The case with pinned data alone has no write to wait for, so there is nothing to retry.
    if (tc.held > 0) {
      // Once the unfinished write ends, its data makes the room.
      c = ctx();
      unfinished->commit(c);
      ASSERT_TRUE(c->isOk());
      c = write(*store->createWriter(), "x-0", YfsxLocalReplicaPolicy_LOCAL_TRANSIENT);
      EXPECT_TRUE(c->isOk()) << YdoStrUtil::toPrint(c->getErrMsg());
      // In the middle case 24 MiB pinned, 16 MiB just committed and a new container of 128 make
      // 168 MiB, over the limit of 160. The retry therefore fits only because the unpinned u
      // blocklets were evicted.
      EXPECT_EQ(store->getBlockletIndexing(S("u-0"), -1), nullptr);
    }
    store->stop();
  }
}

}  // namespace
}  // namespace cstest
