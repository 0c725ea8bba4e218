#pragma once

#include <cstdint>

// Codes of the security-token client and the credential manager. The
// security-token client otherwise reports the service's HTTP status.
struct YcomCredentialErrorCode {
  // No client or no access key to sign the request with.
  static constexpr int32_t kStsNotConfigured = 23000;
  // An error text that holds no HTTP status.
  static constexpr int32_t kStsNoHttpStatus = 23001;
  // No channel to the security-token service.
  static constexpr int32_t kStsConnect = 23003;
  // A credential provider delivered no token.
  static constexpr int32_t kNoToken = 23005;
  // A provider status that stops the retries.
  static constexpr int32_t kNoRetry = 23006;
};
