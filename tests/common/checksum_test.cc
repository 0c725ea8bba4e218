/*
 * Tests CRC-32, CRC-32C and CRC-64 against known check values, against each other and against
 * Python's crcmod and zlib. The table-driven YcomSwCrc32c acts as the local reference: the
 * hardware form must match it, and it produces the stored sums for the chunk checker. Random data
 * comes from fixed seeds, so a failure repeats with the same bytes. Checks that need SSE4.2 or
 * crcmod are skipped where these are absent.
 */
#include "common/checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc64.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"

namespace {

// The usual check input for CRCs. Callers pass length 9, which leaves out the terminating zero.
const char kCheck[] = "123456789";

// The hardware form joins the list only when the CPU supports it, so the shared checks run on any
// machine.
std::vector<std::shared_ptr<YcomChecksum>> allCrc32cKinds() {
  std::vector<std::shared_ptr<YcomChecksum>> out{std::make_shared<YcomSwCrc32c>()};
  if (YcomHwCrc32c::available()) out.push_back(std::make_shared<YcomHwCrc32c>());
  return out;
}

TEST(ChecksumTest, CheckValuesAndEmptyState) {
  for (auto& c : allCrc32cKinds()) {
    EXPECT_EQ(c->getValue(), 0u);
    c->update(kCheck, 9);
    EXPECT_EQ(c->getValue(), 0xE3069283u);
    EXPECT_EQ(c->getValue(), 0xE3069283u) << "getValue must not change the state";
    // Zero and negative lengths must leave the running value as it is.
    c->update(kCheck, 0);
    c->update(kCheck, -5);
    EXPECT_EQ(c->getValue(), 0xE3069283u);
    c->reset();
    EXPECT_EQ(c->getValue(), 0u);
  }
  auto crc32 = YcomChecksum::newCrc32();
  EXPECT_EQ(crc32->getValue(), 0u);
  crc32->update(kCheck, 9);
  EXPECT_EQ(crc32->getValue(), 0xCBF43926u);
  // A null pointer is ignored even with a positive length.
  crc32->update(nullptr, 10);
  crc32->update(kCheck, -1);
  EXPECT_EQ(crc32->getValue(), 0xCBF43926u);
  crc32->reset();
  EXPECT_EQ(crc32->getValue(), 0u);

  auto c = YcomChecksum::newCrc32c();
  c->update(kCheck, 4);
  c->update(kCheck + 4, 5);
  EXPECT_EQ(c->getValue(), 0xE3069283u);
  // Entry 1 of the table pins down the polynomial and bit order, apart from the update loop.
  EXPECT_EQ(YcomSwCrc32c::table()[1], 0xF26B8303u);
}

TEST(ChecksumTest, HardwareMatchesTableAtEveryAlignmentAndSplit) {
  if (!YcomHwCrc32c::available()) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(7);
  // The 8-byte alignment makes buf + align start exactly align bytes past a word boundary. Lengths
  // 0 to 17 then cover zero, one and two whole words with different heads and tails.
  alignas(8) unsigned char buf[96];
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (int align = 0; align < 8; ++align) {
    for (int len = 0; len <= 17; ++len) {
      YcomHwCrc32c hw;
      YcomSwCrc32c sw;
      hw.update(buf + align, len);
      sw.update(buf + align, len);
      ASSERT_EQ(hw.getValue(), sw.getValue()) << "align " << align << " len " << len;
    }
  }
  // Lengths around the runs the hardware form interleaves (3 x 256 and
  // 3 x 8192 bytes), at an odd start.
  std::vector<unsigned char> big(3 * 8192 * 2 + 3 * 256 + 40);
  for (auto& b : big) b = static_cast<unsigned char>(rng());
  // Each run length is tried one byte short, exact and one byte over: 3 * 256 = 768 and 3 * 8192 =
  // 24576. The last length is size() - 1 because reading starts at byte 1.
  for (size_t len : {size_t{767}, size_t{768}, size_t{769}, size_t{3 * 256 * 2 + 9},
                     size_t{24575}, size_t{24576}, size_t{24577}, big.size() - 1}) {
    YcomHwCrc32c hw;
    YcomSwCrc32c sw;
    hw.update(big.data() + 1, static_cast<int32_t>(len));
    sw.update(big.data() + 1, static_cast<int32_t>(len));
    ASSERT_EQ(hw.getValue(), sw.getValue()) << "len " << len;
  }
  // Any split of a longer buffer gives the same value.
  YcomSwCrc32c whole;
  whole.update(buf, sizeof(buf));
  // Split 0 also covers an empty first update.
  for (int split = 0; split <= 96; split += 5) {
    YcomHwCrc32c hw;
    hw.update(buf, split);
    hw.update(buf + split, 96 - split);
    ASSERT_EQ(hw.getValue(), whole.getValue()) << split;
  }
}

// Chunk sums checked in one pass: every chunk, the short last one included,
// with the first differing chunk reported, for chunk sizes that are and are
// not multiples of the 8-byte word or of the 64 bytes of the folding path,
// group counts with and without a rest, and data not on a word boundary.
TEST(ChecksumTest, FirstMismatchChecksEveryChunk) {
  std::mt19937 rng(11);
  // The case of 40000 bytes at offset 1 needs all 40001 bytes.
  std::vector<unsigned char> buffer(40001);
  for (auto& b : buffer) b = static_cast<unsigned char>(rng());
  struct Case {
    int32_t chunk;
    int64_t len;
    size_t offset = 0;
  };
  for (const Case& c : {Case{512, 5000}, Case{512, 3 * 512}, Case{512, 4 * 512 + 1}, Case{7, 100},
                        Case{1, 10}, Case{513, 4999}, Case{8, 24}, Case{4096, 300},
                        Case{512, 16 * 512}, Case{512, 9 * 512 + 100, 1}, Case{64, 64 * 13 + 3},
                        Case{4096, 40000, 1}, Case{128, 8 * 128}}) {
    unsigned char* data = buffer.data() + c.offset;
    // Rounds up so that a short last chunk counts: 5000 bytes in chunks of 512 give 10 chunks, the
    // last one 392 bytes long.
    const int64_t chunks = (c.len + c.chunk - 1) / c.chunk;
    std::string sums;
    for (int64_t i = 0; i < chunks; ++i) {
      YcomSwCrc32c sw;
      sw.update(data + i * c.chunk,
                static_cast<int32_t>(std::min<int64_t>(c.chunk, c.len - i * c.chunk)));
      const uint32_t v = sw.getValue();
      // Sums are stored high byte first: 0xE3069283 becomes E3 06 92 83.
      for (int k = 3; k >= 0; --k) sums += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    ASSERT_EQ(YcomCrc32cFirstMismatch(data, c.len, c.chunk, sums.data()), -1)
        << c.chunk << "/" << c.len;
    // A flipped byte at the start and at the end of each chunk.
    for (int64_t i = 0; i < chunks; ++i) {
      // The last chunk may end early, so its end is capped by the data length: with chunk 7 and
      // length 100, chunk 14 covers bytes 98 and 99.
      const int64_t end = std::min<int64_t>((i + 1) * c.chunk, c.len) - 1;
      for (int64_t at : {i * c.chunk, end}) {
        data[static_cast<size_t>(at)] ^= 0x20;
        EXPECT_EQ(YcomCrc32cFirstMismatch(data, c.len, c.chunk, sums.data()), i)
            << c.chunk << "/" << c.len << " at " << at;
        // The same XOR restores the byte; otherwise later rounds would report this chunk instead
        // of their own.
        data[static_cast<size_t>(at)] ^= 0x20;
      }
    }
    // A wrong stored sum of the last chunk alone.
    sums[sums.size() - 1] ^= 1;
    EXPECT_EQ(YcomCrc32cFirstMismatch(data, c.len, c.chunk, sums.data()), chunks - 1);
  }
  // With no data there is nothing to compare, so null sums are accepted and the result is -1, the
  // value for no mismatch.
  EXPECT_EQ(YcomCrc32cFirstMismatch(buffer.data(), 0, 512, nullptr), -1);
}

TEST(ChecksumTest, Crc64CheckValueChainingAndCombine) {
  EXPECT_EQ(YcomCrc64::CalcCrc(0, kCheck, 0), 0u);
  EXPECT_EQ(YcomCrc64::CalcCrc(0, kCheck, 9), 0x995DC9BBDF1939FAull);
  // The CRC of the first part is the starting value for the second, and every cut from 0 to 9 must
  // give the CRC of the whole.
  for (size_t cut = 0; cut <= 9; ++cut) {
    uint64_t a = YcomCrc64::CalcCrc(0, kCheck, cut);
    EXPECT_EQ(YcomCrc64::CalcCrc(a, kCheck + cut, 9 - cut), 0x995DC9BBDF1939FAull) << cut;
  }

  std::mt19937_64 rng(11);
  std::vector<unsigned char> data((1 << 20) + 64);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  const size_t lenA = 37;
  uint64_t crcA = YcomCrc64::CalcCrc(0, data.data(), lenA);
  for (size_t lenB : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{1} << 20}) {
    // The second part is summed from 0, as if computed separately. CombineCrc needs its length to
    // join the two without reading the data again.
    uint64_t crcB = YcomCrc64::CalcCrc(0, data.data() + lenA, lenB);
    uint64_t whole = YcomCrc64::CalcCrc(0, data.data(), lenA + lenB);
    EXPECT_EQ(YcomCrc64::CombineCrc(crcA, crcB, lenB), whole) << lenB;
  }
  // A second part of length 0 leaves the first CRC unchanged, whatever its own CRC says.
  EXPECT_EQ(YcomCrc64::CombineCrc(0x1234, 0xFFFF, 0), 0x1234u);
  // Unaligned starts give the byte-serial result.
  for (int off = 0; off < 8; ++off) {
    uint64_t a = YcomCrc64::CalcCrc(0, data.data() + off, 100);
    uint64_t b = 0;
    for (int i = 0; i < 100; ++i) b = YcomCrc64::CalcCrc(b, data.data() + off + i, 1);
    EXPECT_EQ(a, b) << off;
  }
}


// 1000 random buffers of random length and alignment, checked against crcmod
// and zlib.
TEST(ChecksumTest, AgreesWithIndependentImplementations) {
  if (!reftools::crcmodAvailable()) GTEST_SKIP() << "python3 with crcmod not found";
  ScopedTempDir dir;
  std::mt19937 rng(1234);
  std::vector<std::string> bufs;
  {
    // The inner block closes the file, which flushes it before Python opens it.
    std::ofstream out(dir.sub("data.txt"));
    for (int i = 0; i < 1000; ++i) {
      // Lengths run from 0 to 2999. An empty buffer writes a blank line, which the script still
      // answers, so results stay matched to buffers by index.
      std::string s(rng() % 3000, '\0');
      for (auto& ch : s) ch = static_cast<char>(rng());
      static const char* hex = "0123456789abcdef";
      std::string h;
      // unsigned char keeps the shifted value between 0 and 15; a negative char would index
      // outside the digits.
      for (unsigned char ch : s) {
        h.push_back(hex[ch >> 4]);
        h.push_back(hex[ch & 15]);
      }
      out << h << "\n";
      bufs.push_back(std::move(s));
    }
  }
  // The script checks its CRC-64 parameters on the known input first, then prints three decimal
  // numbers per line in the order they are read below.
  const std::string ref = reftools::runPython(
      "import sys, zlib, crcmod\n"
      "c32c = crcmod.predefined.mkCrcFun('crc-32c')\n"
      "c64 = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, "
      "xorOut=0xFFFFFFFFFFFFFFFF)\n"
      "assert c64(b'123456789') == 0x995DC9BBDF1939FA\n"
      "for line in open(sys.argv[1]):\n"
      "    b = bytes.fromhex(line.strip())\n"
      "    print(c32c(b), zlib.crc32(b), c64(b))\n",
      {dir.sub("data.txt")});
  ASSERT_FALSE(ref.empty());
  std::istringstream in(ref);
  std::vector<unsigned char> scratch(4096 + 8);
  for (size_t i = 0; i < bufs.size(); ++i) {
    uint64_t ref32c = 0, ref32 = 0, ref64 = 0;
    ASSERT_TRUE(in >> ref32c >> ref32 >> ref64);
    // Copy to a random alignment so the hardware head/tail paths are exercised.
    size_t off = i % 8;
    // The offset cycles through 0 to 7, so a failing index also tells the alignment: index 13
    // means offset 5. The longest case, 2999 + 7 bytes, fits in scratch.
    std::memcpy(scratch.data() + off, bufs[i].data(), bufs[i].size());
    const void* p = scratch.data() + off;
    int32_t n = static_cast<int32_t>(bufs[i].size());
    auto c = YcomChecksum::newCrc32c();
    c->update(p, n);
    YcomSwCrc32c sw;
    sw.update(p, n);
    auto c32 = YcomChecksum::newCrc32();
    c32->update(p, n);
    ASSERT_EQ(c->getValue(), ref32c) << i;
    ASSERT_EQ(sw.getValue(), ref32c) << i;
    ASSERT_EQ(c32->getValue(), ref32) << i;
    ASSERT_EQ(YcomCrc64::CalcCrc(0, p, bufs[i].size()), ref64) << i;
  }
}

}  // namespace
