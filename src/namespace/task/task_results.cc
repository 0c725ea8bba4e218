// Application of command results: a storage service's report completes its
// blocklet task in the tracker, records or removes the blocklet locations
// and, with the file's last blocklet task, sets the file's final cache
// status and that of the directories that follow it.
#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "common/logging.h"
#include "common/timer.h"
#include "inode/path.h"
#include "inode/util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "namespace/task/details/task_info_visitor.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "namespace/task/task_service.h"
#include "wire/cache_policy.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// Splits a blocklet id at its last "-": false unless the tail is a decimal
// number.
bool splitBlockletId(const YdoStringPtr& id, std::string& blobId, int32_t& index) {
  if (YdoStrUtil::isEmpty(id)) return false;
  auto dash = id->rfind('-');
  if (dash == std::string::npos || dash + 1 >= id->size()) return false;
  for (size_t i = dash + 1; i < id->size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>((*id)[i]))) return false;
  }
  int32_t v = 0;
  if (!YdoStrUtil::stoi(YdoStrUtil::toPtr(id->substr(dash + 1)), v)) return false;
  blobId = id->substr(0, dash);
  index = v;
  return true;
}

const char* statusName(YfsxCacheStatus status) { return EnumNameYfsxCacheStatus(status); }

// The URI of a path as getFilePathByInodeId names it: a local or HDFS entry
// comes as its internal path ("/local/..." or "/<authority>/...").
YdoStringPtr uriOfFullPath(const YdoStringPtr& full) {
  if (YdoStrUtil::isEmpty(full) || (*full)[0] != '/') return full;
  const size_t slash = full->find('/', 1);
  const std::string root = full->substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "/" : full->substr(slash);
  return YdoStrUtil::toPtr((root == "local" ? std::string("local://") : "hdfs://" + root) + rest);
}

// Holds a filelet whose last blocklet task a report completed in the
// tracker's finishing state until the report has been applied (its final
// status written, or the report given up).
class FinishingFilelet {
 public:
  FinishingFilelet(YfsxNsTaskTrackerPtr tracker, YdoStringPtr fileletId)
      : tracker_(std::move(tracker)), fileletId_(std::move(fileletId)) {}
  ~FinishingFilelet() {
    if (tracker_ && fileletId_) tracker_->finishFileletTask(fileletId_);
  }
  FinishingFilelet(const FinishingFilelet&) = delete;
  FinishingFilelet& operator=(const FinishingFilelet&) = delete;

 private:
  YfsxNsTaskTrackerPtr tracker_;
  YdoStringPtr fileletId_;
};

// Why a file an in-memory job cached did not stay in the RAM caches.
std::string droppedFromRamText(const std::string& path) {
  return "Blocklets of " + path +
         " did not stay in memory: the RAM caches (storage.ram.cache.size) dropped them";
}
YdoStringPtr droppedFromRamMessage(const std::string& path) {
  return YdoStrUtil::toPtr(droppedFromRamText(path));
}

constexpr const char* kRemovedAfterCacheText = "Removed by the storage service after it was cached";

}  // namespace

