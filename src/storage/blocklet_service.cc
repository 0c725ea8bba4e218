#include "storage/blocklet_service.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "rpc/server.h"
#include "rpc/vars/reducer.h"
#include "service/call_executor.h"
#include "storage/details/sts_cache_fills.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/timed_hash_map.h"
#include "storage/sts_call_base.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_metrics_system.h"
#include "storage/sts_options.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One executor pool of the service: its calls run handle() on the pool's
// contexts; what a stopped pool does not run is answered 13005.
class StsThreadPool : public YcomCallExecutor {
 public:
  StsThreadPool(int32_t threadCount, int32_t maxLetGo,
                const char* name = YfsxStsBlockletService::kPoolName)
      : YcomCallExecutor(YdoStrUtil::toPtr(name), threadCount, YfsxStsErrorCode::kFailed,
                         YfsxStsBlockletService::kStoppedMessage, maxLetGo) {}
};

// A dynamic-cache request on its pool: it answered its client already, so
// a stop that finds it queued drops it without a word.
class DynamicCacheTask : public YcomServerCall {
 public:
  explicit DynamicCacheTask(std::shared_ptr<YfsxStsCallBase> call) : call_(std::move(call)) {}
  void execute() override {}
  void handle() override { call_->handle(); }
  void finish() override {}

 private:
  const std::shared_ptr<YfsxStsCallBase> call_;
};

// A stream handed out by a session map. The last holder's release aborts
// the writer (its open temp container is removed) or closes the reader; for
// a stream its caller already closed this does nothing.
template <class S>
struct SessionHolder {
  explicit SessionHolder(std::shared_ptr<S> s) : stream(std::move(s)) {}
  ~SessionHolder();
  std::shared_ptr<S> stream;
};

template <>
SessionHolder<YcsRemoteBlockletOutputStream>::~SessionHolder() {
  stream->abort();
}

template <>
SessionHolder<YcsBlockletInputReader>::~SessionHolder() {
  auto ctx = std::make_shared<YcomHandleCtx>();
  stream->close(ctx);
}

template <class S>
std::shared_ptr<S> makeSessionStream(std::shared_ptr<S> stream) {
  auto holder = std::make_shared<SessionHolder<S>>(std::move(stream));
  S* raw = holder->stream.get();
  return std::shared_ptr<S>(std::move(holder), raw);
}

// What a session map's refusals and log lines say.
struct SessionTexts {
  const char* create;
  const char* remove;
  const char* kind;
  const char* full;
  const char* connectionFull;
  const char* hostFull;
};

// A session map's bounds: in all, of one connection ("ip:port") and of one
// client address (its "ip").
struct SessionBounds {
  int64_t max;
  int64_t perConnection;
  int64_t perHost;
};

// Sessions of one kind by session key, at most |max| at once, with the
// stripe mutexes (stripe = call id modulo 20) that make get-or-create and
// look-up-and-remove one step per key.
template <class S>
class SessionMap {
 public:
  using Factory = std::function<std::shared_ptr<S>()>;

  SessionMap(const SessionTexts& texts, const SessionBounds& bounds,
             const YfsxStsBlockletService::Clock& clock)
      : texts_(texts), bounds_(bounds), map_(clock) {}

  // Null when a new session would pass the maximum, or the maximum of its
  // connection or of its client address; then |refusal| (when given) is
  // the message that says which.
  std::shared_ptr<S> get(const YfsxStsSessionKey& key, const Factory& factory,
                         const char** refusal) {
    std::shared_ptr<S> stream;
    bool made = false;
    {
      YcomMutexLock lock(stripeOf(key));
      if (!map_.get(key, stream)) {
        const Room room = reserve(key.peer);
        if (room != Room::kFree) {
          const char* text = texts_.full;
          std::string why = std::to_string(bounds_.max) + " are open, the maximum";
          if (room == Room::kConnectionFull) {
            text = texts_.connectionFull;
            why = std::to_string(bounds_.perConnection) +
                  " are open on its connection, the maximum of one connection";
          } else if (room == Room::kHostFull) {
            text = texts_.hostFull;
            why = std::to_string(bounds_.perHost) +
                  " are open from its address, the maximum of one client address";
          }
          LOG(WARNING) << "Refused a new " << texts_.kind << " session for call id " << key.callId
                       << " from " << key.peer << ": " << why;
          if (refusal) *refusal = text;
          return nullptr;
        }
        stream = makeSessionStream(factory());
        map_.insert(key, stream);
        made = true;
      }
    }
    if (made) LOG(INFO) << texts_.create << key.callId << " from " << key.peer;
    return stream;
  }

