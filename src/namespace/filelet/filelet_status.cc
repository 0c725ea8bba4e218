// Status lookup and locked rewrite of YfsxNsFileletService.
#include <chrono>
#include <sstream>

#include <spdlog/spdlog.h>

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/offer_service.h"

YfsxInodeInfoPtr YfsxNsFileletService::getFileletStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path) {
  VLOG(99) << "Get cache entry " << YdoStrUtil::toPrint(path);
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return nullptr;
  }
  YfsxInodeInfoPtr inode;
  // Where the path's record has expired a directory is looked at as a
  // listing looks at it, its entries too: its cache status then counts
  // what the store holds now, not what the record last saw.
  const bool expired =
      syncInterval_ >= 0 && syncPathCache_ && syncPathCache_->isExpire(*path, syncInterval_);
  syncMetadata(ctx, path, resolved, expired ? DescendantType::DIRECT : DescendantType::NONE,
               &inode);
  if (ctx.hasErr()) return nullptr;
  const auto start = std::chrono::steady_clock::now();
  YfsxInodeInfoListPtr inodes;
  if (!inode) inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return nullptr;
  if (inode->isEmpty() && resolved.isRoot()) {
    buildRootPath(ctx, path, false);
    if (ctx.hasErr()) {
      LOG(WARNING) << "Failed to build root path for " << YdoStrUtil::toPrint(path);
      return std::make_shared<YfsxInodeInfo>();
    }
    inodes.reset();
    inode = getInternalInfo(ctx, resolved, inodes);
    if (ctx.hasErr()) return nullptr;
  }
  if (inode->isEmpty()) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return nullptr;
  }
  // The walk's result is a copy already: naming it touches no cached record.
  inode->setName(path);
  const int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // Printing the inode is most of a warm lookup's cost: only when written.
  LOG_IF(INFO, spdlog::should_log(spdlog::level::info))
      << "Successful get cache entry " << *inode << " time " << micros << "us";
  if (auto root = root_.lock()) {
    if (const auto& metrics = root->getMetricsSystem()) metrics->addNsGetAttr(micros);
  }
  return inode;
}

void YfsxNsFileletService::updateInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                                      bool finalized, bool toOpen) {
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  std::ostringstream shown;
  if (inode) {
    shown << *inode;
  } else {
    shown << "<null>";
  }
  LOG(INFO) << "Update info " << YdoStrUtil::toPrint(path) << " info " << shown.str() << " finalized "
            << (finalized ? 1 : 0) << " toOpen " << (toOpen ? 1 : 0);
  if (!inode || inode->isEmpty()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " not exist";
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return;
  }
  YfsxInodeInfoListPtr inodes;
  // Only the walk's outcome in ctx matters here.
  (void)getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
    return;
  }
  const auto waitStart = std::chrono::steady_clock::now();
  buildRootPath(ctx, resolved.getRoot().getUri(), false);
  if (ctx.hasErr()) return;
  NsYcomGuardLock guard(this, resolved);
  const int64_t wait =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - waitStart).count();
  CommonTimer watch;
  // The stored name is the last internal component (the namespace's own
  // name for the top of a namespace).
  inode->setName(resolved.getInternalPathComponents()->back());
  YdoStringPtr key;
  encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), key);
  const int32_t rc = store_->update(key, inode);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to update " << YdoStrUtil::toPrint(path) << " status";
    ctx.setErr(rc, YdoStrUtil::concat("Failed to update ", path));
    return;
  }
  VLOG(99) << "Successful update info " << *inode << " time " << watch.elapsedMicro() << " wait " << wait;
}
