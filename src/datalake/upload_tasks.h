// Background part uploads of one object: YlkvBlockUploadTaskGroup runs each
// part of a multipart upload as a YlkvBlockUploadTask on the process-wide
// upload pool, bounds the unfinished parts of its writer and reports the
// first failing part. A task reads its part from a local file and sends it
// with the cloud-block backend's upload-part request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "cloudblock/backend_service.h"
#include "common/mutex.h"
#include "common/object_results.h"
#include "common/run_gate.h"
#include "common/safe_containers.h"
#include "common/safe_queue.h"
#include "common/thread_pool.h"
#include "datalake/lkv_context.h"

class YlkvSessionConfig;
class YlkvBlockUploadTaskGroup;

class YlkvBlockUploadTask : public YcomRunnable {
 public:
  YlkvBlockUploadTask(const YdoStringPtr& localFile, int32_t offset, bool deleteAfterUpload, int32_t partNum,
                      int64_t length, const YdoStringPtr& uploadId, const std::weak_ptr<YlkvBlockUploadTaskGroup>& group);

  // Ends the task: finished, marked in the group, the group failed unless
  // success, the waiter notified. The outcome is stored before.
  void finish(bool success, const std::shared_ptr<YlkvBlockUploadTaskGroup>& group);

  int32_t getPartNum() const { return partNum_; }
  bool getFinished() const { return finished_.load(std::memory_order_acquire); }
  int32_t getErrCode() const ABSL_LOCKS_EXCLUDED(mu_);
  YdoStringPtr getErrMsg() const ABSL_LOCKS_EXCLUDED(mu_);
  // Null unless the upload succeeded.
  std::shared_ptr<YdoObjectPartInfo> getNimboPart() const ABSL_LOCKS_EXCLUDED(mu_);
  const YdoStringPtr& getLocalPartFile() const { return localFile_; }
  // Waits for the task's end at most millis; true when it timed out.
  bool waitFor(int64_t millis) { return waiter_.wait_for(std::chrono::milliseconds(millis)); }
  // Ends the task for good: it does not start any more, and a running
  // upload is waited for.
  void abortAndWait();

 protected:
  void doRun() override;

 private:
  void upload();
  void fail(int32_t code, const std::string& msg) ABSL_LOCKS_EXCLUDED(mu_);

  std::weak_ptr<YlkvBlockUploadTaskGroup> group_;
  YdoStringPtr localFile_;
  int32_t offset_;
  bool deleteAfterUpload_;
  int32_t partNum_;
  int64_t length_;
  YdoStringPtr uploadId_;
  // The outcome, written by the running thread before finished_ or the
  // waiter publish it.
  mutable YcomMutex mu_;
  int32_t errCode_ ABSL_GUARDED_BY(mu_) = 0;
  YdoStringPtr errMsg_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<YdoObjectPartInfo> part_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> finished_{false};
  YcomSyncWaiter<bool> waiter_;
  YcomRunGate gate_;
};

using YlkvBlockUploadTaskPtr = std::shared_ptr<YlkvBlockUploadTask>;

// Made as a shared object (tasks keep weak references to it). submitTask,
// waitForTasksComplete, failed and getTasks are called from the owning
// writer's thread; tasks report back from pool threads.
class YlkvBlockUploadTaskGroup : public std::enable_shared_from_this<YlkvBlockUploadTaskGroup> {
 public:
  static constexpr int64_t kSyncUploadAfterMs = 60000;
  static constexpr int64_t kWaitTaskMs = 600000;
  static constexpr int64_t kAdmissionPollMs = 10;

  YlkvBlockUploadTaskGroup(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                           const YdoStringPtr& objectPath, int32_t maxPending, const YfsRequestOptionsPtr& options);

  // Offset 0, the local file deleted once read.
  void submitTask(const YdoStringPtr& localFile, int32_t partNum, int64_t length, const YdoStringPtr& uploadId) {
    submitTask(localFile, 0, true, partNum, length, uploadId);
  }
  // Waits (woken when a task finishes, and at least every 10 ms) while more
  // than the maximum pending tasks are unfinished; after 60 s runs the task
  // in the calling thread.
  void submitTask(const YdoStringPtr& localFile, int32_t offset, bool deleteAfterUpload, int32_t partNum,
                  int64_t length, const YdoStringPtr& uploadId);
  int32_t getUnfinishedTasks() const;
  // Callers of submitTask held by the bound right now.
  int32_t getWaitingSubmitters() const { return waitingSubmitters_.load(std::memory_order_acquire); }
  // Waits for every task in submission order; the first failure or a wait
  // of more than 10 minutes becomes an IO error in the context.
  void waitForTasksComplete(YlkvContext& ctx);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Ends every task: none starts any more, and running ones are waited for,
  // so that no part is sent once this returns.
  void abortAll();
  const std::vector<YlkvBlockUploadTaskPtr>& getTasks() const { return tasks_; }

  const YdoStringPtr& getObjectPath() const { return objectPath_; }
  const YfsCloudBackendServicePtr& getBackend() const { return backend_; }
  const YfsRequestOptionsPtr& getRequestOptions() const { return options_; }

  // The pool tasks go to: the resource manager's upload pool unless set.
  void setThreadPool(std::shared_ptr<YcomFixedThreadPool> pool) { pool_ = std::move(pool); }

 private:
  friend class YlkvBlockUploadTask;
  void markFinished(int32_t partNum, bool success);

  std::shared_ptr<YlkvSessionConfig> conf_;
  YfsCloudBackendServicePtr backend_;
  YfsRequestOptionsPtr options_;
  YdoStringPtr objectPath_;
  std::vector<YlkvBlockUploadTaskPtr> tasks_;
  YcomSafeHashMap<int32_t, bool> finishedParts_;
  std::atomic<bool> failed_{false};
  std::atomic<int32_t> waitingSubmitters_{0};
  // Wakes a held submitter when a task finishes.
  YcomMutex admissionMu_;
  std::condition_variable admissionCv_;
  int32_t maxPending_;
  std::shared_ptr<YcomFixedThreadPool> pool_;
};

using YlkvBlockUploadTaskGroupPtr = std::shared_ptr<YlkvBlockUploadTaskGroup>;
