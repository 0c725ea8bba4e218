/*
 * Turns concurrent blocking writes into replicated proposals. A writer's thread queues its request
 * in submit and sleeps on the request's waiter; a worker takes a pass of queued requests, plans it
 * as a single entry, hands that to the peer and wakes the writers with the outcome. The callbacks
 * must be assigned before init, which passes them to the peer before starting it. Stopping closes
 * the entrance first, then the peer, the queue and the workers, and finally answers leftovers.
 */
#include "metastore/raft/details/raft_backend_impl.h"

#include <climits>
#include <mutex>

#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"

namespace {

const char* const kBackendError = "raft backend error";
constexpr uint64_t kBigBatch = 10000;

}  // namespace

YdoxRaftBackendImpl::~YdoxRaftBackendImpl() { stop(); }

void YdoxRaftBackendImpl::init(const YdoMetaCtx& ctx,
                               const std::shared_ptr<YdoxRaftBackendOptions>& o) {
  if (inited) return;
  SAFE_LOG(INFO) << "YelvoRaftBackendImpl::init start";
  options = o;
  maxBatchPerLoop = o->mergedBatchCount;
  if (maxBatchPerLoop <= 0) {
    LOG(WARNING) << "merged batch count " << maxBatchPerLoop << " is not above 0; using 1000";
    maxBatchPerLoop = 1000;
  }
  int64_t bytes = o->mergedBatchRequestBytes;
  if (bytes <= 0) {
    LOG(WARNING) << "merged batch request bytes " << bytes << " is not above 0; using 10485760";
    bytes = 10485760;
  }
  // The limit is kept in 32 bits, so a byte count of 3221225472 becomes 2147483647 instead of
  // wrapping negative.
  maxRequestBytesPerLoop = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
  if (!peer) {
    peer = std::make_shared<YdoxRaftPeerImpl>(o);
    if (onGetNewPeers) peer->setOnGetNewNamespacePeersCallback(onGetNewPeers);
    if (onRecover) peer->setOnRecoverFromDownPeersCallback(onRecover);
    if (onLeaderStart) peer->setOnLeaderStartCallback(onLeaderStart);
    if (onChangePeers) peer->setOnChangeNamespacePeersCallback(onChangePeers);
    peer->start(ctx);
    // A failed start leaves the queue null, which submit answers with 4130.
    if (!ctx->isOk()) return;
    queue = std::make_shared<YcomConcurQueue<RaftRequestPtr>>(10000);
    int n = o->processThreads > 0 ? o->processThreads : 1;
    for (int i = 0; i < n; ++i) {
      workers.emplace_back([this] {
        YcomUtil::setThreadName("raft_worker");
        loop();
      });
    }
  }
  SAFE_LOG(INFO) << "YelvoRaftBackendImpl::init finish";
  inited = true;
}

void YdoxRaftBackendImpl::submit(const YdoMetaCtx& ctx, const RaftRequestPtr& request) {
  {
    // Writers share this lock, while stop takes it exclusively before setting the flag, so a
    // request that got past the check is already queued when stop drains.
    std::shared_lock<std::shared_mutex> g(stopMu);
    if (stopped.load() || !queue) {
      ctx->setError(kYdoMetaRaftError, kBackendError);
      return;
    }
    queue->push(request);
  }
  // Waiting happens outside the lock; otherwise stop could not get in until the write was decided.
  request->waiter.wait();
  auto st = request->waiter.getResult();
  // A null status counts as success, as for a pass with nothing to write.
  if (st && !st->isOk()) ctx->setStatus(st);
}

void YdoxRaftBackendImpl::stop() {
  {
    std::unique_lock<std::shared_mutex> g(stopMu);
    if (stopped.exchange(true)) return;
  }
  // Proposals in flight are answered by the peer's shutdown.
  if (peer) peer->stop();
  if (queue) queue->shutdown();
  // A worker may still be inside a peer call, so the peer has to be stopped before this join.
  for (auto& w : workers) w.join();
  workers.clear();
  // Whatever is still queued is answered, never left waiting.
  if (queue) {
    RaftRequestPtr r;
    while (queue->tryPop(r))
      finish(r, std::make_shared<YdoStatus>(kYdoMetaRaftError, kBackendError));
  }
}

void YdoxRaftBackendImpl::finish(const RaftRequestPtr& r, const YdoStatusPtr& st) {
  r->waiter.setResult(st);
  r->waiter.notify();
}

void YdoxRaftBackendImpl::loop() {
  std::vector<RaftRequestPtr> pass;
  while (takeRaftPass(*queue, maxBatchPerLoop, maxRequestBytesPerLoop, pass)) {
    if (stopped.load()) {
      auto st = std::make_shared<YdoStatus>(kYdoMetaRaftError, kBackendError);
      for (auto& r : pass) finish(r, st);
      continue;
    }
    processPass(pass);
  }
}

void YdoxRaftBackendImpl::processPass(const std::vector<RaftRequestPtr>& pass) {
  RaftPassEntry entry = planRaftPass(pass);
  // Only a request that travels alone is reported: 10000 stays silent, 10001 is logged, and the
  // write proceeds either way.
  if (pass.size() == 1 && entry.totalSize > kBigBatch) {
    LOG(WARNING) << (entry.kind == RAFT_WRITE_BATCH ? "RaftBatchRequest size "
                                                    : "RaftMultiBatchRequest size ")
                 << entry.totalSize << " is too big.";
  }
  YdoStatusPtr st;
  switch (entry.kind) {
    case RAFT_PUT:
      st = peer->put(std::static_pointer_cast<YdoxRdbPutRequestProto>(entry.proto));
      break;
    case RAFT_DELETE:
      st = peer->rmKey(std::static_pointer_cast<YdoxRdbDeleteRequestProto>(entry.proto));
      break;
    case RAFT_WRITE_BATCH:
      st = peer->writeBatch(std::static_pointer_cast<YdoxRdbWriteBatchRequestProto>(entry.proto));
      break;
    case RAFT_MULTI_WRITE_BATCH:
      st = peer->multiWriteBatch(
          std::static_pointer_cast<YdoxRdbMultiWriteBatchRequestProto>(entry.proto));
      break;
    default:
      break;  // nothing to write: success
  }
  for (const auto& r : pass) finish(r, st);
}