bool YfsxNsTaskService::onCacheSucceed(const YfsxNsHandleCtxPtr& ctx,
                                       const std::shared_ptr<YfsxCmdletResultProto>& record) {
  CommonTimer timer;
  auto result = std::make_shared<YfsxCacheCmdletResult>();
  if (!result->decode(record)) {
    LOG(WARNING) << "Failed to decode cache result";
    return true;
  }
  const auto& startId = result->getStartBlockletId();
  if (result->failed()) {
    LOG(WARNING) << "Cache of " << YdoStrUtil::toPrint(result->getFullPath()) << " from blocklet "
                 << YdoStrUtil::toPrint(startId) << " failed on " << YdoStrUtil::toPrint(result->getNodeAddress())
                 << ": " << result->getErrCode() << " " << YdoStrUtil::toPrint(result->getErrMsg());
    noteFileFailure(YdoStrUtil::isEmpty(result->getFileId()) ? YfsxUtil::blockletId2BlobId(startId)
                                                               : result->getFileId(),
                    result->getErrCode(), result->getErrMsg());
  }
  const auto& idxs = *result->getBlockletIdxs();
  const auto& parts = *result->getPartitionIds();
  std::string blobId;
  int32_t startIndex = 0;
  // A report read position by position against both lists: refuse it whole
  // when they do not pair up or the start id gives no index.
  if (parts.size() < idxs.size() || !splitBlockletId(startId, blobId, startIndex)) {
    LOG(WARNING) << "Refuse malformed cache result " << YdoStrUtil::toPrint(result->getNodeAddress())
                 << " for blocklet " << YdoStrUtil::toPrint(startId) << ": " << idxs.size() << " blocklets, "
                 << parts.size() << " partitions";
    return true;
  }
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto storageId = nodes ? nodes->getNodeStorageId(result->getNodeAddress()) : nullptr;
  if (!storageId) {
    LOG(WARNING) << "Failed to update cache result " << YdoStrUtil::toPrint(result->getNodeAddress())
                 << " for blocklet " << YdoStrUtil::toPrint(startId) << " because storage id cannot be found";
    return true;
  }
  // A refusal for reads that hang at the file's place there: the next try
  // waits for the time-out from when the refused command went out, and goes
  // to another storage service where there is one, as after a time-out.
  const bool refusedForHung =
      result->failed() && (result->getErrCode() == YfsxNsErrorCode::kUnderStorageHung ||
                           result->getErrCode() == YfsxNsErrorCode::kPlaceNotAnswering);
  if (auto tracker = refusedForHung ? getTracker() : nullptr) {
    const auto fileId = YdoStrUtil::isEmpty(result->getFileId())
                            ? YfsxUtil::blockletId2BlobId(startId)
                            : result->getFileId();
    const int64_t sentAt = tracker->getInFlightMap()->insertedAt(fileId);
    if (sentAt >= 0 && !YdoStrUtil::isEmpty(fileId)) {
      YcomMutexLock lock(triesMutex_);
      auto& entry = tries_[*fileId];
      entry.retryNotBefore = sentAt + tracker->getExpiredPeriod();
      if (std::find(entry.lostAt.begin(), entry.lostAt.end(), *storageId) == entry.lostAt.end()) {
        entry.lostAt.push_back(*storageId);
      }
    }
  }
  bool filePending = true;
  const int32_t rc = updateCacheTask(result, filePending);
  // Without a cache task (a new leader's, one given up, or an uncache of the
  // blocklet in its place) its copies are recorded or dropped, never left
  // unnamed.
  if (rc == kNoSuchTask || rc == kOtherTask) return applyLateCacheReport(ctx, result);
  if (rc != 0) {
    LOG(WARNING) << "Failed to update task " << YdoStrUtil::toPrint(startId);
    return true;
  }
  FinishingFilelet finishing(getTracker(), filePending ? nullptr : YfsxUtil::blockletId2BlobId(startId));
  // No try can do better on the file's storage service: given up at once.
  // What pinned blocklets left room for stays recorded, for an uncache.
  const int32_t code = result->failed() ? result->getErrCode() : 0;
  if (code == YfsxNsErrorCode::kPolicyNotServed || code == YfsxNsErrorCode::kStoragePinnedFull) {
    bool recorded = true;
    if (code == YfsxNsErrorCode::kStoragePinnedFull && !recordReportedBlocklets(ctx, result)) {
      LOG(WARNING) << "Failed to record the blocklets cached before "
                   << YdoStrUtil::toPrint(startId) << " was refused for room";
      ctx->clear();
      recorded = false;
    }
    recordFileFailed(ctx, result->getFullPath(), result->getFileId(), code, result->getErrMsg());
    return recorded;
  }
  YfsxCachePolicy policy = YfsxCachePolicy_DISK;
  YfsxCacheStatus status = YfsxCacheStatus_WARM;
  policyOfCacheReport(result->getLoadMemory(), result->getPin(), policy, status);
  // Its blocklet task is done: sent again, the report is a late one.
  if (!recordReportedBlocklets(ctx, result)) return false;
  VLOG(99) << "Cache result " << (result->getLoadMemory() ? 1 : 0) << "/"
           << (result->getPin() ? 1 : 0) << " state " << statusName(status) << ", policy "
           << yfsxCachePolicyName(policy) << " for blocklet " << *startId;
  if (filePending) {
    VLOG(99) << "Filelet task " << YdoStrUtil::toPrint(result->getFullPath())
             << " is working in progress, finished blocklet task " << *startId;
    return true;
  }
  onFileletSucceed(ctx, result->getFullPath(), result->getFileId(), policy, status);
  LOG(INFO) << "Successfully update blocklet " << *startId << " with cache result "
            << YdoStrUtil::toPrint(result->getNodeAddress()) << ", dur " << timer.elapsed2();
  return true;
}

void YfsxNsTaskService::policyOfCacheReport(bool load, bool pin, YfsxCachePolicy& policy,
                                            YfsxCacheStatus& status) {
  if (load && pin) {
    policy = YfsxCachePolicy_MEM_PIN;
    status = YfsxCacheStatus_HOT_PIN;
  } else if (pin) {
    policy = YfsxCachePolicy_DISK_PIN;
    status = YfsxCacheStatus_WARM_PIN;
  } else if (load) {
    policy = YfsxCachePolicy_MEM;
    status = YfsxCacheStatus_HOT;
  } else {
    policy = YfsxCachePolicy_DISK;
    status = YfsxCacheStatus_WARM;
  }
}

namespace {

// Calls `each` with the id and partition of every blocklet a cache report
// names in a partition; false (and no call) when the report is malformed.
bool forEachReportedBlocklet(
    const YfsxCacheCmdletResult& result,
    const std::function<bool(const YdoStringPtr& blockletId, int32_t partitionId)>& each) {
  const auto& idxs = *result.getBlockletIdxs();
  const auto& parts = *result.getPartitionIds();
  std::string blobId;
  int32_t startIndex = 0;
  if (parts.size() < idxs.size() ||
      !splitBlockletId(result.getStartBlockletId(), blobId, startIndex))
    return false;
  const auto blob = YdoStrUtil::toPtr(blobId);
  for (size_t i = 0; i < idxs.size(); ++i) {
    auto blockletId = YfsxUtil::getBlockletId(blob, startIndex + idxs[i]);
    if (parts[i] == -1) {
      VLOG(99) << "Cache blocklet " << *blockletId << " partition " << parts[i];
      continue;
    }
    if (!each(blockletId, parts[i])) return false;
  }
  return true;
}

}  // namespace

