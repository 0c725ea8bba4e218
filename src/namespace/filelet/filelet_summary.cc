// Content summary and iterate-list tasks of YfsxNsFileletService.
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/filelet/details/first_error.h"
#include "namespace/filelet/details/iterate_list_tasks.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"

namespace {

std::string str(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }

// Records nothing and leaves `ctx` as it is, so `return logFailure(ctx)` hands the error on to the
// caller unchanged.
void logFailure(const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
}

// Adds one directory's direct children to `summary`: files with their
// sizes, subdirectories by count. The number of files.
int32_t addChildren(YfsxInodeInfoSummary& summary, const YfsxInodeInfoList& children) {
  // A child that is neither a file nor a directory adds nothing. Three files of 10, 20 and 30
  // bytes beside one subdirectory add 3 files, 60 bytes and 1 directory, and the result is 3. The
  // walk of initIterateList takes that number as the directory's weight in a page.
  int32_t files = 0;
  for (const auto& child : children) {
    if (child->isFile()) {
      ++files;
      summary.addFileCount(1);
      summary.addFileSize(child->getSize());
    } else if (child->isDir()) {
      summary.addDirectoryCount(1);
    }
  }
  return files;
}

// The user a task belongs to.
std::string userOf(const YfsxNsHandleCtx& ctx) {
  // initIterateList stores this value with the task and iterateList looks the task up with it, so
  // both sides must turn a missing user name into the same empty string.
  return ctx.getUserName() ? *ctx.getUserName() : std::string();
}

}  // namespace

// ---- Content summary ----

YfsxInodeInfoPtr YfsxNsFileletService::summaryStart(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                    const YfsxResolvedPathInfo& resolved) {
  // A null result has two meanings. With an error in `ctx` a step failed or the path is missing;
  // without one the path is a root that has no record yet, which counts as an empty tree. Callers
  // therefore return on null without setting an error themselves.
  buildRootPath(ctx, resolved.getRoot().getUri(), false);
  if (ctx.hasErr()) {
    logFailure(ctx);
    return nullptr;
  }
  YfsxInodeInfoListPtr inodes;
  auto inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) {
    logFailure(ctx);
    return nullptr;
  }
  // A missing path can come back without an error, as an empty inode, so this test and not
  // `hasErr` tells found from missing.
  if (!inode->isEmpty()) return inode;
  LOG(WARNING) << "File " << str(path) << " not found";
  if (resolved.isRoot()) {
    LOG(INFO) << "Root directory is not created means empty just return";
    return nullptr;
  }
  ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
  logFailure(ctx);
  return nullptr;
}

void YfsxNsFileletService::getContentSummary(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                             YfsxInodeInfoSummaryListPtr& result) {
  // `result` is assigned at the very end of internalGetSummary, so after an error, or for a root
  // without a record, the caller finds it as it was.
  LOG(INFO) << "ContentSummary of path " << str(path) << " recursive " << (recursive ? 1 : 0);
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not invalid ", path));
    return logFailure(ctx);
  }
  // The sync comes before the lookup so that the counts are taken from refreshed records; a failed
  // sync ends the call instead of counting old ones.
  syncMetadata(ctx, path, recursive ? DescendantType::ALL : DescendantType::DIRECT);
  if (ctx.hasErr()) return logFailure(ctx);
  LOG(INFO) << "Start ContentSummary tbb of path " << str(path) << " recursive " << (recursive ? 1 : 0);
  auto inode = summaryStart(ctx, path, resolved);
  if (!inode) return;
  CommonTimer watch;
  internalGetSummary(ctx, path, inode, recursive, result);
  VLOG(99) << "Successful ContentSummary tbb path " << str(path) << " recursive " << (recursive ? 1 : 0) << ", size "
           << (result ? static_cast<int64_t>(result->size()) : -1) << " time " << watch.elapsedMicro();
}

void YfsxNsFileletService::internalGetSummary(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                              const YfsxInodeInfoPtr& inode, bool recursive,
                                              YfsxInodeInfoSummaryListPtr& result) {
  if (!inode || inode->isEmpty()) {
    LOG(WARNING) << "Path " << str(path) << " not Exist";
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
    return;
  }
  // `recursive` decides what gets a summary: each direct child of the path, or the path alone. For
  // /a holding x and y, true gives two summaries, for x and y, and false gives one, for /a.
  YfsxInodeInfoListPtr entries;
  if (recursive) {
    internalListDirectChildren(ctx, path, inode, entries, false);
    if (ctx.hasErr()) {
      LOG(ERROR) << "Internal list error " << str(path);
      return;
    }
  } else {
    entries = std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{inode});
  }
  auto summaries = std::make_shared<YfsxInodeInfoSummaryList>();
  for (const auto& entry : *entries) {
    auto summary = std::make_shared<YfsxInodeInfoSummary>();
    summary->setPathName(str(entry->getName()));
    if (entry->isFile()) {
      summary->addFileCount(1);
      summary->addFileSize(entry->getSize());
    } else {
      // The directory counts itself here and the walk adds what lies below, so none is counted
      // twice. If d holds one file and a directory e with two files, d gives 1 directory, its
      // children 1 directory and 1 file, and e's children 2 files: 2 directories and 3 files.
      summary->addDirectoryCount(1);
      // A subtree that cannot be read wholly fails the summary: never a
      // count that is silently short.
      const auto dirPath = recursive ? entry->getName() : path;
      // A listed child carries its full path as its name, while the inode looked up for `path`
      // need not, so the walk starts from `path` in that case.
      walkDirectories(ctx, dirPath, entry, false, false,
                      [&summary](const YfsxInodeInfoPtr&, bool, const YfsxInodeInfoList& children) {
                        addChildren(*summary, children);
                      });
      if (ctx.hasErr()) return;
    }
    VLOG(99) << "Get summary " << *entry << " summary " << *summary;
    summaries->push_back(summary);
  }
  result = summaries;
}

