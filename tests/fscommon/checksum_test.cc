/*
 * Checks chunked checksums and the file streams that carry them. Generated data is summed per
 * chunk into four big-endian bytes each, and the sums are compared with independent CRCs, verified
 * against intact and damaged data, or written to a meta file and parsed back. The checksum's own
 * header is five bytes, type and chunk size, so a caller has to write or skip the two version
 * bytes in front of it. Files live in temporary folders, and LogCapture lets a test check the text
 * a call logs.
 */
#include "fscommon/data_checksum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "fscommon/file_stream.h"

namespace {

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on, with byte 36 at 255 and byte 37 wrapping to 6.
// The fixed CRCs in ValuesMatchKnownCrcs depend on this pattern, so changing it means computing
// them again.
std::string testData(size_t n) {
  std::string d(n, '\0');
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>((i * 7 + 3) % 256);
  return d;
}

// The bytes are read as unsigned because a plain char of 0x80 or above could sign-extend and spoil
// the higher bits. 00 00 02 00 gives 512.
uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable keeps both table indexes within 0 to 15: 0x2f gives "2f".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Per-chunk CRCs of a file as the python crcmod module computes them, or ""
// when no such interpreter is available.
std::string pythonChunkCrcs(const std::string& file, const char* crcName, int chunk) {
  // The script prints one eight-digit hex CRC per slice, separated by blanks, and the last slice
  // may be shorter than the chunk. The trailing newline is stripped below so that the text can be
  // compared whole.
  std::string out = reftools::runPython(
      std::string("import sys, crcmod.predefined as p\n") + "f = p.mkCrcFun('" + crcName + "')\n" +
          "d = open(sys.argv[1], 'rb').read()\n" + "print(' '.join('%08x' % f(d[i:i + " + std::to_string(chunk) +
          "]) for i in range(0, len(d), " + std::to_string(chunk) + ")))\n",
      {file});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(YfsDataChecksumTest, CreationAndSizes) {
  auto c = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  ASSERT_TRUE(c);
  // One type byte, 02, then the chunk size in big-endian order: 00000200 is 512.
  EXPECT_EQ(hex(*c->getHeader()), "0200000200");
  // Lengths round up to whole chunks of four checksum bytes, so 513 bytes need two chunks and 8
  // bytes. A length of 0 still gives 4, the size of one checksum.
  EXPECT_EQ(c->getChecksumSize(1), 4);
  EXPECT_EQ(c->getChecksumSize(512), 4);
  EXPECT_EQ(c->getChecksumSize(513), 8);
  EXPECT_EQ(c->getChecksumSize(0), 4);
  EXPECT_EQ(YfsDataChecksum::getChecksumHeaderSize(), 5);

  // A chunk size of 0 and types that name no concrete algorithm yield a null pointer, so callers
  // must test the result.
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 0));
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(YfsChecksumType_DEFAULT, 512));
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(YfsChecksumType_MIXED, 512));
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(-1, 512));
  // The NULL type is a valid object, unlike the refused ones above: its checksums take no bytes
  // and compare accepts whatever it is given.
  auto n = YfsDataChecksum::newDataChecksum(YfsChecksumType_NULL, 512);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->getChecksumSize(), 0);
  EXPECT_TRUE(n->compare("\x01\x02\x03\x04", 0));
  EXPECT_TRUE(c->equals(YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512)));
  EXPECT_FALSE(c->equals(YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32, 512)));
  EXPECT_FALSE(c->equals(nullptr));
  EXPECT_STREQ(EnumNamesYfsChecksumType(2), "CRC32C");
  EXPECT_STREQ(EnumNamesYfsChecksumType(7), "");
}

TEST(YfsDataChecksumTest, HeaderFromBuffer) {
  const char buf[] = {'x', 0x02, 0x00, 0x00, 0x02, 0x00};
  // Parsing starts at offset 1, past the 'x', and needs five bytes from there. A length of 6 is
  // just enough, while 5 leaves only four and is refused.
  auto c = YfsDataChecksum::newDataChecksum(buf, 6, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->getChecksumType(), YfsChecksumType_CRC32C);
  EXPECT_EQ(c->getBytesPerChecksum(), 512);
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(buf, 5, 1));
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(buf, 6, -1));
  // The header is complete, so it is the type that gets it refused.
  const char type3[] = {0x03, 0x00, 0x00, 0x02, 0x00};
  EXPECT_FALSE(YfsDataChecksum::newDataChecksum(type3, 5, 0));
}

