// Command generation: files of a scan batch become blocklet tasks, their
// commands are queued per storage id, and the blocklet tasks are handed to
// the tracker.
#include <string>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_error_codes.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "namespace/task/details/task_info_visitor.h"
#include "namespace/task/task_service.h"
#include "service/node.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

void YfsxNsTaskService::prepareCacheTask(const YfsxNsHandleCtxPtr& ctx, const InodeListPtr& files,
                                         YfsxCachePolicy policy) {
  prepareTasks(files, [this, ctx, policy](const YfsxInodeInfoPtr& file) {
    return cacheTaskFunc(ctx, file, policy);
  });
}

void YfsxNsTaskService::prepareUncacheTask(const YfsxNsHandleCtxPtr& ctx, const InodeListPtr& files) {
  prepareTasks(files, [this, ctx](const YfsxInodeInfoPtr& file) { return uncacheTaskFunc(ctx, file); });
}

void YfsxNsTaskService::queueCommands(const BlockletTaskInfoPtr& task) {
  auto offer = getOfferService();
  TaskInfoVisitor visitor(offer ? offer->getYfsxNsSystemManager() : nullptr, queues_);
  std::visit(visitor, getTaskInfo(task));
}

size_t YfsxNsTaskService::requeueCommandsOf(const YdoStringPtr& storageId) {
  if (YdoStrUtil::isEmpty(storageId)) return 0;
  auto tracker = getTracker();
  if (!tracker || !tracker->getInFlightMap()) return 0;
  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  TaskInfoVisitor visitor(nodes, queues_);
  // The stored lasting commands stand for those queued: they go instead,
  // but those of copies a record names now (one stored before a report
  // recorded the copy, maybe by another leader) are forgotten.
  std::vector<UncacheTaskInfoPtr> lasting;
  const bool stored = loadLastingUncaches(storageId, lasting);
  if (stored) keepUnrecorded(lasting);
  YcomMutexLock hold(commandsMutex_);
  if (stored) {
    queues_->dropLasting(*storageId);
    TaskInfoVisitor lastingVisitor(nodes, queues_, true);
    for (const auto& task : lasting) lastingVisitor(task);
  }
  // What is still queued is among the waiting tasks: queued once, below.
  const size_t dropped = queues_->drop(*storageId);
  // Copies, taken under the map lock: reports change the tasks meanwhile.
  auto copyBase = [](const BlockletTaskInfo& from, BlockletTaskInfo& to) {
    to.setPath(from.getPath());
    to.setPolicy(from.getPolicy());
    to.setFileId(from.getFileId());
    to.setSize(from.getSize());
  };
  auto waiting = tracker->getInFlightMap()->pickBlockletTasks([&](const BlockletTaskInfo& task) -> BlockletTaskInfoPtr {
    if (const auto* cache = dynamic_cast<const CacheTaskInfo*>(&task)) {
      // Waiting until its one location reports (its flags say nothing of that).
      if (!YdoStrUtil::equals(cache->getLocation(), storageId)) return nullptr;
      auto copy = std::make_shared<CacheTaskInfo>(cache->getTaskId());
      copyBase(*cache, *copy);
      copy->setLocation(cache->getLocation());
      copy->setLoadMemory(cache->getLoadMemory());
      copy->setPin(cache->getPin());
      // The same attempt: the storage service carries it out once.
      copy->setAttempt(cache->getAttempt());
      return copy;
    }
    if (const auto* uncache = dynamic_cast<const UncacheTaskInfo*>(&task)) {
      // Only this node's locations of the blocklet.
      auto copy = std::make_shared<UncacheTaskInfo>(uncache->getTaskId());
      for (const auto& location : uncache->getLocations()) {
        if (location.substr(0, location.find('#')) == *storageId) copy->addLocation(location);
      }
      if (copy->empty()) return nullptr;
      copyBase(*uncache, *copy);
      return copy;
    }
    return nullptr;
  });
  for (const auto& task : waiting) std::visit(visitor, getTaskInfo(task));
  const size_t queued = queues_->size(*storageId);
  LOG(INFO) << "Storage " << *storageId << " registered again: " << queued << " commands queued again (" << dropped
            << " were still queued)";
  return queued;
}

