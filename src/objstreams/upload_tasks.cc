/*
 * Reads each part of a multipart upload from a local file into memory and sends it as one
 * upload-part request, with a bound on how many parts are in flight. submitTask records the task,
 * holds the calling thread back while too many are unfinished, then passes the task to a pool or,
 * after too long a wait, runs it itself. A task stores its outcome first and only then reports to
 * the group and wakes its waiter, so a woken thread can read the outcome at once. Tasks hold the
 * group weakly because the group owns them.
 */
#include "objstreams/upload_tasks.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/resource_manager.h"
#include "common/timer.h"
#include "objcalls/multipart_calls.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"
#include "objstreams/blocklet_file.h"

YobjUploadTask::YobjUploadTask(YobjRequestOptionsPtr options, YdoStringPtr localPartFile, int64_t offset,
                               bool deleteAfterRead, int32_t partNum, int64_t length, YdoStringPtr uploadId,
                               std::weak_ptr<YobjUploadTaskGroup> group)
    : group_(std::move(group)),
      options_(std::move(options)),
      localPartFile_(std::move(localPartFile)),
      offset_(offset),
      deleteAfterRead_(deleteAfterRead),
      partNum_(partNum),
      length_(length),
      uploadId_(std::move(uploadId)),
      waiter_(std::make_shared<YcomSyncWaiter<bool>>()) {}

// Zero means that no failure has been recorded, which is also the answer while the task is still
// queued or running.
int32_t YobjUploadTask::getErrCode() const {
  YcomMutexLock g(mu_);
  return errCode_;
}

YdoStringPtr YobjUploadTask::getErrMsg() const {
  YcomMutexLock g(mu_);
  return errMsg_;
}

std::shared_ptr<YdoObjectPartInfo> YobjUploadTask::getObjectPart() const {
  YcomMutexLock g(mu_);
  return objectPart_;
}

// Only stores the outcome and does not end the task, so callers must still wake the waiter
// afterwards. The code must not be 0, because waitForTasksComplete takes 0 for success.
void YobjUploadTask::fail(int32_t code, const std::string& msg) {
  YcomMutexLock g(mu_);
  errCode_ = code;
  errMsg_ = YdoStrUtil::toPtr(msg);
}

// Call this last, after fail or after objectPart_ is set: the release store pairs with the acquire
// load in getFinished, so whoever sees true also sees the outcome. The group is told before the
// waiter is woken, so a thread coming back from waitFor finds failed() up to date.
void YobjUploadTask::finish(bool success, const std::shared_ptr<YobjUploadTaskGroup>& group) {
  finished_.store(true, std::memory_order_release);
  group->taskFinished(partNum_, success);
  waiter_->notify();
}

void YobjUploadTask::abortAndWait() { gate_.abortAndWait(*this); }

void YobjUploadTask::doRun() {
  // When the gate refuses entry, upload is skipped and the group hears nothing from this task;
  // leave is called either way.
  if (gate_.enter(*this)) upload();
  gate_.leave();
}

