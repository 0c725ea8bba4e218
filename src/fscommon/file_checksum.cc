/*
 * Combines CRCs that were already computed per chunk into block and file checksums, so the data
 * itself is not read again. On the composite path a composer shifts its running CRC by the length
 * of the next piece and XORs in that piece's CRC; chunks give a block's CRC, and block CRCs with
 * their lengths give the file's. The composer keeps state between updates, so pieces must arrive
 * in data order, with digest() last. On the MD5 path a block's CRC bytes are hashed, and then the
 * concatenated block digests.
 */
#include "fscommon/file_checksum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/logging.h"
#include "fscommon/yfs_constant.h"

namespace {

// MD5 (RFC 1321) of len bytes; empty on an OpenSSL failure.
std::string md5Of(const void* data, size_t len) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  // The result is raw digest bytes, not hex. Callers detect a failure by testing for a size of 16.
  if (EVP_Digest(data, len, out, &outLen, EVP_md5(), nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(out), outLen);
}

}  // namespace

// Walks q from x^0 (bit 31) to x^31 and XORs in p for each term present, multiplying p by x each
// step. That is a right shift; a 1 falling out of bit 0 is x^32 and is reduced by XOR with the
// modulus. With q = 0x80000000, which is 1, the result is p.
uint32_t YfsCrcUtil::galoisFieldMultiply(uint32_t p, uint32_t q, uint32_t modulus) {
  uint32_t sum = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (q & bit) sum ^= p;
    p = (p & 1) ? (p >> 1) ^ modulus : p >> 1;
  }
  return sum;
}

// Square-and-multiply over the bits of the length. For 5 (binary 101) the multiplier runs x^8,
// x^16, x^32 and the product takes the first and third, giving x^40.
uint32_t YfsCrcUtil::getMonomial(int64_t lengthBytes, uint32_t modulus) {
  if (lengthBytes == 0) return 0x80000000u;
  if (lengthBytes < 0) {
    throw std::invalid_argument("lengthBytes must be positive, got " +
                                std::to_string(lengthBytes));
  }
  uint32_t product = 0x80000000u;
  // Bit 23 is x^8 in reflected order, the shift for one byte.
  uint32_t multiplier = 0x00800000u;
  while (lengthBytes > 0) {
    if (lengthBytes & 1) {
      // 0x80000000 is the polynomial 1, so the first factor can be taken without multiplying.
      product = product == 0x80000000u ? multiplier
                                       : galoisFieldMultiply(product, multiplier, modulus);
    }
    multiplier = galoisFieldMultiply(multiplier, multiplier, modulus);
    lengthBytes >>= 1;
  }
  return product;
}

// Appending B raises every term of A by 8 * lengthB powers of x, which is the multiplication by
// the monomial; B's CRC is then added by XOR.
uint32_t YfsCrcUtil::composeWithMonomial(uint32_t crcA, uint32_t crcB, uint32_t monomial,
                                         uint32_t modulus) {
  return galoisFieldMultiply(crcA, monomial, modulus) ^ crcB;
}

uint32_t YfsCrcUtil::compose(uint32_t crcA, uint32_t crcB, int64_t lengthB, uint32_t modulus) {
  return composeWithMonomial(crcA, crcB, getMonomial(lengthB, modulus), modulus);
}

uint32_t YfsCrcUtil::readInt(const char* bytes, int64_t offset) {
  // Unsigned bytes are needed: a signed 0xFF would sign-extend and set all the higher bits. Four
  // bytes from offset must be readable.
  const auto* u = reinterpret_cast<const unsigned char*>(bytes + offset);
  return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
         (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
}

YdoStringPtr YfsCrcUtil::intToBytes(uint32_t v) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(v >> 24);
  out[1] = static_cast<char>(v >> 16);
  out[2] = static_cast<char>(v >> 8);
  out[3] = static_cast<char>(v);
  return YdoStrUtil::moveToPtr(std::move(out));
}

YfsCrcComposerPtr YfsCrcComposer::newCrcComposer(int64_t bytesPerCrcHint) {
  return newCrcComposer(YfsCrcUtil::kCrc32cPolynomial, bytesPerCrcHint);
}

YfsCrcComposerPtr YfsCrcComposer::newCrcComposer(uint32_t polynomial, int64_t bytesPerCrcHint) {
  uint32_t monomial = 0x80000000u;
  try {
    monomial = YfsCrcUtil::getMonomial(bytesPerCrcHint, polynomial);
  } catch (const std::exception& e) {
    LOG(WARNING) << "Crc util runtime error: " << e.what();
  }
  // With the int64 maximum as stripe length the whole input is in practice one stripe, so digest()
  // yields a single CRC.
  return std::make_shared<YfsCrcComposer>(polynomial, monomial, bytesPerCrcHint,
                                          std::numeric_limits<int64_t>::max());
}

