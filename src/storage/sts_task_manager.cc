/*
 * Routes each command of a heartbeat reply to the handler set for its type, and forwards batch
 * caching to the filelet cache manager. rowName() guards both registration and dispatch: only a
 * type it names is used as an index into handlers_. The handlers share the one call context built
 * in the constructor.
 */
#include "storage/sts_task_manager.h"

#include "common/logging.h"
#include "storage/filelet_cache_manager.h"
#include "storage/sts_call_base.h"
#include "wire/yfsx_storage_link_proto.h"

YfsxStsTaskManager::YfsxStsTaskManager(const std::shared_ptr<YfsxStsMain>& main)
    : context_(std::make_shared<YfsxStsCallContext>(main)),
      fileletCacheManager_(std::make_shared<YfsxStsFileletCacheManager>(main)) {}

YfsxStsTaskManager::~YfsxStsTaskManager() = default;

bool YfsxStsTaskManager::start() {
  VLOG(99) << "Start YfsxStsTaskManager.";
  // The cache manager reports success as 0, which becomes true here.
  return fileletCacheManager_->start() == 0;
}

bool YfsxStsTaskManager::stop() {
  VLOG(99) << "Stop YfsxStsTaskManager.";
  fileletCacheManager_->stop();
  return true;
}

YdoStringPtr YfsxStsTaskManager::addBatchCacheTasks(const std::shared_ptr<YfsxBatchTaskListProto>& list) {
  return fileletCacheManager_->addBatchCacheTasks(list);
}

std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> YfsxStsTaskManager::queryProgress(const YdoStringPtr& batchId) {
  return fileletCacheManager_->queryProgress(batchId);
}

// Takes an int so that values outside the enum reach the default case. A type added here must have
// a value below the size of handlers_, because callers index the array once the name is not null.
const char* YfsxStsTaskManager::rowName(int type) {
  switch (type) {
    case YfsxCmdletType_Delete:
      return "delete";
    case YfsxCmdletType_UnpinBlocklet:
      return "unpin";
    case YfsxCmdletType_Cache:
      return "cache";
    case YfsxCmdletType_Uncache:
      return "uncache";
    default:
      return nullptr;
  }
}

// A second call for a type replaces its handler. An empty function is accepted and clears the
// slot, after which such commands are dropped at dispatch.
bool YfsxStsTaskManager::setCmdletHandler(YfsxCmdletType type, CmdletHandler handler) {
  const int t = static_cast<int>(type);
  if (rowName(t) == nullptr) return false;
  YcomMutexLock lock(handlerLock_);
  handlers_[static_cast<size_t>(t)] = std::move(handler);
  return true;
}

void YfsxStsTaskManager::executeBatchTaskList(const std::shared_ptr<YfsxBatchTaskListProto>& list) {
  if (!list) return;
  auto tasks = list->getBatchTasks();
  if (!tasks) return;
  for (const auto& task : *tasks) {
    if (!task) continue;
    const int type = static_cast<int>(task->getCmd());
    const bool known = type >= YfsxCmdletType_MIN && type <= YfsxCmdletType_MAX;
    VLOG(99) << "Dispatch task from YcsCacheStore "
             << (known ? EnumNameYfsxCmdletType(static_cast<YfsxCmdletType>(type)) : "");
    const char* name = rowName(type);
    if (name == nullptr) {
      LOG(WARNING) << "Unspecified task type " << type;
      continue;
    }
    // The handler is copied under the lock and run outside it, so a slow command does not hold up
    // setCmdletHandler(). A replacement made meanwhile counts from the next command.
    CmdletHandler handler;
    {
      YcomMutexLock lock(handlerLock_);
      handler = handlers_[static_cast<size_t>(type)];
    }
    if (!handler) {
      // The blocklet service that runs this kind of command is not in this
      // process; the namespace service issues the command again after its
      // time-out.
      LOG(WARNING) << "No service runs " << name << " cmdlets: dropped";
      continue;
    }
    if (!handler(task, context_)) LOG(WARNING) << "Failed to decode " << name << " cmdlet";
  }
}
