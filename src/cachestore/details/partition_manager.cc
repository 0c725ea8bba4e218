/*
 * Runs a group of cache partitions, one for each distinct data directory, behind a handle that
 * forwards its calls to a shared implementation. init opens the partitions in parallel, registers
 * those that already have an id and sets the others aside. start then gives those ids from a range
 * that must have arrived before it, registers them too and starts everything registered.
 * Partitions are found through a routing snapshot that is replaced as a whole and not edited in
 * place. The expected order is init, the id range, start, stop and destroy.
 */
#include <thread>

#include "cachestore/details/partition_manager_impl.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/timer.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

namespace {

// Prefix of the temp containers the cleaner may remove.
constexpr const char* DATA_CACHE_TMP_FILE_PREFIX = "yelvocache_";
constexpr int32_t kTmpFileHours = 24;

}  // namespace

// cleaner_ is created in start, so it is null when start never ran.
YcsPartitionManager::Impl::~Impl() {
  if (cleaner_) cleaner_->stop();
}

// Builds three lists that share one index. Settings are read at the configured position, so a
// skipped directory does not shift them: directories "/a", "" and "/b" with capacities 10, 20 and
// 30 give "/a" with 10 and "/b" with 30. A missing capacity becomes 0 and a missing volume type
// null. Duplicates are found by exact text and the first one wins, so "/a" and "/a/" count as two.
void YcsPartitionManager::Impl::cleanDirectories() {
  dirs_.clear();
  capacities_.clear();
  volumeTypes_.clear();
  absl::flat_hash_set<std::string> seen;
  const auto& dirs = conf_.dataDirs;
  for (size_t i = 0; dirs && i < dirs->size(); ++i) {
    const YdoStringPtr& dir = (*dirs)[i];
    if (!dir || dir->empty()) continue;
    if (!seen.insert(*dir).second) {
      LOG(WARNING) << "Duplicated data dir found: " << *dir;
      continue;
    }
    dirs_.push_back(*dir);
    capacities_.push_back(conf_.capacities && i < conf_.capacities->size() ? (*conf_.capacities)[i] : 0);
    volumeTypes_.push_back(conf_.volumeTypes && i < conf_.volumeTypes->size() ? (*conf_.volumeTypes)[i] : nullptr);
  }
}

// The result lines up with dirs_, with null where a partition failed to open. The vector has its
// full size before any thread starts and each thread writes only its own element, so no lock is
// needed. Joining all threads before the return makes the writes visible and keeps the captured
// reference valid.
std::vector<std::shared_ptr<YcsPartition>> YcsPartitionManager::Impl::openPartitions() {
  std::vector<std::shared_ptr<YcsPartition>> opened(dirs_.size());
  std::vector<std::thread> threads;
  threads.reserve(dirs_.size());
  for (size_t i = 0; i < dirs_.size(); ++i) {
    threads.emplace_back([this, i, &opened] {
      YcomUtil::setThreadName("PartitionInit");
      YcsPartitionConf conf = conf_.partition;
      conf.dataDir = YdoStrUtil::toPtr(dirs_[i]);
      conf.capacity = capacities_[i];
      conf.volumeType = volumeTypes_[i];
      conf.index = static_cast<int32_t>(i);
      auto partition = std::make_shared<YcsPartition>(conf);
      if (partition->init() != 0) {
        SAFE_LOG(ERROR) << "Failed to initialize storage partition " << dirs_[i];
        return;
      }
      opened[i] = std::move(partition);
    });
  }
  for (auto& t : threads) t.join();
  return opened;
}