  std::shared_ptr<S> remove(const YfsxStsSessionKey& key) {
    std::shared_ptr<S> stream;
    {
      YcomMutexLock lock(stripeOf(key));
      if (!map_.take(key, stream)) return nullptr;
      release(key.peer, 1);
    }
    LOG(INFO) << texts_.remove << key.callId << " from " << key.peer;
    return stream;
  }

  int32_t removeExpired(int64_t maxIdleSeconds) {
    // Released here, outside every lock; holders elsewhere keep theirs.
    std::vector<std::shared_ptr<S>> expired;
    std::vector<YfsxStsSessionKey> keys;
    const int32_t n = map_.removeExpired(maxIdleSeconds, &expired, &keys);
    for (const auto& key : keys) release(key.peer, 1);
    return n;
  }

  // Drops every session of the connection |peer|, like an expiry: a call
  // using one now finishes with it.
  int32_t removePeer(const std::string& peer) {
    std::vector<std::shared_ptr<S>> dropped;
    const int32_t n =
        map_.removeIf([&peer](const YfsxStsSessionKey& key) { return key.peer == peer; }, &dropped);
    release(peer, n);
    return n;
  }

  size_t size() const { return map_.size(); }

 private:
  YcomMutex& stripeOf(const YfsxStsSessionKey& key) { return stripes_[key.callId % stripes_.size()]; }

  // The client address of a connection "ip:port" (an IPv6 address is
  // bracketed, so the last colon ends it).
  static std::string hostOf(const std::string& peer) {
    const size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
  }

  // Counts a new session of |peer| in unless the maximum are open, or the
  // maximum of that connection or of its client address. Calls that did
  // not come over RPC ("") have no connection and only the whole maximum.
  enum class Room { kFree, kFull, kConnectionFull, kHostFull };
  Room reserve(const std::string& peer) {
    YcomMutexLock lock(countMu_);
    if (count_ >= bounds_.max) return Room::kFull;
    if (!peer.empty()) {
      int64_t& ofPeer = perConnection_[peer];
      if (ofPeer >= bounds_.perConnection) return Room::kConnectionFull;
      int64_t& ofHost = perHost_[hostOf(peer)];
      if (ofHost >= bounds_.perHost) {
        if (ofPeer == 0) perConnection_.erase(peer);
        return Room::kHostFull;
      }
      ++ofPeer;
      ++ofHost;
    }
    ++count_;
    return Room::kFree;
  }

  void release(const std::string& peer, int64_t n) {
    if (n <= 0) return;
    YcomMutexLock lock(countMu_);
    count_ -= n;
    if (peer.empty()) return;
    for (auto [counts, key] : {std::pair{&perConnection_, peer}, std::pair{&perHost_, hostOf(peer)}}) {
      auto it = counts->find(key);
      if (it == counts->end()) continue;
      it->second -= n;
      if (it->second <= 0) counts->erase(it);
    }
  }

  const SessionTexts texts_;
  const SessionBounds bounds_;
  // Sessions in the map and those being made, in all, per connection and
  // per client address; exact, unlike a size read under one stripe while
  // another inserts.
  YcomMutex countMu_;
  int64_t count_ ABSL_GUARDED_BY(countMu_) = 0;
  absl::flat_hash_map<std::string, int64_t> perConnection_ ABSL_GUARDED_BY(countMu_);
  absl::flat_hash_map<std::string, int64_t> perHost_ ABSL_GUARDED_BY(countMu_);
  std::array<YcomMutex, YfsxStsBlockletService::kSessionStripes> stripes_;
  YfsxTimedHashMap<YfsxStsSessionKey, std::shared_ptr<S>> map_;
};

}  // namespace

