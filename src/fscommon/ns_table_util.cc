/*
 * Packs ids and names into table keys, and builds 64-bit ids from the clock and two numbers given
 * by the caller. The big-endian id makes a bytewise comparison of keys follow the unsigned id
 * first and the name second. Both id builders take their low 28 bits from lowParts and differ in
 * how the timestamp fills the bits above.
 */
#include "fscommon/ns_table_util.h"

#include <chrono>

namespace {

uint64_t timestampPart() {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // One tick lasts 64 ms, so ids made within the same tick differ only through a and b.
  return static_cast<uint64_t>(now - NsTableUtil::kEpochMillis) >> 6;
}

uint64_t lowParts(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(a & 0x3FF) << 18) | static_cast<uint64_t>(b & 0x3FFFF);
}

}  // namespace

void NsTableUtil::encodeBigEndian64(char* buf, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

uint64_t NsTableUtil::decodeBigEndian64(const char* buf) {
  uint64_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
  // bits.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(buf[i]);
  return v;
}

std::string NsTableUtil::encodeKey(uint64_t id, const std::string& name) {
  std::string key(8, '\0');
  encodeBigEndian64(key.data(), id);
  key += name;
  return key;
}

bool NsTableUtil::decodeKey(const std::string& key, uint64_t& id, std::string& name) {
  if (key.size() < 8) return false;
  id = decodeBigEndian64(key.data());
  name = key.substr(8);
  return true;
}

int64_t NsTableUtil::getEntryId(uint32_t a, uint32_t b) {
  // Reversal moves bit i to 63 - i, so clearing bit 0 keeps the sign bit clear and the id
  // non-negative. Bit 1 lands on bit 62, which spreads ids made close together across the key
  // range.
  constexpr uint64_t kKeep = ((uint64_t{1} << 38) - 1) & ~uint64_t{1};
  uint64_t t = timestampPart() & kKeep;
  reverseBits(t);
  return static_cast<int64_t>(t | lowParts(a, b));
}

int64_t NsTableUtil::getGeneralId(uint32_t a, uint32_t b) {
  return static_cast<int64_t>((timestampPart() << 28) | lowParts(a, b));
}

void reverseBits(uint64_t& v) {
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i) {
    out = (out << 1) | ((v >> i) & 1);
  }
  v = out;
}
