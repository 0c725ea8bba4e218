#pragma once

#include <cstdint>

#include "common/error_codes.h"

// Codes the cloud-block backend writes itself into an object status (see
// common/error_codes.h for how a code is added). Everything else it returns
// is the object-store client's status, passed through.
// clang-format off
#define YFS_CLOUD_BACKEND_ERROR_CODES(X)                                                          \
  X(kInvalidNimboUrl, 23000, "an object path that does not parse into bucket and key; no "        \
                             "request is sent")                                                   \
  X(kCrossBucketCopy, 23100, "a directory copy whose source and destination buckets differ; no "  \
                             "request is sent")                                                   \
  X(kDirectoryNotEmpty, 23101, "a non-recursive delete of a directory that still holds objects")  \
  X(kAtomicDirRename, 23102, "an atomic rename asked for a directory")
// clang-format on

struct YfsCloudBackendErrorCode {
  YFS_CLOUD_BACKEND_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYfsCloudBackendErrorCodes[] = {
    YFS_CLOUD_BACKEND_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYfsCloudBackendErrorCodeFamily{"cloud-block backend",
                                                                     kYfsCloudBackendErrorCodes, {}};
