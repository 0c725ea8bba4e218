#include "metastore/raft/raft_backend.h"

#include <climits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "metastore/meta_backend_util.h"

namespace {

const char* const kBackendError = "raft backend error";
const char* const kTooLong = "str size too long";
constexpr uint64_t kBigBatch = 10000;

std::mutex gImplMu;  // guards YdoxRaftBackend::impl_ swaps

}  // namespace

class YdoxRaftBackendImpl {
 public:
  ~YdoxRaftBackendImpl() { stop(); }

  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoxRaftBackendOptions>& o) {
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
    maxRequestBytesPerLoop = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    if (!peer) {
      peer = std::make_shared<YdoxRaftPeerImpl>(o);
      if (onGetNewPeers) peer->setOnGetNewNamespacePeersCallback(onGetNewPeers);
      if (onRecover) peer->setOnRecoverFromDownPeersCallback(onRecover);
      if (onLeaderStart) peer->setOnLeaderStartCallback(onLeaderStart);
      if (onChangePeers) peer->setOnChangeNamespacePeersCallback(onChangePeers);
      peer->start(ctx);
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

  // Queues a write and waits for its pass to be decided.
  void submit(const YdoMetaCtx& ctx, const RaftRequestPtr& request) {
    {
      std::shared_lock<std::shared_mutex> g(stopMu);
      if (stopped.load() || !queue) {
        ctx->setError(kYdoMetaRaftError, kBackendError);
        return;
      }
      queue->push(request);
    }
    request->waiter.wait();
    auto st = request->waiter.getResult();
    if (st && !st->isOk()) ctx->setStatus(st);
  }

  void stop() {
    {
      std::unique_lock<std::shared_mutex> g(stopMu);
      if (stopped.exchange(true)) return;
    }
    // Proposals in flight are answered by the peer's shutdown.
    if (peer) peer->stop();
    if (queue) queue->shutdown();
    for (auto& w : workers) w.join();
    workers.clear();
    // Whatever is still queued is answered, never left waiting.
    if (queue) {
      RaftRequestPtr r;
      while (queue->tryPop(r)) finish(r, std::make_shared<YdoStatus>(kYdoMetaRaftError, kBackendError));
    }
  }

  static void finish(const RaftRequestPtr& r, const YdoStatusPtr& st) {
    r->waiter.setResult(st);
    r->waiter.notify();
  }

  void loop() {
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

  // Proposes a pass as one entry; every writer of the pass gets its status.
  void processPass(const std::vector<RaftRequestPtr>& pass) {
    RaftPassEntry entry = planRaftPass(pass);
    if (pass.size() == 1 && entry.totalSize > kBigBatch) {
      LOG(WARNING) << (entry.kind == RAFT_WRITE_BATCH ? "RaftBatchRequest size " : "RaftMultiBatchRequest size ")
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
        st = peer->multiWriteBatch(std::static_pointer_cast<YdoxRdbMultiWriteBatchRequestProto>(entry.proto));
        break;
      default:
        break;  // nothing to write: success
    }
    for (const auto& r : pass) finish(r, st);
  }

  bool inited = false;
  std::shared_ptr<YdoxRaftBackendOptions> options;
  YdoxRaftPeerImplPtr peer;
  std::atomic<bool> stopped{false};
  std::shared_mutex stopMu;
  std::shared_ptr<YcomConcurQueue<RaftRequestPtr>> queue;
  std::vector<std::thread> workers;
  int32_t maxBatchPerLoop = 1000;
  int32_t maxRequestBytesPerLoop = 10485760;
  YdoxRaftPeerImpl::GetNewPeersCallback onGetNewPeers;
  YdoxRaftPeerImpl::RecoverCallback onRecover;
  YdoxRaftPeerImpl::LeaderStartCallback onLeaderStart;
  YdoxRaftPeerImpl::ChangePeersCallback onChangePeers;
};

YdoxRaftBackend::YdoxRaftBackend() : impl_(std::make_shared<YdoxRaftBackendImpl>()) {}

YdoxRaftBackend::~YdoxRaftBackend() {
  auto impl = live();
  if (impl) impl->stop();
}

std::shared_ptr<YdoxRaftBackendImpl> YdoxRaftBackend::live() const {
  std::lock_guard<std::mutex> g(gImplMu);
  return impl_;
}

#define RAFT_LIVE_OR(ctx, ret)                            \
  auto impl = live();                                     \
  if (!impl || !impl->peer || impl->stopped.load()) {     \
    ctx->setError(kYdoMetaRaftError, kBackendError);      \
    return ret;                                           \
  }

#define RAFT_STORE_OR(ctx, ret)                       \
  RAFT_LIVE_OR(ctx, ret)                              \
  auto store = impl->peer->getDb();                   \
  if (!store) {                                       \
    ctx->setError(kYdoMetaRaftError, kBackendError);  \
    return ret;                                       \
  }

void YdoxRaftBackend::init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) {
  auto impl = live();
  if (!impl) {
    ctx->setError(kYdoMetaRaftError, kBackendError);
    return;
  }
  auto raftOptions = std::dynamic_pointer_cast<YdoxRaftBackendOptions>(options);
  if (!raftOptions) {
    SAFE_LOG(ERROR) << "Fail to open db : options are not Raft backend options";
    ctx->setError(kYdoMetaRaftError, kBackendError);
    return;
  }
  impl->onGetNewPeers = onGetNewPeers_;
  impl->onRecover = onRecover_;
  impl->onLeaderStart = onLeaderStart_;
  impl->onChangePeers = onChangePeers_;
  impl->init(ctx, raftOptions);
}

void YdoxRaftBackend::writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& deleteKeys,
                                 const YdoStringMapPtr& putMap) {
  RAFT_LIVE_OR(ctx, )
  if (YdoxMetaBackendUtil::strSizeGuard(deleteKeys) != 0 || YdoxMetaBackendUtil::strSizeGuard(putMap) != 0) {
    ctx->setError(kYdoMetaBackendRefused, kTooLong);
    return;
  }
  auto request = std::make_shared<RaftBatchRequest>(cf, deleteKeys, putMap, nullptr);
  if (request->totalSize() == 0) return;
  impl->submit(ctx, request);
}

