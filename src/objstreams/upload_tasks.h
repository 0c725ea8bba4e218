// Part uploads of a multipart upload: one YobjUploadTask per part reads the
// part from its local staging file and uploads it on the process-wide upload
// pool; the YobjUploadTaskGroup of a stream bounds its unfinished tasks and
// waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/object_results.h"
#include "common/run_gate.h"
#include "common/safe_queue.h"
#include "common/thread_pool.h"
#include "objectstore/request_options.h"

class YobjUploadTaskGroup;

class YobjUploadTask : public YcomRunnable {
 public:
  YobjUploadTask(YobjRequestOptionsPtr options, YdoStringPtr localPartFile, int64_t offset, bool deleteAfterRead,
                 int32_t partNum, int64_t length, YdoStringPtr uploadId, std::weak_ptr<YobjUploadTaskGroup> group);

  // The outcome; read after getFinished() or a wait.
  int32_t getErrCode() const;
  YdoStringPtr getErrMsg() const;
  int32_t getPartNum() const { return partNum_; }
  std::shared_ptr<YdoObjectPartInfo> getObjectPart() const;
  const YdoStringPtr& getLocalPartFile() const { return localPartFile_; }
  bool getFinished() const { return finished_.load(std::memory_order_acquire); }
  // True when it timed out.
  bool waitFor(int64_t millis) { return waiter_->wait_for(std::chrono::milliseconds(millis)); }
  // Aborts the task and, when it has started, waits until it has ended.
  void abortAndWait();

 protected:
  void doRun() override;

 private:
  void upload();
  void fail(int32_t code, const std::string& msg);
  void finish(bool success, const std::shared_ptr<YobjUploadTaskGroup>& group);

  std::weak_ptr<YobjUploadTaskGroup> group_;
  YobjRequestOptionsPtr options_;
  YdoStringPtr localPartFile_;
  int64_t offset_;
  bool deleteAfterRead_;
  int32_t partNum_;
  int64_t length_;
  YdoStringPtr uploadId_;
  mutable YcomMutex mu_;
  int32_t errCode_ ABSL_GUARDED_BY(mu_) = 0;
  YdoStringPtr errMsg_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<YdoObjectPartInfo> objectPart_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> finished_{false};
  std::shared_ptr<YcomSyncWaiter<bool>> waiter_;
  YcomRunGate gate_;
};

// Owned through a shared pointer. Used by one writer thread; tasks report
// back from pool threads.
class YobjUploadTaskGroup : public std::enable_shared_from_this<YobjUploadTaskGroup> {
 public:
  static constexpr int64_t kSyncUploadAfterMs = 60000;
  static constexpr int64_t kWaitTaskMs = 600000;

  YobjUploadTaskGroup(YdoStringPtr objectPath, int32_t maxPendingTasks);

  void submitTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& localPartFile, int32_t partNum,
                  int64_t length, const YdoStringPtr& uploadId) {
    submitTask(options, localPartFile, 0, true, partNum, length, uploadId);
  }
  // Waits while more than max pending tasks are unfinished; after 60 s
  // uploads the part in the calling thread.
  void submitTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& localPartFile, int64_t offset,
                  bool deleteAfterRead, int32_t partNum, int64_t length, const YdoStringPtr& uploadId);
  // The first failure met while waiting (4118 "Wait upload timeout" after
  // 10 minutes on one task); failures of tasks already finished are not
  // reported here: check each task.
  YcomErrorStatus waitForTasksComplete();
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  const std::vector<std::shared_ptr<YobjUploadTask>>& getTasks() const { return tasks_; }
  int32_t getUnfinishedTasks() const;
  const YdoStringPtr& getObjectPath() const { return objectPath_; }
  // Ends every task: queued ones never run, running ones are waited for.
  void abortAll();

  // The pool tasks go to: the resource manager's unless set (tests).
  void setThreadPool(std::shared_ptr<YcomFixedThreadPool> pool) { pool_ = std::move(pool); }

 private:
  friend class YobjUploadTask;
  void taskFinished(int32_t partNum, bool success);

  YdoStringPtr objectPath_;
  std::vector<std::shared_ptr<YobjUploadTask>> tasks_;
  mutable YcomMutex mu_;
  std::condition_variable finishedCv_;
  std::set<int32_t> finishedParts_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> failed_{false};
  int32_t maxPendingTasks_;
  std::shared_ptr<YcomFixedThreadPool> pool_;
};
