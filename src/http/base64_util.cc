#include "http/base64_util.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t YcomBase64Util::base64EncodeMaxLength(int32_t n) { return (n + 2) / 3 * 4 + 1; }

int32_t YcomBase64Util::base64Encode(const unsigned char* bytes, int32_t n, char* output) {
  int32_t out = 0;
  int32_t i = 0;
  for (; i + 2 < n; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    output[out++] = kAlphabet[(v >> 18) & 63];
    output[out++] = kAlphabet[(v >> 12) & 63];
    output[out++] = kAlphabet[(v >> 6) & 63];
    output[out++] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (i + 1 < n) v |= uint32_t{bytes[i + 1]} << 8;
    output[out++] = kAlphabet[(v >> 18) & 63];
    output[out++] = kAlphabet[(v >> 12) & 63];
    output[out++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    output[out++] = '=';
  }
  return out;
}

int32_t YcomBase64Util::base64Decode(unsigned char* output, const char* text, int32_t length,
                                     int32_t capacity) {
  if (output == nullptr || text == nullptr) return -1;
  if (capacity > 0) memset(output, 0, static_cast<size_t>(capacity));
  int32_t written = 0;
  int32_t pos = 0;
  bool ended = false;
  auto fail = [&](int32_t code) {
    output[0] = 0;
    return code;
  };
  while (!ended && length - pos >= 4) {
    const auto* g = reinterpret_cast<const unsigned char*>(text + pos);
    pos += 4;
    const int a = decodeChar(g[0]);
    const int b = decodeChar(g[1]);
    if (a < 0 || b < 0) return fail(-2);
    int bytes = 3;
    int c = 0;
    int d = 0;
    if (g[2] == '=') {
      bytes = 1;
    } else {
      c = decodeChar(g[2]);
      if (c < 0) return fail(-2);
      if (g[3] == '=') {
        bytes = 2;
      } else {
        d = decodeChar(g[3]);
        if (d < 0) return fail(-2);
      }
    }
    // One byte always stays free for the NUL.
    if (capacity > 0 && written + bytes >= capacity) return fail(-3);
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    output[written++] = static_cast<unsigned char>(v >> 16);
    if (bytes > 1) output[written++] = static_cast<unsigned char>((v >> 8) & 0xff);
    if (bytes > 2) output[written++] = static_cast<unsigned char>(v & 0xff);
    ended = bytes < 3;
  }
  if (!ended && length - pos > 0) return fail(-2);
  output[written] = 0;
  return written;
}
