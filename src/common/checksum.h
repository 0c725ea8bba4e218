// Incremental 32-bit checksums: CRC-32C (hardware and table) and CRC-32.
#pragma once

#include <cstdint>
#include <memory>

// Abstract incremental checksum. An object starts empty, accumulates bytes
// with update() and can be read with getValue() at any time. One thread at a
// time.
class YcomChecksum {
 public:
  // The checksum of every byte given since construction or the last reset.
  virtual uint32_t getValue() = 0;
  // Forgets every byte given so far.
  virtual void reset() = 0;
  // Adds len bytes at data. A length of 0 or less changes nothing.
  virtual void update(const void* data, int32_t len) = 0;
  virtual ~YcomChecksum() = default;

  // A new CRC-32C object: the SSE4.2 one when the processor has it (tested on
  // every call), the table one otherwise.
  static std::shared_ptr<YcomChecksum> newCrc32c();
  // A new CRC-32 (IEEE, zlib's crc32) object.
  static std::shared_ptr<YcomChecksum> newCrc32();
};

// Checks the CRC-32C sums of consecutive chunks in one pass: data holds len
// bytes cut into chunks of chunkSize bytes (the last one may be shorter) and
// sums one big-endian 4-byte sum per chunk. Chunks are summed several at
// once: four by carry-less multiplication where AVX-512 and VPCLMULQDQ are
// there and chunkSize is a multiple of 64, else three with SSE4.2. The
// index of the first chunk whose sum differs, or -1 when every chunk matches
// (also for len <= 0). chunkSize must be positive.
int64_t YcomCrc32cFirstMismatch(const void* data, int64_t len, int32_t chunkSize,
                                const void* sums);

// CRC-32C with the SSE4.2 crc32 instruction. Only construct it when
// available() is true.
class YcomHwCrc32c : public YcomChecksum {
 public:
  YcomHwCrc32c() = default;
  uint32_t getValue() override { return ~crc_; }
  void reset() override { crc_ = 0xFFFFFFFFu; }
  void update(const void* data, int32_t len) override;

  // True when the processor reports SSE4.2 (CPUID leaf 1, ECX bit 20).
  static bool available();

 private:
  uint32_t crc_ = 0xFFFFFFFFu;
};

// CRC-32C from a 256-entry table of the reflected polynomial 0x82F63B78.
class YcomSwCrc32c : public YcomChecksum {
 public:
  YcomSwCrc32c() = default;
  uint32_t getValue() override { return ~crc_; }
  void reset() override { crc_ = 0xFFFFFFFFu; }
  void update(const void* data, int32_t len) override;

  // The byte table (entry 1 is 0xF26B8303).
  static const uint32_t* table();

 private:
  uint32_t crc_ = 0xFFFFFFFFu;
};

// CRC-32 over the IEEE 802.3 polynomial (reflected, init and final XOR all
// ones), computed by zlib's crc32.
class YcomCrc32 : public YcomChecksum {
 public:
  YcomCrc32() = default;
  uint32_t getValue() override { return crc_; }
  void reset() override { crc_ = 0; }
  // Also does nothing for a null data pointer.
  void update(const void* data, int32_t len) override;

 private:
  uint32_t crc_ = 0;
};