bool YfsxNsTaskService::recordReportedBlocklets(
    const YfsxNsHandleCtxPtr& ctx, const std::shared_ptr<YfsxCacheCmdletResult>& result) {
  const auto& startId = result->getStartBlockletId();
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto storageId = nodes ? nodes->getNodeStorageId(result->getNodeAddress()) : nullptr;
  if (!storageId) return false;
  YfsxCachePolicy policy = YfsxCachePolicy_DISK;
  YfsxCacheStatus status = YfsxCacheStatus_WARM;
  policyOfCacheReport(result->getLoadMemory(), result->getPin(), policy, status);
  VLOG(99) << "onCacheSucceed blocklets " << result->getBlockletIdxs()->size() << " partition size "
           << result->getPartitionIds()->size();
  auto blocklets = getBlocklets();
  return forEachReportedBlocklet(*result, [&](const YdoStringPtr& blockletId, int32_t partitionId) {
    auto location = YfsxUtil::generateBlockletLocation(storageId, partitionId);
    auto blocklet = std::make_shared<YfsxBlockletProto>();
    blocklet->setBlockletId(blockletId);
    blocklet->setState(policy);
    blocklet->setLocations(location);
    VLOG(99) << "Update blocklet " << *blockletId << " location " << *location << ", policy "
             << yfsxCachePolicyName(policy);
    // No order to drop this copy goes out while its record is written.
    beginRecording(*location, blockletId);
    int32_t rc = blocklets ? blocklets->updateBlocklet(*ctx, blocklet) : -1;
    const bool recorded = rc == 0 && !ctx->hasErr();
    endRecording(*location, blockletId, recorded);
    if (!recorded) {
      LOG(WARNING) << "Failed to update blocklet " << *startId << " with cache result "
                   << YdoStrUtil::toPrint(result->getNodeAddress());
      return false;
    }
    return true;
  });
}

void YfsxNsTaskService::removeUnrecordedCopies(
    const std::shared_ptr<YfsxCacheCmdletResult>& result) {
  const auto& startId = result->getStartBlockletId();
  auto fileId = YfsxUtil::blockletId2BlobId(startId);
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto storageId = nodes ? nodes->getNodeStorageId(result->getNodeAddress()) : nullptr;
  auto blocklets = getBlocklets();
  if (!storageId || !blocklets || YdoStrUtil::isEmpty(fileId)) return;
  // A copy a record names stays (the report may be one applied before).
  YfsxNsHandleCtx own;
  auto records = blocklets->getBlockletsStateOfFilelet(own, fileId);
  if (own.hasErr() || !records) {
    LOG(WARNING) << "Failed to read the blocklets of " << *fileId << ": copies reported by "
                 << YdoStrUtil::toPrint(result->getNodeAddress()) << " are left";
    return;
  }
  const std::set<std::string> recorded = yfsxNsRecordedCopies(*records);
  std::vector<UncacheTaskInfoPtr> unrecorded;
  const bool wellFormed =
      forEachReportedBlocklet(*result, [&](const YdoStringPtr& blockletId, int32_t partitionId) {
    auto location = YfsxUtil::generateBlockletLocation(storageId, partitionId);
    if (recorded.contains(*blockletId + "@" + *location)) return true;
    auto task = std::make_shared<UncacheTaskInfo>(blockletId);
    task->setPath(result->getFullPath());
    task->setFileId(fileId);
    task->addLocation(*location);
    unrecorded.push_back(std::move(task));
    return true;
  });
  // No task stands for them: lasting commands, stored before they are
  // queued. A report may have recorded some since the records were read;
  // they are read again now that the commands are stored.
  storeLastingUncaches(unrecorded);
  keepUnrecorded(unrecorded);
  const size_t removed = unrecorded.size();
  {
    TaskInfoVisitor visitor(nodes, queues_, true);
    YcomMutexLock hold(commandsMutex_);
    for (const auto& task : unrecorded) visitor(task);
  }
  if (!wellFormed) {
    LOG(WARNING) << "Cache report for " << *startId << " from "
                 << YdoStrUtil::toPrint(result->getNodeAddress())
                 << " does not name its blocklets well: its unrecorded copies are left";
  }
  if (removed > 0) {
    LOG(INFO) << "Cache report for " << *startId << " from "
              << YdoStrUtil::toPrint(result->getNodeAddress()) << " names " << removed
              << " copies no record holds: told to drop them";
  }
}

template <class TaskT, class Clear>
int32_t YfsxNsTaskService::clearReportedLocation(const YdoStringPtr& id, const YdoStringPtr& nodeAddress,
                                                 const char* wrongTypeWarning, const Clear& clear,
                                                 bool& filePending) {
  auto tracker = getTracker();
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto storageId = nodes ? nodes->getNodeStorageId(nodeAddress) : nullptr;
  int32_t rc = 0;
  // The blocklet task is checked, cleared and, when complete, removed under
  // the tracker's lock: concurrent reports for it never race.
  bool found = tracker && tracker->updateBlockletTask(
                              id,
                              [&](BlockletTaskInfo& task) {
                                auto* typed = dynamic_cast<TaskT*>(&task);
                                if (!typed) {
                                  LOG(WARNING) << wrongTypeWarning << *id
                                               << ": the report is applied without a task";
                                  rc = kOtherTask;
                                  return false;
                                }
                                if (!storageId) {
                                  LOG(WARNING) << "Failed to get storage id for "
                                               << YdoStrUtil::toPrint(nodeAddress);
                                  rc = -1;
                                  return false;
                                }
                                clear(*typed, storageId);
                                return typed->empty();
                              },
                              filePending);
  if (!found) {
    VLOG(99) << "No blocklet task waits for " << YdoStrUtil::toPrint(id);
    return kNoSuchTask;
  }
  return rc;
}

