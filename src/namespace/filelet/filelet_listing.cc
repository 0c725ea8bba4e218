// Listing of YfsxNsFileletService.
#include <chrono>
#include <functional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "absl/container/flat_hash_set.h"

#include "common/logging.h"
#include "common/mutex.h"
#include "inode/directory_info.h"
#include "inode/inode_summary.h"
#include "namespace/filelet/details/first_error.h"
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

}  // namespace

// Syncs the path first, then builds the listing either from what the sync handed back or from the
// store. A failure is reported through `ctx`. A missing root is no failure: the call returns
// without an error and leaves `result` as it came, so a caller may hold a null list.
void YfsxNsFileletService::listStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                      YfsxInodeInfoListPtr& result, bool cmd) {
  LOG(INFO) << "List path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  auto failed = [&ctx] {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
  };
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not invalid ", path));
    return failed();
  }
  YfsxInodeInfoPtr inode;
  YfsxInodeInfoListPtr added;
  syncMetadata(ctx, path, recursive ? DescendantType::ALL : DescendantType::DIRECT, &inode, &added);
  if (ctx.hasErr()) return failed();
  YfsxInodeInfoListPtr inodes;
  // A sync that hands back no record leaves the lookup to the path walk. Once the error check
  // below has passed, `inode` is set, though it may be the empty record that stands for a missing
  // entry.
  if (!inode) inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return failed();
  // The clock starts after the sync and the lookup, so the metric and the log below measure the
  // listing alone.
  const auto start = std::chrono::steady_clock::now();
  if (inode->isEmpty()) {
    if (resolved.isRoot()) {
      LOG(INFO) << "Root directory is not created means empty just return";
      return;
    }
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found : ", path));
    return failed();
  }
  if (added && inode->isDir()) {
    // The load wrote every child there is: no second read of the directory.
    listAdded(path, *added, result);
  } else {
    internalListStatus(ctx, path, inode, recursive, result, cmd);
  }
  const int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (auto root = root_.lock()) {
    if (const auto& metrics = root->getMetricsSystem()) metrics->addNsListStatus(micros);
  }
  VLOG(99) << "Successful list path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0)
           << " isCmd " << (cmd ? 1 : 0) << " size " << (result ? static_cast<int64_t>(result->size()) : -1)
           << " time " << micros;
}

// A file lists as itself: one entry named by its full path, which replaces whatever `result` held.
// The directory branches append to `result` instead.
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

void YfsxNsFileletService::listAdded(const YdoStringPtr& path, const YfsxInodeInfoList& added,
                                     YfsxInodeInfoListPtr& result) {
  if (!result) result = std::make_shared<YfsxInodeInfoList>();
  // The slots are made before the tasks start, so each task writes its own indexes and needs no
  // lock. With 2 entries present and 3 added, `base` is 2, the size becomes 5 and the copies fill
  // 2 to 4.
  const size_t base = result->size();
  result->resize(base + added.size());
  const auto noLocation = std::make_shared<std::string>();
  // Each copy on its own: a large directory's are made on several threads.
  auto copy = [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const auto& child = added[i];
      // As a read of the stored record gives it: a copy without what the
      // store does not keep.
      auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(child);
      // Copied by its real type: a directory copied as the base type would lose its directory
      // fields.
      YfsxInodeInfoPtr named =
          dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir) : std::make_shared<YfsxInodeInfo>(*child);
      named->setLocation(noLocation);
      named->setName(YfsxNsUtils::convertToAbsolutePath(path, child->getName()));
      (*result)[base + i] = std::move(named);
    }
  };
  constexpr size_t kCopiesPerTask = 1024;
  // A range of 1024 or fewer is not split: 3000 entries can become 1500 and then 750, no smaller.
  // The isolation keeps a thread that waits here from taking up unrelated tasks, which would run
  // inside this call and under whatever the caller holds.
  tbb::this_task_arena::isolate(
      [&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, added.size(), kCopiesPerTask), copy); });
}

