/*
 * Defines two separate sets of error codes, one for call contexts and one for background block
 * tasks. Each set is a single macro list of name, number and text, which is expanded once into a
 * struct and once into a table, and a family object then joins the table to a display name.
 * Because both expansions read the same list, a new row reaches the struct and the table together.
 */
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// The public codes a data-lake call context reports (see common/error_codes.h
// for how a code is added). The inner layers use YfsCode; the context maps
// each YfsCode to one of these.
// clang-format off
#define YLKV_PUBLIC_ERROR_CODES(X)                                                            \
  X(kChecksum, 1005, "a checksum error or an invalid checksum size")                          \
  X(kFileNotFound, 3001, "file not found")                                                    \
  X(kIOError, 3005, "every other failure: I/O error, corruption, a reply that cannot be read") \
  X(kNotSupported, 4001, "not supported, or an unsupported operation")                        \
  X(kParentNotDirectory, 4110, "a parent of the path is not a directory")                    \
  X(kFileAlreadyExists, 4111, "file already exists")                                          \
  X(kInvalidPath, 4112, "invalid path")                                                       \
  X(kInvalidArgument, 4120, "invalid argument")                                               \
  X(kServiceCode30009, 4121, "the service's code 30009")                                      \
  X(kLeaseExpired, 4122, "lease expired")                                                     \
  X(kServiceCode30027, 4123, "the service's code 30027")                                      \
  X(kServiceCode30028, 4124, "the service's code 30028")                                      \
  X(kSnapshot, 4125, "snapshot error")                                                        \
  X(kEndOfFile, 4126, "end of file")                                                          \
  X(kNotLkvBucket, 4127, "the bucket has no data-lake service")                               \
  X(kServiceCode30061, 4128, "the service's code 30061")                                      \
  X(kAlreadyBeingCreated, 4129, "the file is already being created")                          \
  X(kStandby, 4130, "the service is in standby")                                              \
  X(kUnresolvedPath, 4133, "unresolved path")                                                 \
  X(kAccessControl, 5002, "access control, traverse, ACL or snapshot access refused")
// clang-format on

struct YlkvErrorCode {
  // The list takes the macro to apply as its argument X. A row added at the end needs a backslash
  // on the row before it, or the list stops early.
  YLKV_PUBLIC_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

// The array length follows from the number of rows. The numbers have gaps, for example 4130 is
// followed by 4133, so a code cannot serve as an index here.
inline constexpr YcomErrorCodeInfo kYlkvErrorCodes[] = {YLKV_PUBLIC_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
// Refers to the table above, which therefore has to be declared first.
inline constexpr YcomErrorCodeFamily kYlkvErrorCodeFamily{"data-lake client", kYlkvErrorCodes, {}};

// The codes of the block readers' prefetch tasks and the block upload tasks
// (handle-context and task codes, not context codes).
// clang-format off
#define YLKV_TASK_ERROR_CODES(X)                                                                \
  X(kLocalPartFailed, -1, "a local part file cannot be opened, positioned or read in full")       \
  X(kMemoryBufferHigh, 1000, "no read-ahead buffer is free in the memory budget")                 \
  X(kReadAheadTimeout, 4117, "a read-ahead task showed no progress for 10 seconds")              \
  X(kTaskGroupReleased, 23001, "an upload task ran after its group was released")
// clang-format on

struct YlkvTaskErrorCode {
  // These numbers share none with the public list: 4117, for instance, falls in its gap between
  // 4112 and 4120. Keep it so when adding a row, so that a bare number still tells which set it is
  // from.
  YLKV_TASK_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

// inline lets many sources include this header and still share one table.
inline constexpr YcomErrorCodeInfo kYlkvTaskErrorCodes[] = {YLKV_TASK_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYlkvTaskErrorCodeFamily{"data-lake block tasks", kYlkvTaskErrorCodes, {}};
