/*
 * Computes and checks checksums over data cut into chunks of bytesPerChecksum bytes, each stored
 * as four big-endian bytes. An object is made from a type and chunk size, given directly or parsed
 * from a header of one type byte and a big-endian 32-bit size. One summer serves both the running
 * sum (update, writeValue, compare) and the chunked routines. The chunked routines reset it for
 * each chunk, so they wipe out a running sum, and an object must not be used by two threads at
 * once.
 */
#include "fscommon/data_checksum.h"

#include <string>

#include "common/logging.h"
#include "fscommon/file_stream.h"

namespace {

// Bounds both tables below. Raising it without adding a name would leave a null entry in kNames.
constexpr int32_t kTypeCount = 5;

uint32_t readBigEndian32(const char* p) {
  // Read as unsigned, because a plain char of 0x80 or more may be negative and its sign bits would
  // spill over the higher bytes. 00 00 02 00 gives 512.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
         (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
}

void writeBigEndian32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

}  // namespace

// An unknown type gives an empty text, not null, so the result can be appended to a message
// directly.
const char* EnumNamesYfsChecksumType(int32_t type) {
  static const char* const kNames[kTypeCount] = {"NULL", "CRC32", "CRC32C", "DEFAULT", "MIXED"};
  return type >= 0 && type < kTypeCount ? kNames[type] : "";
}

int32_t ChecksumTypeIds(int32_t type) { return type >= 0 && type < kTypeCount ? type : 0; }

// A size of 0 means that no sums are stored for the type; the methods below then skip their work
// or report success.
int32_t ChecksumTypeSizes(int32_t type) {
  static const int32_t kSizes[kTypeCount] = {0, 4, 4, 0, 0};
  return type >= 0 && type < kTypeCount ? kSizes[type] : 0;
}

YfsDataChecksumPtr YfsDataChecksum::newDataChecksum(int32_t type, int32_t bytesPerChecksum) {
  // Keeps the chunk size positive, which the divisions by bytesPerChecksum_ and the chunk loops
  // rely on.
  if (bytesPerChecksum <= 0) return nullptr;
  switch (type) {
    case YfsChecksumType_NULL:
      return std::make_shared<YfsDataChecksum>(YfsChecksumType_NULL,
                                               std::make_shared<YfsChecksumNull>(),
                                               bytesPerChecksum);
    case YfsChecksumType_CRC32:
      return std::make_shared<YfsDataChecksum>(YfsChecksumType_CRC32, YcomChecksum::newCrc32(),
                                               bytesPerChecksum);
    case YfsChecksumType_CRC32C:
      return std::make_shared<YfsDataChecksum>(YfsChecksumType_CRC32C,
                                               YcomChecksum::newCrc32c(), bytesPerChecksum);
    // DEFAULT and MIXED end here too, as they name no algorithm to compute with.
    default:
      return nullptr;
  }
}

YfsDataChecksumPtr YfsDataChecksum::newDataChecksum(const char* bytes, uint32_t len,
                                                    int32_t pos) {
  // The sum is made in 64 bits so that a large `pos` cannot wrap around and pass the test.
  if (bytes == nullptr || pos < 0 || static_cast<uint64_t>(pos) + kHeaderSize > len) {
    return nullptr;
  }
  // The type byte is signed: 0x80 and above turn negative and are refused as unknown.
  const auto type = static_cast<int8_t>(bytes[pos]);
  const auto bpc = static_cast<int32_t>(readBigEndian32(bytes + pos + 1));
  return newDataChecksum(type, bpc);
}

// A short read counts as a failure and leaves `out` as it was, while a header with an unusable
// type or size sets it to null. On success the stream stands just after the header.
YfsStatusPtr YfsDataChecksum::newDataChecksum(const std::shared_ptr<YfsFileInputStream>& in,
                                              YfsDataChecksumPtr& out) {
  char header[kHeaderSize];
  if (!in || in->read(header, kHeaderSize) != kHeaderSize) {
    return YfsStatus::InvalidChecksumSizeException(
        "Could not read checksum header of " + std::to_string(kHeaderSize) + " bytes from " +
            (in ? YdoStrUtil::toPrint(in->getPath()) : "<null>"),
        "");
  }
  const auto type = static_cast<int8_t>(header[0]);
  const auto bpc = static_cast<int32_t>(readBigEndian32(header + 1));
  LOG(INFO) << "bpc " << bpc << "type " << static_cast<int32_t>(type);
  out = newDataChecksum(type, bpc);
  if (!out) {
    return YfsStatus::InvalidChecksumSizeException(
        "Could not create YfsDataChecksum of type " + std::to_string(type) +
            " with bytesPerChecksum " + std::to_string(bpc),
        "");
  }
  return YfsStatus::OK();
}

void YfsDataChecksum::reset() {
  summer_->reset();
  bytesSinceReset_ = 0;
}

void YfsDataChecksum::update(const void* data, int32_t len) {
  if (len <= 0) return;
  summer_->update(data, len);
  bytesSinceReset_ += len;
}

int32_t YfsDataChecksum::getChecksumSize() const { return ChecksumTypeSizes(type_); }

int32_t YfsDataChecksum::getChecksumSize(int32_t dataLength) const {
  // Rounds up to whole chunks: with 512-byte chunks and 4-byte sums, 1024 bytes need (1023/512 +
  // 1) * 4 = 8 and 1025 bytes need 12.
  return ((dataLength - 1) / bytesPerChecksum_ + 1) * getChecksumSize();
}

// Has the layout that the parsers above read: type id 2 with 512 bytes per checksum gives 02 00 00
// 02 00.
YdoStringPtr YfsDataChecksum::getHeader() const {
  std::string header(kHeaderSize, '\0');
  header[0] = static_cast<char>(ChecksumTypeIds(type_));
  writeBigEndian32(header.data() + 1, static_cast<uint32_t>(bytesPerChecksum_));
  return YdoStrUtil::moveToPtr(std::move(header));
}

void YfsDataChecksum::writeHeader(const std::shared_ptr<YfsFileOutputStream>& out) const {
  LOG(INFO) << "YfsBlockMetadataHeader::writeHeader type " << ChecksumTypeIds(type_);
  LOG(INFO) << "YfsBlockMetadataHeader::writeHeader bytesPerChecksum " << bytesPerChecksum_;
  out->write(static_cast<char>(ChecksumTypeIds(type_)));
  out->writeBigEndian32(bytesPerChecksum_);
}

// `buf` needs four bytes of room from `offset`. A type without stored sums writes nothing and
// reports 0.
YfsStatusPtr YfsDataChecksum::writeValue(char* buf, int32_t offset, bool reset,
                                         int32_t& written) {
  const int32_t size = getChecksumSize();
  if (size == 0) {
    written = 0;
    return YfsStatus::OK();
  }
  if (size == 4) {
    writeBigEndian32(buf + offset, getValue());
    // The parameter hides the method of the same name, hence this->.
    if (reset) this->reset();
    written = 4;
    return YfsStatus::OK();
  }
  return YfsStatus::IOError("Unknown YcomChecksum " + std::to_string(type_));
}

// Checks the stored sum against the running one and does not reset it, so the caller resets before
// the next chunk. Types other than the two CRCs always match.
bool YfsDataChecksum::compare(const char* buf, int32_t offset) {
  if (type_ != YfsChecksumType_CRC32 && type_ != YfsChecksumType_CRC32C) return true;
  return readBigEndian32(buf + offset) == summer_->getValue();
}

// The last chunk may be short: 1025 bytes in 512-byte chunks are summed as 512, 512 and 1.
// `checksums` must have room for four bytes per chunk from its offset, as no length is passed to
// check.
void YfsDataChecksum::calculateChunkedSums(const char* data, int32_t dataOffset,
                                           int32_t dataLength, char* checksums,
                                           int32_t checksumsOffset) {
  if (getChecksumSize() == 0) return;
  int32_t remaining = dataLength;
  while (remaining > 0) {
    const int32_t n = remaining < bytesPerChecksum_ ? remaining : bytesPerChecksum_;
    summer_->reset();
    summer_->update(data + dataOffset, n);
    writeBigEndian32(checksums + checksumsOffset, summer_->getValue());
    dataOffset += n;
    checksumsOffset += 4;
    remaining -= n;
  }
}

YfsStatusPtr YfsDataChecksum::verifyChunkedSums(const char* data, int32_t dataLength,
                                                const char* checksums, int32_t checksumsLength,
                                                const YdoStringPtr& fileName, int64_t basePos) {
  const int32_t size = getChecksumSize();
  if (size == 0 || dataLength <= 0) return YfsStatus::OK();
  // Held in 64 bits so that rounding up a length near the 32-bit limit does not overflow.
  const int64_t c = bytesPerChecksum_;
  const int64_t chunks = (dataLength + c - 1) / c;
  // Checked before the loop, so that it never reads past the sums given. Surplus checksum bytes
  // are ignored.
  if (checksumsLength < 0 || chunks * size > checksumsLength) {
    return YfsStatus::InvalidArgument(
        "Checksums of " + std::to_string(checksumsLength) + " bytes do not cover " +
        std::to_string(dataLength) + " bytes of file " + YdoStrUtil::toPrint(fileName));
  }
  for (int64_t i = 0; i < chunks; ++i) {
    const int64_t offset = i * c;
    const int64_t n = dataLength - offset < c ? dataLength - offset : c;
    summer_->reset();
    summer_->update(data + offset, static_cast<int32_t>(n));
    // Stops at the first bad chunk and reports where that chunk starts, not the bad byte. With
    // basePos 4096 and 512-byte chunks, a mismatch in the second chunk is reported at 4608.
    if (readBigEndian32(checksums + i * size) != summer_->getValue()) {
      return YfsStatus::ChecksumException(
          std::string("Checksum ") + EnumNamesYfsChecksumType(type_) + " not matched for file " +
          YdoStrUtil::toPrint(fileName) + " at position " + std::to_string(basePos + offset));
    }
  }
  return YfsStatus::OK();
}

// Compares the settings only; the running sums may differ.
bool YfsDataChecksum::equals(const YfsDataChecksumPtr& other) const {
  return other && other->bytesPerChecksum_ == bytesPerChecksum_ && other->type_ == type_;
}
