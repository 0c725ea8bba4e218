// One page of an object listing or of a version listing, read the same way
// by every call that walks a prefix.
#pragma once

#include <cstdint>
#include <memory>

#include "common/progress_note.h"
#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"

namespace yobjfs {

struct YobjListPage {
  YobjSummaryListPtr objects;
  YdoStringListPtr prefixes;
  bool truncated = false;
  // The key marker and version-id marker of the next page (the latter
  // empty for object listings).
  YdoStringPtr nextMarker = YdoStrUtil::toPtr();
  YdoStringPtr nextVersionIdMarker = YdoStrUtil::toPtr();
  YdoStringPtr requestId = YdoStrUtil::toPtr();
  // Entries plus common prefixes.
  size_t size() const;
  // Whether the next page starts after (marker, versionIdMarker).
  bool movesOn(const YdoStringPtr& marker, const YdoStringPtr& versionIdMarker) const;
};

// One page under prefix from the markers (versions: key and version-id
// marker), at most maxKeys entries (below 1: the call's default). False with
// ctx holding the failure.
bool listPage(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
              const YdoStringPtr& prefix, const YdoStringPtr& delimiter, bool versions,
              const YdoStringPtr& marker, const YdoStringPtr& versionIdMarker, int32_t maxKeys,
              const YobjContextPtr& ctx, YobjListPage& page);

// Sets 1001 "listing made no progress".
void failNoProgress(YobjContext& ctx);

// Every page under prefix from marker on, each noted as progress
// (common/progress_note.h) and handed to onPage (which returns false to
// stop). False when a page failed (ctx holds it), when a
// truncated page did not move the markers on (1001), or when onPage
// stopped.
template <class OnPage>
bool walkPrefix(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                const YdoStringPtr& prefix, const YdoStringPtr& delimiter, bool versions,
                const YdoStringPtr& startMarker, int32_t maxKeys, const YobjContextPtr& ctx,
                OnPage&& onPage) {
  YdoStringPtr marker = YdoStrUtil::toPtr(startMarker);
  YdoStringPtr versionIdMarker = YdoStrUtil::toPtr();
  while (true) {
    YobjListPage page;
    if (!listPage(options, bucket, prefix, delimiter, versions, marker, versionIdMarker, maxKeys,
                  ctx, page)) {
      return false;
    }
    // A page is progress for whoever watches this call.
    YcomProgress::note();
    if (!onPage(page)) return false;
    if (!page.truncated) return true;
    if (!page.movesOn(marker, versionIdMarker)) {
      failNoProgress(*ctx);
      return false;
    }
    marker = page.nextMarker;
    versionIdMarker = page.nextVersionIdMarker;
  }
}

}  // namespace yobjfs
