/*
 * Checks CRC arithmetic and the file checksums built from it, using a CRC taken directly over the
 * same bytes as the reference. Test data becomes packed 4-byte CRCs, one per 512-byte chunk. These
 * are composed into a block CRC or hashed into a block MD5, and the block digests are joined in
 * file order and reduced to one value for the file.
 */
#include "fscommon/file_checksum.h"

#include <gtest/gtest.h>

#include "common/checksum.h"
#include "common/log_capture.h"
#include "fscommon/data_checksum.h"

namespace {

// Must be the polynomial behind crc32c() and chunkCrcs(), or composed and direct values would
// differ.
constexpr uint32_t kPoly = YfsCrcUtil::kCrc32cPolynomial;

// Bytes start 3, 10, 17 and repeat after 256, because 7 is odd, so full 512-byte chunks hold equal
// bytes.
std::string testData(size_t n) {
  std::string d(n, '\0');
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>((i * 7 + 3) % 256);
  return d;
}

uint32_t crc32c(const std::string& s) {
  auto c = YcomChecksum::newCrc32c();
  c->update(s.data(), static_cast<int32_t>(s.size()));
  return c->getValue();
}

// Packs the CRCs back to back, 4 bytes per started chunk. The output is sized first because
// calculateChunkedSums writes through a raw pointer; 1000 bytes give 8, for chunks of 512 and 488.
std::string chunkCrcs(const std::string& data) {
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  std::string out(static_cast<size_t>(sum->getChecksumSize(static_cast<int32_t>(data.size()))),
                  '\0');
  sum->calculateChunkedSums(data.data(), 0, static_cast<int32_t>(data.size()), out.data(), 0);
  return out;
}

std::string hex(const YdoStringPtr& s) { return YdoFileChecksum::md52Str(s); }

TEST(YfsCrcUtilTest, MonomialsAndComposition) {
  // Bits are reflected: the top bit stands for x^0, the neutral element of the multiplication
  // below. One byte moves it by eight places, 0x80000000 >> 8 = 0x00800000.
  EXPECT_EQ(YfsCrcUtil::getMonomial(0, kPoly), 0x80000000u);
  EXPECT_EQ(YfsCrcUtil::getMonomial(1, kPoly), 0x00800000u);
  EXPECT_EQ(YfsCrcUtil::galoisFieldMultiply(0x80000000u, 0x12345678u, kPoly), 0x12345678u);
  EXPECT_THROW(YfsCrcUtil::getMonomial(-1, kPoly), std::invalid_argument);

  const std::string data = testData(3000);
  // Covers an empty left part, an empty right part, a chunk boundary and cuts inside a chunk. Only
  // the right part's length is passed, since the left CRC has to be advanced past those bytes.
  for (size_t split : {0u, 1u, 512u, 1000u, 2999u, 3000u}) {
    const std::string a = data.substr(0, split);
    const std::string b = data.substr(split);
    EXPECT_EQ(YfsCrcUtil::compose(crc32c(a), crc32c(b), static_cast<int64_t>(b.size()), kPoly),
              crc32c(data))
        << split;
  }
  EXPECT_EQ(YfsCrcUtil::readInt("\x01\x02\x03\x04", 0), 0x01020304u);
  EXPECT_EQ(*YfsCrcUtil::intToBytes(0xA1B2C3D4u), "\xA1\xB2\xC3\xD4");
}

TEST(YfsCrcComposerTest, UpdatesAndDigest) {
  const std::string crcs = chunkCrcs(testData(2048));
  auto one = YfsCrcComposer::newCrcComposer(512);
  // 2048 / 512 = 4 CRCs, fed singly here and as one packed array below; both ways must reach the
  // same digest.
  for (size_t i = 0; i < crcs.size(); i += 4) {
    ASSERT_EQ(one->update(YfsCrcUtil::readInt(crcs.data(), static_cast<int64_t>(i)), 512), 0);
  }
  auto bulk = YfsCrcComposer::newCrcComposer(512);
  ASSERT_EQ(bulk->update(crcs.data(), 0, static_cast<int32_t>(crcs.size()), 512), 0);
  const YdoStringPtr digest = one->digest();
  EXPECT_EQ(*digest, *bulk->digest());
  EXPECT_EQ(YfsCrcUtil::readInt(digest->data(), 0), crc32c(testData(2048)));

  LogCapture log;
  auto bad = YfsCrcComposer::newCrcComposer(512);
  // 6 bytes hold one CRC and half of another, so the call is refused.
  EXPECT_EQ(bad->update(crcs.data(), 0, 6, 512), -1);
  EXPECT_TRUE(log.contains("Trying to update CRC from byte array with length 6 at offset 0 which "
                           "is not a multiple of 4"));
  ASSERT_EQ(bad->update(1, 512), 0);
  EXPECT_EQ(bad->update(2, -5), -1);
  EXPECT_TRUE(log.contains("Crc util runtime error: lengthBytes must be positive, got -5"));

  auto empty = YfsCrcComposer::newCrcComposer(512);
  // Without any update the digest is an empty string, not four zero bytes.
  EXPECT_EQ(*empty->digest(), "");
}

TEST(YfsBlockChecksumTest, CompositeCrcOfBlocksAndFile) {
  YfsBlockChecksum bc(512, 1);
  // Zero bytes still count as one CRC, and a partial chunk counts in full.
  EXPECT_EQ(YfsBlockChecksum::getChecksumSize(0), 4);
  EXPECT_EQ(YfsBlockChecksum::getChecksumSize(1000), 8);

  // A 1000-byte block: one full and one 488-byte CRC composed.
  const std::string block1 = testData(1000);
  const std::string crcs1 = chunkCrcs(block1);
  YdoStringPtr crc1;
  ASSERT_EQ(bc.computeCompositeCrc(crcs1.data(), 8, 1000, crc1), 0);
  EXPECT_EQ(YfsCrcUtil::readInt(crc1->data(), 0), crc32c(block1));
  // 1000 bytes span two chunks, so a single CRC does not match the length.
  EXPECT_EQ(bc.computeCompositeCrc(crcs1.data(), 4, 1000, crc1), -1);

  const std::string file = testData(2500);
  const std::string blockA = file.substr(0, 1024);
  const std::string blockB = file.substr(1024);
  YdoStringPtr a;
  YdoStringPtr b;
  ASSERT_EQ(bc.computeCompositeCrc(chunkCrcs(blockA).data(), 8, 1024, a), 0);
  // 1476 = 512 + 512 + 452, hence three CRCs or 12 bytes.
  ASSERT_EQ(bc.computeCompositeCrc(chunkCrcs(blockB).data(), 12, 1476, b), 0);
  auto lengths = std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{1024, 1476});
  int32_t out = 0;
  ASSERT_EQ(bc.makeCompositeCrcResult(2500, YdoStrUtil::toPtr(*a + *b), lengths, out), 0);
  EXPECT_EQ(static_cast<uint32_t>(out), crc32c(file));

