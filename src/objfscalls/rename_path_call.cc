#include "objfscalls/rename_path_call.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/copy_dir_call.h"
#include "objfs/details/fs_steps.h"
#include "objfs/rename_call.h"
#include "objfs/status_call.h"
#include "objfscalls/details/glob.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;
using yobjfs::setFailure;

namespace {
constexpr const char* kDstPrefixHeader = "x-nimbo-prefix-link-destination-prefix";
constexpr const char* kCopySrcPrefixHeader = "x-nimbo-prefix-link-copy-source-destination-prefix";

int32_t code(const YobjContext& ctx) { return static_cast<int32_t>(ctx.errorCode); }

// Probes path; OK ctx means it exists and r tells what it is.
std::shared_ptr<YobjGetFileStatusInnerResponse> probe(const YobjRequestOptionsPtr& options,
                                                      const YdoStringPtr& bucket,
                                                      const YdoStringPtr& path,
                                                      const YobjContextPtr& ctx) {
  YobjGetFileStatusInnerCall status(options);
  status.setBucket(bucket);
  status.setPath(path);
  status.execute(ctx);
  return status.getResponse();
}
}  // namespace

YobjRenamePathCall::YobjRenamePathCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options), request_(std::make_shared<YobjRenamePathRequest>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
  dstOptions_ = yobjfs::prefixLinkSideOptions(*options_, kDstPrefixHeader);
  srcOptions_ = yobjfs::prefixLinkSideOptions(*options_, kCopySrcPrefixHeader);
}

void YobjRenamePathCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const auto& r = *request_;
  const YdoStringPtr& src = r.getSrcPath();
  const YdoStringPtr& dst = r.getDstPath();
  const YdoStringPtr& srcBucket = r.getSrcBucket();
  const YdoStringPtr& dstBucket = r.getDstBucket();
  VLOG(3) << "Rename srcPath " << p(src) << " in srcBucket " << p(srcBucket) << " to dstPath "
          << p(dst) << " in dstBucket " << p(dstBucket) << " atomic " << r.isAtomic()
          << " ignoreHidden " << r.isIgnoreHidden() << " appendName " << r.isAppendName()
          << " batchSize " << r.getBatchSize() << " prefixMove " << r.isPrefixMove();
  // Everything happens in the source bucket: a different destination
  // bucket would quietly get a rename inside the source bucket.
  if (!YdoStrUtil::isEmpty(dstBucket) && !YdoStrUtil::equals(dstBucket, srcBucket)) {
    setFailure(*ctx, YobjErrorCode::kNotSupported,
               "Rename across buckets is not supported: " + p(srcBucket) + " to " + p(dstBucket));
    VLOG(2) << "Failed rename " << p(src) << errorTail(*ctx);
    return;
  }
  CommonTimer timer;
  if (yobjfscall::hasWildcard(src)) {
    renameGlob(ctx);
    return;
  }
  runInner(ctx, src, dst, true);
  const std::string what = p(src) + " in srcBucket " + p(srcBucket) + " to dstPath " + p(dst) +
                           " in dstBucket " + p(dstBucket) + " batchSize " +
                           std::to_string(r.getBatchSize()) + " prefixMove " +
                           std::to_string(r.isPrefixMove());
  if (ctx->isOk()) {
    VLOG(3) << "Successfully rename " << what << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed rename " << what << errorTail(*ctx);
  }
}

void YobjRenamePathCall::runInner(const YobjContextPtr& ctx, const YdoStringPtr& src,
                                  const YdoStringPtr& dst, bool plain) {
  const auto& r = *request_;
  YobjRenamePathInnerCall inner(options_);
  inner.setBucket(r.getSrcBucket());
  inner.setSrcPath(src);
  inner.setDstPath(dst);
  inner.setBatchSize(r.getBatchSize());
  inner.setPrefixMove(r.isPrefixMove());
  if (plain) {
    inner.setAtomic(r.isAtomic());
    inner.setAtomicRenameInfo(r.getAtomicRenameInfo());
  }
  inner.setQuiet(r.isQuiet());
  inner.execute(ctx);
}