int32_t YfsxNsTaskService::updateCacheTask(const std::shared_ptr<YfsxCacheCmdletResult>& result,
                                           bool& filePending) {
  return clearReportedLocation<CacheTaskInfo>(
      result->getStartBlockletId(), result->getNodeAddress(), "Task type is not cache ",
      [](CacheTaskInfo& cache, const YdoStringPtr& storageId) { cache.clearLocation(storageId); }, filePending);
}

bool YfsxNsTaskService::onUncacheSucceed(const YfsxNsHandleCtxPtr& ctx,
                                         const std::shared_ptr<YfsxCmdletResultProto>& record) {
  CommonTimer timer;
  auto result = std::make_shared<YfsxUncacheCmdletResult>();
  if (!result->decode(record)) {
    LOG(WARNING) << "Failed to decode cache result";
    return true;
  }
  const auto& id = result->getBlockletId();
  bool filePending = true;
  const int32_t rc = updateUncacheTask(result, filePending);
  if (rc != 0 && rc != kNoSuchTask && rc != kOtherTask) {
    LOG(WARNING) << "Failed to update task " << YdoStrUtil::toPrint(id);
    return true;
  }
  // Without its blocklet task (a new leader, a task given up, a stored
  // uncache meeting a cache job's task) the copy is gone all the same: its
  // location goes, and the scan finishes the file.
  const bool tracked = rc == 0;
  FinishingFilelet finishing(getTracker(),
                             tracked && !filePending ? YfsxUtil::blockletId2BlobId(id) : nullptr);
  auto blocklets = getBlocklets();
  if (!blocklets) {
    ctx->setErr(-1, "Blocklet service is empty");
  } else {
    blocklets->removeBlockletLocation(*ctx, result->getNodeAddress(), id,
                                      YdoStrUtil::moveToPtr(std::to_string(result->getPartitionId())));
  }
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to remove blocklets location.";
    // Sent again, the report removes the location then.
    return false;
  }
  // Also the copy of a stored lasting command: that command is done.
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  if (auto storageId = nodes ? nodes->getNodeStorageId(result->getNodeAddress()) : nullptr) {
    forgetLastingUncache(*YfsxUtil::generateBlockletLocation(storageId, result->getPartitionId()), id);
  }
  if (!tracked) {
    LOG(INFO) << "Uncache report for " << YdoStrUtil::toPrint(id) << " from "
              << YdoStrUtil::toPrint(result->getNodeAddress())
              << " without its blocklet task: location removed";
    if (auto fileId = YfsxUtil::blockletId2BlobId(id)) onBlockletsRemoved({*fileId});
    return true;
  }
  if (filePending) {
    VLOG(99) << "Filelet task " << YdoStrUtil::toPrint(result->getFullPath())
             << " is working in progress, finished blocklet task " << YdoStrUtil::toPrint(id);
    return true;
  }
  onFileletSucceed(ctx, result->getFullPath(), result->getFileId(), YfsxCachePolicy_NONE, YfsxCacheStatus_COLD);
  LOG(INFO) << "Successfully remove blocklet " << YdoStrUtil::toPrint(id) << " with uncache result "
            << YdoStrUtil::toPrint(result->getNodeAddress()) << ", dur " << timer.elapsed2();
  return true;
}

int32_t YfsxNsTaskService::updateUncacheTask(const std::shared_ptr<YfsxUncacheCmdletResult>& result,
                                             bool& filePending) {
  const int32_t partitionId = result->getPartitionId();
  return clearReportedLocation<UncacheTaskInfo>(
      result->getBlockletId(), result->getNodeAddress(), "Task type is not uncache ",
      [partitionId](UncacheTaskInfo& uncache, const YdoStringPtr& storageId) {
        auto location =
            partitionId == -1 ? storageId : YfsxUtil::generateBlockletLocation(storageId, partitionId);
        VLOG(99) << "Uncache task " << uncache << " remove location " << *location;
        uncache.clearLocation(*location);
      },
      filePending);
}

