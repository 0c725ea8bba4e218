#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "common/crc64.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/write_calls.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"
#include "objstreams/blocklet_file.h"
#include "objstreams/upload_tasks.h"
#include "objstreams/writers.h"

namespace {

// Tells apart the writers of one process that start in the same millisecond.
std::atomic<uint64_t> gWriterCount{0};

std::string orNull(const YdoStringPtr& s) { return s ? *s : std::string("<null>"); }

// The writer's CRC-64 text against the store's (absent differs from any
// text); client is null when checking does not apply.
YcomErrorStatus compareCrc(const char* request, const YdoStringPtr& client, const YdoStringPtr& server) {
  if (!client || (server && *server == *client)) return YcomErrorStatus();
  return YcomErrorStatus(YobjErrorCode::kCrc64Mismatch, std::string(request) + " crc64 mismatch, [ClientChecksum]: " +
                                                            *client + ", [ServerChecksum]: " + orNull(server));
}

// What a finished upload reports.
template <class Reply>
std::shared_ptr<YdoObjectWriterFinalizeResult> finalizeResult(const YdoStringPtr& requestId, const Reply& reply,
                                                              const YdoStringPtr& client) {
  auto result = std::make_shared<YdoObjectWriterFinalizeResult>();
  result->requestId = requestId;
  result->etag = reply.getEtag();
  result->versionId = reply.getVersionId();
  result->checksumCrc64 = reply.getChecksumCrc64();
  result->localCrc64 = client;
  return result;
}

YcomErrorStatus fromCtx(const YobjContextPtr& ctx) {
  return YcomErrorStatus(static_cast<int32_t>(ctx->errorCode), ctx->errorMessage);
}

}  // namespace

class YobjCommonWriter::Impl {
 public:
  Impl(YobjRequestOptionsPtr options, int64_t blockletSize, int32_t maxPendingTasks, const YdoStringListPtr& dirs)
      : options_(std::move(options)),
        blockletSize_(blockletSize > 0 ? blockletSize : kDefaultBlockletSize),
        maxPendingTasks_(maxPendingTasks) {
    if (dirs) {
      for (const auto& d : *dirs) {
        if (d && !d->empty()) stagingDirs_.push_back(*d);
      }
    }
    if (stagingDirs_.empty()) stagingDirs_.push_back("/tmp/");
  }

  // A writer dropped before its close ends its part uploads and the
  // multipart upload, so that no part is left on the store.
  ~Impl() {
    if (group_) group_->abortAll();
    if (!closed_) tryToAbortUploadId();
    (void)cleanUp();  // a destructor has no one to tell
  }

  YcomErrorStatus init(const YdoStringPtr& path, const YdoStringPtr& storageClass, const YdoStringPtr& checksum) {
    if (!path || path->empty()) return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjCommonWriter path is empty.");
    path_ = path;
    YobjUrlParser parser(*path);
    if (!parser.url.isValid() || !parser.OK()) {
      return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjCommonWriter path is not valid.");
    }
    storageClass_ = storageClass;
    checksum_ = checksum ? checksum : YdoStrUtil::toPtr();
    urlText_ = YdoStrUtil::toPtr(parser.url.toString());
    shownUrl_ = YobjUrl::forLog(*urlText_);
    // The stem holds no credential; pid and count keep concurrent writers of
    // one location apart.
    stagingPrefix_ = YobjUrl::tmpFileStem(*urlText_) + "-" + std::to_string(CommonTimer::currentTimeMillis()) + "-" +
                     std::to_string(getpid()) + "-" + std::to_string(gWriterCount.fetch_add(1)) + "-";
    bucket_ = parser.bucket;
    // An object is never named like a directory marker.
    std::string key = YdoStrUtil::toStrAllowingEmtpy(parser.objectKey);
    if (!key.empty() && key.back() == '/') key.pop_back();
    objectKey_ = YdoStrUtil::toPtr(key);
    crcApplies_ = options_->getEnableCrc64() && options_->getObjectType() == OBJECT_STORE_NIMBO;
    group_ = std::make_shared<YobjUploadTaskGroup>(urlText_, maxPendingTasks_);
    YcomErrorStatus st = openNextStagingFile();
    if (!st.ok()) {
      failed_ = true;
      return st;
    }
    VLOG(99) << "Sdk common writer initialized successfully for " << shownUrl_ << ", storageClass "
             << orNull(storageClass_) << ", checksum2 " << orNull(checksum_);
    return YcomErrorStatus();
  }