// A disabled cache returns 0 with no partition and no probe. Otherwise single failures are
// tolerated, and -1 is returned only when not one partition could be opened.
int32_t YcsPartitionManager::Impl::init() {
  SAFE_LOG(INFO) << "Start initializing blocklet storage manager";
  if (!conf_.cacheEnabled) {
    SAFE_LOG(INFO) << "Sts manager initialized with no available data dirs";
    return 0;
  }
  cleanDirectories();
  auto opened = openPartitions();
  SAFE_LOG(INFO) << "All storage partition managers started in parallel";

  std::vector<Opened> registered;
  int64_t used = 0;
  int64_t max = 0;
  for (size_t i = 0; i < opened.size(); ++i) {
    const auto& partition = opened[i];
    if (!partition) continue;
    used += partition->getUsedCapacity();
    max += partition->getMaxCapacity();
    int32_t id = partition->getPartitionId();
    // A negative id means none has been assigned yet. Such a partition already counts in the
    // capacity totals but stays out of the routing until start gives it an id.
    if (id < 0) {
      SAFE_LOG(INFO) << "Sts partition " << dirs_[i] << " is not initialized, will ask for partition id";
      pending_.push_back(Opened{dirs_[i], partition});
    } else {
      SAFE_LOG(INFO) << "Sts partition " << dirs_[i] << " initialized with partition id " << id;
      registered.push_back(Opened{dirs_[i], partition});
    }
  }
  if (registered.empty() && pending_.empty()) {
    SAFE_LOG(ERROR) << "Can not find a valid partition.";
    return -1;
  }
  if (const auto& metrics = conf_.partition.metrics) {
    metrics->setStsDiskCap(max);
    metrics->setStsUsedDiskCap(used);
  }
  registerAll(registered);
  // The probe gets a weak pointer, so it does not by itself keep the implementation alive.
  // weak_from_this gives an empty pointer inside a constructor, which is why the probe has to be
  // created here or later.
  auto probe = std::make_shared<YcsStorageHealthProbe>(weak_from_this(), conf_.healthCheckIntervalSeconds);
  probe->start();
  YcomMutexLock lock(probeMu_);
  probe_ = std::move(probe);
  return 0;
}

// Copies the current snapshot, extends the copy and publishes it, so a reader holding the old one
// never sees a half-made change. The load and the store are separate steps, so calls must not
// overlap or one set of additions would be lost. The partitions need their final ids by now,
// because byId is keyed by them.
void YcsPartitionManager::Impl::registerAll(const std::vector<Opened>& opened) {
  auto next = std::make_shared<YcsPartitionRouting>(*routing());
  for (const auto& [dir, partition] : opened) {
    next->byId[partition->getPartitionId()] = partition;
    next->byDir[dir] = partition;
    next->byTmpDir[dir + "/tmp"] = partition;
    next->writeList.push_back(partition);
  }
  routing_.store(std::move(next));
}

// Checking only the first id is enough for the multiple rule: ids grow by the interval and so keep
// the same remainder. With an interval of 100, a first id of 7 leads to 107 and 207, none of which
// is a multiple of 100.
bool YcsPartitionManager::Impl::idRangeUsable() const {
  // Ids of disk partitions: positive, never of the RAM-cache type (0).
  int32_t first = idReply_->getFirstId();
  int32_t last = idReply_->getLastId();
  if (first > 0 && first % STORAGE_PARTITION_ID_INTERVAL != 0 && last >= first) return true;
  LOG(ERROR) << "Refused partition id range first " << first << ", last " << last
                  << " from the namespace service, " << pending_.size() << " storage partitions keep waiting";
  return false;
}

// The last id is exclusive. With an interval of 100, first 7 and last 207, two partitions get 7
// and 107 and a third gets none. Without a reply, or with an unusable range, no id is assigned and
// registered stays as it was.
void YcsPartitionManager::Impl::assignPendingIds(std::vector<Opened>& registered) {
  SAFE_LOG(INFO) << "Start to assign partition id for " << pending_.size() << " storage partitions";
  if (!idReply_ || !idRangeUsable()) return;
  const int32_t last = idReply_->getLastId();
  // Kept in 64 bits so that the step past the last id cannot overflow before it is compared. The
  // cast below is lossless because id is then smaller than a 32-bit value.
  int64_t id = idReply_->getFirstId();
  for (size_t i = 0; i < pending_.size() && id < last; ++i, id += STORAGE_PARTITION_ID_INTERVAL) {
    const auto& [dir, partition] = pending_[i];
    SAFE_LOG(INFO) << "Sts partition " << dir << " initialized with partition id " << id;
    // A partition whose id could not be stored is not served.
    if (partition->hasDb() && partition->setPartitionId(static_cast<int32_t>(id))) {
      registered.push_back(pending_[i]);
    } else {
      withoutDb_.push_back(partition);
    }
  }
}

