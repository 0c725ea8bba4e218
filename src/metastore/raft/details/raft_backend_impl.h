// The replicated backend's engine: the peer, the request queue and the
// workers that take passes from it and propose them.
#pragma once


#include <atomic>
#include <shared_mutex>
#include <memory>
#include <thread>
#include <vector>

#include "common/safe_queue.h"
#include "metastore/meta_backend.h"
#include "metastore/raft/details/raft_peer.h"
#include "metastore/raft/details/raft_request.h"

class YdoxRaftBackendImpl {
 public:
  ~YdoxRaftBackendImpl();

  // Starts the peer and the workers; a failure is set in the context.
  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoxRaftBackendOptions>& o);
  // Queues a write and waits for its pass to be decided.
  void submit(const YdoMetaCtx& ctx, const RaftRequestPtr& request);
  // Stops the peer and the workers; queued writers are answered 4130.
  void stop();

  bool inited = false;
  std::shared_ptr<YdoxRaftBackendOptions> options;
  YdoxRaftPeerImplPtr peer;
  std::atomic<bool> stopped{false};
  YdoxRaftGetNewPeersCallback onGetNewPeers;
  YdoxRaftRecoverCallback onRecover;
  YdoxRaftLeaderStartCallback onLeaderStart;
  YdoxRaftChangePeersCallback onChangePeers;

 private:
  static void finish(const RaftRequestPtr& r, const YdoStatusPtr& st);
  void loop();
  // Proposes a pass as one entry; every writer of the pass gets its status.
  void processPass(const std::vector<RaftRequestPtr>& pass);

  std::shared_mutex stopMu;  // held shared by a push, exclusively by stop: no push after stop
  std::shared_ptr<YcomConcurQueue<RaftRequestPtr>> queue;
  std::vector<std::thread> workers;
  int32_t maxBatchPerLoop = 1000;
  int32_t maxRequestBytesPerLoop = 10485760;
};