  YcomErrorStatus write(const char* data, int64_t n) {
    if (YcomErrorStatus st = refuseAfterEnd(); !st.ok()) return st;
    if (group_->failed()) {
      for (const auto& task : group_->getTasks()) {
        if (task->getErrCode() != 0) return failWith(YcomErrorStatus(task->getErrCode(), task->getErrMsg()));
      }
      return failWith(YcomErrorStatus(YobjErrorCode::kStagingFailed, "Writer has already failed"));
    }
    int64_t done = 0;
    while (done < n) {
      if (!staging_) {
        if (YcomErrorStatus st = openNextStagingFile(); !st.ok()) return failWith(st);
      }
      // A chunk never crosses a blocklet boundary.
      const int64_t piece = std::min(n - done, blockletSize_ - stagingSize_);
      if (staging_->write(data + done, static_cast<uint64_t>(piece)) != 0) {
        return failWith(YcomErrorStatus(YobjErrorCode::kStagingFailed,
                                        "Failed to write local path " + stagingPath_ + ", maybe disk error"));
      }
      stagingSize_ += piece;
      if (crcApplies_) crc_ = YcomCrc64::CombineCrc(crc_, YcomCrc64::CalcCrc(0, data + done, piece), piece);
      done += piece;
      if (stagingSize_ == blockletSize_) {
        if (YcomErrorStatus st = closeStaging(); !st.ok()) return failWith(st);
        if (YcomErrorStatus st = tryToInitUploadId(); !st.ok()) return failWith(st);
        submitTask();
      }
    }
    VLOG(99) << "Sdk common writer write " << n << " bytes to " << shownUrl_;
    return YcomErrorStatus();
  }

  YcomErrorStatus directUpload(const char* data, int64_t n) {
    if (YcomErrorStatus st = refuseAfterEnd(); !st.ok()) return st;
    VLOG(99) << "Sdk common writer direct upload to " << shownUrl_;
    if (YcomErrorStatus st = putRange(data, n); !st.ok()) return failWith(st);
    directUploadDone_ = true;
    VLOG(99) << "Sdk common writer direct uploaded " << n << " bytes to " << shownUrl_;
    return YcomErrorStatus();
  }

  YcomErrorStatus close(bool complete) {
    if (closed_ && !failed_) return YcomErrorStatus();
    if (YcomErrorStatus st = refuseAfterEnd(); !st.ok()) return st;
    YcomErrorStatus st = complete ? closeAndFinish() : flushAllMultipartUploadParts();
    if (!st.ok()) return failWith(st);
    closed_ = true;
    return st;
  }

  YcomErrorStatus cleanUp() {
    if (group_) {
      for (const auto& task : group_->getTasks()) {
        const YdoStringPtr& f = task->getLocalPartFile();
        if (f) (void)YcomFileUtil::deleteFile(f->c_str());  // most are gone already
      }
    }
    if (staging_) {
      (void)staging_->closeDelete();  // a failed removal is left to the stale-file cleaner
      staging_.reset();
    }
    if (!unsentStaging_.empty()) {
      (void)YcomFileUtil::deleteFile(unsentStaging_.c_str());  // left to the stale-file cleaner
      unsentStaging_.clear();
    }
    return YcomErrorStatus();
  }

  std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() {
    return finalize_ ? finalize_ : std::make_shared<YdoObjectWriterFinalizeResult>();
  }

  std::shared_ptr<YobjUploadTaskGroup> group() const { return group_; }

 private:
  static constexpr int64_t kDefaultBlockletSize = 8LL * 1024 * 1024;

