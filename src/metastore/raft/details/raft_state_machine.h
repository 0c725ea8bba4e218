// The replicated store's state machine on one libraft instance: applies
// committed entries to the member's RocksDB store in log order, cuts and
// installs snapshots (RocksDB checkpoints), tracks proposals until they are
// applied, and follows the instance's role: a new leader serves only after
// a barrier has applied every earlier entry, and a serving leader watches
// its followers and names those that may be down.
//
// Everything but the caches and the writing of a snapshot's checkpoint
// runs on the thread that drives the instance (libraft's loop thread, or a
// test stepping libraft's fixture). The caches
// (leader term, leader, indexes, members) and the store handle are safe to
// read from any thread.
#pragma once

extern "C" {
#include <raft.h>
}

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/safe_queue.h"
#include "common/status.h"
#include "metastore/meta_backend.h"
#include "metastore/meta_backend_options.h"
#include "metastore/raft/raft_backend_util.h"
#include "metastore/raft/raft_status.h"
#include "metastore/raft/details/raft_io_monitor.h"
#include "metastore/raft/details/raft_snapshot.h"
#include "metastore/rocks_meta_store.h"

// One proposed entry, from proposal until its proposer is answered.
struct YdoxRaftProposal {
  std::shared_ptr<void> request;  // table wrapper applied on the leader
  std::string entry;              // kind byte + encoded request
  std::shared_ptr<YcomSyncWaiter<YdoStatusPtr>> waiter = std::make_shared<YcomSyncWaiter<YdoStatusPtr>>();
  // Set by the state machine.
  class YdoxRaftStateMachine* machine = nullptr;
  YdoStatusPtr applied;
  const void* base = nullptr;
  size_t len = 0;
  raft_index index = 0;
  raft_time proposedAt = 0;  // the library's clock, ms
  bool answered = false;
};
using YdoxRaftProposalPtr = std::shared_ptr<YdoxRaftProposal>;

class YdoxRaftStateMachine {
 public:
  // Directories of one member (see the peer's layout).
  struct Layout {
    std::string dataDir;            // parent of the live store
    std::string dbPath;             // dataDir/current_fsm_db
    std::string pendingDeletePath;  // the previous store while a snapshot is installed
    std::string willBeCurrentPath;  // the next store while a snapshot is installed
    std::string checkpointDir;      // snapshot checkpoints, one directory per index
  };
  using FollowersDownHook = std::function<void(const std::vector<raft_id>& down)>;
  using LeaderStartHook = std::function<void()>;

  YdoxRaftStateMachine(std::shared_ptr<YdoxRaftBackendOptions> options, Layout layout, std::string groupName,
                       YdoxRaftPeerList knownPeers);
  ~YdoxRaftStateMachine();

  YdoxRaftStateMachine(const YdoxRaftStateMachine&) = delete;
  YdoxRaftStateMachine& operator=(const YdoxRaftStateMachine&) = delete;

  // Opens the live store (with its info log). Failure in the context.
  [[nodiscard]] bool openStore(const YdoMetaCtx& ctx);
  // The callbacks to give raft_init / raft_fixture_grow.
  raft_fsm* fsm() { return &fsm_; }
  // Snapshots are then written whole in onSnapshot, on the driving thread:
  // for an io without asynchronous work (libraft's test fixture). Call
  // before the state machine is given to libraft.
  void writeSnapshotsInline() { fsm_.snapshot_async = nullptr; }
  // The instance this machine belongs to and the monitor placed on its io
  // (may be null: then no follower is ever reported down). Before start.
  void attach(struct raft* r, YdoxRaftIoMonitor* monitor);
  // The file service that serves this member's snapshots ("ip:port" and
  // token), named in every snapshot it cuts. Before start.
  void setSnapshotSource(std::string server, std::string token);
  const std::shared_ptr<YdoxRaftCheckpoints>& checkpoints() const { return checkpoints_; }
  // Called after every leader-start barrier / follower-down finding.
  void setHooks(LeaderStartHook onLeaderStart, FollowersDownHook onFollowersDown);

  // Proposes p if this instance still leads in `term`; otherwise answers it
  // with the refusal. The answer comes once the entry is applied here.
  void propose(const YdoxRaftProposalPtr& p, int64_t term);
  // Role and cache upkeep; call periodically (a few times per heartbeat).
  void tick();
  // Answers every proposal still waiting (the instance is closing).
  void failPending();

