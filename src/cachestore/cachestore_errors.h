// Error codes the cache partitions and their volumes put into a handle
// context: one table for the whole module (see common/error_codes.h for
// how a code is added); never use bare numbers. The storage service passes
// them to its clients unchanged. 14120 is the protocol's bad range here,
// while the namespace service answers it for a remote entry of a type it
// cannot hold.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YCS_ERROR_CODES(X)                                                                          \
  X(kErrGeneral, 13000, "general failure of an operation (full partition, failed batch, unusable " \
                        "container counter)")                                                       \
  X(kErrNotFound, 13001, "a path or record that is not there")                                      \
  X(kErrIo, 13005, "a refused or failed read, write or file-system call")                           \
  X(kErrNoPartition, 13008, "no partition or volume for a directory or id")                         \
  X(kErrNoRoom, 13010, "a write refused for lack of room that eviction is still freeing or "       \
                       "unfinished writes hold")                                                    \
  X(kErrPinnedFull, 13015, "a RAM cache write refused: pinned blocklets hold the room it needs")     \
  X(kErrPinnedNoRoom, 13016, "a disk write refused: pinned blocklets hold the room it needs in "     \
                             "every cache partition, which only an uncache frees")                  \
  X(kErrInvalidRequest, 14000, "a request that is wrong in itself (bad policy, empty or "           \
                               "duplicated list)")                                                  \
  X(kErrNotSupported, 14001, "an operation the volume does not offer")                              \
  X(kErrExists, 14111, "the destination already exists")                                            \
  X(kErrEmptyPath, 14112, "an absent or empty path")                                                \
  X(kErrIsDirectory, 14119, "a file operation on a directory")                                      \
  X(kErrBadRange, 14120, "a bad offset, length or buffer")
// clang-format on

namespace ycs {

YCS_ERROR_CODES(YCOM_ERROR_CODE_INLINE)

inline constexpr YcomErrorCodeInfo kErrorCodes[] = {YCS_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kErrorCodeFamily{"cache store", kErrorCodes, {}};

}  // namespace ycs
