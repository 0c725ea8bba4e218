// A storage id that is no longer registered: what the records and queues
// still hold for it goes.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "namespace/task/task_service.h"

bool YfsxNsTaskService::forgetStorage(const YdoStringPtr& storageId) {
  if (YdoStrUtil::isEmpty(storageId)) return true;
  bool ok = true;
  size_t dropped = 0;
  {
    YcomMutexLock hold(commandsMutex_);
    dropped = queues_->forget(*storageId);
  }
  if (!forgetLastingUncachesOf(storageId)) ok = false;
  std::set<std::string> fileIds;
  if (auto blocklets = getBlocklets()) {
    YfsxNsHandleCtx own;
    blocklets->removeStorageLocations(own, storageId, fileIds);
    if (own.hasErr()) {
      LOG(WARNING) << "Failed to remove the locations of storage " << *storageId << ": " << own.getErrCode()
                   << " " << YdoStrUtil::toPrint(own.getErrMsg());
      ok = false;
    }
  }
  // Also after a failed write: earlier batches may be written.
  if (!fileIds.empty()) onBlockletsRemoved(fileIds);
  LOG(INFO) << "Storage " << *storageId << " is no longer registered: " << dropped << " queued commands dropped, "
            << fileIds.size() << " files lost copies there";
  return ok;
}

void YfsxNsTaskService::forgetStoragesLater(const std::vector<std::string>& storageIds,
                                            YfsxNsStorageForgetting::Done done,
                                            const std::vector<std::string>& unlessDone) {
  forgetting_->forget(storageIds, std::move(done), unlessDone);
}
