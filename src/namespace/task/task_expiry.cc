// Commands that do not come back: a file whose commands time out or whose
// storage service stops answering counts a failed try and is sent to
// another storage service; a file no live storage service can take waits
// at most the time-out per try; a report that arrives after its command was
// given up still counts while its file is being cached.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "namespace/task/details/task_info_visitor.h"
#include "namespace/task/task_service.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_task_proto.h"

// Splits a batch of lost tasks by type: uncaches go to dropAwayLocations, which takes the
// locations of absent storage services out of the records, while caches are grouped by file and
// end in onFileTryFailed. The shared state is tries_, guarded by triesMutex_: the storage ids put
// into lostAt here come back through nodesThatLost when generateCacheTask picks a target, and
// onNoLiveStorage and onStorageFound keep the clock of a file that finds none. The mutex is
// released before a failure is noted or counted. applyLateCacheReport has no task to go by, so it
// judges a report by the file's inode and the blocklet records.
void YfsxNsTaskService::onCommandsLost(const YfsxNsHandleCtxPtr& ctx,
                                       const std::vector<BlockletTaskInfoPtr>& lost,
                                       const std::string& why) {
  // Holds the distinct storage ids that lost commands of one file, in the order met, and the first
  // path a task of that file gave.
  struct LostFile {
    YdoStringPtr path;
    std::vector<std::string> nodes;
  };
  dropAwayLocations(lost);
  // By file id, in order: one try per file, however many commands it lost.
  std::map<std::string, LostFile> files;
  for (const auto& task : lost) {
    // Uncache tasks fail this cast and are skipped, having been handled by dropAwayLocations
    // above.
    const auto* cache = dynamic_cast<const CacheTaskInfo*>(task.get());
    if (!cache || YdoStrUtil::isEmpty(cache->getFileId()) ||
        YdoStrUtil::isEmpty(cache->getLocation()))
      continue;
    auto& file = files[*cache->getFileId()];
    if (!file.path) file.path = cache->getPath();
    if (std::find(file.nodes.begin(), file.nodes.end(), *cache->getLocation()) ==
        file.nodes.end()) {
      file.nodes.push_back(*cache->getLocation());
    }
  }
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  for (const auto& [fileId, file] : files) {
    std::string names;
    for (const auto& id : file.nodes) {
      auto address =
          nodes ? nodes->getNodeTransferAddr(std::make_shared<std::string>(id)) : nullptr;
      // A storage service without a known address is named by its storage id, so the message still
      // tells which one it was.
      names += (names.empty() ? "" : ", ") + (YdoStrUtil::isEmpty(address) ? id : *address);
    }
    {
      YcomMutexLock lock(triesMutex_);
      auto& entry = tries_[fileId];
      for (const auto& id : file.nodes) {
        // lostAt grows over the tries of a file without duplicates: s1 lost in one try and s1 and
        // s2 in the next leave s1, s2.
        if (std::find(entry.lostAt.begin(), entry.lostAt.end(), id) == entry.lostAt.end())
          entry.lostAt.push_back(id);
      }
    }
    auto id = std::make_shared<std::string>(fileId);
    // The names follow the reason directly, so the caller's text must end with its own separator.
    noteFileFailure(id, YfsxNsErrorCode::kCommandTimedOut, YdoStrUtil::toPtr(why + names));
    onFileTryFailed(ctx, file.path, id);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to count the lost commands of " << YdoStrUtil::toPrint(file.path)
                   << ": " << ctx->getErrCode() << " " << YdoStrUtil::toPrint(ctx->getErrMsg());
      // The context is shared by the whole loop; an error left in it would be logged again for the
      // next file.
      ctx->clear();
    }
  }
}

