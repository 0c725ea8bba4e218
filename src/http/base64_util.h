// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) on plain
// buffers.
#pragma once

#include <cstdint>

class YcomBase64Util {
 public:
  // (n + 2) / 3 * 4 + 1: the encoded size of n bytes plus a terminating NUL.
  static int32_t base64EncodeMaxLength(int32_t n);
  // Writes the encoding of n bytes (no NUL) and returns its length.
  static int32_t base64Encode(const unsigned char* bytes, int32_t n, char* output);
  // Decodes length characters into output and writes a NUL after them.
  // Returns the number of decoded bytes, or -1 (null argument), -2 (a
  // character outside the alphabet, or 1 to 3 characters left over) or -3
  // (the output, keeping one byte for the NUL, is too small). capacity 0
  // means unlimited. On -2 and -3 output[0] is NUL.
  static int32_t base64Decode(unsigned char* output, const char* text, int32_t length, int32_t capacity);
};