// Reads the records in the key range of the directory's id and appends them. On success `result`
// is never null, even for a directory without children, and callers dereference it on that ground.
// On a store failure it is untouched and may still be null, so `ctx` has to be checked first.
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
  for (auto& child : children) {
    // Undecodable records (the image version under the root id among them)
    // are not entries.
    if (!child) continue;
    // Decoded for this listing alone (the cache never holds them): named in place.
    child->setName(YfsxNsUtils::convertToAbsolutePath(path, child->getName()));
    result->push_back(std::move(child));
  }
}

void YfsxNsFileletService::internalListChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                const YfsxInodeInfoPtr& dir, YfsxInodeInfoListPtr& result,
                                                bool cmd) {
  if (dir->isFile()) return;
  if (!result) result = std::make_shared<YfsxInodeInfoList>();
  YfsxInodeListResult collected(result);
  // A directory's own entry goes in before any entry of its subtree.
  walkDirectories(ctx, path, dir, false, cmd,
                  [&collected](const YfsxInodeInfoPtr& inode, bool isTop, const YfsxInodeInfoList& children) {
                    // The listed directory is not an entry of its own listing.
                    if (!isTop) collected.addInode(inode);
                    for (const auto& child : children) {
                      // A subdirectory is added by its own visit; adding it here too would list it
                      // twice.
                      if (!child->isDir()) collected.addInode(child);
                    }
                  });
}

// Visits run on several tasks at once, so `visit` has to bear concurrent calls, and the order of
// sibling subtrees is not fixed. A directory that cannot be listed is not visited and its subtree
// is not entered, while the rest of the walk goes on; `ctx` gets the recorded error at the end.
void YfsxNsFileletService::walkDirectories(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                           const YfsxInodeInfoPtr& dir, bool syncEach, bool cmd,
                                           const DirectoryVisitor& visit) {
  YfsxNsFirstError firstError;
  tbb::task_group group;
  // Every directory is entered once, whatever the store holds: a record
  // that names a directory the walk is already in is skipped.
  YcomMutex seenMu;
  absl::flat_hash_set<std::string> seen;
  auto firstVisit = [&](const YfsxInodeInfoPtr& inode) {
    // Without an id there is nothing to remember, so the directory is let through.
    if (!inode->getId()) return true;
    YcomMutexLock l(seenMu);
    return seen.insert(*inode->getId()).second;
  };
  // One task per directory: it lists the directory, hands it to `visit`,
  // then starts the tasks of its subdirectories.
  std::function<void(const YdoStringPtr&, const YfsxInodeInfoPtr&, bool)> step =
      [&](const YdoStringPtr& dirPath, const YfsxInodeInfoPtr& inode, bool isTop) {
        if (!firstVisit(inode)) {
          LOG(WARNING) << "Skip directory " << YdoStrUtil::toPrint(dirPath) << ": the walk has entered it already";
          return;
        }
        YfsxNsHandleCtx own;
        if (syncEach) {
          syncMetadata(own, dirPath, DescendantType::DIRECT);
          if (own.hasErr()) {
            LOG(WARNING) << "Sync metadata for " << YdoStrUtil::toPrint(dirPath) << " failed with code "
                         << own.getErrCode() << ", message: " << YdoStrUtil::toPrint(own.getErrMsg());
            // A failed sync does not stop the walk: the directory is listed from what the store
            // already holds.
            own.clear();
          }
        }
        YfsxInodeInfoListPtr children;
        internalListDirectChildren(own, dirPath, inode, children, cmd);
        if (own.hasErr()) return firstError.record(own);
        visit(inode, isTop, *children);
        for (const auto& child : *children) {
          // `child` is captured by value because the list it comes from dies with this call.
          // `step` is captured by reference, which holds because the wait below comes before it
          // goes out of scope.
          if (child->isDir()) group.run([&step, child] { step(child->getName(), child, false); });
        }
      };
  step(path, dir, true);
  group.wait();
  firstError.copyTo(ctx);
}