// Sorts each location of the lost uncaches three ways: online ones are left alone, those of
// unregistered storage services are collected and removed in one go per storage id at the end, and
// those registered but away are removed singly, each leaving a lasting uncache behind.
void YfsxNsTaskService::dropAwayLocations(const std::vector<BlockletTaskInfoPtr>& lost) {
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  auto blocklets = getBlocklets();
  if (!nodes || !blocklets) return;
  TaskInfoVisitor lasting(nodes, queues_, true);
  std::set<std::string> unregistered;
  for (const auto& task : lost) {
    const auto* uncache = dynamic_cast<const UncacheTaskInfo*>(task.get());
    if (!uncache) continue;
    for (const auto& location : uncache->getLocations()) {
      const auto hash = location.find('#');
      // A location "s1#2" gives storage id "s1" and, below, partition "2"; a plain "s1" has no
      // hash, so substr takes the whole text and the partition becomes "-1".
      auto storageId = std::make_shared<std::string>(location.substr(0, hash));
      if (nodes->isOnline(storageId)) continue;
      auto address = nodes->getNodeTransferAddr(storageId);
      if (YdoStrUtil::isEmpty(address)) {
        // No longer registered: nobody holds the copy to be told.
        if (unregistered.insert(*storageId).second) {
          LOG(WARNING) << "Uncache of " << YdoStrUtil::toPrint(uncache->getTaskId()) << " gave up waiting for "
                       << location << ", not registered: its locations are removed";
        }
        continue;
      }
      const std::string partition = hash == std::string::npos ? "-1" : location.substr(hash + 1);
      // Away for a whole time-out: its copy no longer counts as cached,
      // so the uncache ends; the storage service is told to drop it when
      // it registers again.
      LOG(WARNING) << "Uncache of " << YdoStrUtil::toPrint(uncache->getTaskId()) << " gave up waiting for "
                   << location << " (" << *address
                   << "), away for a time-out: its location is removed, its uncache waits for it";
      // One command per location, since storeLastingUncaches skips a task that does not have
      // exactly one.
      auto command = std::make_shared<UncacheTaskInfo>(uncache->getTaskId());
      command->setPath(uncache->getPath());
      command->setFileId(uncache->getFileId());
      command->addLocation(location);
      // Must come before the command is queued: storing also enters its key in lastingKeys_, and
      // lastingUncacheDue declares a command void when its key is missing there.
      storeLastingUncaches({command});
      {
        // The same mutex is held while requeueCommandsOf drops and refills a storage service's
        // lasting commands, so this one cannot land in the middle of that.
        YcomMutexLock hold(commandsMutex_);
        lasting(command);
      }
      // A fresh context for each removal keeps one failed write from showing up as the error of
      // the next location.
      YfsxNsHandleCtx own;
      blocklets->removeBlockletLocation(own, address, uncache->getTaskId(), YdoStrUtil::toPtr(partition));
      if (own.hasErr()) {
        LOG(WARNING) << "Failed to remove the location " << location << " of "
                     << YdoStrUtil::toPrint(uncache->getTaskId()) << ": " << own.getErrCode() << " "
                     << YdoStrUtil::toPrint(own.getErrMsg());
      }
    }
  }
  std::set<std::string> fileIds;
  for (const auto& id : unregistered) {
    YfsxNsHandleCtx own;
    blocklets->removeStorageLocations(own, YdoStrUtil::toPtr(id), fileIds);
    if (own.hasErr()) {
      LOG(WARNING) << "Failed to remove the locations of storage " << id << ": " << own.getErrCode() << " "
                   << YdoStrUtil::toPrint(own.getErrMsg());
    }
  }
  // Also after a failed write: earlier batches may be written.
  if (!fileIds.empty()) onBlockletsRemoved(fileIds);
}

// Called by cacheTaskFunc when at least one group of the file found no storage service. The first
// call only starts the clock; a later one counts a failed try once the time-out has passed without
// onStorageFound resetting it.
void YfsxNsTaskService::onNoLiveStorage(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path,
                                        const YdoStringPtr& fileId) {
  if (YdoStrUtil::isEmpty(fileId)) return;
  auto tracker = getTracker();
  const int64_t timeout = tracker ? tracker->getExpiredPeriod() : 0;
  // The steady clock does not jump when the system time is set, so the measured wait stays true.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  {
    YcomMutexLock lock(triesMutex_);
    auto& entry = tries_[*fileId];
    // A negative value means no wait is running.
    if (entry.noStorageSinceMs < 0) {
      entry.noStorageSinceMs = now;
      return;
    }
    // The time-out is in seconds, the clock in milliseconds: with 60 s and a start at 5000, a call
    // at 64999 returns here and one at 65000 counts a try. Without a tracker the time-out is 0, so
    // the second call already counts.
    if (now - entry.noStorageSinceMs < timeout * 1000) return;
    // The next try waits afresh.
    entry.noStorageSinceMs = -1;
  }
  noteFileFailure(fileId, YfsxNsErrorCode::kNoLiveStorage,
                  YdoStrUtil::toPtr("No live storage service for " + std::to_string(timeout) + " s"));
  onFileTryFailed(ctx, path, fileId);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to count the wait for a storage service of " << YdoStrUtil::toPrint(path)
                 << ": " << ctx->getErrCode() << " " << YdoStrUtil::toPrint(ctx->getErrMsg());
    ctx->clear();
  }
}