  // 4130 "raft no quorum error" while a majority is out of reach, "raft
  // standby error" when a leader is known, else "raft backend error".
  YdoStatusPtr redirect() const;
  // Whether this member hears from a majority of the voters (itself
  // included): as leader every follower answers each heartbeat, so one that
  // was silent for an election timeout is out of reach; otherwise the
  // leader's heartbeats and the candidates' vote requests are heard, within
  // two election timeouts. True before the machine is attached.
  bool hasQuorum() const { return quorum_.load(std::memory_order_relaxed); }
  // True once this instance leads and has applied every earlier entry.
  bool isLeader() const { return leaderTerm_.load(std::memory_order_acquire) > 0; }
  int64_t leaderTerm() const { return leaderTerm_.load(std::memory_order_relaxed); }
  // leaderTerm() while its lease holds, else -1. The lease ends nine tenths
  // of an election timeout after this member sent the newest entry of its
  // term that a majority has stored (a follower that stored it votes for no
  // other candidate for an election timeout after it received it); an idle
  // leader adds an empty entry every quarter of an election timeout. A
  // leader whose process or loop stood still (stopped, paused) reads as not
  // leading from its first instant back, before its loop ran and the
  // library deposed it; one handing its leadership over, from the moment it
  // asks. Every member must have the same election timeout.
  int64_t servingTerm() const;
  // Hands the leadership to `target` (raft_transfer): the lease ends first,
  // since the members elect the target without waiting out their election
  // timeouts; it comes back with the next entry a majority stores should
  // this member still lead once the transfer ended. A libraft code.
  int transferLeadership(raft_id target);
  // The clock the lease is read on (monotonic milliseconds); for tests,
  // before the machine is attached.
  void setLeaseClock(std::function<int64_t()> clock) { leaseClock_ = std::move(clock); }
  void markStopped() {
    stopped_.store(true);
    leaderTerm_.store(-1, std::memory_order_release);
  }
  int64_t appliedIndex() const { return appliedIndex_.load(); }
  int64_t committedIndex() const { return committedIndex_.load(); }
  // Leader id (0: none known) and its "ip:port".
  raft_id leaderId() const;
  std::string leaderAddress() const;
  // The leader as "ip:port:index" (as the status names it); empty when none
  // is known.
  std::string leaderPeer() const;
  // Voting members, as peer ids.
  YdoxRaftPeerList members() const;
  // True when a server of the configuration, of any role, has this address.
  bool hasServerAt(const std::string& ip) const;
  // The peer id of a member of the configuration ({} when unknown).
  YdoxRaftPeerId peerOf(raft_id id) const;
  // The live store; null when closed.
  YdoxRocksMetaStorePtr store() const;
  // Counts of every configured column family, on the leader only.
  void describe(std::ostream& os, bool html) const;
  // The cached view of the group (self left empty).
  YdoxRaftStatus status() const;
  // Take a snapshot at the next applied entry.
  void requestSnapshot();
  // Counts one completed proposal; the count restarts at every snapshot.
  int64_t countCompletedProposal() { return ++curLogNum_; }

  // libraft callbacks (public for the C trampolines).
  int onApply(const raft_buffer* buf, void** result);
  // Snapshot save, in libraft's three steps. onSnapshot, on the driving
  // thread, pins the live store's files as they are at the applied index
  // (no flush, nothing copied); onSnapshotAsync, on a worker thread while
  // the loop goes on, lays the pinned files out as the checkpoint of that
  // index in the snapshot directory and hands back its manifest;
  // onSnapshotFinalize, on the driving thread, whatever became of it,
  // releases the manifest and the pin and prunes old checkpoints.
  // Restore: the manifest's checkpoint (fetched from its member when it is
  // not here) replaces the live store.
  [[nodiscard]] int onSnapshot(raft_buffer* bufs[], unsigned* n);
  [[nodiscard]] int onSnapshotAsync(raft_buffer* bufs[], unsigned* n);
  int onSnapshotFinalize(raft_buffer* bufs[], unsigned* n);
  [[nodiscard]] int onRestore(raft_buffer* buf);

