// One namespace node's member of the Raft group that replicates the metadata
// store, on libraft. libraft is single-threaded: every raft_* call and every
// state-machine callback runs on the peer's own loop thread. Other threads
// hand work to it through a command queue woken by uv_async_send and wait on
// waiters; leader term, leader and indexes are cached for them.
//
// Every member applies committed entries to its own RocksDB store in log
// order. A write is acknowledged only after its entry is applied locally. A
// store failure during apply is never skipped: the proposer is told and the
// library retries the entry. Snapshots are RocksDB checkpoints, written off
// the loop thread.
#pragma once

#include <absl/base/thread_annotations.h>
#include <uv.h>

// libraft's headers carry no C++ linkage guards.
extern "C" {
#include <raft.h>
#include <raft/uv.h>
}

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/mutex.h"
#include "common/safe_queue.h"
#include "common/status.h"
#include "common/thread_pool.h"
#include "metastore/meta_backend.h"
#include "metastore/raft/raft_backend_util.h"
#include "metastore/raft/raft_callbacks.h"
#include "metastore/raft/details/raft_request.h"
#include "metastore/raft/details/raft_state_machine.h"
#include "metastore/rocks_meta_store.h"

class YdoxRaftPeerImpl : public std::enable_shared_from_this<YdoxRaftPeerImpl> {
 public:
  using GetNewPeersCallback = YdoxRaftGetNewPeersCallback;
  using RecoverCallback = YdoxRaftRecoverCallback;
  using LeaderStartCallback = YdoxRaftLeaderStartCallback;
  using ChangePeersCallback = YdoxRaftChangePeersCallback;

  explicit YdoxRaftPeerImpl(std::shared_ptr<YdoxRaftBackendOptions> options);
  ~YdoxRaftPeerImpl();

  YdoxRaftPeerImpl(const YdoxRaftPeerImpl&) = delete;
  YdoxRaftPeerImpl& operator=(const YdoxRaftPeerImpl&) = delete;

  // Directories, event pool, store, Raft transport and node. A failure is
  // logged and set in the context (4130 with the log text); nothing runs then.
  void start(const YdoMetaCtx& ctx);
  // Shuts the node down; proposals in flight are answered 4130. Idempotent.
  void stop();

  // Propose one entry of the matching kind and wait until it is applied here.
  [[nodiscard]] YdoStatusPtr put(const std::shared_ptr<YdoxRdbPutRequestProto>& request);
  [[nodiscard]] YdoStatusPtr rmKey(const std::shared_ptr<YdoxRdbDeleteRequestProto>& request);
  [[nodiscard]] YdoStatusPtr writeBatch(const std::shared_ptr<YdoxRdbWriteBatchRequestProto>& request);
  [[nodiscard]] YdoStatusPtr multiWriteBatch(const std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto>& request);
  // Success once applied locally; 4130 "raft standby error" / "raft backend
  // error" when this node does not lead, "raft task timeout" after the
  // apply timeout; the store's failure when the local apply failed.
  [[nodiscard]] YdoStatusPtr applyTask(int8_t kind, const std::shared_ptr<void>& request, const YdoStringPtr& bytes);
  // 4130 "raft standby error" when a leader is known, else "raft backend error".
  YdoStatusPtr redirect() const;

  // True once this node leads and has applied every earlier entry.
  bool is_leader() const { return machine_ && machine_->isLeader(); }
  // The term it leads in while is_leader(), else -1.
  int64_t leaderTerm() const { return machine_ ? machine_->leaderTerm() : -1; }
  // leaderTerm() while its lease holds (the state machine's servingTerm()).
  int64_t servingTerm() const { return machine_ ? machine_->servingTerm() : -1; }
  // "ip:port" of the leader; "0.0.0.0:0" (with a warning) when none is known.
  YdoStringPtr getLeaderEndpoint() const;
  // The leader as "ip:port:index"; empty when none is known.
  std::string leaderPeer() const { return machine_ ? machine_->leaderPeer() : std::string(); }
  // Whether this member hears from a majority of the voters.
  bool hasQuorum() const { return !machine_ || machine_->hasQuorum(); }
  int64_t getAppliedIndex() const { return machine_ ? machine_->appliedIndex() : 0; }
  int64_t getCommittedIndex() const { return machine_ ? machine_->committedIndex() : 0; }
  // The live store (replaced by a snapshot install); null before start.
  YdoxRocksMetaStorePtr getDb() const { return machine_ ? machine_->store() : nullptr; }
  const std::shared_ptr<YdoxRaftBackendOptions>& getOptions() const { return options_; }