// Ends the wait, so that only an unbroken spell without a storage service adds up to a try. It
// looks the file up instead of indexing tries_, which would create an entry for a file that never
// failed.
void YfsxNsTaskService::onStorageFound(const YdoStringPtr& fileId) {
  if (YdoStrUtil::isEmpty(fileId)) return;
  YcomMutexLock lock(triesMutex_);
  auto it = tries_.find(*fileId);
  if (it != tries_.end()) it->second.noStorageSinceMs = -1;
}

// Returns a copy taken under the lock, so the caller can go through it while other threads add to
// lostAt. It is a preference, not a ban: generateCacheTask falls back to these storage services
// when it finds no other.
std::vector<std::string> YfsxNsTaskService::nodesThatLost(const YdoStringPtr& fileId) const {
  if (YdoStrUtil::isEmpty(fileId)) return {};
  YcomMutexLock lock(triesMutex_);
  auto it = tries_.find(*fileId);
  return it == tries_.end() ? std::vector<std::string>() : it->second.lostAt;
}

// Returns true when the report is dealt with, which includes dropping it, and false only when its
// blocklets could not be recorded.
bool YfsxNsTaskService::applyLateCacheReport(const YfsxNsHandleCtxPtr& ctx,
                                             const std::shared_ptr<YfsxCacheCmdletResult>& result) {
  const auto& path = result->getFullPath();
  const auto& startId = result->getStartBlockletId();
  // A report without a file id still names its first blocklet, from which the id is derived.
  auto fileId = YdoStrUtil::isEmpty(result->getFileId()) ? YfsxUtil::blockletId2BlobId(startId)
                                                         : result->getFileId();
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  YfsxInodeInfoPtr inode;
  if (filelets && !YdoStrUtil::isEmpty(path)) {
    // Lookup errors stay in this local context; a failed lookup leaves no inode to go by, and the
    // report then counts as not wanted.
    YfsxNsHandleCtx own;
    inode = filelets->getFileletStatus(own, path);
  }
  const auto status = inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN;
  // The path alone is not enough: a file deleted and created again under the same name has another
  // id, and the old report must not count for it.
  const bool wanted = inode && inode->isFile() && YdoStrUtil::equals(inode->getId(), fileId) &&
                      (status == YfsxCacheStatus_ToWarm || status == YfsxCacheStatus_ToWarmPin ||
                       status == YfsxCacheStatus_ToHot || status == YfsxCacheStatus_ToHotPin);
  if (!wanted) {
    LOG(WARNING) << "Failed to get task for " << YdoStrUtil::toPrint(startId) << ": "
                 << YdoStrUtil::toPrint(path) << " is no longer being cached, report dropped";
    removeUnrecordedCopies(result);
    return true;
  }
  // The path can be dereferenced from here on, because an inode is looked up only for a path that
  // is not empty.
  LOG(INFO) << "Late cache report for " << YdoStrUtil::toPrint(startId) << " from "
            << YdoStrUtil::toPrint(result->getNodeAddress()) << ": " << *path
            << " is still being cached";
  // Recording has to precede the check below, which reads the records and would otherwise miss the
  // blocklets of this very report.
  if (!recordReportedBlocklets(ctx, result)) return false;
  auto blocklets = getBlocklets();
  YfsxNsHandleCtx own;
  // Other blocklets may still be outstanding, or the records unreadable; either way this report is
  // done and the file keeps its status. The last report to complete the set finishes the file.
  if (!blocklets || !blocklets->everyBlockletLocated(own, fileId, inode->getSize(), false)) return true;
  YfsxCachePolicy policy = YfsxCachePolicy_DISK;
  YfsxCacheStatus final = YfsxCacheStatus_WARM;
  policyOfCacheReport(result->getLoadMemory(), result->getPin(), policy, final);
  onFileletSucceed(ctx, path, fileId, policy, final);
  return true;
}
