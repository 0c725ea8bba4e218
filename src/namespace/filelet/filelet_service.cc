/*
 * Keeps the state a namespace node needs to serve calls: the stored image version, the sync path
 * cache, the worker pools, the two call executors and the source of new inode ids. The constructor
 * builds the store and the list tasks, init() checks the image version and creates the pools and
 * executors, and start() sets the executors running. Calls then enter through asyncHandle or
 * asyncLongRunningHandle, while new entries take ids that are checked against the store's id
 * index. Separate mutexes guard the image info and the id counter.
 */
#include "namespace/filelet/filelet_service.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/logging.h"
#include "common/thread_pool.h"
#include "namespace/call/call_executor.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"
#include "wire/yfsx_inode_proto.h"

namespace {

constexpr const char* kExecutorName = "CacheFileletHandler";
constexpr int32_t kSyncPoolThreads = 10;
constexpr int32_t kSyncPoolQueue = 10000;
// More draws than there are counter values in one second.
constexpr uint32_t kMaxIdDraws = 1u << 24;

// Decimal text to a number, digit by digit, without validation.
uint64_t idOf(const YdoStringPtr& text) {
  // Each digit shifts the value by ten: "120" goes 1, 12, 120. Null and empty text both give 0, so
  // a caller cannot tell them from the id "0".
  uint64_t v = 0;
  if (!text) return v;
  for (char c : *text) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

}  // namespace

// Members are initialized in the order the class declares them, so settings_ has to be declared
// before pathLocks_, and options_ before hostId_. The settings argument is moved from, so later
// code must read settings_ instead.
YfsxNsFileletService::YfsxNsFileletService(std::shared_ptr<YfsxNsOfferService> root,
                                           YfsxNsFileletServiceSettings settings)
    : root_(root),
      options_(root->getNsOptions()),
      settings_(std::move(settings)),
      store_(std::make_unique<YfsxNsFileletStore>(root)),
      rootId_(YdoStrUtil::toPtr(std::to_string(getRootId()))),
      pathLocks_(settings_.pathLocks),
      hostId_(options_->getHostId()) {
  inodeCount_.expose_as("", "yfsx_inode_count");
  // The lambda keeps a bare this, so the tasks must not call it once the service is gone. Going
  // through nowSeconds() gives them the same clock as the inode ids.
  iterateListTasks_ = std::make_unique<YfsxNsIterateListTasks>(settings_.iterateList, [this] { return nowSeconds(); });
  // This only warns and start-up goes on. An index of 17 has the same low 4 bits as 1, so nodes
  // with those two indexes would not differ in that part of their ids.
  if (hostId_ < 0 || hostId_ > 15) {
    LOG(WARNING) << "namespace.index " << hostId_
                 << " is outside 0..15: only its low 4 bits go into inode ids";
  }
}

YfsxNsFileletService::~YfsxNsFileletService() { stop(); }

int64_t YfsxNsFileletService::nowSeconds() const {
  // A clock in the settings replaces the system clock; it has to return seconds, as the fallback
  // does.
  if (settings_.clock) return settings_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool YfsxNsFileletService::init() {
  const int64_t cacheSize = options_->getCacheSize();
  // A negative size becomes 0 here, since casting -1 straight to uint64_t would ask for the
  // largest possible cache.
  syncPathCache_ =
      std::make_shared<YfsxSyncPathCache>(cacheSize > 0 ? static_cast<uint64_t>(cacheSize) : 0, settings_.clock);
  syncInterval_ = options_->getSyncInterval();
  lockTimeout_ = options_->getLockTimeout();
  atimeEnable_ = options_->getAtimeEnable();
  // Leaving here keeps the pools and executors null. start() and stop() then skip them, and a call
  // handed in is finished with the service-stopped code.
  if (!verifyImageVersion()) return false;
  auto image = getImageInfo();
  LOG(INFO) << "Init Successfully, cache size " << cacheSize << " max copy size " << options_->getCopySize()
            << " timeout " << lockTimeout_ << ", image version " << image->getMajorVersion() << "."
            << image->getMinorVersion() << ", atime enable " << (atimeEnable_ ? "true" : "false");
  loadType_ = options_->getLoadType();
  loadTypeValue_ = getLoadType(loadType_);
  // Both sync pools run as soon as init() succeeds, whereas the executors wait for start().
  metaSyncPool_ = std::make_shared<YcomFixedThreadPool>(YdoStrUtil::toPtr("MetaSync"), kSyncPoolThreads,
                                                        kSyncPoolQueue);
  metaSyncPool_->start();
  atomicMetaSyncPool_ = std::make_shared<YcomFixedThreadPool>(YdoStrUtil::toPtr("AtomicMetaSync"),
                                                              kSyncPoolThreads, kSyncPoolQueue);
  atomicMetaSyncPool_->start();
  // Their calls wait on the under-storage: as many may be let go of as
  // the executor has threads.
  const int32_t filelets = options_->getFileletThreadNum();
  const int32_t longRunning = options_->getLongRunningThreadNum();
  fileletExecutor_ = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr(kExecutorName), filelets, filelets);
  longRunningExecutor_ =
      std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr(kExecutorName), longRunning, longRunning);
  return true;
}