  YcomErrorStatus refuseAfterEnd() const {
    if (failed_) return YcomErrorStatus(YobjErrorCode::kStagingFailed, "Writer has already failed");
    if (closed_) return YcomErrorStatus(YobjErrorCode::kStagingFailed, "Writer has already been closed");
    if (!group_) return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjCommonWriter is not initialized.");
    return YcomErrorStatus();
  }

  // Any failure after the upload started ends the upload, so that no
  // uploaded part is left behind on the store.
  YcomErrorStatus failWith(YcomErrorStatus st) {
    failed_ = true;
    tryToAbortUploadId();
    return st;
  }

  YcomErrorStatus openNextStagingFile() {
    const size_t n = stagingDirs_.size();
    const size_t start = static_cast<size_t>(CommonTimer::currentTimeMillis()) % n;
    for (size_t i = 0; i < n; ++i) {
      const size_t index = (start + i) % n;
      auto writer = std::make_shared<YobjBlockletWriter>();
      stagingPath_ = stagingDirs_[index] + "/" + stagingPrefix_ + std::to_string(stagingSeq_);
      VLOG(99) << "Start writing local path " << stagingPath_;
      if (writer->open(YdoStrUtil::toPtr(stagingPath_)) == 0) {
        staging_ = writer;
        unsentStaging_ = stagingPath_;
        stagingSize_ = 0;
        ++stagingSeq_;
        return YcomErrorStatus();
      }
      LOG(INFO) << "Failed to open local path " << stagingPath_ << ", maybe disk error.";
    }
    return YcomErrorStatus(YobjErrorCode::kStagingFailed,
                           "Failed to open any temp file for  " + shownUrl_ +
                               ", maybe disk error. Please check local path or config, such as " + stagingPath_);
  }

  YcomErrorStatus closeStaging() {
    const int32_t rc = staging_->close();
    staging_.reset();
    if (rc != 0) {
      return YcomErrorStatus(YobjErrorCode::kStagingFailed,
                             "Failed to close local path " + stagingPath_ + ", maybe disk error");
    }
    return YcomErrorStatus();
  }

  // Hands the closed staging file to the group as part stagingSeq_.
  void submitTask() {
    group_->submitTask(options_, YdoStrUtil::toPtr(stagingPath_), static_cast<int32_t>(stagingSeq_), stagingSize_,
                       uploadId_);
    unsentStaging_.clear();  // the task deletes it, or cleanUp does
    stagingSize_ = 0;
  }

  bool uploadStarted() const { return uploadId_ && !uploadId_->empty(); }