  // Leadership and membership.
  void transferLeadership(const YdoMetaCtx& ctx, const YdoStringPtr& target);
  YdoStringPtr getRaftPeersInfo() const;
  // Starts a change of one peer (add, remove or replace); the outcome goes to
  // the change callback.
  void changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                            const YdoxRaftPeerList& newPeers);
  // Changes the peers and waits for the outcome.
  void changeRaftPeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& newPeers);
  // Current members (cached from the loop thread).
  YdoxRaftPeerList listPeers() const;
  bool isChangeConfiguration() const;

  void setOnGetNewNamespacePeersCallback(GetNewPeersCallback cb) { onGetNewPeers_ = std::move(cb); }
  void setOnRecoverFromDownPeersCallback(RecoverCallback cb) { onRecover_ = std::move(cb); }
  void setOnLeaderStartCallback(LeaderStartCallback cb) { onLeaderStart_ = std::move(cb); }
  void setOnChangeNamespacePeersCallback(ChangePeersCallback cb) { onChangePeers_ = std::move(cb); }

  // Row counts of every configured column family, on the leader only.
  void describe(std::ostream& os, bool html, bool unused) const;
  YdoxRaftStatus status() const;
  // Asks for a snapshot at the next applied entry.
  void requestSnapshot();

  const YdoxRaftPeerId& selfId() const { return self_; }
  // Leader only: followers that may be down (replication failed
  // maxConsecutiveErrors times in a row or silent for maxFollowerDisconnectMs).
  void on_maybe_follower_down(const YdoxRaftPeerList& downPeers);
  // Ends a down-peer replacement (follower-down report).
  void recoverFromDownPeers(const YdoxRaftPeerList& peers, const YdoxRaftPeerList& downPeers);
  void sendHeartbeatInfo();

 private:
  struct FilterTransport;

  static void registerMetrics();

  // Runs fn on the loop thread; false when the loop is closing.
  [[nodiscard]] bool runOnLoop(std::function<void()> fn);
  // Runs fn on the loop thread and waits for it (at most 30 s: false then,
  // and fn may still run later, so it must own what it touches).
  [[nodiscard]] bool runOnLoopSync(std::function<void()> fn);

  [[nodiscard]] int startServer(const YdoMetaCtx& ctx);
  [[nodiscard]] int startService(const YdoMetaCtx& ctx);
  // Leader-start and follower-down hooks of the machine.
  void installHooks();
  // Writes the initial configuration into a pristine log; 0 or -1.
  [[nodiscard]] int bootstrap();
  // Command queue, tick timer and the loop thread.
  void startLoop(unsigned electionMs);
  void loopMain();

  // Loop-thread work.
  bool acceptPeer(raft_id id, const char* address, uv_stream_t* stream);
  // The Raft port could not be listened on: the reason, for the start error.
  void noteListenFailure();
  // True for an address of the initial or the current configuration.
  bool isMemberAddress(const std::string& ip) const;
  void startChange(const YdoxRaftPeerList& oldPeers, const YdoxRaftPeerList& newPeers,
                   std::function<void(int32_t code, const std::string& msg)> done);

  std::shared_ptr<YdoxRaftBackendOptions> options_;
  std::string groupName_;
  std::string groupId_ = "RaftPeerImpl";
  std::string dataDir_, dbPath_, logDir_, snapshotDir_;
  std::string initialConf_;
  std::string startError_;   // why start failed, for the caller's context
  std::string listenError_;  // why the Raft port could not be listened on
  std::string ownIp_;
  YdoxRaftPeerId self_;
  YdoxRaftPeerList initialPeers_;
  bool inInitialConf_ = false;
  int64_t manualSnapshotPeriod_ = -1;
  std::shared_ptr<YcomFixedThreadPool> eventPool_;
  std::unique_ptr<YdoxRaftStateMachine> machine_;
  YdoxRaftSnapshotServer snapshotServer_;

  // Loop thread and libraft state.
  uv_loop_t loop_{};
  uv_async_t async_{};
  uv_timer_t watchTimer_{};
  raft_uv_transport tcp_{};
  std::unique_ptr<FilterTransport> filter_;
  raft_io io_{};
  YdoxRaftIoMonitor monitor_;
  struct raft raft_{};
  bool loopInited_ = false, transportInited_ = false, ioInited_ = false, raftInited_ = false;
  std::thread loopThread_;
  YcomMutex cmdMu_;
  std::deque<std::function<void()>> cmds_ ABSL_GUARDED_BY(cmdMu_);
  bool closing_ ABSL_GUARDED_BY(cmdMu_) = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};

  mutable YcomMutex changeMu_;
  bool changing_ ABSL_GUARDED_BY(changeMu_) = false;
  YdoxRaftPeerList changeOld_ ABSL_GUARDED_BY(changeMu_);
  YdoxRaftPeerList changeNew_ ABSL_GUARDED_BY(changeMu_);

  GetNewPeersCallback onGetNewPeers_;
  RecoverCallback onRecover_;
  LeaderStartCallback onLeaderStart_;
  ChangePeersCallback onChangePeers_;
};
using YdoxRaftPeerImplPtr = std::shared_ptr<YdoxRaftPeerImpl>;
