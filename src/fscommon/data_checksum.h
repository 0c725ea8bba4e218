// Chunked block checksums: data cut into chunks of bytes-per-checksum, each
// with a 4-byte big-endian CRC, and the 5-byte checksum header (type id,
// big-endian bytes per checksum). A block metadata file is a 2-byte version
// (1), the header, then one CRC per chunk.
#pragma once

#include <cstdint>
#include <memory>

#include "common/checksum.h"
#include "common/status.h"
#include "common/str_util.h"

class YfsFileInputStream;
class YfsFileOutputStream;

enum YfsChecksumTypeEnum : int32_t {
  YfsChecksumType_NULL = 0,
  YfsChecksumType_CRC32 = 1,
  YfsChecksumType_CRC32C = 2,
  YfsChecksumType_DEFAULT = 3,
  YfsChecksumType_MIXED = 4,
};

// "NULL", "CRC32", "CRC32C", "DEFAULT", "MIXED"; "" outside the enumeration.
const char* EnumNamesYfsChecksumType(int32_t type);
// Header id and checksum size in bytes of a type; 0 outside the enumeration.
int32_t ChecksumTypeIds(int32_t type);
int32_t ChecksumTypeSizes(int32_t type);

// The summer of the NULL type: always 0.
class YfsChecksumNull : public YcomChecksum {
 public:
  uint32_t getValue() override { return 0; }
  void reset() override {}
  void update(const void*, int32_t) override {}
  virtual void update(int32_t) {}
};

class YfsDataChecksum;
using YfsDataChecksumPtr = std::shared_ptr<YfsDataChecksum>;

class YfsDataChecksum : public YcomChecksum {
 public:
  static constexpr int32_t kHeaderSize = 5;

  // Empty for bytesPerChecksum <= 0 or a type other than NULL, CRC32, CRC32C.
  static YfsDataChecksumPtr newDataChecksum(int32_t type, int32_t bytesPerChecksum);
  // Parses a header at pos; empty when fewer than 5 bytes follow it.
  static YfsDataChecksumPtr newDataChecksum(const char* bytes, uint32_t len, int32_t pos);
  // Reads a header from the stream's position. A short read or an invalid
  // header gives the invalid-checksum-size status (30044).
  static YfsStatusPtr newDataChecksum(const std::shared_ptr<YfsFileInputStream>& in,
                                      YfsDataChecksumPtr& out);
  static int32_t getChecksumHeaderSize() { return kHeaderSize; }

  uint32_t getValue() override { return summer_->getValue(); }
  void reset() override;
  void update(const void* data, int32_t len) override;

  YfsChecksumTypeEnum getChecksumType() const { return type_; }
  int32_t getBytesPerChecksum() const { return bytesPerChecksum_; }
  int32_t getBytesSinceReset() const { return bytesSinceReset_; }
  // Size of one checksum of the type.
  int32_t getChecksumSize() const;
  // Checksum bytes for dataLength bytes (one checksum for 0).
  int32_t getChecksumSize(int32_t dataLength) const;
  // The 5-byte header of this object.
  YdoStringPtr getHeader() const;
  void writeHeader(const std::shared_ptr<YfsFileOutputStream>& out) const;
  // Writes the current value big-endian at buf + offset (4 bytes) and resets
  // when asked; nothing for the NULL type.
  YfsStatusPtr writeValue(char* buf, int32_t offset, bool reset, int32_t& written);
  // Whether the big-endian number at buf + offset equals the current value;
  // always true for types without a checksum.
  bool compare(const char* buf, int32_t offset);

  // One checksum per chunk of data into checksums (big-endian, 4 bytes
  // each). Bytes since reset is not changed.
  void calculateChunkedSums(const char* data, int32_t dataOffset, int32_t dataLength,
                            char* checksums, int32_t checksumsOffset);
  // Verifies every chunk, the final partial one included. A mismatch gives
  // the checksum error (30045) naming basePos + the chunk's offset; a
  // checksum buffer too short for the data gives an invalid argument.
  YfsStatusPtr verifyChunkedSums(const char* data, int32_t dataLength, const char* checksums,
                                 int32_t checksumsLength, const YdoStringPtr& fileName,
                                 int64_t basePos);
  bool equals(const YfsDataChecksumPtr& other) const;

  YfsDataChecksum(YfsChecksumTypeEnum type, const std::shared_ptr<YcomChecksum>& summer,
                  int32_t bytesPerChecksum)
      : type_(type), summer_(summer), bytesPerChecksum_(bytesPerChecksum) {}

 private:
  YfsChecksumTypeEnum type_;
  std::shared_ptr<YcomChecksum> summer_;
  int32_t bytesPerChecksum_;
  int32_t bytesSinceReset_ = 0;
};