  // A last block reported longer than the file allows is cut to fit.
  LogCapture log;
  auto longer = std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{1024, 2000});
  // Only 2500 - 1024 = 1476 bytes remain for the second block, so 1476 replaces the reported 2000
  // and the CRC stays the same.
  ASSERT_EQ(bc.makeCompositeCrcResult(2500, YdoStrUtil::toPtr(*a + *b), longer, out), 0);
  EXPECT_TRUE(log.contains("Last block length 1476 is less than reportedLastBlockSize 2000"));
  EXPECT_EQ(static_cast<uint32_t>(out), crc32c(file));

  // No block covers a byte: 0 without reading past the empty digest.
  auto zeros = std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{0, 0});
  // 77 is a marker that shows the call stores 0 itself.
  out = 77;
  ASSERT_EQ(bc.makeCompositeCrcResult(0, YdoStrUtil::toPtr(std::string(8, '\0')), zeros, out), 0);
  EXPECT_EQ(out, 0);
  out = 77;
  ASSERT_EQ(bc.makeCompositeCrcResult(0, YdoStrUtil::toPtr(), nullptr, out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(bc.makeCompositeCrcResult(2500, YdoStrUtil::toPtr(*a), lengths, out), -1);
}

TEST(YfsBlockChecksumTest, Md5OfMd5OfCrc) {
  YfsBlockChecksum bc(512, 1);
  const std::string crcs = chunkCrcs(testData(1000));
  YdoStringPtr blockMd5;
  ASSERT_EQ(bc.computeMd5Crc(crcs.data(), static_cast<int64_t>(crcs.size()), blockMd5), 0);
  // Expected digests computed independently with python hashlib.
  EXPECT_EQ(hex(blockMd5), "f71ac0833e56bca4becfc5f5f3cb9072");

  // The file digest is the MD5 of the joined block digests; even a single one is hashed again, so
  // the two hex values differ.
  std::stringstream one;
  one << *blockMd5;
  YdoStringPtr fileMd5;
  ASSERT_EQ(bc.makeMd5CrcResult(one, fileMd5), 0);
  EXPECT_EQ(hex(fileMd5), "673b15f4ec4c7adc24b5005ff3929acd");

  std::stringstream three;
  three << *blockMd5 << *blockMd5 << *blockMd5;
  ASSERT_EQ(bc.makeMd5CrcResult(three, fileMd5), 0);
  EXPECT_EQ(hex(fileMd5), "76d92816ce86d92d00e1443c79bebcae");

  // The last argument is printed first: 0 here, 262144 in the next test.
  YdoMD5MD5CRC32FileChecksum result(1000, fileMd5, 1, 512, 0);
  EXPECT_EQ(result.getMode(), 1);
  EXPECT_EQ(*result.toString(), "MD5-of-0MD5-of-512CRC32C:76d92816ce86d92d00e1443c79bebcae");
}

TEST(YfsFileChecksumValueTest, TextForms) {
  // Type 1 prints CRC32C and 0 prints CRC32. The value is padded to eight hex digits and taken as
  // unsigned, so -1 becomes 0xffffffff.
  EXPECT_EQ(*YdoCompositeCrcFileChecksum(10, 0x1A2B, 1, 512).toString(),
            "COMPOSITE-CRC32C:0x00001a2b");
  EXPECT_EQ(*YdoCompositeCrcFileChecksum(10, 0x1A2B, 0, 512).toString(),
            "COMPOSITE-CRC32:0x00001a2b");
  EXPECT_EQ(*YdoCompositeCrcFileChecksum(10, -1, 1, 512).toString(),
            "COMPOSITE-CRC32C:0xffffffff");
  YdoCompositeCrcFileChecksum composite(10, 1, 1, 512);
  EXPECT_EQ(composite.getMode(), 0);
  EXPECT_EQ(composite.getFileSize(), 10);

  YdoMD5MD5CRC32FileChecksum md5(5, YdoStrUtil::toPtr(std::string(16, '\0')), 1, 512, 262144);
  EXPECT_EQ(*md5.toString(), "MD5-of-262144MD5-of-512CRC32C:" + std::string(32, '0'));
  // Where char is signed this byte is negative; it must not be sign-extended to ffffffab.
  EXPECT_EQ(YdoFileChecksum::md52Str(YdoStrUtil::toPtr("\xAB")), "ab");
  EXPECT_EQ(YdoFileChecksum::md52Str(nullptr), "");
  std::shared_ptr<YdoFileChecksum> base = std::make_shared<YdoMD5MD5CRC32FileChecksum>(
      5, YdoStrUtil::toPtr(std::string(16, '\x01')), 0, 512, 3);
  std::string ones;
  for (int i = 0; i < 16; ++i) ones += "01";
  EXPECT_EQ(*base->toString(), "MD5-of-3MD5-of-512CRC32:" + ones);
}

}  // namespace
