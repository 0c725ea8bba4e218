#include "objfscalls/dir_calls.h"

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objfs/copy_dir_call.h"
#include "objfs/create_dir_call.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;

void YobjCreateDirCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  VLOG(3) << "Create dir " << p(path) << " from bucket " << p(bucket);
  CommonTimer timer;
  YobjCreateDirInnerCall inner(options_);
  inner.setBucket(bucket);
  inner.setPath(path);
  inner.setCreateParent(request_->isCreateParent());
  inner.setMetaInfo(request_->getMetaInfo());
  inner.execute(ctx);
  if (ctx->isOk()) {
    VLOG(3) << "Successfully Create dir " << p(path) << " from bucket " << p(bucket) << " etag "
            << p(response_->getEtag()) << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to Create dir " << p(path) << " from bucket " << p(bucket)
            << errorTail(*ctx);
  }
}

void YobjCopyDirCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  const YdoStringPtr& src = request_->getSrcDir();
  const YdoStringPtr& dst = request_->getDstDir();
  const YdoStringPtr& bucket = request_->getBucket();
  YobjCopyDirInnerCall inner(options_);
  inner.setBucket(bucket);
  inner.setSrcPath(src);
  inner.setDstPath(dst);
  inner.setBatchSize(request_->getBatchSize());
  inner.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed to CopyDirCall srcDir " << p(src) << " to dstDir " << p(dst)
            << " from bucket " << p(bucket) << errorTail(*ctx);
  }
}
