#include "objfs/list_dir_calls.h"

#include <string>

#include "common/logging.h"
#include "objcalls/list_calls.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"

using namespace yobjfs;

namespace {
constexpr const char* kNotDirMessage = "directory path should endswith /";

bool isDirKey(const YdoStringPtr& path) { return YdoStrUtil::isEmpty(path) || path->back() == '/'; }

template <class List>
void append(const std::shared_ptr<List>& to, const std::shared_ptr<List>& from) {
  if (from != nullptr) to->insert(to->end(), from->begin(), from->end());
}
}  // namespace

YobjListDirInnerCall::YobjListDirInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjListDirInnerRequest>()),
      response_(std::make_shared<YobjListDirInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjListDirInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& prefix = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  if (!isDirKey(prefix)) {
    setFailure(*ctx, YobjErrorCode::kBadCallArgument, kNotDirMessage);
    return;
  }
  const std::string what = p(prefix) + " in bucket " + p(bucket);
  YdoStringPtr marker = YdoStrUtil::toPtr(request_->getMarker());
  YdoStringPtr keyMarker = YdoStrUtil::toPtr();
  YdoStringPtr versionIdMarker = YdoStrUtil::toPtr();
  while (true) {
    bool truncated = false;
    bool moved = false;
    YobjSummaryListPtr objects;
    YdoStringListPtr prefixes;
    if (request_->isVersions()) {
      YobjListObjectsVersionsCall list(options_);
      list.setBucket(bucket);
      list.setPrefix(prefix);
      list.setKeyMarker(keyMarker);
      list.setDelimiter(request_->getDelimiter());
      list.setVersionIdMarker(versionIdMarker);
      list.execute(ctx);
      if (!ctx->isOk()) return;
      const auto& r = list.getResponse();
      truncated = r->getIsTruncated();
      moved = markerMoved(keyMarker, r->getNextKeyMarker()) ||
              (YdoStrUtil::equals(keyMarker, r->getNextKeyMarker()) &&
               markerMoved(versionIdMarker, r->getNextVersionIdMarker()));
      keyMarker = YdoStrUtil::toPtr(r->getNextKeyMarker());
      versionIdMarker = YdoStrUtil::toPtr(r->getNextVersionIdMarker());
      objects = r->getObjectList();
      prefixes = r->getCommonPrefix();
    } else {
      YobjListObjectsCall list(options_);
      list.setBucket(bucket);
      list.setPrefix(prefix);
      list.setDelimter(request_->getDelimiter());
      list.setMarker(marker);
      list.setMaxKeys(request_->getMaxKeys());
      list.execute(ctx);
      if (!ctx->isOk()) {
        VLOG(1) << "Failed to list objects with prefix " << what;
        return;
      }
      const auto& r = list.getResponse();
      truncated = r->isTruncated();
      moved = markerMoved(marker, r->getNextMarker());
      marker = YdoStrUtil::toPtr(r->getNextMarker());
      objects = r->getObjectList();
      prefixes = r->getCommonPrefix();
    }
    if ((objects != nullptr && !objects->empty()) || (prefixes != nullptr && !prefixes->empty())) {
      VLOG(99) << "Find path " << what;
    }
    append(response_->getObjectList(), objects);
    append(response_->getCommonPrefix(), prefixes);
    if (!truncated) break;
    if (!moved) {
      setFailure(*ctx, YobjErrorCode::kInvalidArgument, kNoProgressMessage);
      return;
    }
  }
  if (response_->getObjectList()->empty() && response_->getCommonPrefix()->empty() &&
      !YdoStrUtil::isEmpty(prefix)) {
    setFailure(*ctx, YobjErrorCode::kFileNotFound, "File not found: " + what);
  }
}

YobjListDirIteratorInnerCall::YobjListDirIteratorInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjListDirIteratorInnerRequest>()),
      response_(std::make_shared<YobjListDirIteratorInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjListDirIteratorInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& prefix = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  if (!isDirKey(prefix)) {
    setFailure(*ctx, YobjErrorCode::kBadCallArgument, kNotDirMessage);
    return;
  }
  YdoStringPtr nextMarker = YdoStrUtil::toPtr();
  YdoStringPtr nextVersionIdMarker = YdoStrUtil::toPtr();
  bool truncated = false;
  bool moved = true;
  YobjSummaryListPtr objects;
  YdoStringListPtr prefixes;
  if (request_->isVersions()) {
    YobjListObjectsVersionsCall list(options_);
    list.setBucket(bucket);
    list.setPrefix(prefix);
    list.setMaxKeys(request_->getMaxKeys());
    list.setKeyMarker(request_->getMarker());
    list.setVersionIdMarker(request_->getVersionIdMarker());
    list.setDelimiter(request_->getDelimiter());
    list.execute(ctx);
    if (ctx->isOk()) {
      const auto& r = list.getResponse();
      nextMarker = YdoStrUtil::toPtr(r->getNextKeyMarker());
      nextVersionIdMarker = YdoStrUtil::toPtr(r->getNextVersionIdMarker());
      truncated = r->getIsTruncated();
      moved = markerMoved(request_->getMarker(), nextMarker) ||
              (YdoStrUtil::equals(request_->getMarker(), nextMarker) &&
               markerMoved(request_->getVersionIdMarker(), nextVersionIdMarker));
      objects = r->getObjectList();
      prefixes = r->getCommonPrefix();
    }
  } else {
    YobjListObjectsCall list(options_);
    list.setBucket(bucket);
    list.setPrefix(prefix);
    list.setMarker(request_->getMarker());
    list.setDelimter(request_->getDelimiter());
    list.setMaxKeys(request_->getMaxKeys());
    list.execute(ctx);
    if (ctx->isOk()) {
      const auto& r = list.getResponse();
      nextMarker = YdoStrUtil::toPtr(r->getNextMarker());
      truncated = r->isTruncated();
      moved = markerMoved(request_->getMarker(), nextMarker);
      objects = r->getObjectList();
      prefixes = r->getCommonPrefix();
    }
  }
  if (!ctx->isOk()) {
    VLOG(1) << "Failed to list objects with prefix " << p(prefix) << " in bucket " << p(bucket);
    return;
  }
  // A truncated page whose markers do not move on would make the caller
  // ask for the same page forever.
  if (truncated && !moved) {
    setFailure(*ctx, YobjErrorCode::kInvalidArgument, kNoProgressMessage);
    return;
  }
  if (objects != nullptr && !objects->empty()) {
    VLOG(99) << "Find path " << p(prefix) << " in bucket " << p(bucket);
    response_->setObjectList(objects);
  }
  if (prefixes != nullptr && !prefixes->empty()) {
    VLOG(99) << "Find path " << p(prefix) << " in bucket " << p(bucket);
    response_->setCommonPrefix(prefixes);
  }
  response_->setIsTruncated(truncated);
  response_->setNextMarker(nextMarker);
  response_->setNextVersionIdMarker(nextVersionIdMarker);
}
