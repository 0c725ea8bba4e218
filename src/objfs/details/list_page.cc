/*
 * Fetches one page of a listing and brings object and version replies into the same form, so that
 * code walking a prefix needs no case for either. It also judges whether the markers of a page
 * lead further, which is what keeps a walk from repeating itself endlessly.
 */
#include "objfs/details/list_page.h"

#include "objcalls/list_calls.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"

namespace yobjfs {

namespace {
// Truncation and markers are passed in because the two replies name those getters differently; the
// other fields are read the same way from both.
template <class Reply>
void fill(YobjListPage& page, const Reply& r, bool truncated, const YdoStringPtr& next,
          const YdoStringPtr& nextVersionId) {
  page.objects = r.getObjectList();
  page.prefixes = r.getCommonPrefix();
  page.truncated = truncated;
  page.nextMarker = YdoStrUtil::toPtr(next);
  page.nextVersionIdMarker = YdoStrUtil::toPtr(nextVersionId);
  page.requestId = YdoStrUtil::toPtr(r.getRequestId());
}
}  // namespace

void failNoProgress(YobjContext& ctx) {
  setFailure(ctx, YobjErrorCode::kInvalidArgument, kNoProgressMessage);
}

size_t YobjListPage::size() const {
  return (objects != nullptr ? objects->size() : 0) + (prefixes != nullptr ? prefixes->size() : 0);
}

// One key may have more versions than fit on a page. Then the key marker stays at "k" and only the
// version-id marker changes, which still counts as moving on. For object listings the version-id
// marker is empty, so the key marker alone decides.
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
    // On failure page is left as the caller passed it, so only ctx may be read.
    if (!ctx->isOk()) return false;
    const auto& r = list.getResponse();
    fill(page, *r, r->getIsTruncated(), r->getNextKeyMarker(), r->getNextVersionIdMarker());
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
  // Object listings have no version-id marker; null stands in for it.
  fill(page, *r, r->isTruncated(), r->getNextMarker(), nullptr);
  return true;
}

}  // namespace yobjfs
