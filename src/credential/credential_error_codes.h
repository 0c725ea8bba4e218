#pragma once

#include <cstdint>

#include "common/error_codes.h"

// Codes of the security-token client and the credential manager (see
// common/error_codes.h for how a code is added). The security-token client
// otherwise reports the service's HTTP status.
// clang-format off
#define YCOM_CREDENTIAL_ERROR_CODES(X)                                                 \
  X(kStsNotConfigured, 23000, "no client or no access key to sign the request with")  \
  X(kStsNoHttpStatus, 23001, "an error text that holds no HTTP status")                \
  X(kStsConnect, 23003, "no channel to the security-token service")                    \
  X(kNoToken, 23005, "a credential provider delivered no token")                       \
  X(kNoRetry, 23006, "a provider status that stops the retries")
// clang-format on

struct YcomCredentialErrorCode {
  YCOM_CREDENTIAL_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYcomCredentialErrorCodes[] = {
    YCOM_CREDENTIAL_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYcomCredentialErrorCodeFamily{"credentials", kYcomCredentialErrorCodes, {}};
