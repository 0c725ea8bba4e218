// Codes the shipped authentication plug-in reports in its contexts: each
// negative result of the SASL library (and each failure of its Kerberos
// set-up) as one named code, the library's own text going with it as the
// message. The library's numbers never leave the plug-in: they are small
// negative values that RPC clients would take for transport failures.
#pragma once

#include <sasl/sasl.h>

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YAUTH_PLUGIN_ERROR_CODES(X)                                                               \
  X(kFailed, 4130, "a failure of the SASL library without a more precise reason (SASL_FAIL), "    \
                   "or a result not listed here")                                                 \
  X(kNoMemory, 4131, "the SASL library ran out of memory")                                        \
  X(kNoMechanism, 4132, "the SASL mechanism is not available or not the one begun")               \
  X(kBadProtocol, 4133, "a malformed or unexpected token, or a failed integrity check")           \
  X(kBadParameter, 4134, "a call the SASL library refused: a bad parameter or a step out of "     \
                         "order")                                                                 \
  X(kNotInitialised, 4135, "the SASL library, the session or the Kerberos login is not set up")   \
  X(kBadAuth, 4136, "authentication failed: a wrong password or credentials")                     \
  X(kNotAuthorized, 4137, "the authenticated user may not act for the requested one")             \
  X(kNoUser, 4138, "an unknown user, or a principal without a key in the keytab")                 \
  X(kExpired, 4139, "the user's credentials expired, or the account is locked or disabled")       \
  X(kUnavailable, 4140, "a service the SASL library needs is unavailable; try again")             \
  X(kTooWeak, 4141, "the mechanism is too weak, or encryption is required")
// clang-format on

struct YauthPluginErrorCode {
  YAUTH_PLUGIN_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYauthPluginErrorCodes[] = {
    YAUTH_PLUGIN_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYauthPluginErrorCodeFamily{
    "authentication plug-in", kYauthPluginErrorCodes, {}};

// The code of a SASL library result other than SASL_OK and SASL_CONTINUE.
constexpr int32_t yauthPluginCode(int saslResult) {
  switch (saslResult) {
    case SASL_NOMEM:
      return YauthPluginErrorCode::kNoMemory;
    case SASL_NOMECH:
    case SASL_WRONGMECH:
      return YauthPluginErrorCode::kNoMechanism;
    case SASL_BADPROT:
    case SASL_BADMAC:
    case SASL_BADSERV:
    case SASL_BADVERS:
    case SASL_BADBINDING:
      return YauthPluginErrorCode::kBadProtocol;
    case SASL_BADPARAM:
    case SASL_NOTDONE:
    case SASL_BUFOVER:
    case SASL_INTERACT:
      return YauthPluginErrorCode::kBadParameter;
    case SASL_NOTINIT:
    case SASL_CONFIGERR:
      return YauthPluginErrorCode::kNotInitialised;
    case SASL_BADAUTH:
    case SASL_NOVERIFY:
      return YauthPluginErrorCode::kBadAuth;
    case SASL_NOAUTHZ:
      return YauthPluginErrorCode::kNotAuthorized;
    case SASL_NOUSER:
    case SASL_NOUSERPASS:
      return YauthPluginErrorCode::kNoUser;
    case SASL_EXPIRED:
    case SASL_DISABLED:
    case SASL_PWLOCK:
      return YauthPluginErrorCode::kExpired;
    case SASL_TRYAGAIN:
    case SASL_UNAVAIL:
    case SASL_TRANS:
      return YauthPluginErrorCode::kUnavailable;
    case SASL_TOOWEAK:
    case SASL_ENCRYPT:
      return YauthPluginErrorCode::kTooWeak;
    default:
      return YauthPluginErrorCode::kFailed;
  }
}
