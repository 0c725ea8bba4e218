// Whole-file checksums built from the per-chunk CRCs stored beside each
// block: MD5-of-MD5-of-CRC, and the composite CRC-32C composed in GF(2)[x]
// without touching the data. Also the result records. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/str_util.h"

// Polynomials are 32-bit words in reflected order: bit 31 is x^0.
class YfsCrcUtil {
 public:
  YfsCrcUtil() = delete;

  static constexpr uint32_t kCrc32cPolynomial = 0x82F63B78;

  static uint32_t galoisFieldMultiply(uint32_t p, uint32_t q, uint32_t modulus);
  // x^(8 * lengthBytes) mod modulus; throws std::invalid_argument for a
  // negative length.
  static uint32_t getMonomial(int64_t lengthBytes, uint32_t modulus);
  static uint32_t composeWithMonomial(uint32_t crcA, uint32_t crcB, uint32_t monomial,
                                      uint32_t modulus);
  // The CRC of A||B from the CRCs of A and B.
  static uint32_t compose(uint32_t crcA, uint32_t crcB, int64_t lengthB, uint32_t modulus);
  static uint32_t readInt(const char* bytes, int64_t offset);
  static YdoStringPtr intToBytes(uint32_t v);
};

class YfsCrcComposer;
using YfsCrcComposerPtr = std::shared_ptr<YfsCrcComposer>;

class YfsCrcComposer {
 public:
  static YfsCrcComposerPtr newCrcComposer(int64_t bytesPerCrcHint);
  static YfsCrcComposerPtr newCrcComposer(uint32_t polynomial, int64_t bytesPerCrcHint);

  YfsCrcComposer(uint32_t polynomial, uint32_t precomputedMonomialForHint,
                 int64_t bytesPerCrcHint, int64_t stripeLength);

  // 0, or -1 with a warning.
  int32_t update(uint32_t crc, int64_t bytesPerCrc);
  // length / 4 big-endian CRCs; length must be a multiple of 4.
  int32_t update(const char* bytes, int32_t offset, int32_t length, int64_t bytesPerCrc);
  // Every CRC emitted so far, 4 big-endian bytes each.
  YdoStringPtr digest();

 private:
  uint32_t crcPolynomial_;
  uint32_t precomputedMonomialForHint_;
  int64_t bytesPerCrcHint_;
  int64_t stripeLength_;
  uint32_t curCompositeCrc_ = 0;
  int64_t curPositionInStripe_ = 0;
  std::string digestOut_;
};

class YfsBlockChecksum {
 public:
  YfsBlockChecksum(int32_t bytesPerCrc, int32_t crcType)
      : bytesPerCrc_(bytesPerCrc), crcType_(crcType) {}

  // CRC bytes for dataLength bytes at the default chunk size.
  static int64_t getChecksumSize(int64_t dataLength);
  // MD5 of the block's CRC bytes (16 bytes).
  int32_t computeMd5Crc(const char* crcs, int64_t length, YdoStringPtr& md5);
  // MD5 of the concatenated block digests, zero-padded to a power of two of
  // at least 32 bytes.
  int32_t makeMd5CrcResult(std::stringstream& digests, YdoStringPtr& md5);
  // The block's composite CRC (4 bytes) from its chunk CRCs; -1 on failure
  // or when the CRC bytes do not cover the block.
  int32_t computeCompositeCrc(const char* crcs, int64_t crcsLength, int64_t blockLength,
                              YdoStringPtr& crc);
  // The file's composite CRC from the blocks' composite CRCs (4 bytes each)
  // and lengths. 0 with crc 0 when no block covers any byte; -1 when the
  // CRC bytes are too few for the blocks.
  int32_t makeCompositeCrcResult(int64_t fileLength, const YdoStringPtr& crcs,
                                 const std::shared_ptr<std::vector<int64_t>>& blockLengths,
                                 int32_t& crc);

  int32_t getCrcType() const { return crcType_; }

 private:
  int32_t bytesPerCrc_;
  int32_t crcType_;
};

// Result of a whole-file checksum.
class YdoFileChecksum {
 public:
  explicit YdoFileChecksum(int64_t fileSize) : fileSize_(fileSize) {}
  virtual ~YdoFileChecksum() = default;

  // 0 composite CRC, 1 MD5-of-MD5-of-CRC.
  virtual int32_t getMode() const = 0;
  virtual YdoStringPtr toString() const = 0;
  int64_t getFileSize() const { return fileSize_; }

  // 32 lower-case hexadecimal digits of a 16-byte digest.
  static std::string md52Str(const YdoStringPtr& digest);

 private:
  int64_t fileSize_;
};

class YdoMD5MD5CRC32FileChecksum : public YdoFileChecksum {
 public:
  YdoMD5MD5CRC32FileChecksum(int64_t fileSize, const YdoStringPtr& md5, int32_t crcType,
                             int32_t bytesPerCrc, int64_t crcsPerBlock)
      : YdoFileChecksum(fileSize),
        md5_(md5),
        crcType_(crcType),
        bytesPerCrc_(bytesPerCrc),
        crcsPerBlock_(crcsPerBlock) {}

  int32_t getMode() const override { return 1; }
  // "MD5-of-<crcs per block>MD5-of-<bytes per crc>CRC32C:<md5 hex>".
  YdoStringPtr toString() const override;

  const YdoStringPtr& getMd5() const { return md5_; }
  int32_t getCrcType() const { return crcType_; }
  int32_t getBytesPerCrc() const { return bytesPerCrc_; }
  int64_t getCrcsPerBlock() const { return crcsPerBlock_; }

 private:
  YdoStringPtr md5_;
  int32_t crcType_;
  int32_t bytesPerCrc_;
  int64_t crcsPerBlock_;
};

class YdoCompositeCrcFileChecksum : public YdoFileChecksum {
 public:
  YdoCompositeCrcFileChecksum(int64_t fileSize, int32_t crc, int32_t crcType, int32_t bytesPerCrc)
      : YdoFileChecksum(fileSize), crc_(crc), crcType_(crcType), bytesPerCrc_(bytesPerCrc) {}

  int32_t getMode() const override { return 0; }
  // "COMPOSITE-CRC32C:0x0000abcd".
  YdoStringPtr toString() const override;

  int32_t getCrc() const { return crc_; }
  int32_t getCrcType() const { return crcType_; }
  int32_t getBytesPerCrc() const { return bytesPerCrc_; }

 private:
  int32_t crc_;
  int32_t crcType_;
  int32_t bytesPerCrc_;
};
