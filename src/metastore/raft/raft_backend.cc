/*
 * Front of the replicated store: writes are checked, wrapped in a request object and handed to the
 * implementation's submit(), while reads go straight to the peer's local store and add nothing to
 * the log. Operations first take their own reference to the implementation through live(), so a
 * stop() on another thread cannot free it under them. The callbacks must be set before init(),
 * which passes them on. stop() takes the implementation away for good; later calls set an error or
 * return a neutral value.
 */
#include "metastore/raft/raft_backend.h"

#include "common/safe_log.h"
#include "metastore/meta_backend_util.h"
#include "metastore/raft/details/raft_backend_impl.h"

namespace {

const char* const kBackendError = "raft backend error";

}  // namespace

YdoxRaftBackend::YdoxRaftBackend() : impl_(std::make_shared<YdoxRaftBackendImpl>()) {}

// After an earlier stop() live() gives null, so the implementation is not stopped twice from here.
YdoxRaftBackend::~YdoxRaftBackend() {
  auto impl = live();
  if (impl) impl->stop();
}

// The lock covers only the copying of the pointer. The caller then works without it, so a slow
// write holds up neither stop() nor other callers.
std::shared_ptr<YdoxRaftBackendImpl> YdoxRaftBackend::live() const {
  YcomMutexLock g(implMu_);
  return impl_;
}

// Declares `impl` in the calling function and returns from it on failure, so it can stand only
// once in a scope; an empty `ret` serves void functions. A null impl means stop() was called, a
// null peer that init() has not set one up, and the stopped flag catches a caller that took its
// reference just before stop().
#define RAFT_LIVE_OR(ctx, ret)                            \
  auto impl = live();                                     \
  if (!impl || !impl->peer || impl->stopped.load()) {     \
    ctx->setError(kYdoMetaRaftError, kBackendError);      \
    return ret;                                           \
  }

// Also declares `store`, a shared reference that keeps the store object alive for the whole read,
// even if a snapshot install replaces the live store meanwhile.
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
  // The cast also gives null for null options, so both cases end in the same error before anything
  // is started.
  auto raftOptions = std::dynamic_pointer_cast<YdoxRaftBackendOptions>(options);
  if (!raftOptions) {
    SAFE_LOG(ERROR) << "Fail to open db : options are not Raft backend options";
    ctx->setError(kYdoMetaRaftError, kBackendError);
    return;
  }
  // Handed over before impl->init(), so they are in place when start-up begins. A setter called
  // later changes only this object's member and does not reach the implementation.
  impl->onGetNewPeers = onGetNewPeers_;
  impl->onRecover = onRecover_;
  impl->onLeaderStart = onLeaderStart_;
  impl->onChangePeers = onChangePeers_;
  impl->init(ctx, raftOptions);
}

void YdoxRaftBackend::writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& deleteKeys,
                                 const YdoStringMapPtr& putMap) {
  RAFT_LIVE_OR(ctx, )
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, deleteKeys, putMap)) return;
  auto request = std::make_shared<RaftBatchRequest>(cf, deleteKeys, putMap, nullptr);
  // An empty batch succeeds without an entry in the log.
  if (request->totalSize() == 0) return;
  impl->submit(ctx, request);
}

void YdoxRaftBackend::multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) {
  RAFT_LIVE_OR(ctx, )
  bool ranges = false;
  // Null updates are skipped. One update with a disallowed size refuses the whole list, as nothing
  // has been submitted yet.
  for (const auto& update : updates) {
    if (!update) continue;
    if (!YdoxMetaBackendUtil::sizesAllowed(ctx, update->deleteKeys, update->putMap)) return;
    ranges = ranges || (update->deleteRanges && !update->deleteRanges->empty());
  }
  // Range deletes are tracked apart from totalSize(): a list holding just one delete range and no
  // keys must still be submitted even if its total is 0.
  auto request = std::make_shared<RaftMultiBatchRequest>(updates);
  if (request->totalSize() == 0 && !ranges) return;
  impl->submit(ctx, request);
}

// False can also mean that the backend is not running; only the error in the context tells this
// from a missing key.
bool YdoxRaftBackend::exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  RAFT_STORE_OR(ctx, false)
  return store->exist(ctx, cf, key);
}

void YdoxRaftBackend::get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                          YdoStringPtr& value) {
  RAFT_STORE_OR(ctx, )
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key)) return;
  store->get(ctx, cf, key, value);
}

void YdoxRaftBackend::put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                          const YdoStringPtr& value) {
  RAFT_LIVE_OR(ctx, )
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key, value)) return;
  impl->submit(ctx, std::make_shared<RaftPutRequest>(cf, key, value));
}

