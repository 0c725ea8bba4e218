#include "storage/sts_done_queues.h"

#include "wire/yfsx_storage_link_proto.h"

YfsxStsDoneQueues::YfsxStsDoneQueues() = default;
YfsxStsDoneQueues::~YfsxStsDoneQueues() = default;

void YfsxStsDoneQueues::addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result) {
  if (!result) return;
  YcomMutexLock lock(resultLock_);
  results_.push_back(std::move(result));
}

std::shared_ptr<YfsxStsDoneQueues::ResultList> YfsxStsDoneQueues::takeDoneAsyncTasks() {
  std::deque<std::shared_ptr<YfsxCmdletResultProto>> taken;
  {
    YcomMutexLock lock(resultLock_);
    taken.swap(results_);
  }
  return std::make_shared<ResultList>(taken.begin(), taken.end());
}

void YfsxStsDoneQueues::putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list) {
  if (!list || list->empty()) return;
  YcomMutexLock lock(resultLock_);
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (*it) results_.push_front(*it);
  }
}

size_t YfsxStsDoneQueues::resultCount() const {
  YcomMutexLock lock(resultLock_);
  return results_.size();
}
