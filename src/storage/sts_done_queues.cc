/*
 * A deque under one mutex: results join at the back, leave from the front and return to the front,
 * so the oldest go first.
 */
#include "storage/sts_done_queues.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "wire/yfsx_storage_link_proto.h"

YfsxStsDoneQueues::YfsxStsDoneQueues() = default;
YfsxStsDoneQueues::~YfsxStsDoneQueues() = default;

void YfsxStsDoneQueues::addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result) {
  if (!result) return;
  YcomMutexLock lock(resultLock_);
  results_.push_back(std::move(result));
}

std::shared_ptr<YfsxStsDoneQueues::ResultList> YfsxStsDoneQueues::takeDoneAsyncTasks(size_t max) {
  auto taken = std::make_shared<ResultList>();
  YcomMutexLock lock(resultLock_);
  // Clamped so that begin() + n stays inside the deque: 3 queued results and a max of 200 give 3.
  const auto n = static_cast<std::ptrdiff_t>(std::min(max, results_.size()));
  taken->assign(std::make_move_iterator(results_.begin()), std::make_move_iterator(results_.begin() + n));
  results_.erase(results_.begin(), results_.begin() + n);
  return taken;
}

void YfsxStsDoneQueues::putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list) {
  if (!list || list->empty()) return;
  YcomMutexLock lock(resultLock_);
  // Walked backwards because push_front() reverses: for [a, b] it pushes b, then a, giving a, b
  // ahead of newer results.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (*it) results_.push_front(*it);
  }
}

size_t YfsxStsDoneQueues::resultCount() const {
  YcomMutexLock lock(resultLock_);
  return results_.size();
}
