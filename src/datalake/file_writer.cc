/*
 * Stages the bytes of one object in local temp files and stores them through the Nimbo backend.
 * Writes append to an open staging file; once it holds kPartSize bytes or more it is closed, a
 * multipart upload is started if none is running, and the file goes to the task group as a part.
 * Closing the writer then either puts a small object in one request or submits the remaining tail,
 * waits for the tasks and completes the upload. A failure in either call latches the writer as
 * failed and gives up the staging file and the upload. The outer class only forwards to Impl.
 */
#include "datalake/file_writer.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "cloudblock/nimbo_backend.h"
#include "common/crc64.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/timer.h"
#include "datalake/session_config.h"
#include "fscommon/file_stream.h"

namespace {

// New names tried in one directory when a staging name is already taken.
constexpr int kNameAttempts = 16;

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

}  // namespace

// Two flags carry the outcome: failed_ is set by the first failure and makes later calls refuse,
// closed_ is set only when the object was stored and its CRC, where it applies, matched. The
// staging file belongs to this object until submitPart hands it over.
class YlkvFileWriter::Impl {
 public:
  Impl(const std::shared_ptr<YlkvSessionConfig>& settings, const YfsCloudBackendServicePtr& service,
       const YdoStringPtr& objectKey, const YfsRequestOptionsPtr& options)
      : objectKey_(objectKey),
        settings_(settings),
        localDirs_(settings->getTempDataDirs()),
        backend_(service->getNimboBackend()),
        options_(options),
        maxPendingParts_(settings->getMaxPendingUpload()),
        service_(service) {
    // Hashing the key keeps its slashes out of the file name. Two writers of the same key in the
    // same millisecond get the same prefix; the exclusive open in openNextPart sorts that out.
    filePrefix_ = YdoStrUtil::toPtr(
        std::string(tmpFilePrefix()) + std::to_string(std::hash<std::string>{}(text(objectKey))) +
        "-" + std::to_string(static_cast<uint64_t>(currentTimeMillis())) + "-");
    group_ = std::make_shared<YlkvBlockUploadTaskGroup>(settings, service, objectKey,
                                                        maxPendingParts_, options);
    VLOG(1) << "Nimbo writer initialized successfully for " << text(objectKey_) << ", storageClass "
            << YdoStrUtil::toPrint(storageClass_);
  }

  ~Impl() {
    // A failed writer is still not closed_, so discard runs a second time here. By then localFile_
    // is null, localOwned_ is false and aborted_ is set if an upload had been started, so nothing
    // is closed, deleted or aborted twice.
    if (!closed_) discard();
    // Part files handed to the group: its tasks remove them once read, so
    // one that is already gone is fine.
    for (const auto& task : group_->getTasks()) {
      const YdoStringPtr& part = task->getLocalPartFile();
      if (!YdoStrUtil::isEmpty(part) && YcomFileUtil::exist(part->c_str())) {
        (void)YcomFileUtil::deleteFile(part->c_str());
      }
    }
  }

  void write(YlkvContext& ctx, const char* data, int64_t length) {
    if (failed_) return report(ctx, YfsStatus::IOError("Nimbo writer has already failed"));
    if (length < 0)
      return fail(ctx,
                  YfsStatus::InvalidArgument("Invalid write length " + std::to_string(length)));
    // Parts are sent by tasks after write has returned, so a part's failure surfaces at a later
    // write or at close. The first task with a non-zero code supplies the message.
    if (group_->failed()) {
      for (const auto& task : group_->getTasks()) {
        if (task->getErrCode() != 0) return fail(ctx, YfsStatus::IOError(text(task->getErrMsg())));
      }
    }
    if (length == 0) return;
    if (localFile_ == nullptr) {
      if (YfsStatusPtr st = openNextPart(); st != nullptr) return fail(ctx, st);
    }
    if (const int32_t rc = localFile_->write(data, static_cast<uint64_t>(length)); rc != 0) {
      const std::string msg =
          "Failed to write local path " + text(localPath_) + ", error code " + std::to_string(rc);
      LOG(WARNING) << msg;
      return fail(ctx, YfsStatus::IOError(msg));
    }
    bytesInPart_ += length;
    // A write is never split, so a part can exceed kPartSize: with kPartSize - 1 bytes staged, a
    // write of 10 makes a part of kPartSize + 9.
    if (bytesInPart_ >= kPartSize) {
      // The order matters: the file must be closed before a task reads it, and the part needs the
      // upload id. If startUpload fails, the file is still owned here and discard removes it.
      if (YfsStatusPtr st = closeLocal(""); st != nullptr) return fail(ctx, st);
      if (YfsStatusPtr st = startUpload(); st != nullptr) return fail(ctx, st);
      submitPart();
    }
    if (crcApplies()) {
      // The running CRC covers the whole object, not a part. Each chunk is summed from 0 and then
      // joined to the sum so far, which needs the length of the chunk being appended.
      crc64_ =
          YcomCrc64::CombineCrc(crc64_, YcomCrc64::CalcCrc(0, data, static_cast<size_t>(length)),
                                static_cast<size_t>(length));
    }
    VLOG(1) << "Nimbo writer write " << length << " bytes to " << text(objectKey_);
  }