void YobjUploadTask::upload() {
  // The lock keeps the group alive until upload returns, so the later finish calls can use it even
  // if the stream lets go of it meanwhile.
  std::shared_ptr<YobjUploadTaskGroup> group = group_.lock();
  if (!group) {
    LOG(INFO) << "Task group has already been released, just abort this task";
    fail(YobjErrorCode::kNotReady, "Task group has already been released");
    waiter_->notify();
    return;
  }
  const std::string path = YdoStrUtil::toStrAllowingEmtpy(localPartFile_);
  const std::string objectPath = YdoStrUtil::toStrAllowingEmtpy(group->getObjectPath());
  const std::string shownObject = YobjUrl::forLog(objectPath);
  VLOG(99) << "Upload part  " << partNum_ << " of " << shownObject << ", upload id "
           << YdoStrUtil::toStrAllowingEmtpy(uploadId_);
  if (!uploadId_ || uploadId_->empty()) {
    LOG(WARNING) << "Failed to upload part, uploadId could not be null.";
    fail(YobjErrorCode::kStagingFailed, "Failed to upload part, uploadId could not be null.");
    finish(false, group);
    return;
  }
  YobjBlockletReader reader;
  if (reader.open(localPartFile_) != 0) {
    // The error text is taken before logging, which may itself change errno.
    const std::string err = strerror(errno);
    LOG(WARNING) << "Failed to open local file " << path << " for upload";
    fail(YobjErrorCode::kStagingReadFailed, "Failed to open local file " + path + " for upload. " + err);
    finish(false, group);
    return;
  }
  // The part's bytes, counted against the memory budget while they are held.
  std::shared_ptr<YcomBufferTokenRef> token;
  // Declared after the token and therefore destroyed before it, so this reference to the bytes is
  // gone by the time the budget is given back.
  std::shared_ptr<std::string> body;
  // The token's size is an int32_t, so a negative length or one above 2147483647 leaves both
  // pointers null and ends in the allocation failure below.
  if (length_ >= 0 && length_ <= INT32_MAX) {
    token = YcomResourceManager::Instance()->getBufferManager()->allocateBufferToken(static_cast<int32_t>(length_), 30);
    body = std::make_shared<std::string>(static_cast<size_t>(length_), '\0');
  }
  if (!token || !body) {
    reader.close();
    LOG(WARNING) << "Failed to allocate buffer for upload local part file " << path;
    fail(YobjErrorCode::kStagingFailed, "Failed to allocate buffer for upload local part file " + path);
    finish(false, group);
    return;
  }
  const int64_t got = reader.readFully(body->data(), offset_, length_);
  if (got != length_) {
    // A short part would be a silently truncated object.
    const std::string err = got < 0 ? strerror(errno) : "read " + std::to_string(got) + " of " + std::to_string(length_) + " bytes";
    // The errno text was built above because closing the file may overwrite errno.
    reader.close();
    LOG(WARNING) << "Failed to read local file " << path << " for upload";
    fail(YobjErrorCode::kStagingReadFailed, "Failed to read local file " + path + " for upload. " + err);
    finish(false, group);
    return;
  }
  reader.close();
  // From here on the part exists in body, so the local file can go before the request is sent;
  // running the task again would need the file back.
  if (deleteAfterRead_) (void)YcomFileUtil::deleteFile(path.c_str());  // a failed deletion is only a stale file

  YobjUrlParser parser(objectPath);
  if (!parser.OK()) {
    LOG(WARNING) << "Failed to upload " << path << " to " << shownObject;
    fail(YobjErrorCode::kInvalidPath, "Invalid url for the path " + shownObject);
    finish(false, group);
    return;
  }
  YobjUploadPartCall call(options_);
  call.setBucket(parser.bucket);
  call.setObject(parser.objectKey);
  call.setUploadId(uploadId_);
  call.setPartNum(partNum_);
  call.setBody(body);
  call.setEncodingType(YdoStrUtil::toPtr("url"));
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to upload " << path << " to " << shownObject;
    fail(static_cast<int32_t>(ctx->errorCode), YdoStrUtil::toStrAllowingEmtpy(ctx->errorMessage));
    finish(false, group);
    return;
  }
  {
    // Must come before finish(true), so that a thread that sees the task finished also finds the
    // part's number, length and etag.
    YcomMutexLock g(mu_);
    objectPart_ = std::make_shared<YdoObjectPartInfo>(partNum_, got, call.getResponse()->getEtag());
  }
  VLOG(99) << "Successfully upload part " << partNum_ << " of " << shownObject << ", upload id " << *uploadId_
           << ", length " << got;
  finish(true, group);
}

YobjUploadTaskGroup::YobjUploadTaskGroup(YdoStringPtr objectPath, int32_t maxPendingTasks)
    : objectPath_(std::move(objectPath)), maxPendingTasks_(maxPendingTasks) {}

