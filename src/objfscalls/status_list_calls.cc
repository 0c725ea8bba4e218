/*
 * Answers status and listing queries by running inner calls and copying their results into the
 * response. A path listing first asks what the path is: a file becomes a single entry, while a
 * directory goes through the directory listing call, which runs either the iterative or the plain
 * inner listing. One context travels through these steps and carries the error, so each step needs
 * it to be OK before the next one starts. Only a missing marker object met while completing a
 * directory entry is cleared from it again.
 */
#include "objfscalls/status_list_calls.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objcalls/read_calls.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/list_dir_calls.h"
#include "objfs/status_call.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;

void YobjGetFileStatusCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  VLOG(3) << "GetFileStatus " << p(path) << " from bucket " << p(bucket) << " versions "
          << request_->isVersions() << " lsExtend " << request_->isLsExtended();
  CommonTimer timer;
  YobjGetFileStatusInnerCall inner(options_);
  inner.setBucket(bucket);
  inner.setPath(path);
  inner.setVersions(request_->isVersions());
  inner.setLsExtended(request_->isLsExtended());
  inner.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed to GetFileStatus " << p(path) << " files from bucket " << p(bucket)
            << errorTail(*ctx);
    return;
  }
  // The inner response is handed over field by field, so a field added to it reaches the caller
  // only when it is also copied here.
  const auto& r = inner.getResponse();
  auto& out = *response_;
  out.setRequestId(r->getRequestId());
  out.setIsFolder(r->getIsFolder());
  out.setEtag(YdoStrUtil::toPtr(r->getEtag()));
  out.setVersionId(r->getVersionId());
  out.setModifyTime(r->getModifyTime());
  out.setStorageClass(YdoStrUtil::toPtr(r->getStorageClass()));
  out.setChecksumCrc32(r->getChecksumCrc32());
  out.setChecksumCrc64(r->getChecksumCrc64());
  out.setSize(r->getSize());
  out.setRestoreStatus(r->getRestoreStatus());
  out.setObjectType(r->getObjectType());
  out.setMetaInfo(r->getMetaInfo());
  // The name is the path as the caller gave it, not a key reported by the store.
  out.setName(path);
  VLOG(3) << "Successfully GetFileStatus " << p(path) << " from bucket " << p(bucket) << " etag "
          << p(out.getEtag()) << " versionId " << p(out.getVersionId()) << " modifyTime "
          << out.getModifyTime() << " size " << out.getSize() << " isFolder " << out.getIsFolder()
          << " storageClass " << p(out.getStorageClass()) << " checksumCrc32 "
          << p(out.getChecksumCrc32()) << " checksumCrc64 " << p(out.getChecksumCrc64())
          << " restoreStatus " << out.getRestoreStatus() << " dur " << timer.elapsed2();
}

namespace {
// Shared by both inner listings, which need no common base, only the same setter names. The
// delimiter is a separate argument because the request holds just the recursive flag it is derived
// from.
template <class Inner, class Request>
void configureListing(Inner& inner, const Request& request, const YdoStringPtr& delimiter) {
  inner.setBucket(request.getBucket());
  inner.setPath(request.getPath());
  inner.setDelimiter(delimiter);
  inner.setVersions(request.isVersions());
  inner.setMaxKeys(request.getMaxKeys());
  inner.setMarker(request.getMarker());
  inner.setVersionIdMarker(request.getVersionIdMarker());
}

// Puts the objects first and the prefixes after them, so the result is not in overall key order. A
// null list counts as empty. The object entries are shared with the inner response, not cloned.
void appendAll(YobjSummaryList& to, const YobjSummaryListPtr& objects,
               const YdoStringListPtr& prefixes) {
  if (objects != nullptr) to.insert(to.end(), objects->begin(), objects->end());
  if (prefixes == nullptr) return;
  for (const auto& prefix : *prefixes) {
    auto entry = std::make_shared<YdoObjectSummary>();
    // A prefix entry starts with nothing but its key; etag, storage class and times can come only
    // from a later head of its marker object.
    entry->setKey(prefix);
    to.push_back(entry);
  }
}
}  // namespace

void YobjListDirCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  const bool recursive = request_->isRecursive();
  VLOG(3) << "List dir objects with prefix " << p(path) << " in bucket " << p(bucket)
          << " recursive " << recursive << " iterative " << request_->isIterative();
  // With "/" the keys below a subdirectory collapse into one common prefix: under "a/", the keys
  // "a/x" and "a/b/y" give the object "a/x" and the prefix "a/b/". A recursive listing asks for no
  // such grouping, so both keys come back as objects.
  const YdoStringPtr delimiter = YdoStrUtil::toPtr(recursive ? "" : "/");
  CommonTimer timer;
  YobjSummaryListPtr objects;
  YdoStringListPtr prefixes;
  if (request_->isIterative()) {
    YobjListDirIteratorInnerCall inner(options_);
    configureListing(inner, *request_, delimiter);
    inner.execute(ctx);
    if (ctx->isOk()) {
      const auto& r = inner.getResponse();
      objects = r->getObjectList();
      prefixes = r->getCommonPrefix();
      // The truncated flag and next marker let the caller continue: it passes the marker back
      // through setMarker on a further call. The plain branch below leaves these response fields
      // untouched.
      response_->setTruncated(r->getIsTruncated());
      response_->setNextMarker(r->getNextMarker());
      if (request_->isVersions()) response_->setNextVersionIdMarker(r->getNextVersionIdMarker());
    }
  } else {
    YobjListDirInnerCall inner(options_);
    configureListing(inner, *request_, delimiter);
    inner.execute(ctx);
    // Taken before the status check, but a failed listing returns below before either list reaches
    // the response.
    objects = inner.getResponse()->getObjectList();
    prefixes = inner.getResponse()->getCommonPrefix();
  }
  if (!ctx->isOk()) {
    VLOG(2) << "Failed list dir with prefix " << p(path) << " in bucket " << p(bucket)
            << errorTail(*ctx);
    return;
  }
  // The response's own list is extended, not replaced, so executing the same call object twice
  // accumulates entries.
  auto& list = *response_->getObjectList();
  appendAll(list, objects, prefixes);
  VLOG(3) << "Successfully list dir with prefix " << p(path) << " in bucket " << p(bucket)
          << " recursive " << recursive << " result " << list.size() << " dur "
          << timer.elapsed2();
}