void YobjRenamePathCall::renameGlob(const YobjContextPtr& ctx) {
  const auto& r = *request_;
  const YdoStringPtr& src = r.getSrcPath();
  const YdoStringPtr& bucket = r.getSrcBucket();
  CommonTimer timer;
  if (r.isAtomic()) {
    VLOG(2) << "Rename source path : " << p(src)
            << " is a folder, only atomic file rename is supported.";
    setFailure(*ctx, YobjErrorCode::kNotSupported,
               "The source path : " + p(src) +
                   " is a folder, only atomic file rename is supported.");
    return;
  }
  // A wildcard before the last component would select whole directories.
  if (!yobjfscall::wildcardOnlyLast(src)) {
    VLOG(2) << "Failed resolve rename src path " << p(src);
    setFailure(*ctx, YobjErrorCode::kInvalidPath, "Failed to resolve path " + p(src));
    return;
  }
  YdoStringList matches;
  if (!yobjfscall::resolveGlob(srcOptions(), bucket, src, r.isIgnoreHidden(), ctx, matches)) {
    VLOG(2) << "Failed resolve rename src path " << p(src);
    setFailure(*ctx, YobjErrorCode::kInvalidPath,
               "Failed to resolve path " + p(src) + errorTail(*ctx));
    return;
  }
  const YdoStringPtr parent = YobjUtils::getParent(src);
  const std::string parentDir = YdoStrUtil::toStrAllowingEmtpy(parent) + "/";
  // The first failed match; later matches still run.
  int32_t firstCode = 0;
  std::string firstMessage;
  for (const auto& entry : matches) {
    if (YdoStrUtil::equals(entry, parent) || YdoStrUtil::equals(entry, parentDir)) {
      VLOG(5) << "Skip " << p(entry) << " src " << p(parent);
      continue;
    }
    VLOG(5) << "Rename nonglob path " << p(entry);
    YdoStringPtr target = YobjUtils::pathToLegalPath(r.getDstPath());
    bool free = renameGlobChecker(ctx, bucket, entry, target);
    while (!free && r.isAppendName() && code(*ctx) == YobjErrorCode::kDstIsFile) {
      target = YdoStrUtil::toPtr(*target + "_copy");
      free = renameGlobChecker(ctx, bucket, entry, target);
    }
    if (!free) {
      VLOG(2) << "Failed rename check " << p(entry) << " to " << p(target) << errorTail(*ctx);
      return;
    }
    VLOG(5) << "ObjectRenameTask " << p(entry) << " to " << p(target);
    probe(srcOptions(), bucket, entry, ctx);
    if (!ctx->isOk()) {
      VLOG(2) << "Failed rename get status " << p(entry) << " in " << p(bucket)
              << errorTail(*ctx);
      return;
    }
    runInner(ctx, entry, target, false);
    if (ctx->isOk()) {
      VLOG(3) << "Successfully rename " << p(entry) << " to " << p(target) << " dur "
              << timer.elapsed2();
    } else {
      VLOG(2) << "Failed rename " << p(entry) << " to " << p(target) << errorTail(*ctx);
      if (firstCode == 0) {
        firstCode = code(*ctx);
        firstMessage = yobjfs::ctxMessage(*ctx);
      }
    }
  }
  if (firstCode != 0) setFailure(*ctx, firstCode, firstMessage);
}

bool YobjRenamePathCall::renameGlobChecker(const YobjContextPtr& ctx, const YdoStringPtr& bucket,
                                           const YdoStringPtr& src, YdoStringPtr& dst) {
  VLOG(5) << "Rename checker " << p(src) << " to " << p(dst);
  auto st = probe(dstOptions(), bucket, dst, ctx);
  dst = YobjUtils::pathToLegalPath(dst);
  if (ctx->isOk()) {
    if (st->getIsFolder()) {
      const YdoStringPtr inside = YdoStrUtil::toPtr(*dst + "/" + yobjfscall::lastName(*src));
      probe(dstOptions(), bucket, inside, ctx);
      dst = inside;
      if (!ctx->isOk()) {
        // Only a missing target is free; other failures say nothing.
        if (code(*ctx) != YobjErrorCode::kFileNotFound) return false;
        ctx->reset();
        return true;
      }
    }
    VLOG(5) << "File " << p(dst) << " already exist as file";
    setFailure(*ctx, YobjErrorCode::kDstIsFile, "File " + p(dst) + " exist as file");
    return false;
  }
  if (code(*ctx) != YobjErrorCode::kFileNotFound) return false;
  const YdoStringPtr parent = YobjUtils::getParent(dst);
  auto pst = probe(dstOptions(), bucket, parent, ctx);
  if (!ctx->isOk()) {
    setFailure(*ctx, YobjErrorCode::kDstParentNotFound, "Dst parent " + p(parent) + " not found");
    return false;
  }
  if (!pst->getIsFolder()) {
    setFailure(*ctx, YobjErrorCode::kDstParentIsFile, "Dst parent " + p(parent) + " exist as file");
    return false;
  }
  return true;
}
