// Keys and ids of a namespace table: 8-byte big-endian id followed by a
// name, and time-based ids.
#pragma once

#include <cstdint>
#include <string>

class NsTableUtil {
 public:
  NsTableUtil() = delete;

  static void encodeBigEndian64(char* buf, uint64_t v);
  static uint64_t decodeBigEndian64(const char* buf);
  static std::string encodeKey(uint64_t id, const std::string& name);
  // False for a key shorter than 8 bytes (outputs unchanged).
  [[nodiscard]] static bool decodeKey(const std::string& key, uint64_t& id, std::string& name);

  // The milliseconds since 2000-01-09 16:00:00 UTC >> 6 (bits 1 to 37 kept)
  // bit-reversed, OR-ed with the low 10 bits of a at bits 18 to 27 and the
  // low 18 bits of b at bits 0 to 17.
  static int64_t getEntryId(uint32_t a, uint32_t b);
  static int64_t getBlockId(uint32_t a, uint32_t b) { return getEntryId(a, b); }
  // The same parts with the timestamp shifted to bit 28, not reversed.
  static int64_t getGeneralId(uint32_t a, uint32_t b);

  static constexpr int64_t kEpochMillis = 947433600000;
};

// Reverses the order of the 64 bits in place.
void reverseBits(uint64_t& v);
