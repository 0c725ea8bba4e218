// The finished command results that wait for the next heartbeat to the
// namespace service. The blocklet service's command calls add to it from
// any thread; a heartbeat takes the oldest ones out (at most
// kMaxPerHeartbeat: the namespace applies them before it replies, so a
// backlog goes over several heartbeats), and puts back, in front and in
// their order, what a heartbeat that failed did not deliver. The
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
  // The most results one heartbeat carries.
  static constexpr size_t kMaxPerHeartbeat = 200;

  YfsxStsDoneQueues();
  ~YfsxStsDoneQueues();

  // A null result is ignored.
  void addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result);
  // The oldest |max| results queued (all when fewer), oldest first.
  std::shared_ptr<ResultList> takeDoneAsyncTasks(size_t max = kMaxPerHeartbeat);
  // Puts |list| back in front of what was queued since, in its order.
  void putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list);
  size_t resultCount() const;

 private:
  mutable YcomMutex resultLock_;
  std::deque<std::shared_ptr<YfsxCmdletResultProto>> results_ ABSL_GUARDED_BY(resultLock_);
};
