/*
 * Moves the parts of one object from local files to the cloud store, several at a time. submitTask
 * records a task, holds the caller while too many are unfinished, then hands it to a pool or runs
 * it itself. The task loads its whole part into memory, may delete the file, sends the bytes and
 * stores an error or a part record. It then reports to the group, which wakes a held submitter,
 * and to its own waiter, on which waitForTasksComplete blocks. The group owns its tasks while they
 * hold it weakly, so a task that starts after the group is gone sends nothing.
 */
#include "datalake/upload_tasks.h"

#include <chrono>
#include <string>

#include "cloudblock/backend_requests.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/resource_manager.h"
#include "common/timer.h"
#include "datalake/datalake_error_codes.h"
#include "fscommon/file_stream.h"

// Only stores its arguments. The file is opened when the task runs, so it must stay in place and
// unchanged until then. Offset 100 with length 50 means bytes 100 to 149.
YlkvBlockUploadTask::YlkvBlockUploadTask(const YdoStringPtr& localFile, int32_t offset, bool deleteAfterUpload,
                                         int32_t partNum, int64_t length, const YdoStringPtr& uploadId,
                                         const std::weak_ptr<YlkvBlockUploadTaskGroup>& group)
    : group_(group),
      localFile_(localFile),
      offset_(offset),
      deleteAfterUpload_(deleteAfterUpload),
      partNum_(partNum),
      length_(length),
      uploadId_(uploadId) {}

int32_t YlkvBlockUploadTask::getErrCode() const {
  YcomMutexLock g(mu_);
  return errCode_;
}

YdoStringPtr YlkvBlockUploadTask::getErrMsg() const {
  YcomMutexLock g(mu_);
  return errMsg_;
}

std::shared_ptr<YdoObjectPartInfo> YlkvBlockUploadTask::getNimboPart() const {
  YcomMutexLock g(mu_);
  return part_;
}

// Records the failure without announcing it. Callers publish it afterwards, since a reader woken
// earlier would still find code 0.
void YlkvBlockUploadTask::fail(int32_t code, const std::string& msg) {
  YcomMutexLock g(mu_);
  errCode_ = code;
  errMsg_ = YdoStrUtil::toPtr(msg);
}

// The order matters: finished_ is set and the group updated before the waiter is notified, so a
// thread woken here sees both.
void YlkvBlockUploadTask::finish(bool success, const std::shared_ptr<YlkvBlockUploadTaskGroup>& group) {
  finished_.store(true, std::memory_order_release);
  if (group) group->markFinished(partNum_, success);
  waiter_.notify();
}

void YlkvBlockUploadTask::abortAndWait() { gate_.abortAndWait(*this); }

void YlkvBlockUploadTask::doRun() {
  // upload returns from several places; leaving the gate here covers each of them.
  if (gate_.enter(*this)) upload();
  gate_.leave();
}