  void close(YlkvContext& ctx) {
    if (failed_) return report(ctx, YfsStatus::IOError("Nimbo writer has already failed"));
    VLOG(1) << "Nimbo writer close to " << text(objectKey_);
    YfsStatusPtr st;
    // No upload id means no part ever filled up, so all data, possibly none, fits one put.
    if (YdoStrUtil::isEmpty(uploadId_)) {
      st = singleUpload();
    } else {
      // There is no open file when the last write exactly finished a part; then no tail is sent.
      if (localFile_ != nullptr) {
        st = closeLocal("");
        if (st == nullptr) submitPart();
      }
      if (st == nullptr) st = completeUpload(ctx);
    }
    if (st != nullptr) {
      // A CRC-64 mismatch of a single put leaves a stored object and the
      // writer usable for nothing else; either way the object is not good.
      return fail(ctx, st);
    }
    closed_ = true;
  }

  YdoStringPtr requestId_;
  YdoStringPtr filePrefix_;
  YdoStringPtr objectKey_;
  std::shared_ptr<YlkvBlockUploadTaskGroup> group_;

 private:
  // The context and the writer both fail; the staging file and a started
  // upload are given up.
  void fail(YlkvContext& ctx, const YfsStatusPtr& st) {
    failed_ = true;
    discard();
    report(ctx, st);
  }

  static void report(YlkvContext& ctx, const YfsStatusPtr& st) { ctx.setStatus(st); }

  // Only a Nimbo store reports the CRC-64 of what it stored.
  bool crcApplies() const {
    return options_ != nullptr && options_->getEnableCrc64() &&
           options_->getObjectType() == OBJECT_STORE_NIMBO;
  }

  // Removes the open staging file and aborts a started upload, once. The
  // part tasks end first: a part sent after the abort could stay stored.
  void discard() {
    if (localFile_ != nullptr) {
      (void)localFile_->close();  // the data is discarded anyway
      localFile_.reset();
    }
    removeLocal();
    group_->abortAll();
    abortUpload();
  }

  void removeLocal() {
    // localPath_ keeps naming the last part after its handover, so the flag, not the path, decides
    // whether the file may be deleted.
    if (!YdoStrUtil::isEmpty(localPath_) && localOwned_) {
      (void)YcomFileUtil::deleteFile(localPath_->c_str());  // a leftover is the cleaner's
    }
    localOwned_ = false;
  }

  void abortUpload() {
    if (YdoStrUtil::isEmpty(uploadId_) || aborted_) return;
    // Set before the request, so an abort that fails is not tried again.
    aborted_ = true;
    auto request = std::make_shared<YfsBeAbortUploadRequest>(objectKey_, uploadId_);
    request->options = options_;
    (void)backend_->abortUpload(request);  // the failure that led here stands
  }