// Counts one task per part number, since finished parts are kept as a set of numbers: 6 tasks with
// parts 1 and 2 finished give 4.
int32_t YobjUploadTaskGroup::getUnfinishedTasks() const {
  YcomMutexLock g(mu_);
  return static_cast<int32_t>(tasks_.size()) - static_cast<int32_t>(finishedParts_.size());
}

void YobjUploadTaskGroup::taskFinished(int32_t partNum, bool success) {
  {
    YcomMutexLock g(mu_);
    finishedParts_.insert(partNum);
    // Nothing here sets the flag back, so one failed part marks the group as failed for good.
    if (!success) failed_.store(true, std::memory_order_release);
  }
  finishedCv_.notify_all();
}

void YobjUploadTaskGroup::submitTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& localPartFile,
                                     int64_t offset, bool deleteAfterRead, int32_t partNum, int64_t length,
                                     const YdoStringPtr& uploadId) {
  auto task = std::make_shared<YobjUploadTask>(options, localPartFile, offset, deleteAfterRead, partNum, length,
                                               uploadId, weak_from_this());
  {
    YcomMutexLock g(mu_);
    finishedParts_.erase(partNum);
    tasks_.push_back(task);
  }
  VLOG(99) << "Submit nimbo upload task for part number " << partNum << ", length " << length;
  CommonTimer timer;
  bool waited = false;
  {
    YcomMutexLock g(mu_);
    // The new task is already in tasks_ and counts itself. With a maximum of 4, a fifth unfinished
    // task waits (5 > 4) and goes on once one finishes (4 > 4 is false).
    while (static_cast<int32_t>(tasks_.size()) - static_cast<int32_t>(finishedParts_.size()) > maxPendingTasks_) {
      if (timer.elapsedMilli() > kSyncUploadAfterMs) {
        // The task runs in this thread and ends in taskFinished, which takes mu_ itself; keeping
        // the lock here would deadlock.
        g.unlock();
        LOG(INFO) << "Wait for async upload timeout, will do sync upload for part number " << partNum;
        task->run();
        return;
      }
      waited = true;
      // Woken by every finished task; the 10 ms bound also re-checks the
      // 60 s limit.
      finishedCv_.wait_for(g.native(), std::chrono::milliseconds(10));
    }
  }
  if (waited) {
    LOG_EVERY_N(INFO, 5) << "Unfinished upload task number exceeds max number " << maxPendingTasks_
                         << ", waited for " << timer.elapsedMilli() << "ms before uploading part number " << partNum;
  }
  std::shared_ptr<YcomFixedThreadPool> pool = pool_ ? pool_ : YcomResourceManager::Instance()->getUploadThreadPool();
  pool->submit(task);
}

void YobjUploadTaskGroup::abortAll() {
  for (const auto& task : tasks_) task->abortAndWait();
}

YcomErrorStatus YobjUploadTaskGroup::waitForTasksComplete() {
  // Tasks are waited for one after another, each with its own limit. Two tasks that end 9 and 18
  // minutes from now both pass, as each wait lasts only 9 minutes.
  for (const auto& task : tasks_) {
    if (task->getFinished()) continue;
    // The second check covers a task that finished just as its wait ran out.
    if (task->waitFor(kWaitTaskMs) && !task->getFinished()) {
      LOG(WARNING) << "Wait upload timeout for part number " << task->getPartNum();
      return YcomErrorStatus(YobjErrorCode::kUploadWaitTimeout, "Wait upload timeout");
    }
    if (task->getErrCode() != 0) {
      LOG(WARNING) << "Task failed for part number " << task->getPartNum() << ", error "
                   << YdoStrUtil::toStrAllowingEmtpy(task->getErrMsg());
      return YcomErrorStatus(task->getErrCode(), task->getErrMsg());
    }
    VLOG(99) << "Task completed for part number " << task->getPartNum();
  }
  return YcomErrorStatus();
}
