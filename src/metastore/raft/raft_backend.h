// Replicated metadata backend: every write goes through the Raft group and
// is applied to each member's own RocksDB store; reads are served from the
// local store. Writes are group-committed: workers take whatever is queued
// (up to a count and a byte limit), merge it into one entry and propose it;
// every writer of a pass gets the same status.
#pragma once

#include <absl/base/thread_annotations.h>

#include <memory>
#include <ostream>

#include "common/mutex.h"
#include "metastore/meta_backend.h"
#include "metastore/raft/raft_backend_util.h"
#include "metastore/raft/raft_callbacks.h"
#include "metastore/raft/raft_status.h"

class YdoxRaftBackendImpl;
class YdoxRaftPeerImpl;
class YdoxRocksMetaStore;
class YdoxRaftBackendTestPeer;

class YdoxRaftBackend : public YdoMetaBackend {
 public:
  YdoxRaftBackend();
  ~YdoxRaftBackend() override;

  // `options` must be a YdoxRaftBackendOptions. Starts the peer (store, Raft
  // transport and node) and the workers. A failure is set in the context
  // (4130 with the logged reason); the caller must end start-up then.
  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) override;
  void writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& deleteKeys,
                  const YdoStringMapPtr& putMap) override;
  void multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) override;
  bool exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) override;
  void get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
           YdoStringPtr& value) override;
  void put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
           const YdoStringPtr& value) override;
  void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) override;
  void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
               YdoStringList& values) override;
  void multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                const YdoStringListPtr& values) override;
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit) override;
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit, const YdoStringPtr& marker,
            YdoStringPtr& nextMarker) override;
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override;
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) override;
  int64_t countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                         int32_t limit) override;
  // Local store only; not replicated.
  void compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override;
  // Stops the peer and the workers; writers still queued get 4130 "raft
  // backend error". Every later operation fails with 4130 (counts answer 0).
  void stop(const YdoMetaCtx& ctx) override;
  void destroy(const YdoMetaCtx& ctx) override;

  bool isLeader();
  // The term this member leads in (once it applied every earlier entry)
  // while its lease holds (YdoxRaftStateMachine::servingTerm()); -1
  // otherwise.
  int64_t leaderTerm();
  // This member and the leader as "ip:port:index" (empty: not started, or
  // no leader known); whether this member hears from a majority of the
  // group (true when not started).
  std::string selfPeer();
  std::string leaderPeer();
  bool hasQuorum();
  void transferLeadership(const YdoMetaCtx& ctx, const YdoStringPtr& target);
  YdoStringPtr getLeaderEndpoint();
  int64_t getAppliedIndex();
  int64_t getCommittedIndex();
  YdoStringPtr getRaftPeersInfo();
  void changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                            const YdoxRaftPeerList& newPeers);
  // The live local store; null before init or after stop.
  std::shared_ptr<YdoxRocksMetaStore> getDb();
  void describe(std::ostream& os, bool html);
  // This member's view of the group; state "stopped" before init and after
  // stop.
  YdoxRaftStatus getStatus();

  // Install before init.
  void setOnGetNewNamespacePeersCallback(YdoxRaftGetNewPeersCallback cb);
  void setOnRecoverFromDownPeersCallback(YdoxRaftRecoverCallback cb);
  void setOnLeaderStartCallback(YdoxRaftLeaderStartCallback cb);
  void setOnChangeNamespacePeersCallback(YdoxRaftChangePeersCallback cb);

 private:
  friend class YdoxRaftBackendTestPeer;
  std::shared_ptr<YdoxRaftBackendImpl> live() const ABSL_LOCKS_EXCLUDED(implMu_);
  // The peer; null before init or after stop.
  std::shared_ptr<YdoxRaftPeerImpl> getPeer();

  mutable YcomMutex implMu_;
  std::shared_ptr<YdoxRaftBackendImpl> impl_ ABSL_GUARDED_BY(implMu_);
  YdoxRaftGetNewPeersCallback onGetNewPeers_;
  YdoxRaftRecoverCallback onRecover_;
  YdoxRaftLeaderStartCallback onLeaderStart_;
  YdoxRaftChangePeersCallback onChangePeers_;
};
using YdoxRaftBackendPtr = std::shared_ptr<YdoxRaftBackend>;