TEST(YfsDataChecksumTest, ValuesMatchKnownCrcs) {
  const std::string data = testData(1000);
  struct Case {
    int32_t type;
    uint32_t chunk0, chunk1;
  };
  // Computed independently with python crcmod ("crc-32c", "crc-32").
  const Case cases[] = {{YfsChecksumType_CRC32C, 0xe44a1db5, 0x3b777548},
                        {YfsChecksumType_CRC32, 0x0f498b0e, 0x099e6e42}};
  for (const auto& c : cases) {
    auto sum = YfsDataChecksum::newDataChecksum(c.type, 512);
    std::vector<char> sums(8);
    // Starts a running sum of 7 bytes before the chunked call. The count must still be 7
    // afterwards, which shows that chunked sums leave the running state alone.
    sum->update(data.data(), 7);
    sum->calculateChunkedSums(data.data(), 0, 1000, sums.data(), 0);
    EXPECT_EQ(sum->getBytesSinceReset(), 7);
    EXPECT_EQ(be32(sums.data()), c.chunk0);
    EXPECT_EQ(be32(sums.data() + 4), c.chunk1);
  }
  auto whole = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  // The running sum ignores the chunk size: 1000 bytes give one CRC over all of them, not one for
  // each 512.
  whole->update(data.data(), 1000);
  EXPECT_EQ(whole->getValue(), 0xdd2edff7u);
}

TEST(YfsDataChecksumTest, ChunkedSumsAgreeWithPython) {
  ScopedTempDir dir;
  // The sizes sit around the chunk boundary: a single byte, one short of a chunk, exactly one, one
  // and a partial, and 4097, which is eight chunks plus one byte and so gives nine sums.
  for (size_t n : {1u, 511u, 512u, 1000u, 4097u}) {
    const std::string data = testData(n);
    const std::string file = dir.sub("data" + std::to_string(n));
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // python reads it.
    std::ofstream(file, std::ios::binary) << data;
    const std::string expected = pythonChunkCrcs(file, "crc-32c", 512);
    // The skip leaves the whole test, not just this size.
    if (expected.empty()) GTEST_SKIP() << "python3 with crcmod is not available";
    auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
    std::vector<char> sums(sum->getChecksumSize(static_cast<int32_t>(n)));
    sum->calculateChunkedSums(data.data(), 0, static_cast<int32_t>(n), sums.data(), 0);
    std::string got;
    char word[16];
    for (size_t i = 0; i < sums.size(); i += 4) {
      snprintf(word, sizeof(word), "%s%08x", i ? " " : "", be32(sums.data() + i));
      got += word;
    }
    EXPECT_EQ(got, expected) << n << " bytes";
  }
}

TEST(YfsDataChecksumTest, VerifyReportsEveryChunk) {
  const std::string data = testData(1000);
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  std::vector<char> sums(8);
  sum->calculateChunkedSums(data.data(), 0, 1000, sums.data(), 0);
  auto name = YdoStrUtil::toPtr("F");
  EXPECT_TRUE(sum->verifyChunkedSums(data.data(), 1000, sums.data(), 8, name, 0)->isOk());

  auto bad = sums;
  // Flips one bit in the stored sum of the first chunk, so the reported position is 0.
  bad[0] ^= 1;
  auto st = sum->verifyChunkedSums(data.data(), 1000, bad.data(), 8, name, 0);
  EXPECT_EQ(st->code(), YfsCode::kChecksumException);
  EXPECT_EQ(st->message(), "Checksum CRC32C not matched for file F at position 0");

  // The final partial chunk is checked too; positions count from basePos.
  bad = sums;
  // Byte 7 is the last one of the second sum. That chunk starts at 512, and with a basePos of 4096
  // the message says 4608.
  bad[7] ^= 1;
  st = sum->verifyChunkedSums(data.data(), 1000, bad.data(), 8, name, 4096);
  EXPECT_EQ(st->code(), YfsCode::kChecksumException);
  EXPECT_EQ(st->message(), "Checksum CRC32C not matched for file F at position 4608");

  // Corrupt tail data is caught.
  std::string corrupt = data;
  // Byte 999 lies in the partial chunk 512 to 999; the position reported is the start of the
  // chunk, not the damaged byte.
  corrupt[999] ^= 0x40;
  st = sum->verifyChunkedSums(corrupt.data(), 1000, sums.data(), 8, name, 0);
  EXPECT_EQ(st->message(), "Checksum CRC32C not matched for file F at position 512");

  // Too few checksum bytes for the data is refused without reading past them.
  st = sum->verifyChunkedSums(data.data(), 1000, sums.data(), 4, name, 0);
  // 1000 bytes make two chunks and need 8 checksum bytes, but 4 were given. The code differs from
  // a mismatch, so callers can tell bad arguments from bad data.
  EXPECT_EQ(st->code(), YfsCode::kInvalidArgument);

  auto none = YfsDataChecksum::newDataChecksum(YfsChecksumType_NULL, 512);
  // With no checksum bytes expected, a null pointer of length 0 is accepted.
  EXPECT_TRUE(none->verifyChunkedSums(data.data(), 1000, nullptr, 0, name, 0)->isOk());
}

