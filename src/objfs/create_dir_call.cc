/*
 * Creates a directory by putting marker objects, one for each level it decides to write. The path
 * is cut into levels, deepest first, and a status call on each climbs towards the root until one
 * succeeds. That climb fixes the index where the puts begin, and they run back down to the
 * directory itself. Status calls and puts report into the same caller's context, and a level found
 * to be a file ends the call before the first put.
 */
#include "objfs/create_dir_call.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/write_calls.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/fs_steps.h"
#include "objfs/status_call.h"

using namespace yobjfs;

YobjCreateDirInnerCall::YobjCreateDirInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjCreateDirInnerRequest>()),
      response_(std::make_shared<YobjCreateDirInnerResponse>()) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
}

void YobjCreateDirInnerCall::setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta) {
  if (meta != nullptr) request_->setMetaInfo(meta);
}

void YobjCreateDirInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const YdoStringPtr& path = request_->getPath();
  const YdoStringPtr& bucket = request_->getBucket();
  VLOG(99) << "Create nimbo directory " << p(path);
  CommonTimer timer;
  // Levels deepest first: "/" + path, then each parent down to "/". A path
  // of slashes only is the root, which has none.
  std::vector<YdoStringPtr> levels;
  const YdoStringPtr legal = YobjUtils::pathToLegalPath(YobjUtils::pathToNimboPath(path));
  if (!YdoStrUtil::isEmpty(legal) && *legal != "/") {
    // The leading "/" is what lets the loop end: "/a/b" gives "/a", then "/", where it stops
    // without adding the root.
    YdoStringPtr level = YdoStrUtil::toPtr("/" + *legal);
    while (*level != "/") {
      levels.push_back(level);
      level = YobjUtils::getParent(level);
    }
  }
  const int n = static_cast<int>(levels.size());
  int start = n - 1;
  for (int i = 0; i < n; ++i) {
    const YdoStringPtr probed = YobjUtils::pathToLegalPath(levels[i]);
    YobjGetFileStatusInnerCall status(options_);
    status.setBucket(bucket);
    status.setPath(probed);
    status.setSkipListCheck(true);
    status.execute(ctx);
    if (!ctx->isOk()) {
      // For a/b/c where only a exists, with a real modify time, probes 0 and 1 fail and start ends
      // at 1, so b's marker is put first and then c's.
      start = i;
      continue;
    }
    const auto& r = status.getResponse();
    if (!r->getIsFolder()) {
      if (i == 0) {
        VLOG(1) << "Cannot make directory for path " << *probed << " since it is a file";
        setFailure(*ctx, YobjErrorCode::kFileExists, "File already exists: " + *probed);
      } else {
        VLOG(1) << "Cannot make directory for path " << *probed << " parent not directory";
        setFailure(*ctx, YobjErrorCode::kParentNotDirectory, "Parent not directory: " + *probed);
      }
      return;
    }
    // A folder reported with modify time -1 gets a marker as well, so the puts begin at this level
    // instead of the one below.
    if (r->getModifyTime() == -1) start = i;
    break;
  }
  // Without createParent only levels[0] is put, but the climb above has still refused any file it
  // met among the ancestors.
  if (!request_->isCreateParent() && n > 0) start = 0;
  for (int j = start; j >= 0 && n > 0; --j) {
    const YdoStringPtr key =
        YobjUtils::maybeAddTrailingSlash(YobjUtils::pathToNimboPath(levels[j]));
    YobjPutObjectCall put(options_);
    put.setBucket(bucket);
    put.setObject(key);
    put.setMetaInfo(request_->getMetaInfo());
    put.execute(ctx);
    if (!ctx->isOk()) {
      VLOG(1) << "Failed to put directory " << *key
              << ", error code: " << static_cast<int32_t>(ctx->errorCode)
              << ", error message: " << ctxMessage(*ctx);
      // A parent's failed put is logged and the loop goes on to the deeper levels; only the
      // directory's own put ends the call here, its failure left in ctx.
      if (j == 0) return;
    }
  }
  VLOG(99) << "Successfully create nimbo directory " << p(path) << " time " << timer.elapsed2();
}