void YdoxRaftBackend::multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) {
  RAFT_LIVE_OR(ctx, )
  bool ranges = false;
  for (const auto& update : updates) {
    if (!update) continue;
    if (YdoxMetaBackendUtil::strSizeGuard(update->deleteKeys) != 0 ||
        YdoxMetaBackendUtil::strSizeGuard(update->putMap) != 0) {
      ctx->setError(kYdoMetaBackendRefused, kTooLong);
      return;
    }
    ranges = ranges || (update->deleteRanges && !update->deleteRanges->empty());
  }
  auto request = std::make_shared<RaftMultiBatchRequest>(updates);
  if (request->totalSize() == 0 && !ranges) return;
  impl->submit(ctx, request);
}

bool YdoxRaftBackend::exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  RAFT_STORE_OR(ctx, false)
  return store->exist(ctx, cf, key);
}

void YdoxRaftBackend::get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                          YdoStringPtr& value) {
  RAFT_STORE_OR(ctx, )
  if (YdoxMetaBackendUtil::strSizeGuard(key) != 0) {
    ctx->setError(kYdoMetaBackendRefused, kTooLong);
    return;
  }
  store->get(ctx, cf, key, value);
}

void YdoxRaftBackend::put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                          const YdoStringPtr& value) {
  RAFT_LIVE_OR(ctx, )
  if (YdoxMetaBackendUtil::strSizeGuard(key) != 0 || YdoxMetaBackendUtil::strSizeGuard(value) != 0) {
    ctx->setError(kYdoMetaBackendRefused, kTooLong);
    return;
  }
  impl->submit(ctx, std::make_shared<RaftPutRequest>(cf, key, value));
}

void YdoxRaftBackend::remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  RAFT_LIVE_OR(ctx, )
  if (YdoxMetaBackendUtil::strSizeGuard(key) != 0) {
    ctx->setError(kYdoMetaBackendRefused, kTooLong);
    return;
  }
  impl->submit(ctx, std::make_shared<RaftDeleteRequest>(cf, key));
}

void YdoxRaftBackend::listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
                              YdoStringList& values) {
  RAFT_STORE_OR(ctx, )
  store->listAll(ctx, cf, keys, values);
}

void YdoxRaftBackend::multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                               const YdoStringListPtr& values) {
  RAFT_STORE_OR(ctx, )
  store->multiGet(ctx, cf, keys, values);
}

