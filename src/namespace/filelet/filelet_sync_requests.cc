// Sync requests of YfsxNsFileletService: synchronise now, in the
// background, and forget a path's synchronisation.
#include "common/logging.h"
#include "common/thread_pool.h"
#include "inode/directory_info.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"

// The sync runs in the caller's thread, so its outcome is in ctx by the time this returns. A path
// that does not resolve sets kInvalidPath and nothing is synced.
void YfsxNsFileletService::metaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive) {
  LOG(INFO) << "Start sync " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  syncMetadataInternal(ctx, resolved, recursive ? DescendantType::ALL : DescendantType::DIRECT, nullptr);
}

// The task keeps a raw pointer to this service, so the service must outlive queued tasks. It gets
// the user name instead of ctx. The path is not checked here, and the returned id is what
// queryMetaSyncProgress looks the task up by.
YdoStringPtr YfsxNsFileletService::asyncMetaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive) {
  auto task = std::make_shared<MetaSyncTask>(this, path, recursive, ctx.getUserName());
  deleteExpiredTasks();
  // Registered before it is queued: a progress query right after the reply
  // finds it.
  syncTasks_.addMetaSync(task);
  if (metaSyncPool_) {
    metaSyncPool_->submit(task);
  } else {
    // Without a pool the sync runs here, and the id is returned only after run() has ended.
    task->run();
  }
  return task->getTaskId();
}

void YfsxNsFileletService::queryMetaSyncProgress(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, bool& finished,
                                                 int32_t& finishedDir, int32_t& finishedFile) {
  auto task = syncTasks_.visitMetaSync(ctx, taskId);
  // The three outputs are left as they were when no task is found, so callers must give them
  // starting values.
  if (!task) return;
  finished = task->finished();
  finishedDir = task->getFinishedDir();
  finishedFile = task->getFinishedFile();
}

void YfsxNsFileletService::invalidSyncRecord(YfsxNsHandleCtx& ctx, const YdoStringPtr& path) {
  if (syncPathCache_ && path) syncPathCache_->remove(*path);
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Path is invalid in invalidSyncRecord.");
    return;
  }
  {
    NsYcomGuardLock guard(this, resolved);
    YfsxInodeInfoListPtr inodes;
    auto inode = getInternalInfo(ctx, resolved, inodes);
    if (ctx.isOk() && inode && !inode->isEmpty() && inode->isDir() && inode->getDirectChildrenLoaded()) {
      auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(inode);
      if (!dir) {
        ctx.setErr(YfsxNsErrorCode::kParseFailed, YdoStrUtil::concat("Should be a dir inode ", resolved.getUri()));
        return;
      }
      // The flag is cleared on a copy, so the object handed out by getInternalInfo keeps its old
      // value if the update fails.
      auto copy = std::make_shared<YfsxInodeDirectoryInfo>(*dir);
      copy->setDirectChildrenLoaded(false);
      updateInternalInfo(ctx, resolved, copy);
      if (ctx.hasErr()) {
        LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
        return;
      }
    }
  }
  // A path that is not found has no record to forget, so that counts as success.
  if (ctx.getErrCode() == YfsxNsErrorCode::kNotFound) ctx.clear();
  if (ctx.hasErr()) {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
}