// Heads the entry's key and writes the result into the shared entry before appending it. Expects
// ctx to be OK on entry, since the head reports through the same ctx.
bool YobjListPathCall::addDetailed(const std::shared_ptr<YdoObjectSummary>& entry,
                                   const YobjContextPtr& ctx) {
  if (request_->isDetail()) {
    YobjHeadObjectCall head(options_);
    head.setBucket(request_->getBucket());
    head.setObject(entry->getKey());
    head.execute(ctx);
    if (ctx->isOk()) {
      const auto& r = head.getResponse();
      entry->setEtag(r->getEtag());
      entry->setStorageClass(r->getStorageClass());
      entry->setRestoreStatus(r->getRestoreState());
      entry->setLastModified(r->getLastModifyTime());
    } else if (static_cast<int32_t>(ctx->errorCode) == YobjErrorCode::kFileNotFound) {
      // A common prefix without a marker object.
      ctx->reset();
    } else {
      VLOG(2) << "Failed list objects with prefix " << p(request_->getPath()) << " in bucket "
              << p(request_->getBucket()) << " object " << p(entry->getKey()) << " not found"
              << errorTail(*ctx);
      return false;
    }
  }
  response_->getObjectList()->push_back(entry);
  return true;
}

void YobjListPathCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  const bool recursive = request_->isRecursive();
  VLOG(3) << "List nimbo path " << p(path) << " recursive " << recursive << " detail "
          << request_->isDetail() << " iterative " << request_->isIterative() << " maxKeys "
          << request_->getMaxKeys();
  // The normalized form is used for the status and the listing, while the log lines keep the
  // caller's spelling.
  const YdoStringPtr legal = YobjUtils::pathToLegalPath(path);
  YobjGetFileStatusInnerCall status(options_);
  status.setBucket(bucket);
  status.setPath(legal);
  status.setVersions(request_->isVersions());
  status.execute(ctx);
  if (!ctx->isOk()) return;
  const auto& st = status.getResponse();
  auto& list = *response_->getObjectList();
  // A file needs no listing: its entry is built from the status just fetched, and the paging
  // fields of the response stay as they were.
  if (!st->getIsFolder()) {
    auto entry = std::make_shared<YdoObjectSummary>();
    entry->setKey(YobjUtils::pathToNimboPath(legal));
    entry->setSize(st->getSize());
    entry->setEtag(st->getEtag());
    entry->setStorageClass(st->getStorageClass());
    entry->setVersionId(st->getVersionId());
    entry->setLastModified(st->getModifyTime());
    list.push_back(entry);
    return;
  }
  CommonTimer timer;
  // The slash confines the listing to the directory: "a/b" becomes "a/b/", which matches "a/b/c"
  // but not the sibling "a/bc".
  const YdoStringPtr dirPrefix = YobjUtils::maybeAddTrailingSlash(legal);
  YobjListDirCall dir(options_);
  dir.setBucket(bucket);
  dir.setPath(dirPrefix);
  dir.setRecursive(recursive);
  dir.setVersions(request_->isVersions());
  dir.setMaxKeys(request_->getMaxKeys());
  dir.setMarker(request_->getMarker());
  dir.setIterative(request_->isIterative());
  dir.setVersionIdMarker(request_->getVersionIdMarker());
  dir.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed list objects with prefix " << p(path) << " in bucket " << p(bucket)
            << errorTail(*ctx);
    return;
  }
  const auto& d = dir.getResponse();
  // Paging state is copied before the entries are filtered, so it describes the page as listed,
  // even if fewer entries are returned.
  if (request_->isIterative()) {
    response_->setTruncated(d->isTruncated());
    response_->setNextMarker(d->getNextMarker());
    if (request_->isVersions()) response_->setNextVersionIdMarker(d->getNextVersionIdMarker());
  }
  for (const auto& entry : *d->getObjectList()) {
    VLOG(5) << p(entry->getKey()) << " isDir " << entry->isDir() << " nimboKey " << p(path);
    // The directory's own marker has exactly the prefix as its key and is not one of its children.
    // Dropping it can make a page one entry shorter than the listing returned.
    if (YdoStrUtil::equals(entry->getKey(), dirPrefix)) {
      VLOG(5) << "Skip nimbo key itself " << p(path);
      continue;
    }
    if (!entry->isDir()) {
      list.push_back(entry);
      continue;
    }
    // A failed head ends the listing with its error in ctx. Entries appended before it remain in
    // the response, so the caller has to look at ctx before using the list.
    if (!addDetailed(entry, ctx)) return;
  }
  VLOG(3) << "Successfully list objects with prefix " << p(path) << " in bucket " << p(bucket)
          << " recursive " << recursive << " result " << list.size() << " dur "
          << timer.elapsed2();
}