void YdoxRaftBackend::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                           YdoStringList& keys, YdoStringList& values, uint64_t limit) {
  YdoStringPtr ignored;
  list(ctx, cf, prefix, keys, values, limit, nullptr, ignored);
}

void YdoxRaftBackend::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                           YdoStringList& keys, YdoStringList& values, uint64_t limit, const YdoStringPtr& marker,
                           YdoStringPtr& nextMarker) {
  RAFT_STORE_OR(ctx, )
  store->list(ctx, cf, prefix, keys, values, limit, marker, nextMarker);
}

int64_t YdoxRaftBackend::count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  return count(ctx, cf, std::make_shared<std::string>());
}

int64_t YdoxRaftBackend::count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) {
  auto impl = live();
  auto store = impl && impl->peer && !impl->stopped.load() ? impl->peer->getDb() : nullptr;
  return store ? store->count(ctx, cf, prefix) : 0;
}

int64_t YdoxRaftBackend::countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                                        int32_t limit) {
  auto impl = live();
  auto store = impl && impl->peer && !impl->stopped.load() ? impl->peer->getDb() : nullptr;
  return store ? store->countWithLimit(ctx, cf, prefix, limit) : 0;
}

void YdoxRaftBackend::compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  RAFT_STORE_OR(ctx, )
  store->compact(ctx, cf);
}

void YdoxRaftBackend::stop(const YdoMetaCtx& ctx) {
  (void)ctx;
  std::shared_ptr<YdoxRaftBackendImpl> impl;
  {
    std::lock_guard<std::mutex> g(gImplMu);
    impl = std::move(impl_);
  }
  if (impl) impl->stop();
}

void YdoxRaftBackend::destroy(const YdoMetaCtx& ctx) { (void)ctx; }

bool YdoxRaftBackend::isLeader() {
  auto impl = live();
  return impl && impl->peer && !impl->stopped.load() && impl->peer->is_leader();
}

void YdoxRaftBackend::transferLeadership(const YdoMetaCtx& ctx, const YdoStringPtr& target) {
  RAFT_LIVE_OR(ctx, )
  impl->peer->transferLeadership(ctx, target);
}

YdoStringPtr YdoxRaftBackend::getLeaderEndpoint() {
  auto impl = live();
  return impl && impl->peer ? impl->peer->getLeaderEndpoint() : std::make_shared<std::string>("0.0.0.0:0");
}

int64_t YdoxRaftBackend::getAppliedIndex() {
  auto impl = live();
  return impl && impl->peer ? impl->peer->getAppliedIndex() : 0;
}

int64_t YdoxRaftBackend::getCommittedIndex() {
  auto impl = live();
  return impl && impl->peer ? impl->peer->getCommittedIndex() : 0;
}

YdoStringPtr YdoxRaftBackend::getRaftPeersInfo() {
  auto impl = live();
  return impl && impl->peer ? impl->peer->getRaftPeersInfo() : nullptr;
}

void YdoxRaftBackend::changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                                           const YdoxRaftPeerList& newPeers) {
  RAFT_LIVE_OR(ctx, )
  impl->peer->changeNamespacePeers(ctx, oldPeers, newPeers);
}

YdoxRocksMetaStorePtr YdoxRaftBackend::getDb() {
  auto impl = live();
  return impl && impl->peer && !impl->stopped.load() ? impl->peer->getDb() : nullptr;
}

YdoxRaftPeerImplPtr YdoxRaftBackend::getPeer() {
  auto impl = live();
  return impl ? impl->peer : nullptr;
}

void YdoxRaftBackend::describe(std::ostream& os, bool html) {
  auto impl = live();
  if (impl && impl->peer) impl->peer->describe(os, html, false);
}

void YdoxRaftBackend::setOnGetNewNamespacePeersCallback(YdoxRaftPeerImpl::GetNewPeersCallback cb) {
  onGetNewPeers_ = std::move(cb);
}
void YdoxRaftBackend::setOnRecoverFromDownPeersCallback(YdoxRaftPeerImpl::RecoverCallback cb) {
  onRecover_ = std::move(cb);
}
void YdoxRaftBackend::setOnLeaderStartCallback(YdoxRaftPeerImpl::LeaderStartCallback cb) {
  onLeaderStart_ = std::move(cb);
}
void YdoxRaftBackend::setOnChangeNamespacePeersCallback(YdoxRaftPeerImpl::ChangePeersCallback cb) {
  onChangePeers_ = std::move(cb);
}
