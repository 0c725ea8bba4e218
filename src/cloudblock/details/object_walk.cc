/*
 * Turns listing, probing, copying and batch deleting into object-store calls that report through a
 * returned status. Each step builds a call object, runs it with a fresh context and checks the
 * status before it reads a response. listAll follows the store's markers from page to page and
 * hands back one sorted vector, whose keys a caller can feed to copyObject or deleteKeys. No state
 * is kept between calls, so results live in the caller's out parameters.
 */
#include "cloudblock/details/object_walk.h"

#include <algorithm>

#include "objcalls/copy_calls.h"
#include "objcalls/delete_calls.h"
#include "objcalls/list_calls.h"
#include "objcalls/read_calls.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/obj_utils.h"

namespace yfscloud {

YobjStatusPtr failure(int32_t code, const std::string& message) {
  auto st = YobjStatus::newDefaultStatus();
  st->setErrCode(code);
  st->setErrMsg(std::make_shared<std::string>(message));
  return st;
}

YobjStatusPtr listAll(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket, const std::string& prefix,
                      const std::string& delimiter, const std::string& marker, int32_t pageSize,
                      std::vector<Listed>& out, size_t limit) {
  std::string next = marker;
  // A page size of 0 or less, or above 1000, becomes 1000, while 100 stays 100.
  const int32_t page = pageSize > 0 ? std::min(pageSize, 1000) : 1000;
  for (;;) {
    YobjListObjectsCall call(options);
    call.setBucket(bucket);
    call.setPrefix(std::make_shared<std::string>(prefix));
    if (!delimiter.empty()) call.setDelimter(std::make_shared<std::string>(delimiter));
    if (!next.empty()) call.setMarker(std::make_shared<std::string>(next));
    call.setMaxKeys(page);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->getStatus()->isOk()) return ctx->getStatus();
    const auto& response = call.getResponse();
    for (const auto& s : *response->getObjectList()) {
      if (!s || !s->getKey()) continue;
      out.push_back({*s->getKey(), *s});
    }
    for (const auto& p : *response->getCommonPrefix()) {
      if (!p) continue;
      // A common prefix comes without object data in the response, so only its key is set and size
      // and time keep their defaults.
      Listed dir{*p, {}};
      dir.summary.setKey(p);
      out.push_back(std::move(dir));
    }
    // The limit is tested after a whole page and counts what out already held, so out can end up
    // longer than limit.
    if (!response->isTruncated() || (limit > 0 && out.size() >= limit)) break;
    // The call fails a truncated page without a marker past the request's.
    next = YdoStrUtil::toStrAllowingEmtpy(response->getNextMarker());
  }
  // Each page adds its objects first and its common prefixes after them, so the sort is what
  // merges the two into key order; an error return above leaves out unsorted.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
  return YobjStatus::newDefaultStatus();
}

YobjStatusPtr head(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket, const std::string& key,
                   YdoObjectSummary* found) {
  YobjHeadObjectCall call(options);
  call.setBucket(bucket);
  call.setObject(std::make_shared<std::string>(key));
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  // found is written only on success, and a null found turns the call into a plain existence
  // check.
  if (ctx->getStatus()->isOk() && found) {
    const auto& r = call.getResponse();
    found->setKey(std::make_shared<std::string>(key));
    found->setSize(r->getSize());
    found->setLastModified(r->getLastModifyTime());
    found->setRestoreStatus(r->getRestoreState());
    found->setStorageClass(r->getStorageClass());
  }
  return ctx->getStatus();
}

YobjStatusPtr copyObject(const YobjRequestOptionsPtr& options, const YdoStringPtr& srcBucket,
                         const std::string& srcKey, const YdoStringPtr& dstBucket, const std::string& dstKey,
                         const YdoStringPtr& storageClass) {
  YobjCopyObjectCall call(options);
  call.setSrcBucket(srcBucket);
  call.setDstBucket(dstBucket);
  call.setSrcObject(std::make_shared<std::string>(srcKey));
  call.setDstObject(std::make_shared<std::string>(dstKey));
  call.setStorageClass(storageClass);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  return ctx->getStatus();
}

YobjStatusPtr deleteKeys(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                         const std::vector<std::string>& keys, int32_t batch) {
  const size_t step = static_cast<size_t>(batch > 0 ? std::min(batch, 1000) : 1000);
  // With 2500 keys and a step of 1000 this sends three requests of 1000, 1000 and 500 keys; no
  // keys means no request and an ok result.
  for (size_t i = 0; i < keys.size(); i += step) {
    auto objects = std::make_shared<YobjSummaryList>();
    for (size_t j = i; j < std::min(keys.size(), i + step); ++j) {
      auto s = std::make_shared<YdoObjectSummary>();
      s->setKey(std::make_shared<std::string>(keys[j]));
      objects->push_back(s);
    }
    YobjDeleteMultipleObjectsCall call(options);
    call.setBucket(bucket);
    call.setObjects(objects);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->getStatus()->isOk()) return ctx->getStatus();
    const auto& errors = call.getResponse()->getDeleteErrors();
    // An ok call can still list keys that failed, and stopping here leaves later batches unsent
    // while earlier ones stay deleted.
    if (!errors.empty()) {
      return failure(YobjErrorCode::kInvalidArgument,
                     "Failed to delete " + std::to_string(errors.size()) + " objects, first " +
                         YdoStrUtil::toStrAllowingEmtpy(errors.front().key) + ": " +
                         YdoStrUtil::toStrAllowingEmtpy(errors.front().message));
    }
  }
  return YobjStatus::newDefaultStatus();
}

}  // namespace yfscloud