void YfsxNsTaskService::onFileletSucceed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path,
                                         const YdoStringPtr& fileId, YfsxCachePolicy policy,
                                         YfsxCacheStatus status) {
  VLOG(99) << "onFileletSucceed " << YdoStrUtil::toPrint(path) << ", file id " << YdoStrUtil::toPrint(fileId);
  if (!path || !YfsxPath(path).isValid()) {
    LOG(WARNING) << "Not a valid path " << YdoStrUtil::toPrint(path);
    return;
  }
  LOG(INFO) << "All blocklet tasks for " << *path << ", fileId " << YdoStrUtil::toPrint(fileId)
            << " has been finished";
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) {
    LOG(WARNING) << "Failed to get info for " << *path;
    return;
  }
  auto inode = filelets->getFileletStatus(*ctx, path);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to get info for " << *path << ", err=" << ctx->getErrCode() << ", msg "
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
    return;
  }
  if (!inode) {
    LOG(WARNING) << "Failed to get info for " << *path;
    return;
  }
  auto tracker = getTracker();
  // The entry was replaced (its content changed) since the commands went
  // out: the report is about the old content and says nothing of the new
  // entry, which a job still working on the path takes up at the next scan.
  if (!YdoStrUtil::isEmpty(fileId) && !YdoStrUtil::equals(inode->getId(), fileId)) {
    LOG(WARNING) << "Result for " << *path << ", fileId " << *fileId << " is about a replaced entry, now "
                 << YdoStrUtil::toPrint(inode->getId()) << ", status " << statusName(status) << " not set";
    if (tracker) tracker->removeBlockletTasksofFilelet(fileId);
    requestTaskScan();
    return;
  }
  // The job this write is for.
  std::shared_ptr<YfsxTaskInfoProto> record;
  // A cache job ended by an uncache, a file its job leaves out or a file
  // being uncached: the locations stay recorded for the uncache job, which
  // takes the file once its blocklet tasks are gone.
  if (policy != YfsxCachePolicy_NONE && tracker) {
    bool uncached = inode->getCacheStatus() == YfsxCacheStatus_ToCold;
    std::string taskPath;
    record = uncached ? nullptr : tracker->getTaskRecordOf(path, &taskPath);
    auto rule = record ? record->getRule() : nullptr;
    if (rule && rule->getTaskType() == YfsxTaskType_UNCACHE_TASK) uncached = true;
    const std::string normal = yfsxNormalTaskPath(*path);
    for (const auto& out :
         rule ? YfsxNsTaskTracker::leftOutPaths(rule, taskPath) : std::vector<std::string>()) {
      if (yfsxPathWithin(out, normal)) uncached = true;
    }
    if (uncached) {
      LOG(INFO) << "Cache result for " << *path << " arrived after its job ended, status "
                << statusName(status) << " not set";
      tracker->removeBlockletTasksofFilelet(fileId);
      requestTaskScan();
      return;
    }
  }
  // A cached file is final only with every blocklet located, a HOT one
  // with every blocklet in a RAM cache: a report that left some out (a
  // failed read, locations lost with a leader, blocklets the RAM cache
  // dropped for others) leaves it to the next scan, which sends its
  // commands again.
  if (policy != YfsxCachePolicy_NONE && inode->isFile()) {
    auto blocklets = getBlocklets();
    YfsxNsHandleCtx own;
    const bool hot = yfsxIsInMemoryStatus(status);
    if (!blocklets || !blocklets->everyBlockletLocated(own, fileId, inode->getSize(), hot)) {
      LOG(WARNING) << "Not every blocklet of " << *path << ", fileId "
                   << YdoStrUtil::toPrint(fileId) << " is located" << (hot ? " in a RAM cache" : "")
                   << ", status " << statusName(status) << " left for the next scan";
      if (hot)
        noteFileFailure(inode->getId(), YfsxNsErrorCode::kPolicyNotServed,
                        droppedFromRamMessage(*path));
      onFileTryFailed(ctx, path, inode->getId());
      return;
    }
  }
  bool triesStored = false;
  int32_t triesBefore = 0;
  {
    YcomMutexLock lock(triesMutex_);
    auto it = tries_.find(YdoStrUtil::toStrAllowingEmtpy(inode->getId()));
    if (it != tries_.end()) triesBefore = it->second.tries;
    if (it != tries_.end() && it->second.lostInJob.empty()) {
      triesStored = it->second.tries > 0;
      tries_.erase(it);
    } else if (it != tries_.end()) {
      // Lost after an earlier cache in this job: the count stays for the
      // next loss, the reason is that loss's.
      it->second.code = 0;
      it->second.message.clear();
    }
  }
  // Counts this leader did not make are swept with their job.
  if (triesStored) removeStoredTries(inode->getId());
  if (tracker && tracker->containsFileletTask(fileId)) {
    VLOG(99) << "Remove track filelet " << YdoStrUtil::toPrint(fileId);
    tracker->removeBlockletTasksofFilelet(fileId);
  }
  auto updates = tracker ? tracker->getUpdatePaths(path) : nullptr;
  // Without a task (removed meanwhile) the file itself still finishes.
  if (!updates) LOG(WARNING) << "Failed to get update paths for " << *path;
  auto paths = std::make_shared<YdoStringList>();
  paths->push_back(path);
  if (updates) paths->insert(paths->end(), updates->begin(), updates->end());
  LOG(INFO) << "onFileletSucceed for " << *YdoStrUtil::joinStrings(paths, ",") << " to status "
            << statusName(status);
  filelets->onFileletSucceed(*ctx, paths, policy, status);
  if (ctx->getErrCode() == YfsxNsErrorCode::kNotFound) {
    LOG(WARNING) << "onFileletSucceed for " << *path << ", error " << ctx->getErrCode();
    if (tracker) tracker->removeBlockletTasksofFilelet(fileId);
  } else if (ctx->hasErr()) {
    LOG(WARNING) << "onFileletSucceed for " << *path << ", error " << ctx->getErrCode();
  } else {
    VLOG(99) << "Successfully onFileletSucceed for " << *path << " to status " << statusName(status);
    // The job is complete: the next scan's reload retires its record.
    if (tracker && tracker->reachesTaskPath(paths)) requestTaskScan();
    // Blocklets removed after the check above (an eviction, an uncache's
    // report, a RAM cache that dropped them) were looked at before this
    // status was written: the file is judged again now that it reads it.
    if (yfsxIsCachedStatus(status) && inode->isFile())
      judgeCachedFile(path, fileId, JobWrite{tracker, record, updates, triesBefore});
  }
}

