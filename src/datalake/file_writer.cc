#include "datalake/file_writer.h"

#include <atomic>
#include <chrono>
#include <functional>

#include "cloudblock/backend_requests.h"
#include "common/crc64.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "datalake/session_config.h"
#include "fscommon/file_stream.h"

namespace {

// Tells apart the writers of one object that start in the same millisecond.
std::atomic<uint64_t> gWriterCount{0};

uint64_t nowMillis() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string textOf(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

}  // namespace

YlkvFileWriter::YlkvFileWriter(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                               const YdoStringPtr& objectKey, const YfsRequestOptionsPtr& options)
    : conf_(conf), objectKey_(objectKey), options_(options), backend_(backend) {
  localDirs_ = conf_ ? conf_->getTempDataDirs() : nullptr;
  maxPending_ = conf_ ? conf_->getMaxPendingUpload() : 10;
  nimbo_ = backend_ ? backend_->getNimboBackend() : nullptr;
  // Only the data-lake store reports a CRC-64 to compare with.
  crcApplies_ = options_ && options_->getEnableCrc64() && options_->getObjectType() == OBJECT_STORE_NIMBO;
  filePrefix_ = YdoStrUtil::toPtr(std::string(tmpFilePrefix()) + std::to_string(std::hash<std::string>{}(textOf(objectKey_))) +
                                  "-" + std::to_string(nowMillis()) + "-" + std::to_string(gWriterCount.fetch_add(1)) +
                                  "-");
  group_ = std::make_shared<YlkvBlockUploadTaskGroup>(conf_, backend_, objectKey_, maxPending_, options_);
  VLOG(1) << "Nimbo writer initialized successfully for " << textOf(objectKey_) << ", storageClass <null>";
}

YlkvFileWriter::~YlkvFileWriter() {
  if (localFile_) (void)localFile_->closeDelete();
  for (const auto& task : group_->getTasks()) {
    // A file already gone is not an error.
    (void)YcomFileUtil::deleteFile(textOf(task->getLocalPartFile()).c_str());
  }
}

void YlkvFileWriter::failWith(YlkvContext& ctx, const std::string& msg) {
  failed_ = true;
  ctx.setStatus(YfsStatus::IOError(msg));
}

bool YlkvFileWriter::openNextLocalFile() {
  if (!localDirs_ || localDirs_->empty()) return false;
  const size_t n = localDirs_->size();
  const size_t start = static_cast<size_t>(nowMillis() % n);
  for (size_t i = 0; i < n; ++i) {
    const size_t index = (start + i) % n;
    const std::string path = textOf((*localDirs_)[index]) + "/" + textOf(filePrefix_) + std::to_string(partCounter_);
    VLOG(1) << "Start writing local path " << path;
    auto file = std::make_shared<YfsFileOutputStream>();
    const int32_t code = file->open(YdoStrUtil::toPtr(path));
    if (code == 0) {
      localFile_ = file;
      localPath_ = YdoStrUtil::toPtr(path);
      ++partCounter_;
      bytesInPart_ = 0;
      return true;
    }
    LOG(INFO) << "Failed to open local path " << path << ", error code " << code;
  }
  return false;
}

bool YlkvFileWriter::closeLocalFile(YlkvContext& ctx, const char* extra) {
  const int32_t code = localFile_->close();
  localFile_.reset();
  if (code == 0) return true;
  const std::string msg =
      "Failed to close local path " + textOf(localPath_) + extra + ", error code " + std::to_string(code);
  LOG(WARNING) << msg;
  failWith(ctx, msg);
  return false;
}

bool YlkvFileWriter::startUpload(YlkvContext& ctx) {
  if (uploadId_) return true;
  uploadId_ = YdoStrUtil::toPtr();
  auto request = std::make_shared<YfsBeInitUploadRequest>(objectKey_, uploadId_, nullptr, nullptr);
  request->options = options_;
  YobjStatusPtr st = nimbo_->initUpload(request);
  if (st->isOk() && uploadId_ && !uploadId_->empty()) return true;
  LOG(WARNING) << "Failed to init upload " << textOf(objectKey_);
  uploadId_.reset();
  failWith(ctx, st->isOk() ? "Failed to init upload " + textOf(objectKey_) : textOf(st->getErrMsg()));
  return false;
}

void YlkvFileWriter::write(YlkvContext& ctx, const char* data, int64_t length) {
  if (failed_) {
    ctx.setStatus(YfsStatus::IOError("Nimbo writer has already failed"));
    return;
  }
  if (group_->failed()) {
    for (const auto& task : group_->getTasks()) {
      if (task->getErrCode() != 0) {
        failWith(ctx, textOf(task->getErrMsg()));
        return;
      }
    }
  }
  if (length < 0 || (length > 0 && data == nullptr)) {
    failWith(ctx, "Invalid write of " + std::to_string(length) + " bytes");
    return;
  }
  if (!nimbo_) {
    failWith(ctx, "Failed to initialize cloud backend service");
    return;
  }
  if (!localFile_ && !openNextLocalFile()) {
    failWith(ctx, "Failed to open local temp file at any local path, please check local path config");
    return;
  }
  const int32_t code = localFile_->write(data, static_cast<uint64_t>(length));
  if (code != 0) {
    const std::string msg = "Failed to write local path " + textOf(localPath_) + ", error code " + std::to_string(code);
    LOG(WARNING) << msg;
    failWith(ctx, msg);
    return;
  }
  bytesInPart_ += length;
  if (bytesInPart_ >= kPartSize) {
    if (!closeLocalFile(ctx, "")) return;
    if (!startUpload(ctx)) return;
    group_->submitTask(localPath_, static_cast<int32_t>(partCounter_), bytesInPart_, uploadId_);
    bytesInPart_ = 0;
  }
  if (crcApplies_) {
    crc64_ = YcomCrc64::CombineCrc(crc64_, YcomCrc64::CalcCrc(0, data, static_cast<size_t>(length)),
                                   static_cast<size_t>(length));
  }
  VLOG(1) << "Nimbo writer write " << length << " bytes to " << textOf(objectKey_);
}

bool YlkvFileWriter::checkCrc(YlkvContext& ctx, const char* request, const YdoStringPtr& server) {
  if (!crcApplies_) return true;
  const std::string client = std::to_string(crc64_);
  if (server && *server == client) return true;
  failed_ = true;
  ctx.setStatus(YfsStatus::ChecksumException(std::string(request) + " crc64 mismatch, [ClientChecksum]: " + client +
                                             ", [ServerChecksum]: " + (server ? *server : std::string("<null>"))));
  return false;
}

void YlkvFileWriter::singleUpload(YlkvContext& ctx) {
  std::string buffer;
  if (localFile_) {
    if (!closeLocalFile(ctx, ", maybe disk error")) return;
    const std::string path = textOf(localPath_);
    YfsFileInputStream in;
    if (in.open(localPath_) != 0) {
      LOG(WARNING) << "Failed to open local file " << path << " for upload";
      failWith(ctx, "Failed to open local file for upload");
      return;
    }
    buffer.resize(static_cast<size_t>(bytesInPart_));
    const int64_t count = bytesInPart_ == 0 ? 0 : in.read(buffer.data(), static_cast<uint64_t>(bytesInPart_));
    in.close();
    (void)YcomFileUtil::deleteFile(path.c_str());
    if (count != bytesInPart_) {
      LOG(WARNING) << "Failed to read local file " << path << " for upload, request length " << bytesInPart_
                   << ", result length " << count;
      failWith(ctx, "Failed to read local file for upload");
      return;
    }
  }
  auto request = std::make_shared<YfsBePutRequest>(objectKey_, buffer.data(), buffer.size(), nullptr, nullptr);
  request->options = options_;
  YobjStatusPtr st = nimbo_->put(request);
  if (!st->isOk()) {
    failWith(ctx, textOf(st->getErrMsg()));
    return;
  }
  requestId_ = st->getRequestId();
  checkCrc(ctx, "YfsBePutRequest", request->crc64);
}

void YlkvFileWriter::abortUpload() {
  auto request = std::make_shared<YfsBeAbortUploadRequest>(objectKey_, uploadId_);
  request->options = options_;
  (void)nimbo_->abortUpload(request);  // the failure that led here is what counts
}

void YlkvFileWriter::completeUpload(YlkvContext& ctx) {
  group_->waitForTasksComplete(ctx);
  if (!ctx.isOk()) {
    failed_ = true;
    abortUpload();
    return;
  }
  auto parts = std::make_shared<YobjPartList>();
  for (const auto& task : group_->getTasks()) parts->push_back(task->getNimboPart());
  auto request = std::make_shared<YfsBeCompleteUploadRequest>(objectKey_, uploadId_, parts);
  request->options = options_;
  YobjStatusPtr st = nimbo_->completeUpload(request);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to complete upload " << textOf(objectKey_) << ", upload id " << textOf(uploadId_);
    abortUpload();
    failWith(ctx, textOf(st->getErrMsg()));
    return;
  }
  requestId_ = st->getRequestId();
  checkCrc(ctx, "YfsBeCompleteUploadRequest", request->crc64);
}

void YlkvFileWriter::close(YlkvContext& ctx) {
  if (failed_) {
    ctx.setStatus(YfsStatus::IOError("Nimbo writer has already failed"));
    return;
  }
  VLOG(1) << "Nimbo writer close to " << textOf(objectKey_);
  if (!nimbo_) {
    failWith(ctx, "Failed to initialize cloud backend service");
    return;
  }
  if (!uploadId_ || uploadId_->empty()) {
    singleUpload(ctx);
    return;
  }
  if (localFile_) {
    if (!closeLocalFile(ctx, "")) return;
    group_->submitTask(localPath_, static_cast<int32_t>(partCounter_), bytesInPart_, uploadId_);
    bytesInPart_ = 0;
  }
  completeUpload(ctx);
}