YfsCrcComposer::YfsCrcComposer(uint32_t polynomial, uint32_t precomputedMonomialForHint,
                               int64_t bytesPerCrcHint, int64_t stripeLength)
    : crcPolynomial_(polynomial),
      precomputedMonomialForHint_(precomputedMonomialForHint),
      bytesPerCrcHint_(bytesPerCrcHint),
      stripeLength_(stripeLength) {}

int32_t YfsCrcComposer::update(uint32_t crc, int64_t bytesPerCrc) {
  try {
    // A running CRC of 0 stays 0 under any shift, so taking crc directly equals composing. This
    // also covers the start of a stripe.
    if (curCompositeCrc_ == 0) {
      curCompositeCrc_ = crc;
    } else if (bytesPerCrc == bytesPerCrcHint_) {
      curCompositeCrc_ = YfsCrcUtil::composeWithMonomial(
          curCompositeCrc_, crc, precomputedMonomialForHint_, crcPolynomial_);
    } else {
      curCompositeCrc_ = YfsCrcUtil::compose(curCompositeCrc_, crc, bytesPerCrc, crcPolynomial_);
    }
  } catch (const std::exception& e) {
    LOG(WARNING) << "Crc util runtime error: " << e.what();
    return -1;
  }
  // Tested by subtraction because the position plus bytesPerCrc could overflow when the stripe
  // length is the int64 maximum.
  if (bytesPerCrc > stripeLength_ - curPositionInStripe_) {
    LOG(WARNING) << "Current position in stripe " << curPositionInStripe_ + bytesPerCrc
                 << " after advancing by bytesPerCrc " << bytesPerCrc
                 << " exceeds stripeLength " << stripeLength_ << " without stripe alignment";
    return -1;
  }
  curPositionInStripe_ += bytesPerCrc;
  // A full stripe emits its CRC and starts over: with stripes of 1024 and chunks of 512, every
  // second update appends 4 bytes.
  if (curPositionInStripe_ == stripeLength_) {
    digestOut_ += *YfsCrcUtil::intToBytes(curCompositeCrc_);
    curCompositeCrc_ = 0;
    curPositionInStripe_ = 0;
  }
  return 0;
}

int32_t YfsCrcComposer::update(const char* bytes, int32_t offset, int32_t length,
                               int64_t bytesPerCrc) {
  if (length % 4 != 0) {
    LOG(WARNING) << "Trying to update CRC from byte array with length " << length
                 << " at offset " << offset << " which is not a multiple of " << 4;
    return -1;
  }
  // Stops at the first failure; the CRCs before it stay composed.
  for (int32_t i = 0; i < length; i += 4) {
    if (update(YfsCrcUtil::readInt(bytes, offset + i), bytesPerCrc) != 0) return -1;
  }
  return 0;
}

YdoStringPtr YfsCrcComposer::digest() {
  // Tests the position, not the CRC, because 0 is a valid CRC. digestOut_ is kept, so a repeated
  // call returns the same bytes, and with no data covered the result is empty.
  if (curPositionInStripe_ > 0) {
    digestOut_ += *YfsCrcUtil::intToBytes(curCompositeCrc_);
    curCompositeCrc_ = 0;
    curPositionInStripe_ = 0;
  }
  return YdoStrUtil::toPtr(digestOut_);
}

int64_t YfsBlockChecksum::getChecksumSize(int64_t dataLength) {
  // Rounds up to whole chunks: a length from 1 to one chunk needs 4 bytes, one byte more needs 8.
  return ((dataLength - 1) / YfsConstant::BYTES_PER_CHECKSUM_DEFAULT + 1) * 4;
}

int32_t YfsBlockChecksum::computeMd5Crc(const char* crcs, int64_t length, YdoStringPtr& md5) {
  // md5 is assigned even on failure, so use it only when 0 is returned.
  md5 = YdoStrUtil::moveToPtr(md5Of(crcs, length > 0 ? static_cast<size_t>(length) : 0));
  return md5->size() == 16 ? 0 : -1;
}