void YfsxNsFileletService::start() {
  if (fileletExecutor_) fileletExecutor_->start();
  if (longRunningExecutor_) longRunningExecutor_->start();
}

void YfsxNsFileletService::stop() {
  // The pointers stay set after stopping, so asyncHandle still forwards to a stopped executor. The
  // destructor runs this again after an explicit stop().
  if (metaSyncPool_) metaSyncPool_->stop();
  if (atomicMetaSyncPool_) atomicMetaSyncPool_->stop();
  if (fileletExecutor_) fileletExecutor_->stop();
  if (longRunningExecutor_) longRunningExecutor_->stop();
}

// Without an executor the call is finished here with an error, so its caller is not left waiting.
// That branch covers a service whose init() has not got as far as creating the executors.
void YfsxNsFileletService::asyncHandle(const YfsxNsCallBasePtr& call) {
  if (fileletExecutor_) {
    fileletExecutor_->asyncHandle(call);
  } else if (call) {
    LOG(WARNING) << "IoService is nullptr";
    call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
}

void YfsxNsFileletService::asyncLongRunningHandle(const YfsxNsCallBasePtr& call) {
  if (longRunningExecutor_) {
    longRunningExecutor_->asyncHandle(call);
  } else if (call) {
    LOG(WARNING) << "IoService is nullptr";
    call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
}

uint64_t YfsxNsFileletService::getRootId() { return YfsxNsConstants::ROOT_ENTRY_ID; }

// The parent id arrives as decimal text and is turned into a number for the key; a null parent is
// encoded as id 0.
void YfsxNsFileletService::encodeStoreKey(const YdoStringPtr& parentId, const YdoStringPtr& name, bool isDir,
                                          YdoStringPtr& key) {
  YfsxNsUtils::encodeStoreKey(idOf(parentId), name, isDir, key);
}

void YfsxNsFileletService::getRange(const YdoStringPtr& parentId, YdoStringPtr& start, YdoStringPtr& end) {
  YfsxNsUtils::getRange(idOf(parentId), start, end);
}

// Reading and storing the version both build their key here. If the key changed, an existing
// version would look absent and getImageVersion would accept the image as new.
YdoStringPtr YfsxNsFileletService::imageVersionKey() {
  YdoStringPtr key;
  YfsxNsUtils::encodeStoreKey(YfsxNsConstants::ROOT_ENTRY_ID, YdoStrUtil::toPtr("/"), false, key);
  return key;
}

// Hands out a shared pointer copied under the lock, so a caller's image info stays alive when
// getImageVersion replaces the member.
std::shared_ptr<YfsxImageInfoProto> YfsxNsFileletService::getImageInfo() const {
  YcomMutexLock l(imageMutex_);
  return imageInfo_;
}

// Returns 0 if the stored version equals the built-in one in both major and minor, or if none is
// stored, in which case version stays null. A read error, undecodable data or any difference gives
// -1: with 1.2 built in, a stored 1.3 is refused just as 2.2 is.
int32_t YfsxNsFileletService::getImageVersion(YdoStringPtr& version) {
  version.reset();
  int32_t rc = store_->getImageVersion(imageVersionKey(), version);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to get image version " << rc;
    return -1;
  }
  auto current = YfsxNsUtils::getInitialImageVersion();
  if (!version) {
    LOG(INFO) << "Cannot find image version, store it for";
    YcomMutexLock l(imageMutex_);
    imageInfo_ = current;
    return 0;
  }
  auto stored = YfsxImageInfoProto::fromData(version);
  if (!stored) {
    LOG(WARNING) << "Failed to decode image version";
    return -1;
  }
  {
    // Set before the comparison, so after a mismatch getImageInfo() reports the stored version,
    // not the built-in one.
    YcomMutexLock l(imageMutex_);
    imageInfo_ = stored;
  }
  if (stored->getMajorVersion() == current->getMajorVersion() &&
      stored->getMinorVersion() == current->getMinorVersion()) {
    return 0;
  }
  LOG(WARNING) << "Current version " << current->getMajorVersion() << "." << current->getMinorVersion()
               << " is not equal with stored version " << stored->getMajorVersion() << "."
               << stored->getMinorVersion();
  return -1;
}

// The argument is ignored: what gets written is the built-in initial version.
int32_t YfsxNsFileletService::storeImageVersion(const YdoStringPtr& /*version*/) {
  return store_->storeImageVersion(imageVersionKey(), YfsxNsUtils::getInitialImageVersion()->encode());
}

int32_t YfsxNsFileletService::prepareTransitionToActive() {
  pathLocks_.clear();
  // The cache exists only after init() has passed the version check, hence the test; the list
  // tasks exist from construction on.
  if (syncPathCache_) syncPathCache_->clear();
  // Tasks opened while this node was last active saw an older namespace.
  iterateListTasks_->clear();
  int32_t rc = store_->refreshBackend();
  // The root id text never changes; nothing to set again.
  return rc;
}

bool YfsxNsFileletService::compaction() {
  LOG(INFO) << "Start filelet space compaction";
  if (!store_->compaction()) {
    LOG(WARNING) << "Filelet space compaction error ";
    return false;
  }
  return true;
}

void YfsxNsFileletService::updateMetrics() {
  // The metric is a sample and moves only when this runs.
  if (store_) inodeCount_.set_value(static_cast<int64_t>(store_->getCacheCount()));
}

YdoStringPtr YfsxNsFileletService::getStats() {
  std::string text = "Namespace cache capacity ";
  text.append(std::to_string(options_->getCacheSize()))
      .append(", inode cache size ")
      .append(std::to_string(store_ ? store_->getCacheCount() : 0));
  return YdoStrUtil::moveToPtr(std::move(text));
}

// Counter step and clock read share one lock, so concurrent draws get different counter values.
// The id is not checked here; callers must look it up in the index.
uint64_t YfsxNsFileletService::drawEntryId() {
  YcomMutexLock l(idMutex_);
  ++idCounter_;
  return YfsxNsUtils::makeEntryId(nowSeconds(), static_cast<uint32_t>(hostId_), idCounter_);
}

// Returns null with the error set in ctx when the index cannot be read or the draws run out.
// Nothing is reserved in the store: the id was merely unheld when looked up.
YdoStringPtr YfsxNsFileletService::getNextEntryId(YfsxNsHandleCtx& ctx) {
  // The counter starts again with every process and the clock may step
  // back, so an id may already be in use: the id index tells. An id whose
  // index could not be read is never handed out.
  for (uint32_t draw = 0; draw < kMaxIdDraws; ++draw) {
    auto text = YdoStrUtil::toPtr(std::to_string(drawEntryId()));
    YdoStringPtr holder;
    const int32_t rc = store_->getKey(text, holder);
    if (rc != YfsxNsErrorCode::kOk) {
      ctx.setErr(rc, "Failed to read the inode id index");
      LOG(WARNING) << "Failed to read the inode id index for " << *text;
      return nullptr;
    }
    if (!holder) return text;
    LOG(WARNING) << "Inode id " << *text << " is in use, drawing another";
  }
  LOG(ERROR) << "No free inode id in " << kMaxIdDraws << " draws";
  ctx.setErr(YfsxNsErrorCode::kFailed, "No free inode id");
  return nullptr;
}

// Returns either exactly count ids or an empty list with the error set in ctx. A count of 0 also
// gives an empty list, but without an error.
YdoStringList YfsxNsFileletService::getNextEntryIds(YfsxNsHandleCtx& ctx, size_t count) {
  auto ids = std::make_shared<YdoStringList>();
  ids->reserve(count);
  for (size_t i = 0; i < count; ++i) ids->push_back(YdoStrUtil::toPtr(std::to_string(drawEntryId())));
  // Must come before the minimum and maximum are taken, as an empty list has neither to
  // dereference.
  if (count == 0) return std::move(*ids);
  // Ids drawn together mostly lie in one short run of keys: one seek shows
  // that none of them is held, and only a hit in the run reads each id.
  const auto [low, high] = std::minmax_element(ids->begin(), ids->end(),
                                               [](const auto& a, const auto& b) { return *a < *b; });
  // Starts as true, so the shortcut is taken only if the store clears it.
  bool held = true;
  YdoStringList holders;
  // The bounds were compared as text, where "10" sorts before "9", and are passed on as text.
  int32_t rc = store_->anyKeyBetween(**low, **high, held);
  if (rc == YfsxNsErrorCode::kOk && !held) return std::move(*ids);
  // Runs only if the range check succeeded, so one error branch serves both reads.
  if (rc == YfsxNsErrorCode::kOk) rc = store_->getKeys(ids, holders);
  if (rc != YfsxNsErrorCode::kOk) {
    ctx.setErr(rc, "Failed to read the inode id index");
    LOG(WARNING) << "Failed to read the inode id index for " << count << " ids";
    return {};
  }
  // Holders match ids by position. If only the second of three ids is held, the first and third
  // stay and the second is replaced by one that getNextEntryId has checked itself. If that fails,
  // the whole batch is dropped, with ctx already carrying the error.
  for (size_t i = 0; i < count; ++i) {
    if (!holders[i] || holders[i]->empty()) continue;
    LOG(WARNING) << "Inode id " << *(*ids)[i] << " is in use, drawing another";
    (*ids)[i] = getNextEntryId(ctx);
    if (!(*ids)[i]) return {};
  }
  return std::move(*ids);
}
