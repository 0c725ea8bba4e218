// Codes the authorization module puts into a handle context. The plug-in's
// own codes pass through unchanged and are not listed here.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YAUTH_ERROR_CODES(X)                                                                       \
  X(kSetupFailed, 3000, "setting up the JVM-hosted authorization provider failed")                \
  X(kPluginFailed, 4120, "a failure the authentication plug-in binding found itself")            \
  X(kUnknownActionType, 5002, "an action type outside the action type table")
// clang-format on

struct YauthErrorCode {
  YAUTH_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYauthErrorCodes[] = {YAUTH_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYauthErrorCodeFamily{"authorization", kYauthErrorCodes, {}};
