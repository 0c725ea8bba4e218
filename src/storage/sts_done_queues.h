// The finished command results that wait for the next heartbeat to the
// namespace service. The blocklet service's command calls add to it from
// any thread; the heartbeat takes everything out, and puts back, in front
// and in their order, what a heartbeat that failed did not deliver. The
// namespace service applies results idempotently, so a repeat is harmless.
// (Finished deletes are recorded by the cache store, with the same rules.)
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"

class YfsxCmdletResultProto;

class YfsxStsDoneQueues {
 public:
  using ResultList = std::vector<std::shared_ptr<YfsxCmdletResultProto>>;

  YfsxStsDoneQueues();
  ~YfsxStsDoneQueues();

  // A null result is ignored.
  void addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result);
  // Everything queued, oldest first; the queue is left empty.
  std::shared_ptr<ResultList> takeDoneAsyncTasks();
  // Puts |list| back in front of what was queued since, in its order.
  void putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list);
  size_t resultCount() const;

 private:
  mutable YcomMutex resultLock_;
  std::deque<std::shared_ptr<YfsxCmdletResultProto>> results_ ABSL_GUARDED_BY(resultLock_);
};