void YfsxNsTaskService::prepareTasks(const InodeListPtr& files, const TaskFunc& func) {
  // Built first (this reads the blocklet records); then queued and handed
  // to the tracker in one step, which a restarted storage service's
  // re-queueing never sees half done.
  auto batch = std::make_shared<YfsxBlockletTaskMap>();
  if (files) {
    for (const auto& file : *files) {
      if (!file) continue;
      LOG(INFO) << "Prepare task file " << *file;
      auto tasks = func(file);
      if (!tasks) {
        // The blocklet tasks already built still reach the tracker below:
        // their commands are queued and their results must find them.
        LOG(INFO) << "Prepare task is nullptr";
        break;
      }
      VLOG(99) << "Result " << tasks->size();
      for (const auto& [taskId, task] : tasks->cloneMap()) batch->insert(taskId, task);
    }
  }
  LOG(INFO) << "Append tasks " << batch->size();
  auto tracker = getTracker();
  YcomMutexLock hold(commandsMutex_);
  for (const auto& [taskId, task] : batch->cloneMap()) {
    VLOG(99) << "Cmdlet result " << YdoStrUtil::toPrint(task->getPath()) << " "
             << yfsxCachePolicyName(task->getPolicy());
    queueCommands(task);
  }
  if (!tracker || tracker->appendBlockletTask(batch) != 0) {
    LOG(WARNING) << "Failed to append tasks " << batch->size();
  }
}

YfsxBlockletTaskMapPtr YfsxNsTaskService::cacheTaskFunc(const YfsxNsHandleCtxPtr& ctx,
                                                        const YfsxInodeInfoPtr& file,
                                                        YfsxCachePolicy policy) {
  auto tasks = std::make_shared<YfsxBlockletTaskMap>();
  const auto& path = file->getName();
  const auto& inodeId = file->getId();
  LOG(INFO) << "Prepare task file " << *file;
  // Without an under-storage URL no storage service could read the file.
  if (!path || !YfsxUtil::getBackendFullPath(*path)) {
    LOG(ERROR) << "Failed to cache " << YdoStrUtil::toPrint(path) << ": no valid under-storage URL for its path";
    recordFileFailed(ctx, path, inodeId, YfsxNsErrorCode::kInvalidPath,
                     YdoStrUtil::toPtr("No valid under-storage URL for its path"));
    ctx->clear();
    return tasks;
  }
  // A size no blocklet id can address (a peer's report): no end of tasks.
  if (file->getSize() > kYfsxMaxFileSize) {
    LOG(ERROR) << "Failed to cache " << *path << ": size " << file->getSize() << " is beyond " << kYfsxMaxFileSize;
    recordFileFailed(ctx, path, inodeId, YfsxNsErrorCode::kFailed,
                     YdoStrUtil::toPtr("File size " + std::to_string(file->getSize()) + " is beyond " +
                                       std::to_string(kYfsxMaxFileSize)));
    ctx->clear();
    return tasks;
  }
  auto tracker = getTracker();
  auto blocklets = getBlocklets();
  int64_t offset = 0;
  bool noStorage = false;
  for (int64_t remaining = file->getSize(); remaining > 0; remaining -= kGroupSize, offset += kGroupSize) {
    auto id = YfsxUtil::getBlockletId(inodeId, static_cast<int32_t>(offset / kBlockletSize));
    if (tracker && tracker->containsBlockletTask(id)) {
      LOG(INFO) << "Blocklet " << *id << " is working in progress";
      continue;
    }
    int64_t length = std::min(remaining, kGroupSize);
    std::shared_ptr<YfsxBlockletGroupProto> group;
    if (blocklets) {
      group = blocklets->getBlockGroupStorageId(*ctx, inodeId, offset, length, kGroupSize);
    } else {
      ctx->setErr(-1, "Blocklet service is empty");
    }
    if (ctx->hasErr() || !group) {
      LOG(WARNING) << "Failed to get block group storage id " << YdoStrUtil::toPrint(inodeId);
      ctx->clear();
      continue;
    }
    LOG(INFO) << "Prepare task blocklet " << *id;
    if (auto task = generateCacheTask(path, id, policy, group)) {
      tasks->insert(id, task);
    } else {
      noStorage = true;
    }
  }
  if (noStorage) {
    onNoLiveStorage(ctx, path, inodeId);
  } else if (!tasks->empty()) {
    onStorageFound(inodeId);
  }
  return tasks;
}

namespace {

// Load-into-memory and pin of a cache policy; false for both (with a
// warning) when the policy is not one of 1 to 6.
void flagsOfPolicy(YfsxCachePolicy policy, const YdoStringPtr& path, bool& load, bool& pin) {
  load = false;
  pin = false;
  switch (policy) {
    case YfsxCachePolicy_DISK:
    case YfsxCachePolicy_TIERED:
      break;
    case YfsxCachePolicy_MEM:
      load = true;
      break;
    case YfsxCachePolicy_MEM_PIN:
      load = true;
      pin = true;
      break;
    case YfsxCachePolicy_DISK_PIN:
    case YfsxCachePolicy_TIERED_PIN:
      pin = true;
      break;
    default:
      LOG(WARNING) << "Not a valid policy " << yfsxCachePolicyName(policy) << "for cache " << YdoStrUtil::toPrint(path);
  }
}

}  // namespace

