#include "common/crc64.h"

#include <cstring>

namespace {

constexpr uint64_t kReflectedPoly = 0xC96C5795D7870F42ull;

// Slicing-by-eight tables: table 0 is the byte table, table k advances
// table k-1 by one more zero byte.
struct Crc64Tables {
  uint64_t t[8][256];
  constexpr Crc64Tables() : t() {
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) {
        uint64_t prev = t[k - 1][i];
        t[k][i] = t[0][prev & 0xFF] ^ (prev >> 8);
      }
    }
  }
};

// Built at compile time: usable before main and from any thread.
constexpr Crc64Tables CRC64_GUARD;

uint64_t gf2MatrixTimes(const uint64_t* mat, uint64_t vec) {
  uint64_t sum = 0;
  while (vec) {
    if (vec & 1) sum ^= *mat;
    vec >>= 1;
    ++mat;
  }
  return sum;
}

void gf2MatrixSquare(uint64_t* square, const uint64_t* mat) {
  for (int n = 0; n < 64; ++n) square[n] = gf2MatrixTimes(mat, mat[n]);
}

}  // namespace

namespace YcomCrc64 {

uint64_t CalcCrc(uint64_t crc, const void* data, size_t len) {
  const auto& T = CRC64_GUARD.t;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t c = ~crc;
  while (len > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    --len;
  }
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    c ^= w;
    c = T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][(c >> 24) & 0xFF] ^
        T[3][(c >> 32) & 0xFF] ^ T[2][(c >> 40) & 0xFF] ^ T[1][(c >> 48) & 0xFF] ^ T[0][c >> 56];
    p += 8;
    len -= 8;
  }
  while (len > 0) {
    c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    --len;
  }
  return ~c;
}

uint64_t CombineCrc(uint64_t crc1, uint64_t crc2, size_t len2) {
  if (len2 == 0) return crc1;
  uint64_t even[64];
  uint64_t odd[64];
  odd[0] = kReflectedPoly;  // operator for one zero bit
  uint64_t row = 1;
  for (int n = 1; n < 64; ++n) {
    odd[n] = row;
    row <<= 1;
  }
  gf2MatrixSquare(even, odd);  // two zero bits
  gf2MatrixSquare(odd, even);  // four zero bits
  do {
    gf2MatrixSquare(even, odd);  // first pass: one zero byte
    if (len2 & 1) crc1 = gf2MatrixTimes(even, crc1);
    len2 >>= 1;
    if (len2 == 0) break;
    gf2MatrixSquare(odd, even);
    if (len2 & 1) crc1 = gf2MatrixTimes(odd, crc1);
    len2 >>= 1;
  } while (len2 != 0);
  return crc1 ^ crc2;
}

}  // namespace YcomCrc64
