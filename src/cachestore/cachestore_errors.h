// Error codes the cache partitions and their volumes put into a handle
// context. One table for the whole module; never use bare numbers.
#pragma once

#include <cstdint>

namespace ycs {

// General failure of an operation (full partition, failed batch, unusable
// container counter).
inline constexpr int32_t kErrGeneral = 13000;
// A path or record that is not there.
inline constexpr int32_t kErrNotFound = 13001;
// A refused or failed read, write or file-system call.
inline constexpr int32_t kErrIo = 13005;
// No partition or volume for a directory or id.
inline constexpr int32_t kErrNoPartition = 13008;
// A request that is wrong in itself (bad policy, empty or duplicated list).
inline constexpr int32_t kErrInvalidRequest = 14000;
// An operation the volume does not offer.
inline constexpr int32_t kErrNotSupported = 14001;
// The destination already exists.
inline constexpr int32_t kErrExists = 14111;
// An absent or empty path.
inline constexpr int32_t kErrEmptyPath = 14112;
// A file operation on a directory.
inline constexpr int32_t kErrIsDirectory = 14119;
// A bad offset, length or buffer.
inline constexpr int32_t kErrBadRange = 14120;

}  // namespace ycs
