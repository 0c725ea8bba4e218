/*
 * Turns text into AES-256-GCM ciphertext and back through OpenSSL's EVP calls, working on raw
 * bytes held in strings, with hex only at the edges. The constructor is reached through
 * fromHexKey, which insists on 32 decoded bytes, so seal and open use key_ without checking its
 * length. seal writes nonce, ciphertext and tag in that order and open cuts them apart by the same
 * fixed lengths, so the two must change together. Failures come back as nullopt without a reason.
 */
#include "common/secret_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>

namespace {

// Equals OpenSSL's default GCM nonce length, which is why neither direction sets one; another size
// would need an EVP_CTRL_GCM_SET_IVLEN call.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kKeyBytes = 32;

std::string toHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so bytes from 0x80 up shift to an index of 8 to 15 and not a negative one: 0xA7
  // gives 'a', then '7'.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]);
    int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::unique_ptr<YcomSecretCipher> YcomSecretCipher::fromHexKey(const std::string& hexKey) {
  auto key = fromHex(hexKey);
  if (!key || key->size() != kKeyBytes) return nullptr;
  return std::unique_ptr<YcomSecretCipher>(new YcomSecretCipher(std::move(*key)));
}

std::optional<std::string> YcomSecretCipher::seal(const std::string& plain) const {
  std::string nonce(kNonceBytes, '\0');
  // Drawn anew for each call: repeating a nonce under one key breaks GCM's secrecy and its tag.
  if (RAND_bytes(bytes(nonce), kNonceBytes) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string cipher(plain.size() + kTagBytes, '\0');
  int len = 0;
  int total = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), bytes(cipher), &len, bytes(plain), static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + total, &len) != 1) return std::nullopt;
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(cipher) + total) != 1) {
    return std::nullopt;
  }
  cipher.resize(total + kTagBytes);
  // A 3-byte text gives 12 + 3 + 16 = 31 bytes, hence 62 hex digits after the prefix.
  return kPrefix + toHex(nonce + cipher);
}

std::optional<std::string> YcomSecretCipher::open(const std::string& sealed) const {
  if (!isSealed(sealed)) return std::nullopt;
  auto raw = fromHex(sealed.substr(std::string(kPrefix).size()));
  // Exactly 28 bytes is a sealed empty text; a shorter value could make the unsigned subtractions
  // below wrap.
  if (!raw || raw->size() < static_cast<size_t>(kNonceBytes + kTagBytes)) return std::nullopt;
  std::string nonce = raw->substr(0, kNonceBytes);
  std::string tag = raw->substr(raw->size() - kTagBytes);
  std::string cipher = raw->substr(kNonceBytes, raw->size() - kNonceBytes - kTagBytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key_), bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string plain(cipher.size() + 16, '\0');
  int len = 0;
  int total = 0;
  if (!cipher.empty() &&
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher), static_cast<int>(cipher.size())) != 1) {
    return std::nullopt;
  }
  total = len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1) return std::nullopt;
  // The tag is compared here, so it has to be set first; until this succeeds, plain holds
  // unverified bytes that must not be returned.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &len) != 1) return std::nullopt;
  total += len;
  plain.resize(total);
  return plain;
}
