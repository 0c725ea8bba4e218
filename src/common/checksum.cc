#include "common/checksum.h"

#include <algorithm>
#include <cassert>
#include <cpuid.h>
#include <cstring>

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#include <nmmintrin.h>
#define YCOM_HAVE_X86_CRC 1
#else
#define YCOM_HAVE_X86_CRC 0
#endif

namespace {

struct Crc32cTable {
  uint32_t entries[256];
  constexpr Crc32cTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      entries[i] = c;
    }
  }
};

// Built at compile time, so it is usable from any static initialiser.
constexpr Crc32cTable crc_tableil8_o32;
static_assert(crc_tableil8_o32.entries[1] == 0xF26B8303u);

#if YCOM_HAVE_X86_CRC
// Feeds 0 to 7 bytes in address order with the 8-, 16- and 32-bit forms of
// the instruction.
__attribute__((target("sse4.2"))) inline uint32_t updateInt64(uint32_t crc, const uint8_t* p,
                                                              size_t len) {
  assert(len < 8 && "len < 8");
  if (len & 1) {
    crc = _mm_crc32_u8(crc, *p);
    p += 1;
  }
  if (len & 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    crc = _mm_crc32_u16(crc, v);
    p += 2;
  }
  if (len & 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    crc = _mm_crc32_u32(crc, v);
  }
  return crc;
}

// The register operator that appends n zero bytes, as four byte tables
// (the operator is linear: the XOR of its values on the register's bits).
class Crc32cZeros {
 public:
  explicit Crc32cZeros(size_t n) {
    uint32_t basis[32];
    for (int j = 0; j < 32; ++j) {
      uint32_t c = 1u << j;
      for (size_t i = 0; i < n; ++i) c = crc_tableil8_o32.entries[c & 0xFF] ^ (c >> 8);
      basis[j] = c;
    }
    for (int k = 0; k < 4; ++k) {
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (int bit = 0; bit < 8; ++bit) {
          if ((b >> bit) & 1) v ^= basis[8 * k + bit];
        }
        table_[k][b] = v;
      }
    }
  }
  uint32_t shift(uint32_t c) const {
    return table_[0][c & 0xFF] ^ table_[1][(c >> 8) & 0xFF] ^ table_[2][(c >> 16) & 0xFF] ^
           table_[3][c >> 24];
  }

 private:
  uint32_t table_[4][256];
};

// Three adjacent runs of len bytes (a multiple of 8) as three independent
// instruction chains, joined with the zeros operator of len bytes: the
// instruction's latency no longer bounds the speed.
__attribute__((target("sse4.2"))) uint32_t hwCrc32cThreeWay(uint32_t crc, const uint8_t* p,
                                                            size_t len, const Crc32cZeros& zeros) {
  uint64_t c0 = crc, c1 = 0, c2 = 0;
  for (const uint8_t* end = p + len; p < end; p += 8) {
    uint64_t w0, w1, w2;
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + len, 8);
    std::memcpy(&w2, p + 2 * len, 8);
    c0 = _mm_crc32_u64(c0, w0);
    c1 = _mm_crc32_u64(c1, w1);
    c2 = _mm_crc32_u64(c2, w2);
  }
  uint32_t c = zeros.shift(static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1);
  return zeros.shift(c) ^ static_cast<uint32_t>(c2);
}

__attribute__((target("sse4.2"))) uint32_t hwCrc32c(uint32_t crc, const uint8_t* p, size_t n) {
  constexpr size_t bytes = 8;
  size_t head = reinterpret_cast<uintptr_t>(p) % bytes;
  head = head == 0 ? 0 : bytes - head;
  if (head > n) head = n;
  crc = updateInt64(crc, p, head);
  p += head;
  n -= head;
  if (n == 0) return crc;
  assert(0 == reinterpret_cast<uint64_t>(p) % bytes);
  constexpr size_t kLong = 8192, kShort = 256;
  if (n >= 3 * kShort) {
    static const Crc32cZeros long_zeros(kLong), short_zeros(kShort);
    while (n >= 3 * kLong) {
      crc = hwCrc32cThreeWay(crc, p, kLong, long_zeros);
      p += 3 * kLong;
      n -= 3 * kLong;
    }
    while (n >= 3 * kShort) {
      crc = hwCrc32cThreeWay(crc, p, kShort, short_zeros);
      p += 3 * kShort;
      n -= 3 * kShort;
    }
  }
  uint64_t c = crc;
  // Four words per iteration keeps the loop overhead off the critical path.
  while (n >= 4 * bytes) {
    uint64_t w0, w1, w2, w3;
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + 8, 8);
    std::memcpy(&w2, p + 16, 8);
    std::memcpy(&w3, p + 24, 8);
    c = _mm_crc32_u64(c, w0);
    c = _mm_crc32_u64(c, w1);
    c = _mm_crc32_u64(c, w2);
    c = _mm_crc32_u64(c, w3);
    p += 4 * bytes;
    n -= 4 * bytes;
  }
  while (n >= bytes) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
    p += bytes;
    n -= bytes;
  }
  return updateInt64(static_cast<uint32_t>(c), p, n);
}

