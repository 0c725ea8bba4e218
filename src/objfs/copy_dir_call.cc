/*
 * Copies the objects under one prefix to another prefix of the same bucket. The call first walks
 * the listing and fills the response's map of source to destination keys, then turns that map into
 * batch or single copy tasks, which run in parallel and share one failure map. Listing and copying
 * may use different options: listOptions_ serves the listing when it is set, while the copies use
 * options_.
 */
#include "objfs/copy_dir_call.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "objectstore/obj_constants.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/bulk_tasks.h"
#include "objfs/details/fs_steps.h"
#include "objfs/details/list_page.h"

using namespace yobjfs;

namespace {
// Limits a listing page, not the copy: the pages are gathered in one map, which is later split by
// the request's batch size.
constexpr int32_t kCopyListPageKeys = 1000;
}  // namespace

namespace yobjfs {
YobjRequestOptionsPtr prefixLinkSideOptions(const YobjRequestOptions& options, const char* header) {
  const YobjHeaderMapPtr& headers = options.getRequestHeaders();
  if (headers == nullptr) return nullptr;
  auto it = headers->find(header);
  if (it == headers->end()) return nullptr;
  auto side = std::make_shared<YobjRequestOptions>(
      options.getEndpoint(), options.getCredential(), options.getMaxConnsPerHost(),
      options.getRetryCount(), options.getRetryInterval(), options.getTimeout(),
      options.getConnectionTimeout());
  side->setEnableHttps(options.getEnableHttps());
  side->setSecondLevelDomain(options.getSecondLevelDomain());
  // The request dialect must stay that of the store.
  side->setObjectType(options.getObjectType());
  side->setRegion(options.getRegion());
  // A new map instead of the caller's, so that the caller's other headers do not go out with the
  // listing and its own map stays unchanged.
  auto only = std::make_shared<YobjHeaderMap>();
  (*only)[*NIMBO_PREFIX_COMMON_PREFIX_KEY] = YdoStrUtil::toPtr(it->second);
  side->setRequestHeaders(only);
  return side;
}
}  // namespace yobjfs

// listOptions_ stays null when the options lack the copy-source header, and execute then lists
// with options_.
YobjCopyDirInnerCall::YobjCopyDirInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjCopyDirInnerRequest>()),
      response_(std::make_shared<YobjCopyDirInnerResponse>()),
      listOptions_(prefixLinkSideOptions(*options_, NIMBO_PREFIX_COPY_SOURCE_PREFIX_KEY->c_str())) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjCopyDirInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& src = request_->getSrcDir();
  const YdoStringPtr& dst = request_->getDstDir();
  const YdoStringPtr& bucket = request_->getBucket();
  // The slash keeps the prefix to whole directory names: "a/b" would also match "a/bc/x" and leave
  // "c/x" as the rest. An empty prefix is allowed and matches every key.
  if (!src->empty() && src->back() != '/') {
    setFailure(*ctx, YobjErrorCode::kBadCallArgument, "src should endswith /" + *src);
    return;
  }
  // The rest of the key is appended directly, so "d" and "x" would give "dx" instead of "d/x".
  if (!dst->empty() && dst->back() != '/') {
    setFailure(*ctx, YobjErrorCode::kBadCallArgument, "dst should endswith /");
    return;
  }
  // This is the response's own map and is not cleared here, so a second execute on the same object
  // adds to the pairs of the first.
  const YobjCopyMapPtr& pairs = response_->getCopyResultList();
  const bool listed = walkPrefix(listOptions_ != nullptr ? listOptions_ : options_, bucket, src,
                                 YdoStrUtil::toPtr(), false, YdoStrUtil::toPtr(), kCopyListPageKeys,
                                 ctx, [&](const YobjListPage& page) {
                                   for (const auto& o : *page.objects) {
                                     const YdoStringPtr& key = o->getKey();
                                     // Besides dropping foreign keys, the prefix test guarantees
                                     // that the key is at least as long as src, without which
                                     // substr could throw.
                                     if (key == nullptr || key->compare(0, src->size(), *src) != 0)
                                       continue;
                                     const std::string rest = key->substr(src->size());
                                     VLOG(99) << "Copy srcFilePath: " << *key << ",last: " << rest
                                              << ",dstPath: " << *dst << rest;
                                     // From "a/" to "b/", the key "a/x/1" has the rest "x/1" and
                                     // goes to "b/x/1". The key "a/" itself has an empty rest and
                                     // goes to "b/".
                                     pairs->emplace(key, YdoStrUtil::toPtr(*dst + rest));
                                   }
                                   return true;
                                 });
  // No copy starts before the listing is complete. Thus with a destination inside the source, such
  // as "a/" to "a/b/", the new objects are not listed and copied again. After a failed listing
  // nothing is copied, but pairs from earlier pages stay in the response.
  if (!listed) {
    VLOG(99) << "Failed to list path " << *src;
    return;
  }
  if (pairs->empty()) return;
  auto failures = std::make_shared<YobjFailureMap>();
  const int32_t batchSize = request_->getBatchSize();
  // With 2500 pairs, a batch size of 1000 gives three batch tasks, and 0 gives 2500 single ones.
  if (batchSize > 0) {
    std::vector<std::shared_ptr<YobjCopyMap>> batches;
    YcomCollectionUtil::partitionMap(*pairs, batches, static_cast<size_t>(batchSize));
    std::vector<YobjBatchCopyTask> tasks;
    tasks.reserve(batches.size());
    for (const auto& b : batches) tasks.emplace_back(options_, bucket, b, failures);
    runAll(tasks);
  } else {
    std::vector<YobjCopyFileTask> tasks;
    tasks.reserve(pairs->size());
    for (const auto& [from, to] : *pairs)
      tasks.emplace_back(options_, bucket, bucket, from, to, failures);
    runAll(tasks);
  }
  // One failure is put into ctx for the caller. Objects already copied are left in place, so a
  // failed call can leave the destination partly filled.
  if (!takeFirstFailure(*failures, *ctx)) {
    VLOG(1) << "Failed to copy files " << static_cast<const void*>(failures.get());
  }
}