TEST(YfsDataChecksumTest, WriteValueAndCompare) {
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  sum->update("abc", 3);
  // An empty update must change neither the count nor the value.
  sum->update("abc", 0);
  EXPECT_EQ(sum->getBytesSinceReset(), 3);
  const uint32_t value = sum->getValue();
  char buf[6] = {};
  int32_t written = -1;
  // Without a reset the running sum survives the write, so compare still matches the four bytes
  // just stored at offset 2.
  ASSERT_TRUE(sum->writeValue(buf, 2, false, written)->isOk());
  EXPECT_EQ(written, 4);
  EXPECT_EQ(be32(buf + 2), value);
  EXPECT_TRUE(sum->compare(buf, 2));
  // With a reset the value is written first and cleared afterwards. The buffer still holds the CRC
  // of "abc" while the running value is 0, so compare now fails.
  ASSERT_TRUE(sum->writeValue(buf, 2, true, written)->isOk());
  EXPECT_EQ(sum->getBytesSinceReset(), 0);
  EXPECT_EQ(sum->getValue(), 0u);  // CRC-32C of nothing
  EXPECT_FALSE(sum->compare(buf, 2));

  auto none = YfsDataChecksum::newDataChecksum(YfsChecksumType_NULL, 512);
  // Set to -1 so that the 0 expected below must come from the call.
  written = -1;
  ASSERT_TRUE(none->writeValue(buf, 0, true, written)->isOk());
  EXPECT_EQ(written, 0);
}

