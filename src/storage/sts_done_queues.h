// The finished deletes and finished command results that wait for the next
// heartbeat to the namespace service. The cache store's delete path and the
// blocklet service's command calls add to them from any thread; the
// heartbeat takes everything out, and puts back, in front and in their
// order, what a heartbeat that failed did not deliver. The namespace
// service applies both kinds idempotently, so a repeat is harmless.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "common/str_util.h"

class YfsxBlockletsDeleteInfoProto;
class YfsxCmdletResultProto;

class YfsxStsDoneQueues {
 public:
  using DeleteList = std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>>;
  using ResultList = std::vector<std::shared_ptr<YfsxCmdletResultProto>>;

  // Where every recorded delete happened (the local cache).
  static constexpr int32_t kLocalDelete = 1;

  YfsxStsDoneQueues();
  ~YfsxStsDoneQueues();

  // Partition |partitionId| deleted |id| (a blocklet, or a whole filelet).
  // Deletes of one id recorded before the next take are one entry whose
  // partition ids are joined with ",". A null or empty id is ignored.
  void addDeleteDone(bool isFilelet, const YdoStringPtr& id, int32_t partitionId);
  // Everything recorded, oldest first; the queue is left empty.
  std::shared_ptr<DeleteList> takeDeleteDone();
  // Puts |list| back in front, in its order. An id recorded again since it
  // was taken stays one entry (in front) with both sets of partitions.
  void putBackDeleteDone(const std::shared_ptr<DeleteList>& list);

  // A null result is ignored.
  void addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result);
  std::shared_ptr<ResultList> takeDoneAsyncTasks();
  void putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list);

  size_t deleteCount() const;
  size_t resultCount() const;

 private:
  struct DeleteEntry {
    bool isFilelet = false;
    std::string partitionIds;
  };
  static void joinPartitions(std::string* to, const std::string& more);

  mutable YcomMutex deleteLock_;
  // Ids in the order they were first recorded; the map holds their entry.
  std::deque<std::string> deleteOrder_ ABSL_GUARDED_BY(deleteLock_);
  absl::flat_hash_map<std::string, DeleteEntry> deletes_ ABSL_GUARDED_BY(deleteLock_);

  mutable YcomMutex resultLock_;
  std::deque<std::shared_ptr<YfsxCmdletResultProto>> results_ ABSL_GUARDED_BY(resultLock_);
};