// The CRC-32C registers (not yet inverted) of three runs of len bytes at a,
// b and c, as three independent instruction chains.
__attribute__((target("sse4.2"))) void hwCrc32cThreeChunks(const uint8_t* a, const uint8_t* b,
                                                           const uint8_t* c, size_t len,
                                                           uint32_t out[3]) {
  uint64_t c0 = 0xFFFFFFFFu, c1 = 0xFFFFFFFFu, c2 = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w0, w1, w2;
    std::memcpy(&w0, a + i, 8);
    std::memcpy(&w1, b + i, 8);
    std::memcpy(&w2, c + i, 8);
    c0 = _mm_crc32_u64(c0, w0);
    c1 = _mm_crc32_u64(c1, w1);
    c2 = _mm_crc32_u64(c2, w2);
  }
  out[0] = updateInt64(static_cast<uint32_t>(c0), a + i, len - i);
  out[1] = updateInt64(static_cast<uint32_t>(c1), b + i, len - i);
  out[2] = updateInt64(static_cast<uint32_t>(c2), c + i, len - i);
}

// Chunk sums by carry-less multiplication on 512-bit registers, four chunks
// side by side. Each 16-byte lane of a chunk's register holds a piece of the
// message, first byte lowest, as a bit-reflected polynomial; the next 64
// bytes are folded in as acc * x^512 + data (mod P), after which 64 bytes
// are folded to 16 and the crc32 instruction finishes the sum. Constants are
// reflect32(x^n mod P) << 32: the product of two reflected operands lands
// one bit low, which the n - 1 in the exponents makes good.
class Crc32cFold {
 public:
  Crc32cFold() {
    for (int i = 0; i < 8; i += 2) {
      fold512_[i] = constant(512 + 64 - 1);
      fold512_[i + 1] = constant(512 - 1);
    }
    for (int j = 0; j < 3; ++j) {
      const uint64_t d = 128 * (3 - j);
      lanes_[2 * j] = constant(d + 64 - 1);
      lanes_[2 * j + 1] = constant(d - 1);
    }
  }

  static bool available() {
    static const bool v = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    return v;
  }

  // The inverted sums of the four chunks of len bytes (a positive multiple
  // of 64) at p, p + len, p + 2 len and p + 3 len.
  __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) void four(const uint8_t* p,
                                                                         size_t len,
                                                                         uint32_t out[4]) const {
    const __m512i k = _mm512_loadu_si512(fold512_);
    const __m512i init = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), init);
    __m512i a1 = _mm512_xor_si512(_mm512_loadu_si512(p + len), init);
    __m512i a2 = _mm512_xor_si512(_mm512_loadu_si512(p + 2 * len), init);
    __m512i a3 = _mm512_xor_si512(_mm512_loadu_si512(p + 3 * len), init);
    for (size_t o = 64; o < len; o += 64) {
      a0 = fold(a0, k, _mm512_loadu_si512(p + o));
      a1 = fold(a1, k, _mm512_loadu_si512(p + len + o));
      a2 = fold(a2, k, _mm512_loadu_si512(p + 2 * len + o));
      a3 = fold(a3, k, _mm512_loadu_si512(p + 3 * len + o));
    }
    out[0] = ~finish(a0);
    out[1] = ~finish(a1);
    out[2] = ~finish(a2);
    out[3] = ~finish(a3);
  }

 private:
  static uint64_t constant(uint64_t n) {
    uint32_t v = 1;  // x^n mod P, P = x^32 + 0x1EDC6F41
    for (uint64_t i = 0; i < n; ++i) v = (v & 0x80000000u) ? (v << 1) ^ 0x1EDC6F41u : v << 1;
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return uint64_t{r} << 32;
  }

  __attribute__((target("avx512f,vpclmulqdq"))) static __m512i fold(__m512i acc, __m512i k,
                                                                    __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                     _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
  }

  __attribute__((target("pclmul"))) static __m128i fold(__m128i acc, __m128i k, __m128i into) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
        into);
  }

  // Lane k of a register (the masked form: the plain one trips a false
  // uninitialised-use warning of GCC 12).
  template <int k>
  __attribute__((target("avx512f"))) static __m128i lane(__m512i v) {
    return _mm512_maskz_extracti32x4_epi32(0xF, v, k);
  }

  // The register of the four lanes: lanes 0 to 2 folded onto lane 3, then
  // its 16 bytes through the instruction.
  __attribute__((target("avx512f,pclmul,sse4.2"))) uint32_t finish(__m512i acc) const {
    __m128i r = lane<3>(acc);
    r = fold(lane<0>(acc), _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes_)), r);
    r = fold(lane<1>(acc), _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes_ + 2)), r);
    r = fold(lane<2>(acc), _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes_ + 4)), r);
    const uint64_t c = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(r)));
    return static_cast<uint32_t>(_mm_crc32_u64(c, static_cast<uint64_t>(_mm_extract_epi64(r, 1))));
  }

  uint64_t fold512_[8];
  uint64_t lanes_[6];
};
#endif

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

