// Listing of YfsxNsFileletService.
#include <chrono>
#include <functional>
#include <string>

#include <tbb/task_group.h>

#include "absl/base/thread_annotations.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "inode/inode_summary.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"

namespace {

// The common fields of a stored record, named `name`: changing the copy
// never changes the cache.
YfsxInodeInfoPtr namedCopy(const YfsxInodeInfo& inode, const YdoStringPtr& name) {
  auto copy = std::make_shared<YfsxInodeInfo>(inode);
  copy->setName(name);
  return copy;
}

// The first error of a recursive listing's tasks.
class FirstError {
 public:
  void record(const YfsxNsHandleCtx& ctx) {
    YcomMutexLock l(mu_);
    if (code_ != YfsxNsErrorCode::kOk) return;
    code_ = ctx.getErrCode();
    msg_ = ctx.getErrMsg();
  }
  bool copyTo(YfsxNsHandleCtx& ctx) {
    YcomMutexLock l(mu_);
    if (code_ == YfsxNsErrorCode::kOk) return false;
    ctx.setErr(code_, msg_);
    return true;
  }

 private:
  YcomMutex mu_;
  int32_t code_ ABSL_GUARDED_BY(mu_) = YfsxNsErrorCode::kOk;
  YdoStringPtr msg_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

void YfsxNsFileletService::listStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                      YfsxInodeInfoListPtr& result, bool cmd) {
  LOG(INFO) << "List path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  auto failed = [&ctx] {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
  };
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not invalid ", path));
    return failed();
  }
  syncMetadata(ctx, path, recursive ? DescendantType::ALL : DescendantType::DIRECT);
  if (ctx.hasErr()) return failed();
  YfsxInodeInfoListPtr inodes;
  auto inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return failed();
  const auto start = std::chrono::steady_clock::now();
  if (inode->isEmpty()) {
    if (resolved.isRoot()) {
      LOG(INFO) << "Root directory is not created means empty just return";
      return;
    }
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found : ", path));
    return failed();
  }
  internalListStatus(ctx, path, inode, recursive, result, cmd);
  const int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (auto root = root_.lock()) {
    if (const auto& metrics = root->getMetricsSystem()) metrics->addNsListStatus(micros);
  }
  VLOG(99) << "Successful list path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0)
           << " isCmd " << (cmd ? 1 : 0) << " size " << (result ? static_cast<int64_t>(result->size()) : -1)
           << " time " << micros;
}

void YfsxNsFileletService::internalListStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                              const YfsxInodeInfoPtr& inode, bool recursive,
                                              YfsxInodeInfoListPtr& result, bool cmd) {
  if (!inode || inode->isEmpty()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " not Exist";
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return;
  }
  if (inode->isFile()) {
    result = std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{namedCopy(*inode, path)});
    return;
  }
  if (recursive) {
    internalListChildren(ctx, path, inode, result, cmd);
  } else {
    internalListDirectChildren(ctx, path, inode, result, cmd);
  }
  if (ctx.hasErr()) LOG(ERROR) << "Internal list error " << YdoStrUtil::toPrint(path);
}

void YfsxNsFileletService::internalListDirectChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                      const YfsxInodeInfoPtr& dir, YfsxInodeInfoListPtr& result,
                                                      bool cmd) {
  YdoStringPtr start;
  YdoStringPtr end;
  getRange(dir->getId(), start, end);
  YfsxInodeInfoList children;
  const int32_t rc = store_->list(start, end, children, cmd);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to list " << YdoStrUtil::toPrint(path);
    ctx.setErr(rc, YdoStrUtil::concat("Failed to list ", path));
    return;
  }
  if (!result) result = std::make_shared<YfsxInodeInfoList>();
  result->reserve(result->size() + children.size());
  for (const auto& child : children) {
    // Undecodable records (the image version under the root id among them)
    // are not entries.
    if (!child) continue;
    result->push_back(namedCopy(*child, YfsxNsUtils::convertToAbsolutePath(path, child->getName())));
  }
}

void YfsxNsFileletService::internalListChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                const YfsxInodeInfoPtr& dir, YfsxInodeInfoListPtr& result,
                                                bool cmd) {
  if (dir->isFile()) return;
  if (!result) result = std::make_shared<YfsxInodeInfoList>();
  YfsxInodeListResult collected(result);
  FirstError firstError;
  tbb::task_group group;
  // One task per directory; a directory's own entry goes in before any
  // entry of its subtree.
  std::function<void(const YdoStringPtr&, const YfsxInodeInfoPtr&, bool)> visit =
      [&](const YdoStringPtr& dirPath, const YfsxInodeInfoPtr& inode, bool isRoot) {
        YfsxNsHandleCtx own;
        YfsxInodeInfoListPtr children;
        internalListDirectChildren(own, dirPath, inode, children, cmd);
        if (own.hasErr()) return firstError.record(own);
        if (!isRoot) collected.addInode(inode);
        for (const auto& child : *children) {
          if (child->isDir()) {
            group.run([&visit, child] { visit(child->getName(), child, false); });
          } else {
            collected.addInode(child);
          }
        }
      };
  visit(path, dir, true);
  group.wait();
  firstError.copyTo(ctx);
}