void YfsxNsTaskService::onBlockletsRemoved(const std::set<std::string>& fileIds) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  auto blocklets = getBlocklets();
  if (!filelets || !blocklets) return;
  for (const auto& id : fileIds) {
    auto fileId = YdoStrUtil::toPtr(id);
    // The write is skipped when the entry changed since it was read (a
    // status or failure written meanwhile): it is read and judged again.
    lowerUnlocated(*filelets, *blocklets, fileId, nullptr);
  }
}

void YfsxNsTaskService::judgeCachedFile(const YdoStringPtr& path, const YdoStringPtr& fileId,
                                        const JobWrite& write) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  auto blocklets = getBlocklets();
  if (!filelets || !blocklets || YdoStrUtil::isEmpty(fileId)) return;
  lowerUnlocated(*filelets, *blocklets, fileId, path);
  // Lowered once the write ended the job (by this judge or by the removal's
  // own, which found no job to count the loss in): the job ended with the
  // file neither cached nor failed in it.
  if (!write.record || !write.tracker || !write.tracker->hasEnded(*write.record)) return;
  YfsxNsHandleCtx own;
  auto now = filelets->getFileletStatus(own, path);
  if (own.hasErr() || !now || !now->isFile() || !YdoStrUtil::equals(now->getId(), fileId) ||
      TaskRuleManipulator::failedInJob(*write.record, *now)) {
    return;
  }
  const auto policy = TaskRuleManipulator::getCachePolicy(write.record->getRule());
  const auto status = now->getCacheStatus();
  const bool inMemory = policy == YfsxCachePolicy_MEM || policy == YfsxCachePolicy_MEM_PIN;
  // Cached as the job asks, or another job's now (a To... state, ToCold).
  if (YfsxNsUtils::reachesFinalState(status, policy) ||
      (status != YfsxCacheStatus_COLD && !(inMemory && yfsxIsCachedStatus(status)))) {
    return;
  }
  giveUpInEndedJob(path, fileId, write, status != YfsxCacheStatus_COLD);
}

void YfsxNsTaskService::giveUpInEndedJob(const YdoStringPtr& path, const YdoStringPtr& fileId,
                                         const JobWrite& write, bool fromRamOnly) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) return;
  const std::string job = YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(*write.record));
  const int32_t tries = std::min(write.tries + 1, std::max(fileMaxTries_, 1));
  const int32_t code = fromRamOnly ? YfsxNsErrorCode::kPolicyNotServed : YfsxNsErrorCode::kEvictedAfterCache;
  const std::string why = fromRamOnly ? droppedFromRamText(*path) : std::string(kRemovedAfterCacheText);
  LOG(WARNING) << "Blocklets of " << *path << " went as the write that ended job " << job
               << " stored its status: given up in that job";
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  YfsxCacheStatus left = YfsxCacheStatus_COLD;
  if (!writeGivenUp(ctx, *filelets, path, fileId, code,
                    YdoStrUtil::toPtr("Gave up after " + std::to_string(tries) + " tries: " + why), write.record,
                    left)) {
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to give up " << *path << " in job " << job << ": " << ctx->getErrCode() << " "
                   << YdoStrUtil::toPrint(ctx->getErrMsg());
    }
    return;
  }
  // Left on disk after a check its disk blocklets may have lost since.
  if (left != YfsxCacheStatus_COLD) judgeCachedFile(path, fileId, write);
  finishDirsOverGivenUp(ctx, *filelets, path, write.dirs, write.record);
}

void YfsxNsTaskService::lowerUnlocated(YfsxNsFileletService& filelets, YfsxNsTaskBlocklets& blocklets,
                                       const YdoStringPtr& fileId, const YdoStringPtr& path) {
  int round = 0;
  while (lowerUnlocatedFile(filelets, blocklets, fileId, path) && ++round < kLoweringRounds) {
  }
  if (round == kLoweringRounds) {
    LOG(WARNING) << "The status of file " << *fileId << " changed " << kLoweringRounds
                 << " times while its removed blocklets lowered it: left to the next removal or scan";
  }
}