void YlkvBlockUploadTask::upload() {
  // The strong reference keeps the group, with its backend and options, alive until this upload
  // returns.
  std::shared_ptr<YlkvBlockUploadTaskGroup> group = group_.lock();
  if (!group) {
    LOG(WARNING) << "Task group has already been released, just abort this task";
    fail(YlkvTaskErrorCode::kTaskGroupReleased, "Task group has already been released");
    waiter_.notify();
    return;
  }
  const std::string path = YdoStrUtil::toStrAllowingEmtpy(localFile_);
  const std::string objectPath = YdoStrUtil::toStrAllowingEmtpy(group->getObjectPath());
  VLOG(99) << "Upload part  " << partNum_ << " of " << objectPath << ", upload id "
           << YdoStrUtil::toStrAllowingEmtpy(uploadId_);

  YfsFileInputStream in;
  if (in.open(localFile_) != 0) {
    const std::string msg = "Failed to open local file " + path + " for upload";
    LOG(WARNING) << msg;
    fail(YlkvTaskErrorCode::kLocalPartFailed, msg);
    finish(false, group);
    return;
  }
  std::string buffer;
  // A negative length must be caught before the resize below, where the cast to size_t would turn
  // -1 into a huge size.
  if (length_ < 0 || in.seekTo(offset_) != 0) {
    LOG(WARNING) << "Failed to seek to " << offset_ << " for local file " << path;
    in.close();
    fail(YlkvTaskErrorCode::kLocalPartFailed, "Failed to open local file " + path + " for upload");
    finish(false, group);
    return;
  }
  buffer.resize(static_cast<size_t>(length_));
  // An empty part skips the read and is still uploaded. Otherwise the count must match exactly:
  // asking for 8 bytes where 5 are left fails the part instead of sending it short.
  const int64_t count = length_ == 0 ? 0 : in.read(buffer.data(), static_cast<uint64_t>(length_));
  if (count != length_) {
    LOG(WARNING) << "Failed to read local file " << path << " for upload, request length " << length_
                 << ", result length " << count;
    in.close();
    fail(YlkvTaskErrorCode::kLocalPartFailed, "Failed to read local file " + path + " for upload");
    finish(false, group);
    return;
  }
  // All the bytes are in the buffer by now, so the file can go before the upload. The failures
  // above return earlier and leave it in place.
  in.close();
  // A file left behind is only a stale temporary file for the cleaner.
  if (deleteAfterUpload_) (void)YcomFileUtil::deleteFile(path.c_str());

  YdoStringPtr etag = YdoStrUtil::toPtr();
  // The request gets a bare pointer into buffer, which therefore has to stay untouched until
  // uploadPart returns. The etag object given here is the one the part record takes after a
  // success.
  auto request =
      std::make_shared<YfsBeUploadPartRequest>(group->getObjectPath(), uploadId_, buffer.data(), length_, partNum_, etag);
  request->options = group->getRequestOptions();
  YobjStatusPtr st = group->getBackend()->getNimboBackend()->uploadPart(request);
  if (st && st->isOk()) {
    {
      YcomMutexLock g(mu_);
      part_ = std::make_shared<YdoObjectPartInfo>(partNum_, length_, etag);
    }
    VLOG(99) << "Successfully upload part " << partNum_ << " of " << objectPath << ", upload id "
             << YdoStrUtil::toStrAllowingEmtpy(uploadId_) << ", length " << length_;
    finish(true, group);
    return;
  }
  LOG(WARNING) << "Failed to upload " << path << " to NIMBO";
  // A missing status counts as a failure too, with a local code, as there is no backend code to
  // pass on.
  if (st) {
    fail(st->getErrCode(), YdoStrUtil::toStrAllowingEmtpy(st->getErrMsg()));
  } else {
    fail(YlkvTaskErrorCode::kLocalPartFailed, "Failed to upload " + path + " to NIMBO");
  }
  finish(false, group);
}

YlkvBlockUploadTaskGroup::YlkvBlockUploadTaskGroup(const std::shared_ptr<YlkvSessionConfig>& conf,
                                                   const YfsCloudBackendServicePtr& backend,
                                                   const YdoStringPtr& objectPath, int32_t maxPending,
                                                   const YfsRequestOptionsPtr& options)
    : conf_(conf), backend_(backend), options_(options), objectPath_(objectPath), maxPending_(maxPending) {}

// Five tasks submitted and three parts finished give 2. A task counts from its submission, whether
// or not it has started.
int32_t YlkvBlockUploadTaskGroup::getUnfinishedTasks() const {
  return static_cast<int32_t>(tasks_.size()) - static_cast<int32_t>(finishedParts_.size());
}

void YlkvBlockUploadTaskGroup::markFinished(int32_t partNum, bool success) {
  // Inserted before the wake-up, because the woken submitter counts again from this map. Nothing
  // clears failed_, so one failed part marks the group for good.
  finishedParts_.insert(partNum, true);
  if (!success) failed_.store(true, std::memory_order_release);
  // Taken so that a submitter between its check and its wait is not missed.
  { YcomMutexLock l(admissionMu_); }
  admissionCv_.notify_all();
}