class YfsxStsBlockletService::Impl {
 public:
  Impl(std::shared_ptr<YfsxStsMain> root, std::shared_ptr<YfsxStsOptions> options,
       std::shared_ptr<YfsxStsMetricsSystem> metrics)
      : root_(std::move(root)),
        options_(std::move(options)),
        metrics_(std::move(metrics)),
        clock_(std::make_shared<Clock>(&wallSeconds)),
        writers_({"Create a new blocklet output stream for call id ",
                  "Close and remove blocklet output stream for call id ", "writing",
                  kTooManyWritersMessage, kTooManyConnectionWritersMessage,
                  kTooManyHostWritersMessage},
                 sessionBounds(*options_), sessionClock()),
        readers_({"Create a new local input stream for call id ",
                  "Close and remove local input stream for call id ", "reading",
                  kTooManyReadersMessage, kTooManyConnectionReadersMessage,
                  kTooManyHostReadersMessage},
                 sessionBounds(*options_), sessionClock()),
        writeTimeout_(options_->getWriteSessionTimeoutSeconds()),
        handlerThreads_(options_->getHandlerThreads()),
        cmdletThreads_(options_->getCmdletThreads()),
        purgeThreads_(options_->getDeleteThreads()),
        asyncTaskThreads_(options_->getAsyncTaskThreads()),
        dynamicCacheThreads_(options_->getDynamicCacheThreads()),
        dynamicCacheMax_(options_->getDynamicCacheMax()),
        trackingThreads_(options_->getYfsxP2PTrackerThreadNumber()),
        doneQueues_(root_ && root_->getDoneQueues() ? root_->getDoneQueues()
                                                    : std::make_shared<YfsxStsDoneQueues>()),
        fills_(makeFills(*options_, metrics_)) {
    // A name another instance already exposes leaves this count unexposed.
    (void)droppedDynamicCache_.expose("storage_dynamic_cache_dropped_count");
    SAFE_LOG(INFO) << "Sts data dirs : "
                   << YdoStrUtil::toStrAllowingEmtpy(YdoStrUtil::joinStrings(options_->getDataDirs(), ","));
    SAFE_LOG(INFO) << "Sts blocklet thread number : call handler " << handlerThreads_ << ", cmdlet thread "
                   << cmdletThreads_ << ", delete backend blocklet thread " << purgeThreads_
                   << ", delete local blocklet thread " << kLocalDeleteThreads << ", async task thread "
                   << asyncTaskThreads_ << ", P2P tracking task thread " << trackingThreads_
                   << ", async cache thread " << dynamicCacheThreads_ << " max count " << dynamicCacheMax_;
    SAFE_LOG(INFO) << "Ram cache size " << options_->getRamCacheSize();
  }

  ~Impl() { stop(); }

  int32_t init() {
    SAFE_LOG(INFO) << "Initializing blocklet service";
    cacheStore_ = std::make_shared<YcsCacheStore>(options_->getCacheStoreConf());
    cacheStore_->registerMetricsSystem(metrics_);
    return cacheStore_->init();
  }

  void start() {
    SAFE_LOG(INFO) << "Starting blocklet service";
    if (auto writes = root_ ? root_->getCacheWrites() : nullptr) writes->open();
    if (cacheStore_) {
      requestPartitionIds();
      cacheStore_->start();
    }
    // Calls that may wait on the under-storage let their threads go while
    // they wait (see handleCall).
    callPool_ = startPool(handlerThreads_, handlerThreads_);
    transferPool_ = startPool(handlerThreads_);
    sliceletPool_ = startPool(handlerThreads_, handlerThreads_);
    cmdletPool_ = startPool(cmdletThreads_);
    purgePool_ = startPool(purgeThreads_);
    localDeletePool_ = startPool(kLocalDeleteThreads);
    // One thread more than the fills of one place may take (see makeFills).
    asyncTaskPool_ = startPool(asyncTaskThreads_ + 1, options_->getTaskletStuckThreadsMax());
    if (trackingThreads_ > 0) trackingPool_ = startPool(trackingThreads_);
    dynamicCachePool_ = std::make_shared<StsThreadPool>(dynamicCacheThreads_, dynamicCacheThreads_,
                                                        kDynamicCachePoolName);
    dynamicCachePool_->start();
  }

