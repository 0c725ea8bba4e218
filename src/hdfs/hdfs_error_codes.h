/*
 * Lists the public codes of the HDFS client once, in a macro table of name, number and text, and
 * expands that table twice: into the constants that the context's status mapping returns, and into
 * an array of entries for the code family. A new row therefore reaches both expansions, and they
 * cannot drift apart.
 */
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// Public codes of the HDFS client (see common/error_codes.h for how a code
// is added): what a context carries for the file store, derived from the
// YfsStatus code of the operation.
// clang-format off
#define YHDFS_ERROR_CODES(X)                                                                      \
  X(kOk, 0, "success")                                                                            \
  X(kChecksum, 1005, "checksum error or invalid checksum size")                                   \
  X(kFileNotFound, 3001, "file not found")                                                        \
  X(kOtherFailure, 3005, "any other failure: transport, framework and unmapped namenode errors")  \
  X(kNotImplemented, 4001, "not implemented or unsupported operation")                            \
  X(kParentNotDirectory, 4110, "parent not a directory")                                          \
  X(kFileAlreadyExists, 4111, "file already exists")                                              \
  X(kInvalidPath, 4112, "invalid or unresolved path")                                             \
  X(kInvalidArgument, 4120, "invalid argument")                                                   \
  X(kCondition4121, 4121, "status 30009")                                                         \
  X(kLeaseExpired, 4122, "lease expired")                                                         \
  X(kCondition4123, 4123, "status 30027")                                                         \
  X(kCondition4124, 4124, "status 30028")                                                         \
  X(kSnapshot, 4125, "snapshot error")                                                            \
  X(kEndOfFile, 4126, "end of file")                                                              \
  X(kNotLkvBucket, 4127, "bucket not enabled for the data-lake service")                          \
  X(kCondition4128, 4128, "status 30061")                                                         \
  X(kAlreadyBeingCreated, 4129, "file already being created")                                     \
  X(kStandby, 4130, "standby namenode")                                                           \
  X(kAccessDenied, 5002, "access denied")
// clang-format on

struct YhdfsErrorCode {
  // PublicCode returns these constants as int32_t, so each number in the table has to fit that
  // type.
  YHDFS_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

// The array length follows from the table, so no count has to be kept in step with the rows. Being
// inline, the array is one object shared by the sources that include this header.
inline constexpr YcomErrorCodeInfo kYhdfsErrorCodes[] = {YHDFS_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
// Names the array above in its initializer, so it has to be declared after it.
inline constexpr YcomErrorCodeFamily kYhdfsErrorCodeFamily{"HDFS client", kYhdfsErrorCodes, {}};
