#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "http/http_error_codes.h"

// Codes the object-store client writes itself (see common/error_codes.h for
// how a code is added). Everything else in an object status is the HTTP
// layer's code for the exchange (6000 + status, 50000 + status, transport
// codes). kErrorDocumentReply is the HTTP layer's form of a server error
// (50000 + status) for the one status, 200, that the HTTP layer reports as
// success.
// clang-format off
#define YOBJ_ERROR_CODES(X)                                                                       \
  X(kBadCallArgument, -1, "a call argument that cannot be sent: a path without its trailing "     \
                          "slash, an empty upload id, a negative read or part-copy length")       \
  X(kReadFailed, 1000, "a sequential or read-ahead read of an object failed, was refused, or "   \
                      "its body length differs from the range asked for")                       \
  X(kInvalidArgument, 1001, "bad input, a set-up step that failed, a read body whose length "     \
                            "differs from its Content-Length, an initiated upload without an "    \
                            "upload id, a truncated listing page without a next marker, or an "   \
                            "append to an object whose CRC-64 is unknown")                        \
  X(kCrc64Mismatch, 1005, "the CRC-64 the client computed differs from the store's")              \
  X(kFileNotFound, 3001, "file not found")                                                        \
  X(kNotReady, 4000, "a storage-class change that needs a restored copy, a restore already "     \
                     "started, a rename lock that cannot be set up or was refused, or a part "    \
                     "upload whose task group was released")                                    \
  X(kNotSupported, 4001, "the store does not offer the operation, a storage-class change in a "  \
                         "direction not allowed, or an atomic rename of a directory")             \
  X(kDstParentNotFound, 4102, "a rename destination whose parent does not exist")                 \
  X(kDstParentIsFile, 4103, "a rename destination whose parent is a file")                        \
  X(kDstIsFile, 4105, "a rename destination that is an existing file")                            \
  X(kDstEqualsSrcDir, 4106, "a rename destination that is the source directory itself")           \
  X(kDstExists, 4107, "a rename destination that exists, or a file renamed onto itself")         \
  X(kDeleteRoot, 4108, "a delete of the bucket's root")                                           \
  X(kDirNotEmpty, 4109, "a non-recursive delete of a directory that has children")               \
  X(kParentNotDirectory, 4110, "a new directory whose ancestor is a file")                        \
  X(kFileExists, 4111, "a new directory whose path is a file")                                    \
  X(kInvalidPath, 4112, "an object path that does not parse, or a key over 1,024 bytes")          \
  X(kStagingFailed, 4115, "a local staging file cannot be opened, written or closed, or a "     \
                          "writer that has already failed or been closed")                      \
  X(kStagingReadFailed, 4116, "a local staging or part file cannot be opened or read in full "   \
                              "for upload")                                                     \
  X(kReadAheadTimeout, 4117, "a read-ahead task did not finish in time")                          \
  X(kUploadWaitTimeout, 4118, "waiting for a part upload timed out")                              \
  X(kIsDirectory, 4119, "a reader, or an appendable writer, asked for on a directory")             \
  X(kInvalidInput, 4120, "input that cannot be used: a negative length or offset given to a "   \
                         "reader, file metadata that does not decode")                          \
  X(kReadPastEnd, 4126, "a read or seek past the end of an object")                               \
  X(kReplyNotParsed, 4131, "a successful reply whose body must be read is not well-formed XML "   \
                           "or has no root element")                                              \
  X(kLockTableRequestFailed, 4301, "a request to the rename lock table failed")                  \
  X(kLockRowExists, 4302, "a conditional write of a rename lock row found the row present")      \
  X(kNotConfigured, 23005, "a request not sent: no endpoint, no access key, or a provider "       \
                           "credential without its security token")                               \
  X(kErrorDocumentReply, YcomHttpErrorCode::kOtherHttpStatusBase + 200,                           \
    "a 200 reply whose body is an <Error> document (complete multipart upload, part copy)")
// clang-format on

struct YobjErrorCode {
  YOBJ_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYobjErrorCodes[] = {YOBJ_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYobjErrorCodeFamily{"object-store client", kYobjErrorCodes, {}};
