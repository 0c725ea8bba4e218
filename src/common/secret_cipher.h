// AES-256-GCM protection of mount credentials, at rest in the namespace
// service and on the link to the storage services (both hold the same key).
// A protected value is "enc:v1:" followed by the hex of nonce (12 bytes),
// ciphertext and tag (16 bytes).
#pragma once

#include <memory>
#include <optional>
#include <string>

class YcomSecretCipher {
 public:
  static constexpr const char* kPrefix = "enc:v1:";

  // |hexKey|: 64 hex digits. Null for any other text.
  static std::unique_ptr<YcomSecretCipher> fromHexKey(const std::string& hexKey);

  // The protected form of |plain|; nullopt when OpenSSL fails.
  std::optional<std::string> seal(const std::string& plain) const;
  // The plain form of a protected value; nullopt when it does not verify.
  std::optional<std::string> open(const std::string& sealed) const;

  static bool isSealed(const std::string& value) { return value.rfind(kPrefix, 0) == 0; }

 private:
  explicit YcomSecretCipher(std::string key) : key_(std::move(key)) {}
  std::string key_;
};