bool YfsxNsTaskService::lowerUnlocatedFile(YfsxNsFileletService& filelets,
                                           YfsxNsTaskBlocklets& blocklets,
                                           const YdoStringPtr& fileId, const YdoStringPtr& path) {
  YfsxNsHandleCtx own;
  YfsxInodeInfoPtr found;
  if (path) {
    found = filelets.getFileletStatus(own, path);
    if (found && !YdoStrUtil::equals(found->getId(), fileId)) return false;
    if (found) found->setName(path);
  } else {
    filelets.getFilePathByInodeId(own, fileId, found);
    if (found) found->setName(uriOfFullPath(found->getName()));
  }
  if (own.hasErr() || !found || !found->isFile()) return false;
  const YfsxCacheStatus seen = found->getCacheStatus();
  // A file in transition is its job's: the job's report checks its
  // blocklets before it writes a cached status, and again after.
  if (!yfsxIsCachedStatus(seen)) return false;
  const bool hot = yfsxIsInMemoryStatus(seen);
  YfsxCacheStatus lower = YfsxCacheStatus_COLD;
  if (blocklets.everyBlockletLocated(own, fileId, found->getSize(), false)) {
    if (!hot || blocklets.everyBlockletLocated(own, fileId, found->getSize(), true)) return false;
    lower = seen == YfsxCacheStatus_HOT ? YfsxCacheStatus_WARM : YfsxCacheStatus_WARM_PIN;
  }
  std::vector<YfsxNsFileletService::StatusUpdate> updates(1);
  updates[0].inode = std::make_shared<YfsxInodeInfo>(*found);
  updates[0].inode->setCacheStatus(lower);
  updates[0].seen = seen;
  filelets.batchUpdateFilelets(own, found->getName(), updates);
  if (own.hasErr()) {
    LOG(WARNING) << "Failed to lower the status of " << YdoStrUtil::toPrint(found->getName())
                 << " whose blocklets were removed: " << own.getErrCode() << " "
                 << YdoStrUtil::toPrint(own.getErrMsg());
    return false;
  }
  if (updates[0].skipped) {
    // Gone or replaced: nothing of this entry is left to lower.
    return updates[0].now != YfsxCacheStatus_UNKNOWN;
  }
  // Lowered by another caller already: its loss is counted once.
  if (!updates[0].written) return false;
  LOG(INFO) << "Blocklets of " << YdoStrUtil::toPrint(found->getName())
            << " were removed: " << statusName(seen) << " -> " << statusName(lower);
  countLossInJob(found->getName(), fileId, lower != YfsxCacheStatus_COLD);
  return false;
}

void YfsxNsTaskService::countLossInJob(const YdoStringPtr& path, const YdoStringPtr& fileId,
                                       bool fromRamOnly) {
  auto tracker = getTracker();
  std::string taskPath;
  auto record = tracker ? tracker->getTaskRecordOf(path, &taskPath) : nullptr;
  auto rule = record ? record->getRule() : nullptr;
  if (!rule || rule->getTaskType() != YfsxTaskType_CACHE_TASK ||
      record->getState() == YfsxTaskState_FINISHED) {
    return;
  }
  // A copy left on disk is all a disk job asks.
  const auto policy = TaskRuleManipulator::getCachePolicy(rule);
  if (fromRamOnly && policy != YfsxCachePolicy_MEM && policy != YfsxCachePolicy_MEM_PIN) return;
  const std::string job = YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(*record));
  {
    YcomMutexLock lock(triesMutex_);
    auto& entry = tries_[*fileId];
    if (entry.lostInJob != job) {
      // What was counted before this job does not count for it.
      entry = FileTries();
      entry.lostInJob = job;
      entry.lostInTask = taskPath;
    }
    if (fromRamOnly) {
      // The job loads it again; at the bound it is given up on disk.
      entry.code = YfsxNsErrorCode::kPolicyNotServed;
      entry.message = droppedFromRamText(*path);
    } else {
      entry.code = YfsxNsErrorCode::kEvictedAfterCache;
      entry.message = kRemovedAfterCacheText;
    }
  }
  // Loaded again (or given up, which finishes it): until then neither it
  // nor a directory over it reads finished, so the job cannot end on a
  // sibling's result meanwhile.
  tracker->reopenFilelet(path);
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  onFileTryFailed(ctx, path, fileId);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to count the loss of " << *path << " in job " << job << ": "
                 << ctx->getErrCode() << " " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
}

void YfsxNsTaskService::forgetLossesOfEndedJobs(const YfsxNsTaskTracker& tracker, bool reloaded) {
  const auto& unfinished = tracker.getUnfinished();
  {
    YcomMutexLock lock(triesMutex_);
    absl::erase_if(tries_, [&](const auto& entry) {
      const auto& task = entry.second.lostInTask;
      return !task.empty() && !(unfinished && unfinished->hasTask(task));
    });
  }
  if (reloaded) sweepStoredTries();
}

void YfsxNsTaskService::noteFileFailure(const YdoStringPtr& fileId, int32_t code, const YdoStringPtr& message) {
  if (YdoStrUtil::isEmpty(fileId) || code == 0) return;
  YcomMutexLock lock(triesMutex_);
  auto& entry = tries_[*fileId];
  entry.code = code;
  entry.message = YdoStrUtil::toStrAllowingEmtpy(message);
}

bool YfsxNsTaskService::retryWaits(const YdoStringPtr& fileId, int64_t now) const {
  if (YdoStrUtil::isEmpty(fileId)) return false;
  YcomMutexLock lock(triesMutex_);
  auto it = tries_.find(*fileId);
  return it != tries_.end() && it->second.retryNotBefore > now;
}