  void stop() {
    if (!stopLogged_) {
      SAFE_LOG(INFO) << "Stopping blocklet service";
      stopLogged_ = true;
    }
    // Fills end at their next step; those waiting on the under-storage do
    // not keep their pool's stop waiting. The other reads of it wait in the
    // gate, which the program stopped first.
    fills_->stop();
    for (auto* pool : {&callPool_, &transferPool_, &sliceletPool_, &cmdletPool_, &purgePool_,
                       &localDeletePool_, &asyncTaskPool_, &trackingPool_, &dynamicCachePool_}) {
      if (*pool) {
        (*pool)->stop();
        pool->reset();
      }
    }
    // The threads those pools let go of (and the batch workers, stopped
    // later) write nothing from now on; the writes under way end first.
    if (auto writes = root_ ? root_->getCacheWrites() : nullptr) writes->close();
    if (cacheStore_) cacheStore_->stop();
  }

  void destroy() {
    if (cacheStore_) {
      cacheStore_->destroy();
      cacheStore_.reset();
    }
    LOG(INFO) << "Destroy finish.";
  }

  void checkStuckFills() {
    fills_->letGoStuck();
    if (auto pool = asyncTaskPool_) {
      const int32_t stuck = pool->letGoThreads();
      if (metrics_) metrics_->setTaskletStuckThreads(stuck);
      if (stuck != lastStuck_) {
        LOG(INFO) << stuck << " cache fill threads let go of wait on the under-storage (at most "
                  << options_->getTaskletStuckThreadsMax() << ")";
        lastStuck_ = stuck;
      }
    }
  }

  void setPartitionIdRequester(PartitionIdRequester requester) { requester_ = std::move(requester); }
  void setTransmitCheck(TransmitCheck check) { transmitCheck_ = std::move(check); }
  const TransmitCheck& getTransmitCheck() const { return transmitCheck_; }
  void setRegisterCheck(RegisterCheck check) { registerCheck_ = std::move(check); }
  const RegisterCheck& getRegisterCheck() const { return registerCheck_; }

  // Pools are only replaced by start and stop, which never run alongside a
  // dispatch (the RPC server starts after and stops before this service).
  static void post(const std::shared_ptr<StsThreadPool>& pool, const std::shared_ptr<YfsxStsCallBase>& call) {
    if (!call) return;
    if (!pool) {
      call->finishWith(YfsxStsErrorCode::kFailed, kStoppedMessage);
      return;
    }
    pool->asyncHandle(call);
  }

  void handleTrackingTask(const std::shared_ptr<YfsxStsCallBase>& call) {
    if (!call) return;
    if (trackingThreads_ <= 0) {
      call->finishWith(YfsxStsErrorCode::kFailed, kNoTrackingPool);
      return;
    }
    post(trackingPool_, call);
  }

  void handleDynamicCache(const std::shared_ptr<YfsxStsCallBase>& call) {
    if (!call) return;
    auto pool = dynamicCachePool_;
    if (!pool) {
      LOG(WARNING) << "Dynamic cache pool is not running, will ignore this task";
      droppedDynamicCache_ << 1;
      return;
    }
    const size_t size = pool->pendingCalls();
    if (static_cast<int64_t>(size) > dynamicCacheMax_) {
      LOG(WARNING) << "Total async cache task number " << size << " exceeds max number, will ignore this task";
      droppedDynamicCache_ << 1;
      return;
    }
    pool->asyncHandle(std::make_shared<DynamicCacheTask>(call));
  }