  YcomErrorStatus tryToInitUploadId() {
    if (uploadId_) return YcomErrorStatus();
    uploadId_ = YdoStrUtil::toPtr();
    YobjInitiateMultipartUploadCall call(options_);
    call.setBucket(bucket_);
    call.setObject(objectKey_);
    if (storageClass_ && !storageClass_->empty()) call.setStorageClass(storageClass_);
    if (!checksum_->empty()) call.setChecksum(checksum_);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to init upload " << *objectKey_;
      return fromCtx(ctx);
    }
    uploadId_ = call.getResponse()->getUploadId();
    return YcomErrorStatus();
  }

  void tryToAbortUploadId() {
    if (!uploadStarted() || uploadEnded_) return;
    uploadEnded_ = true;
    YobjAbortMultipartUploadCall call(options_);
    call.setBucket(bucket_);
    call.setObject(objectKey_);
    call.setUploadId(uploadId_);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to abort upload " << *objectKey_ << ", upload id " << *uploadId_ << ", "
                   << YdoStrUtil::toStrAllowingEmtpy(ctx->errorMessage);
    }
  }

  YcomErrorStatus putRange(const char* data, int64_t n) {
    YobjPutObjectCall call(options_);
    call.setBucket(bucket_);
    call.setObject(objectKey_);
    call.setBody(data, static_cast<uint64_t>(n));
    if (storageClass_ && !storageClass_->empty()) call.setStorageClass(storageClass_);
    if (!checksum_->empty()) call.setChecksum(checksum_);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->isOk()) return fromCtx(ctx);
    const auto& reply = call.getResponse();
    YdoStringPtr client;
    if (crcApplies_) client = YdoStrUtil::toPtr(std::to_string(YcomCrc64::CalcCrc(0, data, static_cast<size_t>(n))));
    if (YcomErrorStatus st = compareCrc("PutObject", client, reply->getChecksumCrc64()); !st.ok()) return st;
    finalize_ = finalizeResult(reply->getRequestId(), *reply, client);
    return YcomErrorStatus();
  }

  // Reads the whole closed staging file back, removes it and puts it.
  YcomErrorStatus putStagingFile() {
    YobjBlockletReader reader;
    if (reader.open(YdoStrUtil::toPtr(stagingPath_)) != 0) {
      return YcomErrorStatus(YobjErrorCode::kStagingReadFailed,
                             "Failed to open local path " + stagingPath_ + " for upload");
    }
    std::string bytes(static_cast<size_t>(stagingSize_), '\0');
    const int64_t got = reader.readFully(bytes.data(), 0, stagingSize_);
    reader.close();
    (void)YcomFileUtil::deleteFile(stagingPath_.c_str());  // its bytes are in memory now
    unsentStaging_.clear();
    if (got != stagingSize_) {
      return YcomErrorStatus(YobjErrorCode::kStagingReadFailed,
                             "Failed to read local path " + stagingPath_ + " for upload");
    }
    return putRange(bytes.data(), stagingSize_);
  }

  YcomErrorStatus closeAndFinish() {
    VLOG(99) << "Sdk common writer close to " << shownUrl_ << " useSLD " << (options_->getSecondLevelDomain() ? 1 : 0);
    if (uploadStarted()) return waitForAllPartUploaded();
    if (staging_) {
      if (YcomErrorStatus st = closeStaging(); !st.ok()) return st;
      if (directUploadDone_) {
        (void)YcomFileUtil::deleteFile(stagingPath_.c_str());  // nothing more is uploaded
        unsentStaging_.clear();
        return YcomErrorStatus();
      }
      return putStagingFile();
    }
    if (!directUploadDone_) return putRange("", 0);
    return YcomErrorStatus();
  }

  // Waits for the parts; a failure of any of them aborts the upload.
  YcomErrorStatus collectParts(const YobjPartListPtr& parts) {
    YcomErrorStatus st = group_->waitForTasksComplete();
    if (!st.ok()) {
      // Parts still running after a time-out then fail harmlessly.
      tryToAbortUploadId();
      return st;
    }
    for (const auto& task : group_->getTasks()) {
      if (task->getErrCode() != 0) {
        LOG(WARNING) << "Complete upload failed due to some part failed to upload to NIMBO: part "
                     << task->getPartNum() << " of " << *objectKey_;
        tryToAbortUploadId();
        return YcomErrorStatus(task->getErrCode(), task->getErrMsg());
      }
      auto part = task->getObjectPart();
      if (!part) {
        tryToAbortUploadId();
        return YcomErrorStatus(YobjErrorCode::kStagingFailed, "Part " + std::to_string(task->getPartNum()) +
                                                                  " of " + shownUrl_ + " was not uploaded");
      }
      parts->push_back(std::make_shared<YdoObjectPartInfo>(part->getPartNum(), part->getPartSize(),
                                                           part->getPartEtag()));
    }
    return YcomErrorStatus();
  }

  YcomErrorStatus submitOpenStaging() {
    if (!staging_) return YcomErrorStatus();
    if (YcomErrorStatus st = closeStaging(); !st.ok()) return st;
    if (YcomErrorStatus st = tryToInitUploadId(); !st.ok()) return st;
    submitTask();
    return YcomErrorStatus();
  }

  YcomErrorStatus waitForAllPartUploaded() {
    if (staging_ && stagingSize_ == 0) {
      // An empty last part adds nothing.
      (void)staging_->closeDelete();
      staging_.reset();
      unsentStaging_.clear();
    }
    if (YcomErrorStatus st = submitOpenStaging(); !st.ok()) return st;
    auto parts = std::make_shared<YobjPartList>();
    if (YcomErrorStatus st = collectParts(parts); !st.ok()) return st;
    if (!uploadId_) return YcomErrorStatus();
    YobjCompleteMultipartUploadCall call(options_);
    call.setBucket(bucket_);
    call.setObject(objectKey_);
    call.setUploadId(uploadId_);
    call.setParts(parts);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to complete upload " << *objectKey_ << ", upload id " << *uploadId_;
      tryToAbortUploadId();
      return fromCtx(ctx);
    }
    uploadEnded_ = true;  // completed: nothing to abort any more
    const auto& reply = call.getResponse();
    YdoStringPtr client;
    if (crcApplies_) client = YdoStrUtil::toPtr(std::to_string(crc_));
    if (YcomErrorStatus st = compareCrc("CompleteMultipartUpload", client, reply->getChecksumCrc64()); !st.ok()) {
      return st;
    }
    finalize_ = finalizeResult(ctx->getRequestId(), *reply, client);
    finalize_->uploadId = uploadId_;
    return YcomErrorStatus();
  }

  YcomErrorStatus flushAllMultipartUploadParts() {
    if (YcomErrorStatus st = submitOpenStaging(); !st.ok()) return st;
    VLOG(99) << "Sdk common writer flush multipart upload to " << shownUrl_;
    auto parts = std::make_shared<YobjPartList>();
    YcomErrorStatus st = collectParts(parts);
    auto result = std::make_shared<YdoObjectWriterFinalizeResult>();
    result->uploadId = uploadId_;
    result->localCrc64 = YdoStrUtil::toPtr(std::to_string(crc_));
    result->parts = std::make_shared<YdoObjectWriterFinalizeResult::PartList>(parts->begin(), parts->end());
    finalize_ = result;
    return st;
  }

  YobjRequestOptionsPtr options_;
  int64_t blockletSize_;
  int32_t maxPendingTasks_;
  std::vector<std::string> stagingDirs_;
  YdoStringPtr path_;
  YdoStringPtr urlText_;
  std::string shownUrl_;
  YdoStringPtr bucket_;
  YdoStringPtr objectKey_;
  std::string stagingPrefix_;
  YdoStringPtr storageClass_;
  YdoStringPtr checksum_;
  YdoStringPtr uploadId_;
  std::string stagingPath_;
  std::shared_ptr<YobjBlockletWriter> staging_;
  // The staging file on disk that no task or put has taken over yet.
  std::string unsentStaging_;
  bool directUploadDone_ = false;
  int64_t stagingSeq_ = 0;
  int64_t stagingSize_ = 0;
  uint64_t crc_ = 0;
  bool crcApplies_ = false;
  bool failed_ = false;
  bool closed_ = false;
  // Completed or aborted.
  bool uploadEnded_ = false;
  std::shared_ptr<YobjUploadTaskGroup> group_;
  std::shared_ptr<YdoObjectWriterFinalizeResult> finalize_;
};