// Waiting partitions are registered before the snapshot is read, so the loops below start them and
// watch their temp directories together with the others.
void YcsPartitionManager::Impl::start() {
  if (!pending_.empty()) {
    std::vector<Opened> registered;
    assignPendingIds(registered);
    registerAll(registered);
  }
  SAFE_LOG(INFO) << "Starting all storage partitions of blocklet storage manager";
  auto current = routing();
  // Starts the write cursor at a random position in the list. The empty case is handled apart
  // because the remainder by zero is undefined.
  writeCursor_.store(current->writeList.empty()
                         ? 0
                         : thread_safe_rand_uint32() % static_cast<uint32_t>(current->writeList.size()));
  for (const auto& partition : current->writeList) partition->start();
  // The cleaner is created once and kept for a later start. stop() leaves it running; the
  // destructor ends it.
  if (!cleaner_) {
    cleaner_ = std::make_unique<YcomTmpfileCleaner>(kTmpFileHours,
                                                    std::make_shared<std::string>(DATA_CACHE_TMP_FILE_PREFIX));
  }
  cleaner_->start();
  for (const auto& [tmpDir, partition] : current->byTmpDir) {
    cleaner_->addDir(std::make_shared<std::string>(tmpDir));
    LOG(INFO) << "Add tmp data dir " << tmpDir << " to tmp file cleaner";
  }
}

// Takes the probe out under the lock but stops it after releasing the lock, so waiting for the
// probe's thread does not block other users of probeMu_. A second call finds null and does
// nothing, which lets both stop and the handle's destructor call this.
void YcsPartitionManager::Impl::stopProbe() {
  std::shared_ptr<YcsStorageHealthProbe> probe;
  {
    YcomMutexLock lock(probeMu_);
    probe.swap(probe_);
  }
  if (probe) probe->stop();
}

// The probe ends first, so no health check runs against partitions that are being stopped. The
// routing stays published, and partitions can still be found until destroy.
void YcsPartitionManager::Impl::stop() {
  stopProbe();
  for (const auto& partition : routing()->writeList) partition->stop();
}

// An empty routing is published first, so new lookups find no partition while the old ones are
// torn down. The local snapshot keeps those alive for the loop.
void YcsPartitionManager::Impl::destroy() {
  SAFE_LOG(INFO) << "start destroy.";
  auto current = routing();
  routing_.store(std::make_shared<const YcsPartitionRouting>());
  for (const auto& partition : current->writeList) partition->destroy();
  for (const auto& partition : withoutDb_) partition->destroy();
  withoutDb_.clear();
  SAFE_LOG(INFO) << "destroy finished.";
}

// The implementation must be owned by a shared_ptr, because init hands the probe a weak pointer to
// it.
YcsPartitionManager::YcsPartitionManager(const YcsPartitionManagerConf& conf)
    : impl_(std::make_shared<Impl>(conf)) {}