void YlkvBlockUploadTaskGroup::submitTask(const YdoStringPtr& localFile, int32_t offset, bool deleteAfterUpload,
                                          int32_t partNum, int64_t length, const YdoStringPtr& uploadId) {
  finishedParts_.remove(partNum);
  // weak_from_this needs the group to be owned by a shared_ptr; otherwise it is empty and the task
  // would end as if the group were released.
  auto task = std::make_shared<YlkvBlockUploadTask>(localFile, offset, deleteAfterUpload, partNum, length, uploadId,
                                                    weak_from_this());
  tasks_.push_back(task);
  VLOG(99) << "Submit nimbo upload task for part number " << partNum << ", length " << length;
  CommonTimer timer;
  bool waited = false;
  while (true) {
    // The new task is already in tasks_ and counts itself. With a maximum of 2 and two tasks
    // running, the third makes 3 and waits until one ends.
    if (getUnfinishedTasks() <= maxPending_) {
      if (waited) {
        waitingSubmitters_.fetch_sub(1, std::memory_order_acq_rel);
        LOG_EVERY_N(INFO, 5) << "Unfinished upload task number exceeds max number " << maxPending_ << ", waited for "
                             << timer.elapsedMilli() << "ms before uploading part number " << partNum;
      }
      std::shared_ptr<YcomFixedThreadPool> pool =
          pool_ ? pool_ : YcomResourceManager::Instance()->getUploadThreadPool();
      pool->submit(task);
      return;
    }
    // Tested after the bound, so a place that comes free late still sends the task to the pool.
    // Running it here lets the writer go on when the pool makes no progress.
    if (timer.elapsedMilli() > kSyncUploadAfterMs) {
      if (waited) waitingSubmitters_.fetch_sub(1, std::memory_order_acq_rel);
      LOG(INFO) << "Wait for async upload timeout, will do sync upload for part number " << partNum;
      task->run();
      return;
    }
    // Counted once per call however often the loop turns; both ways out take it back.
    if (!waited) waitingSubmitters_.fetch_add(1, std::memory_order_acq_rel);
    waited = true;
    YcomMutexLock l(admissionMu_);
    admissionCv_.wait_for(l.native(), std::chrono::milliseconds(kAdmissionPollMs),
                          [&] { return getUnfinishedTasks() <= maxPending_; });
  }
}

void YlkvBlockUploadTaskGroup::abortAll() {
  // Tasks are ended one after another, so a later one may still start while an earlier one is
  // waited for. Only the return means that all have ended.
  for (const auto& task : tasks_) task->abortAndWait();
}

void YlkvBlockUploadTaskGroup::waitForTasksComplete(YlkvContext& ctx) {
  const std::string objectPath = YdoStrUtil::toStrAllowingEmtpy(objectPath_);
  // The time limit applies to each task in turn, so three slow tasks can hold the caller for up to
  // 30 minutes.
  for (const auto& task : tasks_) {
    if (!task->getFinished()) {
      // finished_ is read again because the task may have ended just as the wait ran out.
      if (task->waitFor(kWaitTaskMs) && !task->getFinished()) {
        const std::string msg = "Wait upload timeout for part number " + std::to_string(task->getPartNum()) +
                                " for nimbo path " + objectPath;
        LOG(WARNING) << msg;
        ctx.setStatus(YfsStatus::IOError(msg));
        return;
      }
    }
    // Returns at the first failure, while later tasks may still be running; abortAll is what ends
    // those.
    if (task->getErrCode() != 0) {
      const std::string msg = YdoStrUtil::toStrAllowingEmtpy(task->getErrMsg());
      LOG(WARNING) << "Task failed for part number " << task->getPartNum() << ", error " << msg;
      ctx.setStatus(YfsStatus::IOError(msg));
      return;
    }
    VLOG(99) << "Task completed for part number " << task->getPartNum() << " for nimbo path " << objectPath;
  }
}
