// Codes of the metadata store: statuses its operations report, and the event
// numbers that begin its Raft log lines ("ErrorCode: <n>, ...").
#pragma once

#include <cstdint>

// Status codes reported by the metadata backends.
enum YdoMetaBackendCode : int32_t {
  kYdoMetaStoreError = -1,           // the RocksDB store's own failures
  kYdoMetaPeerChangeFailed = 3005,   // leadership transfer or peer change failed
  kYdoMetaPeerChangeRefused = 3007,  // peer change refused before it started
  kYdoMetaBackendRefused = 4120,     // guard refusal, backend not started, bad target
  kYdoMetaRaftError = 4130,          // replicated write refused or not decided
};

// Event numbers of the replicated store's log lines.
enum YdoMetaRaftEvent : int32_t {
  kYdoRaftEventFollower = 30200,    // following, follower down
  kYdoRaftEventError = 30201,       // the Raft library or the store failed
  kYdoRaftEventMembership = 30203,  // a down-peer replacement failed
  kYdoRaftEventLeadership = 30206,  // leader start and step-down
};