// The probe's thread may hold the implementation during a tick: it is
// joined while this handle still keeps the implementation alive.
YcsPartitionManager::~YcsPartitionManager() { impl_->stopProbe(); }
int32_t YcsPartitionManager::init() { return impl_->init(); }
size_t YcsPartitionManager::pendingInitPartitionCount() const { return impl_->pendingInitPartitionCount(); }
void YcsPartitionManager::setPartitionIds(const std::shared_ptr<YfsxNssPartitionIdReplyProto>& reply) {
  impl_->setPartitionIds(reply);
}
void YcsPartitionManager::start() { impl_->start(); }
// Ends the health probe as well, which destroy does not do, so this call belongs before destroy.
void YcsPartitionManager::stop() { impl_->stop(); }
void YcsPartitionManager::destroy() { impl_->destroy(); }
void YcsPartitionManager::getWriteDir(YdoStringPtr& dir, int32_t& partitionId) {
  impl_->getWriteDir(dir, partitionId);
}
std::shared_ptr<YcsPartition> YcsPartitionManager::getPartition(int32_t partitionId) const {
  return impl_->partitionOf(partitionId);
}
YcsRoom YcsPartitionManager::makeRoomForWrite(std::string* why) {
  return impl_->makeRoomForWrite(why);
}
int32_t YcsPartitionManager::registerBlocklets(YcomHandleCtxPtr& ctx,
                                               const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  return impl_->registerBlocklets(ctx, infos);
}
// Passes null for the thumbnail, while the overload below passes the address of its argument, so
// both share one implementation.
YfsxReadingSlotPtr YcsPartitionManager::getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId) {
  return impl_->getBlockletIndexing(blockletId, partitionId, nullptr);
}
YfsxReadingSlotPtr YcsPartitionManager::getBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                                            YdoStringPtr& thumbnail) {
  return impl_->getBlockletIndexing(blockletId, partitionId, &thumbnail);
}
YcsLeaseLookup YcsPartitionManager::tryGetBlockletIndexing(const YdoStringPtr& blockletId, int32_t partitionId,
                                                           YfsxReadingSlotPtr& lease, YdoStringPtr* thumbnail) {
  return impl_->tryGetBlockletIndexing(blockletId, partitionId, lease, thumbnail);
}
void YcsPartitionManager::releaseReadLock(const YfsxReadingSlotPtr& lease) { impl_->releaseReadLock(lease); }
int32_t YcsPartitionManager::deleteBlocklet(const YdoStringPtr& blockletId, int32_t partitionId,
                                            bool recordDone) {
  return impl_->deleteBlocklet(blockletId, partitionId, recordDone);
}
int32_t YcsPartitionManager::deleteFilelet(
    const YdoStringPtr& fileletId, int32_t partitionId,
    const std::shared_ptr<std::vector<int32_t>>& partitionIds, YcsEviction* evicted,
    bool recordDone) {
  return impl_->deleteFilelet(fileletId, partitionId, partitionIds, evicted, recordDone);
}
std::vector<std::pair<int32_t, YcsDoneDelete>> YcsPartitionManager::recordedDeletes() {
  return impl_->recordedDeletes();
}
void YcsPartitionManager::forgetDeletes(int32_t partitionId,
                                        const std::vector<YcsDoneDelete>& done) {
  impl_->forgetDeletes(partitionId, done);
}
bool YcsPartitionManager::updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state,
                                              int32_t partitionId) {
  return impl_->updateBlockletState(blockletId, state, partitionId);
}
std::shared_ptr<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>>
YcsPartitionManager::getBlockletsInnerStatus(const YdoStringPtr& fileletId) {
  return impl_->getBlockletsInnerStatus(fileletId);
}
std::shared_ptr<YfsxStsContainerStatusReplyProto> YcsPartitionManager::getContainerInnerStatus(
    const YdoStringPtr& dataDir, int64_t containerId) {
  return impl_->getContainerInnerStatus(dataDir, containerId);
}
std::shared_ptr<YfsxStorageVolume> YcsPartitionManager::getStorageVolume(int32_t partitionId) {
  return impl_->getStorageVolume(partitionId);
}
std::vector<int64_t> YcsPartitionManager::getSlotsCount() { return impl_->getSlotsCount(); }
int64_t YcsPartitionManager::getTotalUsedCapacity() { return impl_->getTotalUsedCapacity(); }
void YcsPartitionManager::addBlacklistPath(const YdoStringPtr& path) { impl_->addBlacklistPath(path); }
void YcsPartitionManager::removeBlacklistPath(const YdoStringPtr& path) { impl_->removeBlacklistPath(path); }
bool YcsPartitionManager::checkInBlacklist(int32_t partitionId) { return impl_->checkInBlacklist(partitionId); }
void YcsPartitionManager::checkHealth(YcomHandleCtxPtr& ctx, const YdoStringPtr& path) {
  impl_->checkHealth(ctx, path);
}
std::shared_ptr<YcsStorageHealthProbe> YcsPartitionManager::getStorageHealthProbe() {
  return impl_->getStorageHealthProbe();
}
void YcsPartitionManager::setWriteCursor(uint32_t cursor) { impl_->setWriteCursor(cursor); }
