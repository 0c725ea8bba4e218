/*
 * Lists a directory in two ways, both starting from the same check of client and directory key.
 * One call walks all pages and gathers them in its response, and reports an empty result as a
 * missing directory. The other fetches a single page and returns the markers with which its caller
 * asks for the next one. In both, a listing that makes no progress ends as a failure.
 */
#include "objfs/list_dir_calls.h"

#include <string>

#include "common/logging.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"
#include "objfs/details/list_page.h"

using namespace yobjfs;

namespace {
constexpr const char* kNotDirMessage = "directory path should endswith /";

// The frame's client check, then a directory key ("" or ending with "/").
bool canList(const YobjCallBase& call, const YdoStringPtr& prefix, YobjContext& ctx) {
  if (!yobjcall::hasClient(call, ctx)) return false;
  // The slash keeps the prefix to one directory: "a/" does not match "ab". An empty prefix is the
  // bucket's root and is allowed.
  if (YdoStrUtil::isEmpty(prefix) || prefix->back() == '/') return true;
  setFailure(ctx, YobjErrorCode::kBadCallArgument, kNotDirMessage);
  return false;
}

template <class List>
void append(const std::shared_ptr<List>& to, const std::shared_ptr<List>& from) {
  // A page may come without one of its lists; the target must exist.
  if (from != nullptr) to->insert(to->end(), from->begin(), from->end());
}
}  // namespace

YobjListDirInnerCall::YobjListDirInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjListDirInnerRequest>()),
      response_(std::make_shared<YobjListDirInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

// Entries are added to the response made in the constructor, so running the same object twice
// would add them to the earlier ones. If a later page fails, the entries of the pages before it
// stay in the response.
void YobjListDirInnerCall::execute(const YobjContextPtr& ctx) {
  const YdoStringPtr& prefix = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  if (!canList(*this, prefix, *ctx)) return;
  const std::string what = p(prefix) + " in bucket " + p(bucket);
  const bool versions = request_->isVersions();
  // A version listing starts at the directory's first key, 100 a page.
  const YdoStringPtr start = versions ? YdoStrUtil::toPtr() : request_->getMarker();
  const bool listed =
      walkPrefix(options_, bucket, prefix, request_->getDelimiter(), versions, start,
                 versions ? 0 : request_->getMaxKeys(), ctx, [&](const YobjListPage& page) {
                   if (page.size() > 0) VLOG(99) << "Find path " << what;
                   append(response_->getObjectList(), page.objects);
                   append(response_->getCommonPrefix(), page.prefixes);
                   // Never stops the walk, so a false result below means a failed page or a lack
                   // of progress, with ctx already set.
                   return true;
                 });
  if (!listed) {
    if (!versions) VLOG(1) << "Failed to list objects with prefix " << what;
    return;
  }
  // A directory shows at least its marker or one child, so an empty result under "a/" means that
  // it does not exist. The root is exempt, since an empty bucket still has one.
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

// Unlike the full listing, an empty page is a success here; the path deletion relies on that when
// it looks for children.
void YobjListDirIteratorInnerCall::execute(const YobjContextPtr& ctx) {
  const YdoStringPtr& prefix = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  if (!canList(*this, prefix, *ctx)) return;
  YobjListPage page;
  if (!listPage(options_, bucket, prefix, request_->getDelimiter(), request_->isVersions(),
                request_->getMarker(), request_->getVersionIdMarker(), request_->getMaxKeys(), ctx,
                page)) {
    VLOG(1) << "Failed to list objects with prefix " << p(prefix) << " in bucket " << p(bucket);
    return;
  }
  // A truncated page whose markers do not move on would make the caller
  // ask for the same page forever.
  if (page.truncated && !page.movesOn(request_->getMarker(), request_->getVersionIdMarker())) {
    failNoProgress(*ctx);
    return;
  }
  const auto& objects = page.objects;
  const auto& prefixes = page.prefixes;
  // Only a list with entries replaces the response's own, so a null never gets there; the path
  // deletion loops over both lists without a null check.
  if (objects != nullptr && !objects->empty()) {
    VLOG(99) << "Find path " << p(prefix) << " in bucket " << p(bucket);
    response_->setObjectList(objects);
  }
  if (prefixes != nullptr && !prefixes->empty()) {
    VLOG(99) << "Find path " << p(prefix) << " in bucket " << p(bucket);
    response_->setCommonPrefix(prefixes);
  }
  // Set even when the page has no entries, because a truncated page may be empty and the caller
  // still needs the markers to go on.
  response_->setIsTruncated(page.truncated);
  response_->setNextMarker(page.nextMarker);
  response_->setNextVersionIdMarker(page.nextVersionIdMarker);
}
