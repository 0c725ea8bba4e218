// Test access to the replicated backend's internals.
#pragma once

#include <cstdint>
#include <memory>

#include "metastore/raft/details/raft_peer.h"
#include "metastore/raft/details/raft_state_machine.h"
#include "metastore/raft/raft_backend.h"

class YdoxRaftBackendTestPeer {
 public:
  static std::shared_ptr<YdoxRaftPeerImpl> peerOf(YdoxRaftBackend& b) { return b.getPeer(); }
};

class YdoxRaftStateMachineTestPeer {
 public:
  // Proposals waiting to be applied.
  static size_t pendingCount(const YdoxRaftStateMachine& m) { return m.pending_.size(); }
  // Called between the two renames of every snapshot install in this
  // process (null: none).
  static void setBetweenRenamesHook(void (*hook)()) {
    YdoxRaftStateMachine::betweenRenamesHook_.store(hook);
  }
  // Called on the worker thread before every pinned checkpoint of this
  // process is written, with its index (null: none).
  static void setBeforeCheckpointHook(void (*hook)(uint64_t index)) {
    YdoxRaftStateMachine::beforeCheckpointHook_.store(hook);
  }
};
