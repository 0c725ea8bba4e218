// Vocabulary of the table service's HTTP exchange: API version, user agent,
// header names, timing phases and the one error code the client makes up.
// The action names and paths are in tvo_client_types.h.
#pragma once

#include <string>

namespace nubora::tavlo {

static const std::string kAPIVersion = "2015-12-31";
static const std::string kUserAgent = "UserAgent";
static const std::string kSDKUserAgent = "QRV YelvoFS";

// Request (Q) and reply (R) headers; matched byte for byte, case included.
static const std::string kTVOContentMD5 = "x-tvo-contentmd5";    // Q, R
static const std::string kTVODate = "x-tvo-date";                // Q
static const std::string kTVOAPIVersion = "x-tvo-apiversion";    // Q
static const std::string kTVOAccessKeyId = "x-tvo-accesskeyid";  // Q
static const std::string kTVOStsToken = "x-tvo-ststoken";        // Q, only when not empty
static const std::string kTVOInstanceName = "x-tvo-instancename";  // Q
static const std::string kTVOSignature = "x-tvo-signature";      // Q, never signed itself
static const std::string kTVOTraceId = "x-tvo-sdk-traceid";      // Q
static const std::string kTVOHeaderPrefix = "x-tvo-";            // Q, the signed headers
static const std::string kTVORequestId = "x-tvo-requestid";      // R, every reply
static const std::string kTVOTraceInfo = "x-tvo-traceinfo";      // R, optional
static const std::string kTVOAuthorization = "Authorization";
static const std::string kTVOContentType = "x-tvo-contenttype";

// Timing phases of one attempt, then of the end of the action.
static const std::string kProfPreProcess = "PRE_PROCESS";
static const std::string kProfSendRequest = "SEND_REQUEST";
static const std::string kProfPostProcess = "POST_PROCESS";
static const std::string kProfFinishProcess = "FINISH_PROCESS";

// A reply failed the request-id or content-digest check.
extern const std::string kErrorCode_CorruptedResponse;

}  // namespace nubora::tavlo
