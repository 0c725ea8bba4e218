// Codes of the metadata store: statuses its operations report, and the event
// numbers that begin its Raft log lines ("ErrorCode: <n>, ...").
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// Status codes reported by the metadata backends (see common/error_codes.h
// for how a code is added).
// clang-format off
#define YDO_META_BACKEND_CODES(X)                                                         \
  X(kYdoMetaStoreError, -1, "the RocksDB store's own failures")                           \
  X(kYdoMetaPeerChangeFailed, 3005, "leadership transfer or peer change failed")          \
  X(kYdoMetaPeerChangeRefused, 3007, "peer change refused before it started")             \
  X(kYdoMetaBackendRefused, 4120, "guard refusal, backend not started, bad target")       \
  X(kYdoMetaRaftError, 4130, "replicated write refused or not decided")
// clang-format on

enum YdoMetaBackendCode : int32_t { YDO_META_BACKEND_CODES(YCOM_ERROR_CODE_ENUMERATOR) };

inline constexpr YcomErrorCodeInfo kYdoMetaBackendCodes[] = {YDO_META_BACKEND_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYdoMetaBackendCodeFamily{"metadata store", kYdoMetaBackendCodes, {}};

// Event numbers of the replicated store's log lines.
enum YdoMetaRaftEvent : int32_t {
  kYdoRaftEventFollower = 30200,    // following, follower down
  kYdoRaftEventError = 30201,       // the Raft library or the store failed
  kYdoRaftEventMembership = 30203,  // a down-peer replacement failed
  kYdoRaftEventLeadership = 30206,  // leader start and step-down
};