TEST(YfsDataChecksumTest, MetaFileRoundTrip) {
  ScopedTempDir dir;
  auto path = YdoStrUtil::toPtr(dir.sub("blk_1_1001.meta"));
  const std::string data = testData(1000);
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  {
    auto out = std::make_shared<YfsFileOutputStream>();
    ASSERT_EQ(out->open(path), 0);
    // The version goes in by hand, because writeHeader adds only the five bytes after it.
    ASSERT_EQ(out->writeBigEndian16(1), 0);
    LogCapture log;
    sum->writeHeader(out);
    EXPECT_TRUE(log.contains("YfsBlockMetadataHeader::writeHeader type 2"));
    EXPECT_TRUE(log.contains("YfsBlockMetadataHeader::writeHeader bytesPerChecksum 512"));
    std::vector<char> sums(8);
    sum->calculateChunkedSums(data.data(), 0, 1000, sums.data(), 0);
    ASSERT_EQ(out->write(sums.data(), sums.size()), 0);
    ASSERT_EQ(out->close(), 0);
  }
  std::ifstream f(*path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Seven header bytes plus two sums of four make 15; the division rounds 1000 bytes up to two
  // chunks.
  EXPECT_EQ(bytes.size(), 7u + 4u * ((1000 + 511) / 512));
  EXPECT_EQ(hex(bytes.substr(0, 7)), "00010200000200");

  auto in = std::make_shared<YfsFileInputStream>();
  ASSERT_EQ(in->open(path), 0);
  // Steps over the version so that the stream stands on the type byte, where the parser begins.
  ASSERT_EQ(in->skip(2), 0);
  YfsDataChecksumPtr parsed;
  LogCapture log;
  ASSERT_TRUE(YfsDataChecksum::newDataChecksum(in, parsed)->isOk());
  EXPECT_TRUE(log.contains("bpc 512type 2"));
  EXPECT_TRUE(parsed->equals(sum));
  std::vector<char> sums(8);
  // Parsing consumed exactly the header, so the sums are the next bytes in the stream.
  ASSERT_EQ(in->read(sums.data(), 8), 8);
  EXPECT_TRUE(parsed->verifyChunkedSums(data.data(), 1000, sums.data(), 8, path, 0)->isOk());
}

TEST(YfsDataChecksumTest, ShortOrBadHeaderFromStream) {
  ScopedTempDir dir;
  auto path = YdoStrUtil::toPtr(dir.sub("short"));
  // The explicit length is needed because the literal holds zero bytes and would otherwise end
  // after the first byte.
  std::ofstream(*path, std::ios::binary) << std::string("\x02\x00\x00", 3);
  auto in = std::make_shared<YfsFileInputStream>();
  ASSERT_EQ(in->open(path), 0);
  YfsDataChecksumPtr out;
  auto st = YfsDataChecksum::newDataChecksum(in, out);
  EXPECT_EQ(st->code(), YfsCode::kInvalidChecksumSize);
  EXPECT_FALSE(out);

  auto bad = YdoStrUtil::toPtr(dir.sub("bad"));
  std::ofstream(*bad, std::ios::binary) << std::string("\x03\x00\x00\x02\x00", 5);
  // The same stream object is opened on another file without a close in between.
  ASSERT_EQ(in->open(bad), 0);
  st = YfsDataChecksum::newDataChecksum(in, out);
  EXPECT_EQ(st->code(), YfsCode::kInvalidChecksumSize);
  // Both failures share a code, so the message is what shows that this header was read in full and
  // then refused for its type.
  EXPECT_EQ(st->message(), "Could not create YfsDataChecksum of type 3 with bytesPerChecksum 512");
}

TEST(YfsFileStreamTest, InputReadsAndEof) {
  ScopedTempDir dir;
  auto path = YdoStrUtil::toPtr(dir.sub("in"));
  std::ofstream(*path, std::ios::binary) << "line1\nline2\nend";
  YfsFileInputStream in;
  char buf[32];
  {
    LogCapture log;
    EXPECT_EQ(in.read(buf, 1), -1);
    EXPECT_TRUE(log.contains("Input stream has not been successfully opened"));
  }
  // A stream that was never opened counts as at its end, so a loop on eof() stops at once.
  EXPECT_TRUE(in.eof());
  ASSERT_EQ(in.open(path), 0);
  EXPECT_EQ(in.seekTo(0), 0);
  EXPECT_EQ(in.read(buf, 6), 6);
  EXPECT_EQ(in.getPosition(), 6);
  YdoStringPtr line;
  // The returned length includes the newline, which also stays in the line.
  EXPECT_EQ(in.readline(line), 6);
  EXPECT_EQ(*line, "line2\n");
  EXPECT_EQ(in.getPosition(), 12);
  {
    LogCapture log;
    // Only "end" is left after position 12, so a request for 4 bytes fails as a whole: the result
    // is -1 and the position stays at 12, although the log says 3 bytes were found.
    EXPECT_EQ(in.read(buf, 4), -1);
    EXPECT_TRUE(log.contains("EOF reached for path " + *path + ", request length 4, result length 3"));
  }
  EXPECT_EQ(in.getPosition(), 12);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.readline(line), 0);
  EXPECT_EQ(line, nullptr);

  // The position did not move, so seeking to it touches nothing and the
  // end-of-file state stays; a real seek clears it.
  ASSERT_EQ(in.seekTo(12), 0);
  EXPECT_TRUE(in.eof());
  // Going back to 11 and skipping one byte returns to 12 with the end-of-file state cleared, so
  // "end" can now be read.
  ASSERT_EQ(in.seekTo(11), 0);
  ASSERT_EQ(in.skip(1), 0);
  EXPECT_EQ(in.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "end");
  ASSERT_EQ(in.seekTo(0), 0);
  ASSERT_EQ(in.skip(6), 0);
  EXPECT_EQ(in.getPosition(), 6);
  EXPECT_EQ(in.readline(line), 6);
  // A last line without a newline is still returned, here with length 3; only the next call gives
  // 0 and a null line.
  EXPECT_EQ(in.readline(line), 3);
  EXPECT_EQ(*line, "end");
  EXPECT_EQ(in.readline(line), 0);
  EXPECT_EQ(line, nullptr);
  in.close();
  EXPECT_TRUE(in.eof());

  LogCapture log;
  EXPECT_EQ(in.open(YdoStrUtil::toPtr(dir.sub("missing"))), -1);
  EXPECT_TRUE(log.contains("cannot open file " + dir.sub("missing") + ", error 2"));
  // The typed null selects the overload for path objects, since open also takes a string pointer.
  EXPECT_EQ(in.open(std::shared_ptr<boost::filesystem::path>()), -1);
  EXPECT_EQ(in.open(std::make_shared<boost::filesystem::path>(dir.sub("missing"))), -1);
  EXPECT_TRUE(log.contains("YfsFileInputStream constructor FilePath is not existing"));
  // Failed opens leave the object usable, so a later open of an existing file succeeds.
  EXPECT_EQ(in.open(std::make_shared<boost::filesystem::path>(*path)), 0);
}