CacheTaskInfoPtr YfsxNsTaskService::generateCacheTask(const YdoStringPtr& path, const YdoStringPtr& taskId,
                                                      YfsxCachePolicy policy,
                                                      const std::shared_ptr<YfsxBlockletGroupProto>& group) {
  auto task = std::make_shared<CacheTaskInfo>(taskId);
  // A new attempt: on a storage service where a fill of an earlier task
  // is stuck (on the under-storage), it replaces that fill.
  task->setAttempt(++lastAttempt_);
  task->setFileId(YfsxUtil::blockletId2BlobId(taskId));
  task->setSize(group ? group->getLength() : -1);
  task->setPolicy(policy);
  task->setPath(path);

  auto offer = getOfferService();
  auto nodes = offer ? offer->getYfsxNsSystemManager() : nullptr;
  // Storage services that lost the file's commands before get them again
  // only when no other one is live.
  const auto lost = nodesThatLost(task->getFileId());
  const YfsxNsSystemManager::IdSet besides(lost.begin(), lost.end());
  YdoStringPtr candidate;
  auto locations = group && group->getLocations() ? group->getLocations()->getStrings() : nullptr;
  if (nodes && locations) {
    for (const auto& location : *locations) {
      if (location && !besides.contains(location->substr(0, location->find('#'))) &&
          nodes->isStorageHealthy(location)) {
        candidate = location;
      }
    }
  }
  if (!candidate && nodes) {
    auto node = nodes->chooseRandomNode(besides);
    if (!node && !besides.empty()) node = nodes->chooseRandomNode();
    if (node) candidate = node->getStorageId();
  }
  if (YdoStrUtil::isEmpty(candidate)) {
    LOG(WARNING) << "Failed to find storage id for cache " << YdoStrUtil::toPrint(taskId);
    return nullptr;
  }
  task->setLocation(YdoStrUtil::toPtr(candidate->substr(0, candidate->find('#'))));
  bool load = false;
  bool pin = false;
  flagsOfPolicy(policy, path, load, pin);
  task->setLoadMemory(load);
  task->setPin(pin);
  return task;
}

YfsxBlockletTaskMapPtr YfsxNsTaskService::uncacheTaskFunc(const YfsxNsHandleCtxPtr& ctx,
                                                          const YfsxInodeInfoPtr& file) {
  auto tasks = std::make_shared<YfsxBlockletTaskMap>();
  const auto& inodeId = file->getId();
  auto blocklets = getBlocklets();
  YfsxNsTaskBlocklets::BlockletListPtr records;
  if (blocklets) {
    records = blocklets->getBlockletsStateOfFilelet(*ctx, inodeId);
  } else {
    ctx->setErr(-1, "Blocklet service is empty");
  }
  if (ctx->hasErr() || !records) {
    LOG(WARNING) << "Failed to get blocklets state of filelet " << YdoStrUtil::toPrint(inodeId);
    return nullptr;
  }
  if (records->empty()) {
    LOG(INFO) << "Find no blocklets for " << *inodeId << ", no need to uncache blocklet";
    ctx->clear();
    onFileletSucceed(ctx, file->getName(), inodeId, YfsxCachePolicy_NONE, YfsxCacheStatus_COLD);
    return tasks;
  }
  auto tracker = getTracker();
  bool anyLocation = false;
  for (const auto& record : *records) {
    if (!record) continue;
    auto id = record->getBlockletId();
    if (tracker && tracker->containsBlockletTask(id)) {
      LOG(INFO) << "Blocklet " << YdoStrUtil::toPrint(id) << " is working in progress";
      continue;
    }
    auto task = std::make_shared<UncacheTaskInfo>(id);
    auto locationsText = record->getLocations();
    if (YdoStrUtil::isEmpty(locationsText)) {
      LOG(WARNING) << "Failed to find location " << *file;
      return nullptr;
    }
    // Every recorded location, also on a storage service that is away: the
    // file is COLD only once none is left, and one that comes back gets
    // its commands when it registers (requeueCommandsOf).
    auto parts = YdoStrUtil::splitString(*locationsText, ";");
    for (const auto& location : *parts) {
      if (YdoStrUtil::isEmpty(location)) continue;
      task->addLocation(*location);
      anyLocation = true;
    }
    if (task->empty()) {
      LOG(WARNING) << "Cannot find valid location for " << *locationsText << " for " << YdoStrUtil::toPrint(id);
      continue;
    }
    task->setPath(file->getName());
    task->setPolicy(YfsxCachePolicy_NONE);
    task->setFileId(inodeId);
    tasks->insert(id, task);
  }
  if (anyLocation) return tasks;
  LOG(INFO) << "Find no locations for blocklets of  " << *inodeId << ", no need to uncache blocklet";
  ctx->clear();
  onFileletSucceed(ctx, file->getName(), inodeId, YfsxCachePolicy_NONE, YfsxCacheStatus_COLD);
  return tasks;
}