int64_t YcomCrc32cFirstMismatch(const void* data, int64_t len, int32_t chunkSize,
                                const void* sums) {
  if (len <= 0 || chunkSize <= 0) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  const auto* s = static_cast<const uint8_t*>(sums);
  const int64_t chunks = (len + chunkSize - 1) / chunkSize;
  int64_t i = 0;
#if YCOM_HAVE_X86_CRC
  static const bool hw = YcomHwCrc32c::available();
  if (hw) {
    const auto size = static_cast<size_t>(chunkSize);
    if (chunkSize % 64 == 0 && Crc32cFold::available()) {
      // Groups of four whole chunks in order, the rest chunk by chunk.
      static const Crc32cFold fold;
      const int64_t groups = len / chunkSize / 4;
      for (int64_t g = 0; g < groups; ++g) {
        uint32_t crc[4];
        fold.four(p + g * 4 * chunkSize, size, crc);
        for (int k = 0; k < 4; ++k) {
          if (crc[k] != ReadBigEndian32(s + 4 * (4 * g + k))) return 4 * g + k;
        }
      }
      i = 4 * groups;
    } else {
      // The whole chunks in three thirds read side by side, each third in
      // order (three sequential streams, as the memory prefetch expects). A
      // difference anywhere sends the search for the first one to the
      // chunk-by-chunk loop below.
      const int64_t third = len / chunkSize / 3;
      bool differs = false;
      for (int64_t j = 0; j < third && !differs; ++j) {
        const int64_t at[3] = {j, third + j, 2 * third + j};
        uint32_t crc[3];
        hwCrc32cThreeChunks(p + at[0] * chunkSize, p + at[1] * chunkSize, p + at[2] * chunkSize,
                            size, crc);
        for (int k = 0; k < 3; ++k) differs |= ~crc[k] != ReadBigEndian32(s + 4 * at[k]);
      }
      if (!differs) i = 3 * third;
    }
    for (; i < chunks; ++i) {
      const int64_t begin = i * chunkSize;
      const auto n = static_cast<size_t>(std::min<int64_t>(chunkSize, len - begin));
      if (~hwCrc32c(0xFFFFFFFFu, p + begin, n) != ReadBigEndian32(s + 4 * i)) return i;
    }
    return -1;
  }
#endif
  YcomSwCrc32c sw;
  for (; i < chunks; ++i) {
    const int64_t begin = i * chunkSize;
    sw.reset();
    sw.update(p + begin, static_cast<int32_t>(std::min<int64_t>(chunkSize, len - begin)));
    if (sw.getValue() != ReadBigEndian32(s + 4 * i)) return i;
  }
  return -1;
}

std::shared_ptr<YcomChecksum> YcomChecksum::newCrc32c() {
  if (YcomHwCrc32c::available()) return std::make_shared<YcomHwCrc32c>();
  return std::make_shared<YcomSwCrc32c>();
}

std::shared_ptr<YcomChecksum> YcomChecksum::newCrc32() { return std::make_shared<YcomCrc32>(); }

bool YcomHwCrc32c::available() {
#if YCOM_HAVE_X86_CRC
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax == 0) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  return (ecx & (1u << 20)) != 0;
#else
  return false;
#endif
}

void YcomHwCrc32c::update(const void* data, int32_t len) {
  if (len <= 0) return;
#if YCOM_HAVE_X86_CRC
  crc_ = hwCrc32c(crc_, static_cast<const uint8_t*>(data), static_cast<size_t>(len));
#else
  const auto* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < len; ++i) crc_ = crc_tableil8_o32.entries[(crc_ ^ p[i]) & 0xFF] ^ (crc_ >> 8);
#endif
}

const uint32_t* YcomSwCrc32c::table() { return crc_tableil8_o32.entries; }

void YcomSwCrc32c::update(const void* data, int32_t len) {
  if (len <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc_;
  for (int32_t i = 0; i < len; ++i) c = crc_tableil8_o32.entries[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  crc_ = c;
}

void YcomCrc32::update(const void* data, int32_t len) {
  if (data == nullptr || len <= 0) return;
  crc_ = static_cast<uint32_t>(
      ::crc32(crc_, static_cast<const Bytef*>(data), static_cast<uInt>(len)));
}