  std::shared_ptr<YcsRemoteBlockletOutputStream> getWriter(const YfsxStsSessionKey& key,
                                                           const char** refusal) {
    auto store = cacheStore_;
    return writers_.get(
        key, [&store] { return std::make_shared<YcsRemoteBlockletOutputStream>(store); }, refusal);
  }
  std::shared_ptr<YcsBlockletInputReader> getReader(const YfsxStsSessionKey& key,
                                                    const char** refusal) {
    auto store = cacheStore_;
    return readers_.get(
        key,
        [&store, &key] {
          return std::make_shared<YcsBlockletInputReader>(store, static_cast<int64_t>(key.callId));
        },
        refusal);
  }

  void scanExpiredSessions() {
    LOG(INFO) << "Start scanning expired sessions: writing ones idle for " << writeTimeout_
              << " s, reading ones for " << kSessionTimeoutSeconds << " s";
    int32_t n = writers_.removeExpired(writeTimeout_);
    if (n > 0) LOG(INFO) << "Remove " << n << " expired entries from local output streams";
    n = readers_.removeExpired(kSessionTimeoutSeconds);
    if (n > 0) LOG(INFO) << "Remove " << n << " expired entries from local input streams";
  }

  int32_t dropSessionsOf(const std::string& peer) {
    // Sessions of calls that did not come over RPC have no connection.
    if (peer.empty()) return 0;
    const int32_t writers = writers_.removePeer(peer);
    const int32_t readers = readers_.removePeer(peer);
    if (writers + readers > 0) {
      LOG(INFO) << "Connection from " << peer << " closed: dropped " << writers << " writing and "
                << readers << " reading sessions";
    }
    return writers + readers;
  }

  void statusReport() {
    LOG(INFO) << "Sessions status report: ReadingSessions = " << readers_.size()
              << "; WritingSessions = " << writers_.size();
  }

  // The clock the session maps read; replaceable by tests before use.
  void setClock(Clock clock) { *clock_ = std::move(clock); }

 private:
  static constexpr int32_t kLocalDeleteThreads = 1;

  static SessionBounds sessionBounds(const YfsxStsOptions& options) {
    return {options.getTransferSessionMax(), options.getTransferSessionMaxPerConnection(),
            options.getTransferSessionMaxPerHost()};
  }

  // The fills of one place hold at most storage.tasklet.threads of the
  // pool's threads, one fewer than it has, so one place whose reads hang
  // never takes them all, and a read that has waited a few seconds while
  // every thread is taken and a fill of another place waits lets its thread
  // go (reads hanging at several places at once); they hold at most all
  // the threads that may be let go of but the pool's, so that a hung read
  // elsewhere can still leave it.
  static std::shared_ptr<YfsxStsCacheFills> makeFills(
      const YfsxStsOptions& options, const std::shared_ptr<YfsxStsMetricsSystem>& metrics) {
    YfsxStsCacheFills::Options fills;
    fills.stuckAfter = std::chrono::seconds(options.getTaskletStuckSeconds());
    fills.hungAfter = std::chrono::seconds(options.getUfsHungSeconds());
    const int32_t threads = std::max(1, options.getAsyncTaskThreads());
    const int32_t letGoMax = options.getTaskletStuckThreadsMax();
    fills.threadsPerPlace = threads;
    fills.poolThreads = threads + 1;
    fills.letGoMax = letGoMax;
    fills.letGoPerPlace = letGoMax > 0 ? std::max(1, letGoMax - (threads + 1)) : 0;
    if (metrics) fills.onLetGo = [metrics] { metrics->addTaskletStuckCount(1); };
    return std::make_shared<YfsxStsCacheFills>(std::move(fills));
  }

  Clock sessionClock() const {
    auto clock = clock_;
    return [clock] { return (*clock)(); };
  }

  static std::shared_ptr<StsThreadPool> startPool(int32_t threads, int32_t maxLetGo = 0) {
    auto pool = std::make_shared<StsThreadPool>(threads, maxLetGo);
    pool->start();
    return pool;
  }