 private:
  friend class YdoxRaftStateMachineTestPeer;
  // Crash tests: called in a snapshot install between moving the live store
  // aside and moving the new one in.
  static std::atomic<void (*)()> betweenRenamesHook_;
  // Tests: called on the worker thread before a pinned checkpoint of the
  // given index is written.
  static std::atomic<void (*)(uint64_t index)> beforeCheckpointHook_;
  // The snapshot between onSnapshot and onSnapshotFinalize.
  struct SnapshotInFlight {
    uint64_t index = 0;
    YdoxRocksMetaStorePtr store;
    std::shared_ptr<YdoxRocksMetaStore::PinnedFiles> files;  // released before the store
  };
  YdoxRocksMetaStorePtr openLiveStore(bool withInfoLog, const YdoMetaCtx& ctx);
  // Writes the pinned checkpoint of `inFlight` and puts its manifest into
  // `out`; any thread.
  [[nodiscard]] int writeSnapshot(const SnapshotInFlight& inFlight, raft_buffer* out);
  void answer(const YdoxRaftProposalPtr& p, YdoStatusPtr status);
  void refreshCaches();
  // Notes that this leader created the entry at `index` at `at`
  // (leaseClock_), before it was sent.
  void noteCreated(raft_index index, int64_t at);
  // Extends the lease to the newest noted entry that is committed.
  void renewLease();
  // Adds an empty entry when this serving leader created none for a
  // quarter of an election timeout.
  void renewWhenIdle();
  // Sets quorum_ from what the io monitor heard.
  void refreshQuorum();
  void watchFollowers();
  // Leader term back to -1 (logged when the node was leading or starting).
  void stepDown();
  // Logs where the oldest waiting proposal stands once it is slow.
  void reportSlowProposal(raft_time now);
  void issueBarrier(raft_term term);
  static void applyCb(struct raft_apply* req, int status, void* result);
  static void barrierCb(struct raft_barrier* req, int status);
  static void renewalCb(struct raft_barrier* req, int status);

  std::shared_ptr<YdoxRaftBackendOptions> options_;
  Layout layout_;
  std::string groupName_;
  YdoxRaftPeerList knownPeers_;
  raft_fsm fsm_{};
  struct raft* raft_ = nullptr;
  YdoxRaftIoMonitor* monitor_ = nullptr;
  LeaderStartHook onLeaderStart_;
  FollowersDownHook onFollowersDown_;

  mutable YcomMutex storeMu_;
  YdoxRocksMetaStorePtr store_ ABSL_GUARDED_BY(storeMu_);
  // Checkpoints kept on disk: the newest two, as the Raft library keeps two
  // snapshots.
  static constexpr size_t kCheckpointsKept = 2;
  std::shared_ptr<YdoxRaftCheckpoints> checkpoints_;
  std::string snapshotServer_, snapshotToken_;
  // Set by onSnapshot and reset by onSnapshotFinalize, both on the driving
  // thread; read by onSnapshotAsync in between (libraft orders the three).
  std::unique_ptr<SnapshotInFlight> snapshotInFlight_;

  // Driving thread only.
  std::unordered_map<raft_index, YdoxRaftProposalPtr> pending_;
  raft_time nextSlowCheckAt_ = 0;  // no waiting entry can be slow before
  raft_term barrierTerm_ = 0;   // term of the barrier in flight, 0: none
  raft_term observedTerm_ = 0;  // term seen at the last tick
  raft_time quorumLostAt_ = 0;  // when quorum_ last turned false
  raft_id lastLeaderId_ = 0;
  std::string lastLeaderAddress_;
  unsigned snapshotThreshold_ = 1024;
  raft_time lastSnapshotAt_ = 0;
  // Entries this leader created in createdTerm_ and not yet seen committed,
  // in log order, with their creation times (leaseClock_).
  struct Created {
    raft_index index;
    int64_t at;
  };
  std::deque<Created> created_;
  raft_term createdTerm_ = 0;
  int64_t lastCreatedAt_ = 0;
  raft_term renewalTerm_ = 0;  // term of the empty entry in flight, 0: none

  // Caches for other threads.
  std::atomic<bool> stopped_{false};
  std::atomic<bool> quorum_{true};
  std::atomic<int64_t> curLogNum_{0};
  std::atomic<int64_t> leaderTerm_{-1};
  // Until when (leaseClock_) the leader may serve; only grows within a term.
  std::atomic<int64_t> leaseUntil_{0};
  std::function<int64_t()> leaseClock_;
  std::atomic<int64_t> appliedIndex_{0};
  std::atomic<int64_t> committedIndex_{0};
  mutable YcomMutex cacheMu_;
  raft_id leaderId_ ABSL_GUARDED_BY(cacheMu_) = 0;
  std::string leaderAddress_ ABSL_GUARDED_BY(cacheMu_);
  YdoxRaftPeerList members_ ABSL_GUARDED_BY(cacheMu_);
  std::vector<std::string> servers_ ABSL_GUARDED_BY(cacheMu_);  // "ip:port:index role"
  const char* state_ ABSL_GUARDED_BY(cacheMu_) = "unavailable";
  uint64_t term_ ABSL_GUARDED_BY(cacheMu_) = 0;
  uint64_t lastLogIndex_ ABSL_GUARDED_BY(cacheMu_) = 0;
  uint64_t snapshotIndex_ ABSL_GUARDED_BY(cacheMu_) = 0;
  std::unordered_map<raft_id, YdoxRaftPeerId> peerById_ ABSL_GUARDED_BY(cacheMu_);
};
