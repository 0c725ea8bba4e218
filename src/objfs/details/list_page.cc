#include "objfs/details/list_page.h"

#include "objcalls/list_calls.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"

namespace yobjfs {

void failNoProgress(YobjContext& ctx) {
  setFailure(ctx, YobjErrorCode::kInvalidArgument, kNoProgressMessage);
}

size_t YobjListPage::size() const {
  return (objects != nullptr ? objects->size() : 0) + (prefixes != nullptr ? prefixes->size() : 0);
}

bool YobjListPage::movesOn(const YdoStringPtr& marker, const YdoStringPtr& versionIdMarker) const {
  return markerMoved(marker, nextMarker) || (YdoStrUtil::equals(marker, nextMarker) &&
                                             markerMoved(versionIdMarker, nextVersionIdMarker));
}

bool listPage(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
              const YdoStringPtr& prefix, const YdoStringPtr& delimiter, bool versions,
              const YdoStringPtr& marker, const YdoStringPtr& versionIdMarker, int32_t maxKeys,
              const YobjContextPtr& ctx, YobjListPage& page) {
  if (versions) {
    YobjListObjectsVersionsCall list(options);
    list.setBucket(bucket);
    list.setPrefix(prefix);
    list.setDelimiter(delimiter);
    list.setKeyMarker(marker);
    list.setVersionIdMarker(versionIdMarker);
    if (maxKeys > 0) list.setMaxKeys(maxKeys);
    list.execute(ctx);
    if (!ctx->isOk()) return false;
    const auto& r = list.getResponse();
    page.objects = r->getObjectList();
    page.prefixes = r->getCommonPrefix();
    page.truncated = r->getIsTruncated();
    page.nextMarker = YdoStrUtil::toPtr(r->getNextKeyMarker());
    page.nextVersionIdMarker = YdoStrUtil::toPtr(r->getNextVersionIdMarker());
    page.requestId = YdoStrUtil::toPtr(r->getRequestId());
    return true;
  }
  YobjListObjectsCall list(options);
  list.setBucket(bucket);
  list.setPrefix(prefix);
  list.setDelimter(delimiter);
  list.setMarker(marker);
  if (maxKeys > 0) list.setMaxKeys(maxKeys);
  list.execute(ctx);
  if (!ctx->isOk()) return false;
  const auto& r = list.getResponse();
  page.objects = r->getObjectList();
  page.prefixes = r->getCommonPrefix();
  page.truncated = r->isTruncated();
  page.nextMarker = YdoStrUtil::toPtr(r->getNextMarker());
  page.nextVersionIdMarker = YdoStrUtil::toPtr();
  page.requestId = YdoStrUtil::toPtr(r->getRequestId());
  return true;
}

}  // namespace yobjfs