// ---- Iterate-list tasks ----

void YfsxNsFileletService::initIterateList(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                           const std::string& clientAddress, YfsxInodeInfoSummaryPtr& summary,
                                           YdoStringPtr& taskId) {
  VLOG(99) << "Start init iterator list tbb of path " << str(path);
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Path invalid ", path));
    return logFailure(ctx);
  }
  // The path itself as the store has it, listed or not; the walk loads
  // each directory's children.
  syncMetadata(ctx, path, resolved, DescendantType::NONE);
  if (ctx.hasErr()) return logFailure(ctx);
  auto inode = summaryStart(ctx, path, resolved);
  if (!inode) return;
  // iterateList later lists a queued directory by its inode's name, and this inode is queued too
  // when it has files of its own, so it must carry the full path.
  inode->setName(path);
  CommonTimer watch;
  auto queue = std::make_shared<YfsxNsLeafDirQueue>();
  // A summary passed in is added to, not reset. The starting directory itself is not counted, as
  // addChildren sees only what lies in the visited directories.
  if (!summary) summary = std::make_shared<YfsxInodeInfoSummary>();
  auto& counts = *summary;
  // A directory goes into the queue before any directory below it.
  walkDirectories(ctx, path, inode, true, false,
                  [&counts, &queue](const YfsxInodeInfoPtr& dir, bool, const YfsxInodeInfoList& children) {
                    const int32_t files = addChildren(counts, children);
                    // Directories without direct files are left out, as they could add nothing to
                    // a page. The number of files travels with the directory so that iterateList
                    // can size a page before listing anything.
                    if (files > 0) queue->push(std::make_shared<std::pair<YfsxInodeInfoPtr, int32_t>>(dir, files));
                  });
  if (ctx.hasErr()) return logFailure(ctx);
  // The task is registered after the whole tree was walked, so a failed walk leaves no task
  // behind. An empty id means that the task was refused.
  const std::string id = iterateListTasks_->add(userOf(ctx), clientAddress, queue);
  if (id.empty()) {
    ctx.setErr(YfsxNsErrorCode::kFailed, "Too many iterate list tasks");
    return logFailure(ctx);
  }
  taskId = YdoStrUtil::toPtr(id);
  LOG(INFO) << "Successful init iterator list tbb path " << str(path) << " with totally " << queue->size()
            << " leaf dirs, time " << watch.elapsedMicro();
}

void YfsxNsFileletService::iterateList(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, int32_t batchSize,
                                       YfsxInodeInfoListPtr& result, bool& finished) {
  deleteExpiredListTasks();
  auto task = taskId ? iterateListTasks_->find(*taskId, userOf(ctx)) : nullptr;
  if (!task) {
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find iterate list task");
    return;
  }
  auto page = std::make_shared<YfsxInodeInfoList>();
  YfsxInodeListResult collected(page);
  const auto& queue = task->getQueue();
  // Whole directories until their counted files reach the page size.
  std::vector<YfsxNsLeafDir> taken;
  // The last directory taken may carry the page past `batchSize`, since a directory is not split.
  // With a size of 100 and directories of 60, 70 and 5 files, the first two are taken (130 files)
  // and the third waits. A size of 0 or less takes nothing and gives an empty page.
  int64_t total = 0;
  while (total < batchSize) {
    YfsxNsLeafDir dir;
    if (!queue->tryPop(dir)) break;
    total += dir->second;
    taken.push_back(std::move(dir));
  }
  YfsxNsFirstError firstError;
  tbb::task_group group;
  for (const auto& dir : taken) {
    // `dir` is copied into the task because the loop variable is gone before the task may run.
    // Each task also has its own context; sharing `ctx` would let parallel listings overwrite each
    // other's errors.
    group.run([&, dir] {
      const auto& inode = dir->first;
      VLOG(99) << "Start to list leaf dir " << *inode;
      YfsxNsHandleCtx own;
      YfsxInodeInfoListPtr children;
      internalListDirectChildren(own, inode->getName(), inode, children, false);
      if (own.hasErr()) return firstError.record(own);
      for (const auto& child : *children) {
        // Subdirectories are skipped because those with files of their own have their own place in
        // the queue. The listing is made now, so the page may differ from the number counted when
        // the task was set up.
        if (!child->isFile()) continue;
        VLOG(99) << "File " << *child << " under leaf dir " << str(inode->getName());
        collected.addInode(child);
      }
    });
  }
  group.wait();
  // On failure the taken directories go back, behind those still queued, and the task stays
  // registered, so the same id can be used again. `result` and `finished` are left unset.
  if (firstError.copyTo(ctx)) {
    // The page is not handed out: its directories wait for the next call.
    for (auto& dir : taken) queue->push(std::move(dir));
    return logFailure(ctx);
  }
  result = page;
  // The call that empties the queue still returns its files and drops the task at the same time,
  // so the id must not be used after `finished` was true.
  finished = queue->empty();
  if (finished) iterateListTasks_->remove(*taskId);
}

void YfsxNsFileletService::deleteExpiredListTasks() { iterateListTasks_->deleteExpired(); }