  void requestPartitionIds() {
    const int32_t pending = cacheStore_->pendingInitPartitionCount();
    if (pending <= 0) return;
    SAFE_LOG(INFO) << "Start to request partition id from nss for " << pending << " storage partitions";
    if (!requester_) {
      SAFE_LOG(WARNING) << "No namespace link to ask for partition ids; " << pending
                        << " storage partitions keep waiting";
      return;
    }
    cacheStore_->setPartitionIds(requester_(pending));
  }

  // Members in construction order; the forwarders of the service reach the
  // pools and session maps directly.
 public:
  std::shared_ptr<YfsxStsMain> root_;
  std::shared_ptr<YfsxStsOptions> options_;
  std::shared_ptr<YfsxStsMetricsSystem> metrics_;
  // Shared with the session maps' clock functions.
  std::shared_ptr<Clock> clock_;
  SessionMap<YcsRemoteBlockletOutputStream> writers_;
  SessionMap<YcsBlockletInputReader> readers_;
  const int64_t writeTimeout_;
  const int32_t handlerThreads_;
  const int32_t cmdletThreads_;
  const int32_t purgeThreads_;
  const int32_t asyncTaskThreads_;
  const int32_t dynamicCacheThreads_;
  const int32_t dynamicCacheMax_;
  const int32_t trackingThreads_;
  const std::shared_ptr<YfsxStsDoneQueues> doneQueues_;
  std::shared_ptr<YcsCacheStore> cacheStore_;
  std::shared_ptr<StsThreadPool> callPool_, transferPool_, sliceletPool_, cmdletPool_, purgePool_,
      localDeletePool_, asyncTaskPool_, trackingPool_, dynamicCachePool_;
  std::shared_ptr<YfsxStsCacheFills> fills_;
  // Touched by the timer thread only.
  int32_t lastStuck_ = 0;
  yrpc::vars::Adder<int64_t> droppedDynamicCache_;
  PartitionIdRequester requester_;
  TransmitCheck transmitCheck_;
  RegisterCheck registerCheck_;
  bool stopLogged_ = false;
};

YfsxStsBlockletService::YfsxStsBlockletService(std::shared_ptr<YfsxStsMain> root,
                                               std::shared_ptr<YfsxStsOptions> options,
                                               std::shared_ptr<YfsxStsMetricsSystem> metrics)
    : impl_(std::make_shared<Impl>(std::move(root), std::move(options), std::move(metrics))) {}

YfsxStsBlockletService::~YfsxStsBlockletService() = default;

int32_t YfsxStsBlockletService::init() { return impl_->init(); }
void YfsxStsBlockletService::start() { impl_->start(); }
void YfsxStsBlockletService::stop() { impl_->stop(); }
void YfsxStsBlockletService::destroy() { impl_->destroy(); }
void YfsxStsBlockletService::setPartitionIdRequester(PartitionIdRequester requester) {
  impl_->setPartitionIdRequester(std::move(requester));
}
void YfsxStsBlockletService::setTransmitCheck(TransmitCheck check) {
  impl_->setTransmitCheck(std::move(check));
}
const YfsxStsBlockletService::TransmitCheck& YfsxStsBlockletService::getTransmitCheck() const {
  return impl_->getTransmitCheck();
}
void YfsxStsBlockletService::setRegisterCheck(RegisterCheck check) {
  impl_->setRegisterCheck(std::move(check));
}
const YfsxStsBlockletService::RegisterCheck& YfsxStsBlockletService::getRegisterCheck() const {
  return impl_->getRegisterCheck();
}

