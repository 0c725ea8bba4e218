/*
 * Finds out what a path is by asking the store up to three kinds of question, going on to the next
 * only when the last answer looked like a missing key. probe asks about one exact key and
 * listCheck about the prefix; both fill the shared response_ on a hit and leave a store failure in
 * ctx. execute therefore reads ctx after a failed probe, and the return value of listCheck, to
 * choose between stopping and going on. When nothing matched, it puts a file-not-found failure in
 * place of whatever the last step left in ctx.
 */
#include "objfs/status_call.h"

#include <string>

#include "common/logging.h"
#include "objcalls/read_calls.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"
#include "objfs/details/list_page.h"

using namespace yobjfs;

namespace {
constexpr int32_t kBadRequest = 6400;
constexpr int32_t kNotFoundReply = 6404;

// Tells a miss, after which the next step is tried, from a failure that ends the call. The raw
// 6404 reply is not accepted here; listCheck handles that one itself.
bool probeMissed(const YobjContext& ctx) {
  const int32_t code = static_cast<int32_t>(ctx.errorCode);
  return code == YobjErrorCode::kFileNotFound || code == kBadRequest;
}
}  // namespace

YobjGetFileStatusInnerCall::YobjGetFileStatusInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjGetFileStatusInnerRequest>()),
      response_(std::make_shared<YobjGetFileStatusInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

// Sends a full head, or on the Nimbo store without the extended flag a metadata request. The two
// fill different fields: checksums, restore status, object type and meta info come from the head
// alone, the version id from the metadata request alone. A directory returns early with size 0, so
// its etag and storage class are not set.
bool YobjGetFileStatusInnerCall::probe(const YdoStringPtr& key, bool dir,
                                       const YobjContextPtr& ctx) {
  const YdoStringPtr& bucket = request_->getBucket();
  if (request_->isLsExtended() || options_->getObjectType() != OBJECT_STORE_NIMBO) {
    YobjHeadObjectCall head(options_);
    head.setBucket(bucket);
    head.setObject(key);
    head.execute(ctx);
    if (!ctx->isOk()) return false;
    const auto& r = head.getResponse();
    response_->setName(key);
    response_->setIsFolder(dir);
    response_->setModifyTime(r->getLastModifyTime());
    response_->setMetaInfo(r->getMetaInfo());
    if (dir) {
      response_->setSize(0);
      return true;
    }
    response_->setRequestId(YdoStrUtil::toPtr(r->getRequestId()));
    response_->setEtag(YdoStrUtil::toPtr(r->getEtag()));
    response_->setStorageClass(YdoStrUtil::toPtr(r->getStorageClass()));
    response_->setChecksumCrc64(YdoStrUtil::toPtr(r->getChecksumCrc64()));
    response_->setChecksumCrc32(YdoStrUtil::toPtr(r->getChecksumCrc32()));
    response_->setSize(r->getSize());
    response_->setRestoreStatus(r->getRestoreState());
    response_->setObjectType(r->getObjectType());
    return true;
  }
  YobjNimboGetObjectMetaCall meta(options_);
  meta.setBucket(bucket);
  meta.setObject(key);
  meta.execute(ctx);
  if (!ctx->isOk()) return false;
  const auto& r = meta.getResponse();
  response_->setRequestId(YdoStrUtil::toPtr(r->getRequestId()));
  response_->setName(key);
  response_->setIsFolder(dir);
  response_->setModifyTime(r->getModifyTime());
  if (dir) {
    response_->setSize(0);
    return true;
  }
  response_->setEtag(YdoStrUtil::toPtr(r->getEtag()));
  response_->setVersionId(YdoStrUtil::toPtr(r->getVersionId()));
  response_->setStorageClass(YdoStrUtil::toPtr(r->getStorageClass()));
  response_->setSize(r->getSize());
  return true;
}

int YobjGetFileStatusInnerCall::listCheck(const YdoStringPtr& key, const YdoStringPtr& dirKey,
                                          const YobjContextPtr& ctx) {
  const YdoStringPtr& bucket = request_->getBucket();
  const bool versions = request_->isVersions();
  const std::string& shown = versions ? *dirKey : *key;
  YdoStringPtr marker = YdoStrUtil::toPtr();
  YdoStringPtr versionIdMarker = YdoStrUtil::toPtr();
  // One entry decides: the first object page asks for one key.
  int32_t pageKeys = versions ? 0 : 1;
  while (true) {
    YobjListPage page;
    if (!listPage(options_, bucket, dirKey, YdoStrUtil::toPtr(), versions, marker, versionIdMarker,
                  pageKeys, ctx, page)) {
      VLOG(1) << "Failed to list objects with prefix " << shown << " in bucket " << p(bucket);
      const int32_t code = static_cast<int32_t>(ctx->errorCode);
      // Returning 0 leaves this listing failure in ctx; execute then overwrites it with file not
      // found.
      if (code == kNotFoundReply ||
          (code == kBadRequest &&
           ctxMessage(*ctx).find("ObjectDoesNotMatchPrefixLink") != std::string::npos)) {
        return 0;
      }
      return -1;
    }
    response_->setRequestId(page.requestId);
    if (page.size() > 0) {
      VLOG(99) << "Find path " << shown << " in bucket " << p(bucket);
      response_->setName(key);
      response_->setIsFolder(true);
      response_->setSize(0);
      return 1;
    }
    if (!page.truncated) return 0;
    // An empty page may still be truncated, so the loop goes on, but only if the markers advance.
    // Without this check a store repeating the same markers would keep it running forever.
    if (!page.movesOn(marker, versionIdMarker)) {
      failNoProgress(*ctx);
      return -1;
    }
    marker = page.nextMarker;
    versionIdMarker = page.nextVersionIdMarker;
    // If the one-key page came back empty yet truncated, later pages ask for 100 keys to get past
    // the gap in fewer requests.
    pageKeys = versions ? 0 : 100;
  }
}

void YobjGetFileStatusInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  // The root needs no request, so ctx is reset here to drop any failure left from earlier use.
  if (YdoStrUtil::isEmpty(path) || *path == "/") {
    response_->setIsFolder(true);
    response_->setName(path);
    response_->setSize(0);
    ctx->reset();
    return;
  }
  const YdoStringPtr key = YobjUtils::pathToNimboPath(path);
  // A key such as "a/b" is probed as "a/b" and then "a/b/"; "a/b/" can only be a directory and
  // skips the file probe.
  if (!YobjUtils::hasTrailingSlash(key)) {
    if (probe(key, false, ctx)) return;
    if (!probeMissed(*ctx)) return;
  }
  const YdoStringPtr dirKey = YobjUtils::maybeAddTrailingSlash(key);
  if (probe(dirKey, true, ctx)) return;
  if (!probeMissed(*ctx)) return;
  if (!request_->isSkipListCheck()) {
    const int found = listCheck(key, dirKey, ctx);
    // 1 means the response is filled and -1 that ctx holds the failure; only 0 falls through.
    if (found != 0) return;
  }
  setFailure(*ctx, YobjErrorCode::kFileNotFound,
             "File not found: " + *key + " in bucket " +
                 YdoStrUtil::toStrAllowingEmtpy(request_->getBucket()));
}