void YdoxRaftBackend::remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  RAFT_LIVE_OR(ctx, )
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key)) return;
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
  // The next marker is dropped, so a caller of this overload cannot resume a listing cut off at
  // `limit`.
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
  // Unlike the reads above, this sets no error when there is no store: the 0 returned then looks
  // the same as an empty result.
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
    // The pointer is moved out under the lock, but impl->stop() runs after its release, so callers
    // of live() get null at once instead of waiting for the shutdown. A second stop() finds null
    // and does nothing.
    YcomMutexLock g(implMu_);
    impl = std::move(impl_);
  }
  if (impl) impl->stop();
}

// Does nothing: it neither stops the backend nor removes data.
void YdoxRaftBackend::destroy(const YdoMetaCtx& ctx) { (void)ctx; }

bool YdoxRaftBackend::isLeader() {
  auto impl = live();
  return impl && impl->peer && !impl->stopped.load() && impl->peer->is_leader();
}

int64_t YdoxRaftBackend::leaderTerm() {
  auto impl = live();
  // -1 also covers a leader whose lease has run out, not just a member that does not lead.
  return impl && impl->peer && !impl->stopped.load() ? impl->peer->servingTerm() : -1;
}

std::string YdoxRaftBackend::selfPeer() {
  auto impl = live();
  // The stopped flag is not checked, as the member's own id does not depend on whether it is
  // running.
  return impl && impl->peer ? impl->peer->selfId().toString() : std::string();
}

std::string YdoxRaftBackend::leaderPeer() {
  auto impl = live();
  return impl && impl->peer && !impl->stopped.load() ? impl->peer->leaderPeer() : std::string();
}

bool YdoxRaftBackend::hasQuorum() {
  auto impl = live();
  // True when not running, so a backend that is not started or already stopped is not reported as
  // having lost its quorum.
  return !impl || !impl->peer || impl->stopped.load() || impl->peer->hasQuorum();
}

void YdoxRaftBackend::transferLeadership(const YdoMetaCtx& ctx, const YdoStringPtr& target) {
  RAFT_LIVE_OR(ctx, )
  impl->peer->transferLeadership(ctx, target);
}

YdoStringPtr YdoxRaftBackend::getLeaderEndpoint() {
  auto impl = live();
  // Without a peer the caller gets this placeholder address instead of a null pointer.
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
  // Null without a peer, so callers must check before dereferencing.
  return impl && impl->peer ? impl->peer->getRaftPeersInfo() : nullptr;
}

void YdoxRaftBackend::changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                                           const YdoxRaftPeerList& newPeers) {
  RAFT_LIVE_OR(ctx, )
  impl->peer->changeNamespacePeers(ctx, oldPeers, newPeers);
}

std::shared_ptr<YdoxRocksMetaStore> YdoxRaftBackend::getDb() {
  auto impl = live();
  // Fetch the store anew for each use: a snapshot install replaces it, and a pointer kept from
  // before would go on reading the old one.
  return impl && impl->peer && !impl->stopped.load() ? impl->peer->getDb() : nullptr;
}

std::shared_ptr<YdoxRaftPeerImpl> YdoxRaftBackend::getPeer() {
  auto impl = live();
  // Does not check the stopped flag, so a caller racing with stop() may get a peer that is
  // shutting down.
  return impl ? impl->peer : nullptr;
}

void YdoxRaftBackend::describe(std::ostream& os, bool html) {
  auto impl = live();
  if (impl && impl->peer) impl->peer->describe(os, html, false);
}

YdoxRaftStatus YdoxRaftBackend::getStatus() {
  auto impl = live();
  if (!impl || !impl->peer || impl->stopped.load()) {
    YdoxRaftStatus st;
    st.state = "stopped";
    return st;
  }
  return impl->peer->status();
}

// This setter and the three below take no lock, so they must not run at the same time as init().
void YdoxRaftBackend::setOnGetNewNamespacePeersCallback(YdoxRaftGetNewPeersCallback cb) {
  onGetNewPeers_ = std::move(cb);
}
void YdoxRaftBackend::setOnRecoverFromDownPeersCallback(YdoxRaftRecoverCallback cb) {
  onRecover_ = std::move(cb);
}
void YdoxRaftBackend::setOnLeaderStartCallback(YdoxRaftLeaderStartCallback cb) {
  onLeaderStart_ = std::move(cb);
}
void YdoxRaftBackend::setOnChangeNamespacePeersCallback(YdoxRaftChangePeersCallback cb) {
  onChangePeers_ = std::move(cb);
}
