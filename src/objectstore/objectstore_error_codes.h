#pragma once

#include <cstdint>

// Codes the object-store client writes itself. Everything else in an object
// status is the HTTP layer's code for the exchange (6000 + status, 50000 +
// status, transport codes).
struct YobjErrorCode {
  // Bad input, or a set-up step that failed.
  static constexpr int32_t kInvalidArgument = 1001;
  static constexpr int32_t kFileNotFound = 3001;
  // The store does not offer the operation.
  static constexpr int32_t kNotSupported = 4001;
  // An object path that does not parse.
  static constexpr int32_t kInvalidPath = 4112;
  // A reader asked for on a directory.
  static constexpr int32_t kIsDirectory = 4119;
  // A request not sent: no endpoint, no access key, or a provider
  // credential without its security token.
  static constexpr int32_t kNotConfigured = 23005;
};