void YfsxStsBlockletService::handleCall(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->callPool_, call);
}
void YfsxStsBlockletService::handleTransferCall(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->transferPool_, call);
}
void YfsxStsBlockletService::handleSliceletCall(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->sliceletPool_, call);
}
void YfsxStsBlockletService::handleSimpleCmdlet(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->cmdletPool_, call);
}
void YfsxStsBlockletService::deleteLocalBlocklet(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->localDeletePool_, call);
}
void YfsxStsBlockletService::handleAsyncTask(const std::shared_ptr<YfsxStsCallBase>& call) {
  Impl::post(impl_->asyncTaskPool_, call);
}
void YfsxStsBlockletService::handleTrackingTask(const std::shared_ptr<YfsxStsCallBase>& call) {
  impl_->handleTrackingTask(call);
}
void YfsxStsBlockletService::handleDynamicCache(const std::shared_ptr<YfsxStsCallBase>& call) {
  impl_->handleDynamicCache(call);
}
int64_t YfsxStsBlockletService::getDroppedDynamicCacheCount() const {
  return impl_->droppedDynamicCache_.get_value();
}

std::shared_ptr<YcsCacheStore> YfsxStsBlockletService::getCacheStore() const { return impl_->cacheStore_; }

const std::shared_ptr<YfsxStsCacheFills>& YfsxStsBlockletService::getCacheFills() const {
  return impl_->fills_;
}
void YfsxStsBlockletService::checkStuckFills() { impl_->checkStuckFills(); }

std::shared_ptr<YcsRemoteBlockletOutputStream> YfsxStsBlockletService::getBlockletOutputStream(
    const YfsxStsSessionKey& key, const char** refusal) {
  return impl_->getWriter(key, refusal);
}
std::shared_ptr<YcsRemoteBlockletOutputStream> YfsxStsBlockletService::removeBlockletOutputStream(
    const YfsxStsSessionKey& key) {
  return impl_->writers_.remove(key);
}
std::shared_ptr<YcsBlockletInputReader> YfsxStsBlockletService::getLocalInputStream(
    const YfsxStsSessionKey& key, const char** refusal) {
  return impl_->getReader(key, refusal);
}
std::shared_ptr<YcsBlockletInputReader> YfsxStsBlockletService::removeLocalInputStream(
    const YfsxStsSessionKey& key) {
  return impl_->readers_.remove(key);
}
void YfsxStsBlockletService::scanExpiredSessions() { impl_->scanExpiredSessions(); }
int32_t YfsxStsBlockletService::dropSessionsOf(const std::string& peer) {
  return impl_->dropSessionsOf(peer);
}

namespace {

// Drops the sessions of each connection that closes, for as long as the
// service exists.
class SessionCloser : public yrpc::ConnectionListener {
 public:
  explicit SessionCloser(std::weak_ptr<YfsxStsBlockletService::Impl> service)
      : service_(std::move(service)) {}

  void OnConnectionClosed(const yrpc::ConnectionInfo& connection) override {
    if (auto service = service_.lock()) (void)service->dropSessionsOf(connection.remote_side.ToString());
  }

 private:
  std::weak_ptr<YfsxStsBlockletService::Impl> service_;
};

}  // namespace

std::shared_ptr<yrpc::ConnectionListener> YfsxStsBlockletService::sessionCloser() const {
  return std::make_shared<SessionCloser>(impl_);
}

void YfsxStsBlockletService::statusReport() { impl_->statusReport(); }
size_t YfsxStsBlockletService::readingSessionCount() const { return impl_->readers_.size(); }
size_t YfsxStsBlockletService::writingSessionCount() const { return impl_->writers_.size(); }
void YfsxStsBlockletService::setSessionClock(Clock clock) { impl_->setClock(std::move(clock)); }

void YfsxStsBlockletService::DoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result) {
  impl_->doneQueues_->addDoneAsyncTask(std::move(result));
}

std::shared_ptr<YfsxCmdletResultListProto> YfsxStsBlockletService::getDoneAsyncTasks() {
  auto list = std::make_shared<YfsxCmdletResultListProto>();
  auto taken = impl_->doneQueues_->takeDoneAsyncTasks();
  list->setResults(taken ? taken : std::make_shared<YfsxStsDoneQueues::ResultList>());
  return list;
}

std::shared_ptr<YfsxBlockletsDeleteListProto> YfsxStsBlockletService::getDeleteDone() {
  auto store = impl_->cacheStore_;
  return store ? store->getDeleteDone() : nullptr;
}