TEST(YfsFileStreamTest, OutputLifecycle) {
  ScopedTempDir dir;
  auto path = YdoStrUtil::toPtr(dir.sub("out"));
  YfsFileOutputStream out;
  EXPECT_EQ(out.write("x", 1), -1);
  EXPECT_EQ(out.flush(), -1);
  EXPECT_EQ(out.close(), -1);
  {
    LogCapture log;
    EXPECT_EQ(out.open(YdoStrUtil::toPtr("")), -1);
    EXPECT_TRUE(log.contains("File name is empty to open for write"));
  }
  ASSERT_EQ(out.open(path), 0);
  EXPECT_EQ(out.open(YdoStrUtil::toPtr(dir.sub("other"))), 0);  // already open: unchanged
  EXPECT_EQ(*out.getPath(), *path);
  YfsFileOutputStream shared = out;  // copies share the open file
  ASSERT_EQ(shared.write("abcd", 4), 0);
  // This lands after the "abcd" written through the copy, since both write at one shared file
  // position.
  out.write('e');
  ASSERT_EQ(out.writeBigEndian32(0x01020304), 0);
  // Seeking back overwrites without truncating: "A" replaces the "a", the rest stays, and the file
  // ends as "Abcde" plus four big-endian bytes, nine in all.
  ASSERT_EQ(out.seek(0), 0);
  ASSERT_EQ(out.write("A", 1), 0);
  ASSERT_EQ(out.flush(), 0);
  ASSERT_EQ(out.close(), 0);
  // Closing through one copy closes the file for the other too, and a second close reports -1.
  EXPECT_FALSE(shared.isOpen());
  EXPECT_EQ(out.close(), -1);
  {
    LogCapture log;
    EXPECT_EQ(out.write("x", 1), -1);
    // A write after close fails without logging, so the return value is the only sign of it.
    EXPECT_EQ(log.text(), "");
  }
  std::ifstream f(*path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("Abcde\x01\x02\x03\x04", 9));

  auto tmp = YdoStrUtil::toPtr(dir.sub("tmp"));
  YfsFileOutputStream del;
  ASSERT_EQ(del.open(tmp), 0);
  ASSERT_EQ(del.write("x", 1), 0);
  // Closes the file and removes it from disk; with nothing open any more, a second call returns
  // -1.
  ASSERT_EQ(del.closeDelete(), 0);
  EXPECT_FALSE(boost::filesystem::exists(*tmp));
  EXPECT_EQ(del.closeDelete(), -1);

  LogCapture log;
  YfsFileOutputStream bad;
  // Missing parent folders are not created, so the open fails.
  EXPECT_EQ(bad.open(YdoStrUtil::toPtr(dir.sub("no/such/dir"))), -1);
  EXPECT_TRUE(log.contains("Cannot open file " + dir.sub("no/such/dir")));
}

}  // namespace

// Staging files: created new and owner-only, never through a link or over
// an existing file.
TEST(YfsFileStreamTest, ExclusiveOpenRefusesExistingFilesAndLinks) {
  ScopedTempDir dir;
  const std::string fresh = dir.sub("fresh");
  YfsFileOutputStream out;
  ASSERT_EQ(out.openExclusive(YdoStrUtil::toPtr(fresh)), 0);
  ASSERT_EQ(out.write("abc", 3), 0);
  ASSERT_EQ(out.close(), 0);
  struct stat st {};
  // lstat does not follow links, so the mode belongs to the entry itself. The mask drops the file
  // type bits and leaves 0600, read and write for the owner alone.
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0600u);

  const std::string target = dir.sub("target");
  { std::ofstream(target) << "keep"; }
  const std::string link = dir.sub("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Tries a regular file made by openExclusive, a link to an existing file, and a file made by
  // other means; each must be refused.
  for (const std::string& taken : {fresh, link, target}) {
    YfsFileOutputStream again;
    // Cleared so that an EEXIST seen below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(again.openExclusive(YdoStrUtil::toPtr(taken)), -1) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
    EXPECT_FALSE(again.isOpen());
  }
  // The refused opens must not have truncated anything: the target still reads "keep", even though
  // it was also tried through the link.
  std::ifstream f(target);
  std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  std::ifstream g(fresh);
  std::string written((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "abc");
}