int32_t YfsBlockChecksum::makeMd5CrcResult(std::stringstream& digests, YdoStringPtr& md5) {
  std::string bytes = digests.str();
  // Three digests (48 bytes) are padded to 64, two (32 bytes) stay as they are, and none hash as
  // 32 zero bytes. The padding is part of the hashed input, so changing it changes the resulting
  // checksums.
  size_t padded = 32;
  while (padded < bytes.size()) padded <<= 1;
  bytes.resize(padded, '\0');
  md5 = YdoStrUtil::moveToPtr(md5Of(bytes.data(), bytes.size()));
  VLOG(1) << "Successfully compute md5 crc result, size " << md5->size();
  return md5->size() == 16 ? 0 : -1;
}

int32_t YfsBlockChecksum::computeCompositeCrc(const char* crcs, int64_t crcsLength,
                                              int64_t blockLength, YdoStringPtr& crc) {
  const int64_t c = bytesPerCrc_;
  if (c <= 0 || blockLength < 0) return -1;
  const int64_t full = blockLength / c;
  const int64_t partial = blockLength % c;
  // One CRC per started chunk: 1300 bytes in chunks of 512 are 2 full and 276 partial, so 12 CRC
  // bytes are needed.
  if ((full + (partial > 0 ? 1 : 0)) * 4 > crcsLength) {
    LOG(WARNING) << "CRC bytes " << crcsLength << " do not cover a block of " << blockLength
                 << " bytes";
    return -1;
  }
  auto composer = YfsCrcComposer::newCrcComposer(c);
  if (full > 0 && composer->update(crcs, 0, static_cast<int32_t>(full * 4), c) != 0) return -1;
  // The short last chunk is composed with its real length, since the shift must match the bytes
  // its CRC covers.
  if (partial > 0 && composer->update(YfsCrcUtil::readInt(crcs, full * 4), partial) != 0) {
    return -1;
  }
  crc = composer->digest();
  return 0;
}

int32_t YfsBlockChecksum::makeCompositeCrcResult(
    int64_t fileLength, const YdoStringPtr& crcs,
    const std::shared_ptr<std::vector<int64_t>>& blockLengths, int32_t& crc) {
  if (!blockLengths || blockLengths->empty()) {
    crc = 0;
    return 0;
  }
  const size_t n = blockLengths->size();
  if (!crcs || crcs->size() < 4 * n) {
    LOG(WARNING) << "Composite CRCs of " << (crcs ? crcs->size() : 0) << " bytes for " << n
                 << " blocks";
    return -1;
  }
  // The first block's length is the hint, so blocks of equal length share one monomial.
  auto composer = YfsCrcComposer::newCrcComposer(blockLengths->front());
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    sum += (*blockLengths)[i];
    composer->update(YfsCrcUtil::readInt(crcs->data(), static_cast<int64_t>(4 * i)),
                     (*blockLengths)[i]);
  }
  int64_t consumed = blockLengths->back();
  // The last block counts only up to the end of the file: for length 250 and blocks of 100, 100
  // and 100, sum is 200 and consumed becomes 50.
  if (fileLength - sum < consumed) {
    LOG(WARNING) << "Last block length " << fileLength - sum
                 << " is less than reportedLastBlockSize " << consumed;
    consumed = fileLength - sum;
  }
  composer->update(YfsCrcUtil::readInt(crcs->data(), static_cast<int64_t>(4 * (n - 1))),
                   consumed);
  const YdoStringPtr digest = composer->digest();
  // Blocks that cover no byte emit no CRC: the file's CRC is then 0.
  crc = digest->size() >= 4 ? static_cast<int32_t>(YfsCrcUtil::readInt(digest->data(), 0)) : 0;
  return 0;
}

std::string YdoFileChecksum::md52Str(const YdoStringPtr& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  if (!digest) return out;
  // Unsigned, so that c >> 4 stays within 0..15 as an index; 0xAF gives "af".
  for (unsigned char c : *digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

YdoStringPtr YdoMD5MD5CRC32FileChecksum::toString() const {
  std::string out = "MD5-of-" + std::to_string(crcsPerBlock_) + "MD5-of-" +
                    std::to_string(bytesPerCrc_) + (crcType_ == 1 ? "CRC32C" : "CRC32") + ":" +
                    md52Str(md5_);
  return YdoStrUtil::moveToPtr(std::move(out));
}

YdoStringPtr YdoCompositeCrcFileChecksum::toString() const {
  char hex[16];
  // Cast to unsigned and padded to eight digits: a stored -1 prints as ffffffff.
  snprintf(hex, sizeof(hex), "%08x", static_cast<uint32_t>(crc_));
  return YdoStrUtil::toPtr(std::string("COMPOSITE-") + (crcType_ == 1 ? "CRC32C" : "CRC32") +
                           ":0x" + hex);
}
