#include "objfscalls/content_summary_call.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/status_call.h"
#include "objfscalls/status_list_calls.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;

namespace {
constexpr int32_t kNotFoundReply = 6404;
}

void YobjGetContentSummaryCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& bucket = request_->getBucket();
  const YdoStringPtr& path = request_->getPath();
  VLOG(3) << "GetContentSummary " << p(path) << " from bucket " << p(bucket);
  CommonTimer timer;
  YobjGetFileStatusInnerCall status(options_);
  status.setBucket(bucket);
  status.setPath(path);
  status.setVersions(request_->isVersions());
  status.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed to GetFileStatus " << p(path) << " files from bucket " << p(bucket)
            << errorTail(*ctx);
    return;
  }
  auto failures = std::make_shared<yobjfs::YobjFailureMap>();
  if (status.getResponse()->getIsFolder()) {
    response_->addDirectoryCount(1);
    std::vector<YobjContentSummaryTask> root;
    root.emplace_back(bucket, path, response_, request_->getBatchSize(), request_->isVersions(),
                      YdoStrUtil::toPtr(), options_, failures);
    yobjfs::runAll(root);
  } else {
    response_->addFileCount(1);
    response_->addFileSize(status.getResponse()->getSize());
  }
  response_->setPathName(path);
  YdoStringPtr message;
  int32_t code = 0;
  while (failures->popFirst(message, code)) {
    if (code == kNotFoundReply || code == YobjErrorCode::kFileNotFound) {
      VLOG(1) << "Failed to count/du on " << p(message) << " ERROR_CODE " << code;
      continue;
    }
    yobjfs::setFailure(*ctx, code, YdoStrUtil::toStrAllowingEmtpy(message));
  }
  VLOG(3) << "Successfully GetContentSummary " << p(path) << " from bucket " << p(bucket)
          << " fileSize " << response_->getFileSize() << " fileCount "
          << response_->getFileCount() << " directoryCount " << response_->getDirectoryCount()
          << " dur " << timer.elapsed2();
}

YobjContentSummaryTask::YobjContentSummaryTask(
    const YdoStringPtr& bucket, const YdoStringPtr& path,
    const std::shared_ptr<YobjGetContentSummaryResponse>& response, int32_t batchSize,
    bool versions, const YdoStringPtr& marker, const YobjRequestOptionsPtr& options,
    const yobjfs::YobjFailureMapPtr& failures)
    : response_(response),
      bucket_(bucket),
      path_(path),
      marker_(marker),
      batchSize_(batchSize),
      versions_(versions),
      options_(options),
      failures_(failures) {}

void YobjContentSummaryTask::execute() {
  VLOG(99) << "GetContentSummaryCall->NimboContentSummaryTask execute on path : [" << p(path_)
           << "], marker : [" << p(marker_) << "]";
  YobjListPathCall list(options_);
  list.setBucket(bucket_);
  list.setPath(path_);
  list.setRecursive(false);
  list.setDetail(false);
  list.setVersions(versions_);
  list.setMaxKeys(batchSize_);
  list.setMarker(marker_);
  auto ctx = std::make_shared<YobjContext>();
  list.execute(ctx);
  if (!ctx->isOk()) {
    failures_->insert(YdoStrUtil::toPtr(yobjfs::ctxMessage(*ctx) + " on " + p(path_)),
                      static_cast<int32_t>(ctx->errorCode));
    return;
  }
  const auto& entries = *list.getResponse()->getObjectList();
  VLOG(11) << "GetContentSummaryCall->NimboContentSummaryTask execute on path : [" << p(path_)
           << "], hasNext: [" << ctx->getIsTruncated() << "], batch/resultCount : ["
           << batchSize_ << "/" << entries.size() << "], marker : [" << p(ctx->getMarker())
           << "]";
  const std::string self = YdoStrUtil::toStrAllowingEmtpy(path_);
  std::vector<YobjContentSummaryTask> children;
  for (const auto& entry : entries) {
    VLOG(99) << "GetContentSummaryCall->NimboContentSummaryTask iter " << entries.size();
    const std::string key = YdoStrUtil::toStrAllowingEmtpy(entry->getKey());
    if (key == self || key == self + "/" || key + "/" == self) {
      VLOG(99) << "Skip self " << self << " listed path " << key;
      continue;
    }
    if (entry->isDir()) {
      response_->addDirectoryCount(1);
      VLOG(99) << "GetContentSummaryCall dir " << self << " listed path " << key;
      children.emplace_back(bucket_, entry->getKey(), response_, batchSize_, versions_,
                            YdoStrUtil::toPtr(), options_, failures_);
    } else {
      response_->addFileCount(1);
      response_->addFileSize(entry->getSize());
    }
  }
  yobjfs::runAll(children);
}