YobjCommonWriter::YobjCommonWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize,
                                   int32_t maxPendingTasks, const YdoStringListPtr& stagingDirs)
    : impl_(std::make_shared<Impl>(options, blockletSize, maxPendingTasks, stagingDirs)) {}
YcomErrorStatus YobjCommonWriter::init(const YdoStringPtr& path, const YdoStringPtr& storageClass,
                                       const YdoStringPtr& checksum, bool) {
  return impl_->init(path, storageClass, checksum);
}
YcomErrorStatus YobjCommonWriter::write(const char* data, int64_t length) { return impl_->write(data, length); }
YcomErrorStatus YobjCommonWriter::flush() {
  return YcomErrorStatus(YobjErrorCode::kNotSupported, "Flush not supported");
}
YcomErrorStatus YobjCommonWriter::directUpload(const char* data, int64_t length) {
  return impl_->directUpload(data, length);
}
YcomErrorStatus YobjCommonWriter::close(bool flag) { return impl_->close(flag); }
YcomErrorStatus YobjCommonWriter::cleanUp() { return impl_->cleanUp(); }
std::shared_ptr<YdoObjectWriterFinalizeResult> YobjCommonWriter::getFinalizeReply() {
  return impl_->getFinalizeReply();
}
std::shared_ptr<YobjUploadTaskGroup> YobjCommonWriter::getUploadGroup() const { return impl_->group(); }