  // Null on success, else the failure to report.
  YfsStatusPtr openNextPart() {
    if (localDirs_ == nullptr || localDirs_->empty()) {
      return YfsStatus::IOError("No local temp directory configured for nimbo writer of " +
                                text(objectKey_));
    }
    const auto count = static_cast<int64_t>(localDirs_->size());
    // The clock picks the first directory, which spreads files over the disks; the loop then wraps
    // around. With 3 directories and a remainder of 2, the order is 2, 0, 1.
    const int64_t start = currentTimeMillis() % count;
    for (int64_t i = 0; i < count; ++i) {
      const YdoStringPtr& dir = (*localDirs_)[static_cast<size_t>((start + i) % count)];
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        localPath_ =
            YdoStrUtil::toPtr(text(dir) + "/" + text(filePrefix_) + std::to_string(nameCounter_));
        VLOG(1) << "Start writing local path " << *localPath_;
        auto file = std::make_shared<YfsFileOutputStream>();
        const int32_t rc = file->openExclusive(localPath_);
        // Saved at once, since the logging below may change errno.
        const int err = errno;
        if (rc == 0) {
          // If name 0 was taken, the first part lies in the file ending in 1 and the next name
          // tried is 2, yet its part number is still 1.
          ++nameCounter_;
          ++partCounter_;
          bytesInPart_ = 0;
          localFile_ = file;
          localOwned_ = true;
          return nullptr;
        }
        LOG(INFO) << "Failed to open local path " << *localPath_ << ", error code " << rc;
        // A name someone else holds (or planted): take the next one here.
        if (err != EEXIST && err != ELOOP) break;
        ++nameCounter_;
      }
    }
    localOwned_ = false;
    return YfsStatus::IOError(
        "Failed to open local temp file at any local path, please check local path config");
  }

  YfsStatusPtr closeLocal(const char* note) {
    const int32_t rc = localFile_->close();
    // Dropped even when closing failed, so that discard does not close it again. The file itself
    // stays owned and is removed there.
    localFile_.reset();
    if (rc != 0) {
      const std::string msg = "Failed to close local path " + text(localPath_) + note +
                              ", error code " + std::to_string(rc);
      LOG(WARNING) << msg;
      return YfsStatus::IOError(msg);
    }
    return nullptr;
  }

  YfsStatusPtr startUpload() {
    if (uploadId_ != nullptr) return nullptr;
    // The request shares this string, and initUpload delivers the new id through it.
    uploadId_ = YdoStrUtil::toPtr();
    auto request =
        std::make_shared<YfsBeInitUploadRequest>(objectKey_, uploadId_, storageClass_, checksum_);
    request->options = options_;
    auto st = backend_->initUpload(request);
    if (!st->isOk()) {
      LOG(WARNING) << "Failed to init upload " << text(objectKey_);
      // Back to null, so that discard finds no upload to abort.
      uploadId_.reset();
      return YfsStatus::IOError(text(st->getErrMsg()));
    }
    return nullptr;
  }

  // The group owns the part file from here on.
  void submitPart() {
    // From now on a task may still be reading the file, so discard must leave it alone.
    localOwned_ = false;
    group_->submitTask(localPath_, static_cast<int32_t>(partCounter_), bytesInPart_, uploadId_);
    bytesInPart_ = 0;
  }

  YfsStatusPtr singleUpload() {
    std::string buffer;
    if (localFile_ != nullptr) {
      if (YfsStatusPtr st = closeLocal(", maybe disk error"); st != nullptr) return st;
      YfsFileInputStream in;
      if (in.open(localPath_) != 0) {
        LOG(WARNING) << "Failed to open local file " << text(localPath_) << " for upload";
        return YfsStatus::IOError("Failed to open local file for upload");
      }
      // The whole file is held in memory, which stays below kPartSize bytes because a fuller file
      // would have become a part.
      buffer.resize(static_cast<size_t>(bytesInPart_));
      int64_t got = 0;
      // A read may return less than asked: for 10 bytes it may give 6, then 4.
      while (got < bytesInPart_) {
        // The stream gives -1 for a read that meets the end of the file.
        const int64_t n = in.read(buffer.data() + got, static_cast<uint64_t>(bytesInPart_ - got));
        if (n <= 0) break;
        got += n;
      }
      in.close();
      // The bytes are in memory or the read has failed; either way the file is no longer needed.
      removeLocal();
      if (got < bytesInPart_) {
        LOG(WARNING) << "Failed to read local file " << text(localPath_)
                     << " for upload, request length " << bytesInPart_ << ", result length " << got;
        return YfsStatus::IOError("Failed to read local file for upload");
      }
    }
    auto request = std::make_shared<YfsBePutRequest>(objectKey_, buffer.data(), buffer.size(),
                                                     storageClass_, checksum_);
    request->options = options_;
    auto st = backend_->put(request);
    if (!st->isOk()) return YfsStatus::IOError(text(st->getErrMsg()));
    requestId_ = st->getRequestId();
    return checkCrc("YfsBePutRequest", request->crc64);
  }

  YfsStatusPtr completeUpload(YlkvContext& ctx) {
    group_->waitForTasksComplete(ctx);
    // The wait reports a failed part through the context. Completing without that part would store
    // a broken object, so the upload is aborted instead.
    if (!ctx.isOk()) {
      abortUpload();
      return ctx.getStatus();
    }
    auto parts = std::make_shared<YobjPartList>();
    for (const auto& task : group_->getTasks()) parts->push_back(task->getNimboPart());
    auto request = std::make_shared<YfsBeCompleteUploadRequest>(objectKey_, uploadId_, parts);
    request->options = options_;
    auto st = backend_->completeUpload(request);
    if (!st->isOk()) {
      LOG(WARNING) << "Failed to complete upload " << text(objectKey_) << ", upload id "
                   << text(uploadId_);
      abortUpload();
      return YfsStatus::IOError(text(st->getErrMsg()));
    }
    requestId_ = st->getRequestId();
    // Completed: nothing is left to abort.
    aborted_ = true;
    // Checked after aborted_ is set: a mismatch makes close fail, but discard must not abort an
    // upload that is already complete.
    return checkCrc("YfsBeCompleteUploadRequest", request->crc64);
  }

  YfsStatusPtr checkCrc(const char* request, const YdoStringPtr& returned) {
    if (!crcApplies()) return nullptr;
    const std::string client = std::to_string(crc64_);
    // Compared as unsigned decimal text. A blank server value is a mismatch as well, since even a
    // CRC of 0 prints as "0".
    if (text(returned) == client) return nullptr;
    return YfsStatus::ChecksumException(std::string(request) +
                                        " crc64 mismatch, [ClientChecksum]: " + client +
                                        ", [ServerChecksum]: " + text(returned));
  }

  std::shared_ptr<YlkvSessionConfig> settings_;
  YdoStringListPtr localDirs_;
  // Null until the first part fills up; its presence makes close choose the multipart path.
  YdoStringPtr uploadId_;
  YdoStringPtr localPath_;
  YfsFileOutputStreamPtr localFile_;
  // The local path is a staging file this writer still has to remove.
  bool localOwned_ = false;
  // Raised when a staging file is opened, so parts are numbered from 1.
  int64_t partCounter_ = 0;
  // Suffix of the next staging name; runs ahead of the part counter when a
  // name was taken.
  int64_t nameCounter_ = 0;
  // Bytes in the current staging file; also the part length passed to the group, so it is reset
  // only after submitTask.
  int64_t bytesInPart_ = 0;
  YfsNimboBackendPtr backend_;
  YfsRequestOptionsPtr options_;
  YdoStringPtr storageClass_;
  YdoStringPtr checksum_;
  uint64_t crc64_ = 0;
  int32_t maxPendingParts_;
  bool failed_ = false;
  bool closed_ = false;
  bool aborted_ = false;
  YfsCloudBackendServicePtr service_;
};

YlkvFileWriter::YlkvFileWriter(const std::shared_ptr<YlkvSessionConfig>& settings,
                               const YfsCloudBackendServicePtr& service,
                               const YdoStringPtr& objectKey, const YfsRequestOptionsPtr& options)
    : impl_(std::make_unique<Impl>(settings, service, objectKey, options)) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
YlkvFileWriter::~YlkvFileWriter() = default;

void YlkvFileWriter::write(YlkvContext& ctx, const char* data, int64_t length) {
  impl_->write(ctx, data, length);
}

void YlkvFileWriter::close(YlkvContext& ctx) { impl_->close(ctx); }

const YdoStringPtr& YlkvFileWriter::getObjectKey() const { return impl_->objectKey_; }

// Set once the put or the completion succeeds, before the CRC check, so it is available after a
// mismatch too.
const YdoStringPtr& YlkvFileWriter::getRequestId() const { return impl_->requestId_; }

const YlkvBlockUploadTaskGroupPtr& YlkvFileWriter::getTaskGroup() const { return impl_->group_; }

const YdoStringPtr& YlkvFileWriter::getFilePrefix() const { return impl_->filePrefix_; }