int32_t YfsxNsTaskService::fileTries(const YdoStringPtr& fileId) const {
  if (YdoStrUtil::isEmpty(fileId)) return 0;
  YcomMutexLock lock(triesMutex_);
  auto it = tries_.find(*fileId);
  return it == tries_.end() ? 0 : it->second.tries;
}

void YfsxNsTaskService::onFileTryFailed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path,
                                        const YdoStringPtr& fileId) {
  if (YdoStrUtil::isEmpty(fileId)) return;
  bool waitsForRoom = false;
  const FileTries now = countTry(fileId, jobOf(path), waitsForRoom);
  if (waitsForRoom) {
    LOG(INFO) << "Cache of " << YdoStrUtil::toPrint(path) << " waits for room on a storage service, try "
              << now.tries << " of " << fileMaxTries_ << " not counted";
    return;
  }
  if (now.tries < fileMaxTries_) {
    LOG(WARNING) << "Try " << now.tries << " of " << fileMaxTries_ << " did not cache " << YdoStrUtil::toPrint(path)
                 << (now.code != 0 ? ": " + now.message : std::string());
    return;
  }
  const std::string why = now.code != 0 ? now.message : std::string("not every blocklet was cached");
  recordFileFailed(ctx, path, fileId, now.code != 0 ? now.code : YfsxNsErrorCode::kFailed,
                   YdoStrUtil::toPtr("Gave up after " + std::to_string(now.tries) + " tries: " + why));
}

void YfsxNsTaskService::recordFileFailed(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path,
                                         const YdoStringPtr& fileId, int32_t code, const YdoStringPtr& message) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  auto tracker = getTracker();
  if (!filelets || !tracker || YdoStrUtil::isEmpty(path)) {
    {
      YcomMutexLock lock(triesMutex_);
      tries_.erase(YdoStrUtil::toStrAllowingEmtpy(fileId));
    }
    removeStoredTries(fileId);
    ctx->setErr(YfsxNsErrorCode::kServiceNotReady, "Failed to record a failed file: not ready");
    return;
  }
  std::string taskPath;
  auto record = tracker->getTaskRecordOf(path, &taskPath);
  const int32_t tries = fileTries(fileId);
  YfsxCacheStatus left = YfsxCacheStatus_COLD;
  if (!writeGivenUp(ctx, *filelets, path, fileId, code, message, record, left)) return;
  // Left on disk after a check its disk blocklets may have lost since.
  if (left != YfsxCacheStatus_COLD) judgeCachedFile(path, fileId, JobWrite{tracker, record, nullptr, tries});
  if (!record) return;
  // The directories that waited only for this file end with the job.
  auto dirs = tracker->internalGetUpdatePaths(std::make_shared<std::string>(taskPath), path);
  finishDirsOverGivenUp(ctx, *filelets, path, dirs, record);
  if (ctx->hasErr()) return;
  // The job may be complete now: the next scan's reload retires its record.
  requestTaskScan();
}

bool YfsxNsTaskService::writeGivenUp(const YfsxNsHandleCtxPtr& ctx, YfsxNsFileletService& filelets,
                                     const YdoStringPtr& path, const YdoStringPtr& fileId, int32_t code,
                                     const YdoStringPtr& message,
                                     const std::shared_ptr<YfsxTaskInfoProto>& record, YfsxCacheStatus& left) {
  {
    YcomMutexLock lock(triesMutex_);
    tries_.erase(YdoStrUtil::toStrAllowingEmtpy(fileId));
  }
  removeStoredTries(fileId);
  auto tracker = getTracker();
  if (tracker && !YdoStrUtil::isEmpty(fileId)) tracker->removeBlockletTasksofFilelet(fileId);
  auto job = record ? TaskRuleManipulator::jobName(*record) : YdoStrUtil::toPtr("");
  // An in-memory policy that failed leaves the disk copies the file has.
  left = YfsxCacheStatus_COLD;
  const auto jobPolicy =
      record ? TaskRuleManipulator::getCachePolicy(record->getRule()) : YfsxCachePolicy_NONE;
  if (jobPolicy == YfsxCachePolicy_MEM || jobPolicy == YfsxCachePolicy_MEM_PIN) {
    auto blocklets = getBlocklets();
    auto inode = filelets.getFileletStatus(*ctx, path);
    ctx->clear();
    YfsxNsHandleCtx own;
    if (blocklets && inode && inode->isFile() && YdoStrUtil::equals(inode->getId(), fileId) &&
        blocklets->everyBlockletLocated(own, fileId, inode->getSize(), false)) {
      left = YfsxCacheStatus_WARM;
    }
  }
  return filelets.recordCacheFailure(*ctx, path, fileId, code, message, job, left);
}

void YfsxNsTaskService::finishDirsOverGivenUp(const YfsxNsHandleCtxPtr& ctx, YfsxNsFileletService& filelets,
                                              const YdoStringPtr& path, const YdoStringListPtr& dirs,
                                              const std::shared_ptr<YfsxTaskInfoProto>& record) {
  if (!record || !dirs || dirs->empty()) return;
  const auto policy = TaskRuleManipulator::getCachePolicy(record->getRule());
  filelets.onFileletSucceed(*ctx, dirs, policy, YfsxNsUtils::getFinalState(policy));
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to finish the directories of " << *path << ", error " << ctx->getErrCode();
  }
}
