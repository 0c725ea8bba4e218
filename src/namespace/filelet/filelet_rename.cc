// Rename of YfsxNsFileletService: one entry, or every match of a glob.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/logging.h"
#include "common/timer.h"
#include "inode/util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// Moves entries by writing their records under new keys while their ids stay the same, so a
// directory takes its subtree along with one record. Both kinds of rename sync the metadata first,
// then check for conflicts, build the keys and write the moves together with the job records under
// path locks. The plain one also checks before locking, to learn the final destination; the glob
// one handles its matches one by one and writes them in batches. The moves and job ids that were
// written are returned to the guard that runs the rename.
std::string str(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }

void logFailure(const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
}

void fail(YfsxNsHandleCtx& ctx, int32_t code, const std::string& msg) { ctx.setErr(code, msg.c_str()); }

// A copy that keeps the record's kind: changing it never changes the cache.
YfsxInodeInfoPtr copyOf(const YfsxInodeInfoPtr& inode) {
  auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(inode);
  if (dir) return std::make_shared<YfsxInodeDirectoryInfo>(*dir);
  return std::make_shared<YfsxInodeInfo>(*inode);
}

// Just `*` makes a path a glob; other pattern characters do not count here.
bool hasWildcard(const YdoStringPtr& s) { return s && s->find('*') != std::string::npos; }

std::string joined(const std::string& dir, const std::string& name) {
  return *YfsxUtil::maybeAddTrailingSlash(YdoStrUtil::toPtr(dir)) + name;
}

// What follows the first `pieces` pieces of `path` (as YdoStrUtil::splitString
// cuts it at "/": trimmed, empty ones dropped) and the "/" after them.
std::string afterPieces(const std::string& path, size_t pieces) {
  // For "/ns/a//b/c" and 2 pieces, the empty text before the first "/" does not count, ns and a
  // do, and the extra slash is skipped at the end, which leaves "b/c". A path with no more pieces
  // gives an empty string.
  size_t at = 0;
  for (size_t seen = 0; seen < pieces && at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (!YdoStrUtil::toTrim(path.substr(at, end - at)).empty()) ++seen;
    at = end + 1;
  }
  while (at < path.size() && path[at] == '/') ++at;
  return at < path.size() ? path.substr(at) : std::string();
}

// The ids of the job records `jobsBelow` (keyed "Task_" + id) holds.
void addIdsOf(const YdoStringMap& jobsBelow, std::vector<std::string>& ids) {
  const size_t prefix = std::string_view(YfsxNsConstants::ASYNC_TASK_FLAG).size();
  for (const auto& [key, value] : jobsBelow) ids.push_back(key->substr(prefix));
}

// The moves of a glob rename staged for one atomic write.
struct YfsxNsRenameBatch {
  // The four lists run in parallel: one index is one move in all of them, with a null task where
  // the entry has none.
  YdoStringListPtr oldKeys = std::make_shared<YdoStringList>();
  YdoStringListPtr newKeys = std::make_shared<YdoStringList>();
  YfsxInodeInfoListPtr records = std::make_shared<YfsxInodeInfoList>();
  YdoStringListPtr tasks = std::make_shared<YdoStringList>();
  YdoStringMap jobsBelow;
  YfsxNsFileletService::JobsMoved moved;

  int32_t size() const { return static_cast<int32_t>(oldKeys->size()); }
  void add(const YdoStringPtr& oldKey, const YdoStringPtr& newKey, const YfsxInodeInfoPtr& record,
           const YdoStringPtr& task, const YdoStringMap& below) {
    oldKeys->push_back(oldKey);
    newKeys->push_back(newKey);
    records->push_back(record);
    tasks->push_back(task);
    jobsBelow.insert(below.begin(), below.end());
    addIdsOf(below, moved.ids);
  }
  void clear() {
    oldKeys->clear();
    newKeys->clear();
    records->clear();
    tasks->clear();
    jobsBelow.clear();
    moved = {};
  }
};

}  // namespace

// ---- Entry point ----

void YfsxNsFileletService::renameFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                                         const YdoStringPtr& dstPath, bool appendName, bool ignoreHidden) {
  // The source alone decides. Without a wildcard there, `appendName` and `ignoreHidden` have no
  // effect.
  if (hasWildcard(srcPath)) return renameGlob(ctx, srcPath, dstPath, appendName, ignoreHidden);
  renameNonGlob(ctx, srcPath, dstPath);
}

// ---- Conflict rules ----

void YfsxNsFileletService::renameCheck(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                                       YdoStringPtr& dstPath, YdoStringPtr& taskRecord,
                                       YdoStringMap& jobsBelow, bool readJobs) {
  // Reads and decides but writes nothing. `dstPath` goes in as asked for and comes out as the path
  // the entry will have. `jobsBelow` is emptied here because a retry passes the same map;
  // `taskRecord` is not, so a caller that loops resets it.
  jobsBelow.clear();
  YfsxResolvedPathInfo src(srcPath);
  YfsxResolvedPathInfo dst(dstPath);
  if (!src.isValid()) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(srcPath));
  if (!dst.isValid()) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(dstPath));
  YfsxInodeInfoListPtr inodes;
  auto srcInfo = getInternalInfo(ctx, src, inodes);
  if (ctx.hasErr()) return;
  inodes.reset();
  auto dstInfo = getInternalInfo(ctx, dst, inodes);
  if (ctx.hasErr()) return;

  // The destination is the source or lies inside it (whole components).
  const auto srcParts = src.getInternalPathComponents();
  const auto dstParts = dst.getInternalPathComponents();
  // A directory moved into itself would end up below its own id. Moving /a/b to /a/b/c is refused;
  // /a/bc passes, because components are compared whole.
  if (srcParts->size() <= dstParts->size() &&
      std::equal(srcParts->begin(), srcParts->end(), dstParts->begin(),
                 [](const YdoStringPtr& a, const YdoStringPtr& b) { return *a == *b; })) {
    LOG(WARNING) << "Dstpath " << str(dstPath)
                 << (srcParts->size() == dstParts->size() ? " is same as srcPath " : " is children of srcPath ")
                 << str(srcPath);
    return fail(ctx, YfsxNsErrorCode::kIoFailed,
                "Dstpath " + str(dstPath) + " is children of srcPath " + str(srcPath));
  }
  if (srcInfo->isEmpty()) return fail(ctx, YfsxNsErrorCode::kNotFound, "File Not Found " + str(srcPath));

  if (dstInfo->isEmpty()) {
    // Missing parents are not created by a rename: the destination's directory has to exist
    // already.
    const auto parent = dst.getParent();
    if (!parent.isValid()) {
      return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid parent " + str(parent.getUri()));
    }
    inodes.reset();
    auto parentInfo = getInternalInfo(ctx, parent, inodes);
    if (ctx.hasErr()) return;
    if (parentInfo->isEmpty()) {
      return fail(ctx, YfsxNsErrorCode::kNotFound, "Dst parent " + str(dstPath) + " not found");
    }
    if (parentInfo->isFile()) {
      return fail(ctx, YfsxNsErrorCode::kWrongFileType, "Dst parent " + str(dstPath) + " exist as file");
    }
  } else if (dstInfo->isFile()) {
    return fail(ctx, YfsxNsErrorCode::kDestinationIsFile, "Dst " + str(dstPath) + " exist as file");
  } else {
    // An existing directory as the destination means the entry goes inside it under its own name:
    // /x/f to /d becomes /d/f. The caller gets that path back and works with it from then on.
    const std::string inside = joined(str(dstPath), *srcParts->back());
    dstPath = YdoStrUtil::toPtr(inside);
    YfsxResolvedPathInfo insidePath(inside);
    // A missing entry inside is the case that lets the rename go on, so a failed lookup must not
    // end up in the caller's context.
    YfsxNsHandleCtx lookup;
    inodes.reset();
    auto existing = insidePath.isValid() ? getInternalInfo(lookup, insidePath, inodes) : nullptr;
    if (existing && !existing->isEmpty()) {
      return fail(ctx, YfsxNsErrorCode::kDestinationExists,
                  "Dst " + inside + " exist as " + str(existing->getType()));
    }
  }

  if (srcInfo->getState() == YfsxFileState_CREATING) {
    return fail(ctx, YfsxNsErrorCode::kIoFailed, "File not finalized " + str(srcPath));
  }
  // Jobs below a directory move with it, whatever its own status.
  const bool inTask = !YfsxNsUtils::isFinalState(srcInfo->getCacheStatus());
  // The plain rename's look before the locks skips the job records; it is there to settle the
  // destination.
  if (readJobs && (inTask || srcInfo->isDir())) {
    renameTaskRecord(ctx, srcPath, dstPath, srcInfo, inTask, taskRecord, jobsBelow);
  }
}

void YfsxNsFileletService::renameTaskRecord(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                                            const YdoStringPtr& dstPath,
                                            const YfsxInodeInfoPtr& srcInfo, bool inTask,
                                            YdoStringPtr& taskRecord, YdoStringMap& jobsBelow) {
  // Goes once through the job records and sorts them by path. Jobs at or above the source compete
  // to be the covering one, jobs below it are rewritten to the new path, and the others are passed
  // over.
  auto values = std::make_shared<YdoStringList>();
  const int32_t rc = store_->getTasks(YdoStrUtil::toPtr(YfsxNsConstants::ASYNC_TASK_FLAG), nullptr, values);
  if (rc != YfsxNsErrorCode::kOk) return fail(ctx, rc, "Failed to get tasks for rename " + str(srcPath));
  // Paths compare piece by piece, as YfsxUtil::isParent does.
  const size_t srcPieces = YdoStrUtil::splitString(*srcPath, "/")->size();
  std::shared_ptr<YfsxTaskInfoProto> covering;
  size_t coveringPieces = 0;
  for (const auto& value : *values) {
    auto task = YfsxTaskInfoProto::fromData(value);
    if (!task) {
      // While the source is in a job, an unreadable record might be the very job it is in, so the
      // rename stops. Otherwise the record is left alone.
      if (inTask) return fail(ctx, YfsxNsErrorCode::kParseFailed, "corrupt task info");
      LOG(WARNING) << "A task record that does not decode stays as it is in the rename of "
                   << str(srcPath);
      continue;
    }
    auto rule = task->getRule();
    const auto path = TaskRuleManipulator::getPath(rule);
    if (YdoStrUtil::isEmpty(path)) continue;
    if (YfsxUtil::isParent(srcPath, path)) {
      const size_t pieces = YdoStrUtil::splitString(*path, "/")->size();
      // At or above the source: its innermost job (the first in key order
      // of several on one path) is the one the source is in.
      if (inTask && (!covering || pieces > coveringPieces)) {
        covering = task;
        coveringPieces = pieces;
      }
      continue;
    }
    if (!YfsxUtil::isParent(path, srcPath)) continue;
    // Below the source: the job keeps its record and follows its path.
    const std::string moved =
        *YfsxUtil::maybeAddTrailingSlash(dstPath) + afterPieces(*path, srcPieces);
    // With the source /a/b going to /x/c, a job on /a/b/d/e is set to /x/c/d/e.
    auto movedRule = TaskRuleManipulator::setPath(rule, YdoStrUtil::toPtr(moved));
    if (!movedRule || YdoStrUtil::isEmpty(task->getId())) {
      LOG(WARNING) << "Task record of " << str(path) << " cannot follow the rename of "
                   << str(srcPath);
      continue;
    }
    LOG(INFO) << "Task on " << str(path) << " follows the rename to " << moved;
    task->setRuleData(movedRule->encode());
    // Stored under the key made from its own id, the rewritten record takes the place of the old
    // one; its id does not change.
    jobsBelow[YdoStrUtil::concat(YfsxNsConstants::ASYNC_TASK_FLAG, task->getId())] = task->encode();
  }
  if (!inTask) return;
  // The entry's status says it is in a job, so finding none is a failure, not a rename without a
  // job record.
  if (!covering) {
    return fail(ctx, -1, "Failed to find task for rename " + str(srcPath) + " to " + str(dstPath));
  }
  auto movedRule = TaskRuleManipulator::setPath(covering->getRule(), dstPath);
  if (!movedRule) {
    // No rule to rewrite: the entry moves without a task record.
    LOG(WARNING) << "Task rule of " << str(TaskRuleManipulator::getPath(covering->getRule()))
                 << " cannot follow the rename of " << str(srcPath);
    return;
  }
  // The moved entry may leave the covering job's path, so it gets a job record of its own under
  // its own id, in progress from now. The covering job's record is not changed.
  YfsxTaskInfoProto record;
  record.setId(srcInfo->getId());
  record.setState(YfsxTaskState_PROGRESSING);
  record.setLaunchedTime(CommonTimer::currentTime());
  record.setRuleData(movedRule->encode());
  taskRecord = record.encode();
}

void YfsxNsFileletService::withJobRecordsGuard(const std::function<JobsMoved()>& rename) {
  // `rename` returns what it has moved, also after a failure, so that a hook can learn of it.
  // Without a hook the rename runs directly.
  const auto guard = jobRecordsHooks().guardRename;
  if (guard) return guard(rename);
  (void)rename();  // no job service to tell
}

// Prepares the batch, adds the rewritten job records to it, writes it in one call, and updates the
// cache last. A failed write leaves the cache alone, which would otherwise show moves the store
// does not hold.
int32_t YfsxNsFileletService::writeMoves(const YdoStringListPtr& oldKeys,
                                         const YdoStringListPtr& newKeys,
                                         const YfsxInodeInfoListPtr& records,
                                         const YdoStringListPtr& tasks,
                                         const YdoStringMap& jobsBelow) {
  YfsxNsFileletStore::PreparedBatch batch;
  int32_t rc = store_->prepareBatch(oldKeys, newKeys, records, tasks, batch);
  if (rc != YfsxNsErrorCode::kOk) return rc;
  for (const auto& [key, value] : jobsBelow) batch.writes->emplace(key, value);
  {
    YcomMutexLock hold(taskRecordsMu_);
    rc = store_->writePrepared(batch);
  }
  if (rc == YfsxNsErrorCode::kOk) store_->cachePrepared(batch);
  return rc;
}

// ---- The move of one entry ----

void YfsxNsFileletService::prepareMove(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                                       const YdoStringPtr& dstPath, const YfsxNsClaimedKeys* claimed,
                                       YdoStringPtr& oldKey, YdoStringPtr& newKey, YfsxInodeInfoPtr& record) {
  // Looks everything up afresh and builds the old key, the new key and the record to store.
  // `newKey` can be set even when the call fails, so the outputs count only without an error in
  // `ctx`.
  YfsxResolvedPathInfo src(srcPath);
  YfsxResolvedPathInfo dst(dstPath);
  YfsxInodeInfoListPtr inodes;
  auto srcInfo = getInternalInfo(ctx, src, inodes);
  if (ctx.hasErr()) return;
  if (srcInfo->isEmpty()) return fail(ctx, YfsxNsErrorCode::kNotFound, "File " + str(srcPath) + " not found");
  if (srcInfo->getState() == YfsxFileState_CREATING) {
    return fail(ctx, YfsxNsErrorCode::kIoFailed, "File not finalized " + str(srcPath));
  }
  // The checks ran before the lock: whatever was made at the destination
  // since then is never overwritten.
  inodes.reset();
  auto dstInfo = getInternalInfo(ctx, dst, inodes);
  if (ctx.hasErr()) return;
  const auto parent = dst.getParent();
  inodes.reset();
  auto parentInfo = getInternalInfo(ctx, parent, inodes);
  if (ctx.hasErr()) return;
  if (parentInfo->isEmpty()) {
    return fail(ctx, YfsxNsErrorCode::kNotFound, "File " + str(parent.getUri()) + " not found");
  }
  if (parentInfo->isFile()) {
    return fail(ctx, YfsxNsErrorCode::kWrongFileType, "Dst parent " + str(dstPath) + " exist as file");
  }
  const auto name = dst.getInternalPathComponents()->back();
  encodeStoreKey(parentInfo->getId(), name, srcInfo->isDir(), newKey);
  bool claimedIsDir = false;
  bool taken = !dstInfo->isEmpty();
  if (taken) {
    claimedIsDir = !dstInfo->isFile();
  } else if (claimed != nullptr) {
    // Destinations of earlier matches that are still waiting in the batch cannot be found in the
    // store, so they are looked up in `claimed`. Its keys are in the file form, so a file and a
    // directory of one name collide.
    auto it = claimed->find(*YfsxNsFileletStore::getFileKey(newKey));
    taken = it != claimed->end();
    if (taken) claimedIsDir = it->second;
  }
  if (taken) {
    LOG(WARNING) << "Destination " << str(dstPath) << " was taken before the rename of " << str(srcPath);
    if (claimedIsDir) {
      // A claimed destination has no stored record to ask for its type, so the directory type is
      // named.
      const auto type = dstInfo->isEmpty() ? YfsxInodeInfo::toType(YfsxFileletType_Directory) : dstInfo->getType();
      return fail(ctx, YfsxNsErrorCode::kDestinationExists, "Dst " + str(dstPath) + " exist as " + str(type));
    }
    return fail(ctx, YfsxNsErrorCode::kDestinationIsFile, "Dst " + str(dstPath) + " exist as file");
  }
  // Built from what the record says of its own place, before the copy below is given the new one.
  encodeStoreKey(srcInfo->getParentId(), srcInfo->getName(), srcInfo->isDir(), oldKey);
  record = copyOf(srcInfo);
  record->setName(name);
  // The id is left as it is. The keys of a directory's children contain that id, so they stay
  // valid and need no rewriting.
  record->setParentId(parentInfo->getId());
  record->setDirectChildrenLoaded(false);
}

// ---- Plain rename ----

void YfsxNsFileletService::renameNonGlob(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                                         const YdoStringPtr& dstPath) {
  YfsxResolvedPathInfo src(srcPath);
  YfsxResolvedPathInfo dst(dstPath);
  if (!src.isValid()) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(srcPath));
  if (!dst.isValid()) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(dstPath));
  LOG(INFO) << "Rename cache path " << str(srcPath) << " to " << str(dstPath);
  CommonTimer watch;
  // Both syncs come before the path locks are taken, so a slow one does not hold up other users of
  // these paths.
  syncMetadata(ctx, srcPath, DescendantType::DIRECT);
  if (ctx.hasErr()) return logFailure(ctx);
  syncMetadata(ctx, dst.getParent().getUri(), DescendantType::DIRECT);
  if (ctx.hasErr()) return logFailure(ctx);
  withJobRecordsGuard([&] {
    JobsMoved moved;
    YdoStringPtr finalDst = dstPath;
    YdoStringPtr taskRecord;
    YdoStringMap jobsBelow;
    // The paths to lock are not known yet: if the destination is a directory, the name inside it
    // is what has to be locked. This check finds it.
    renameCheck(ctx, srcPath, finalDst, taskRecord, jobsBelow, false);
    if (ctx.hasErr()) {
      logFailure(ctx);
      return moved;
    }

    CompositeYcomGuardLock guard(this, src, YfsxResolvedPathInfo(str(finalDst)));
    const int64_t wait = watch.elapsedMicro();
    // The job records are read under the locks: a sync below the source
    // that carried one to a new entry before them is seen, and none can
    // change what is read until the write.
    YdoStringPtr checkedDst = dstPath;
    renameCheck(ctx, srcPath, checkedDst, taskRecord, jobsBelow);
    // The second check started from the path as asked for. Say /d was a directory, so /d/f was
    // locked, and /d has since gone: now the result is /d, which the locks do not match, and the
    // rename fails.
    if (!ctx.hasErr() && !YdoStrUtil::equals(checkedDst, finalDst)) {
      fail(ctx, YfsxNsErrorCode::kDestinationExists,
           "Dst " + str(dstPath) + " changed during the rename of " + str(srcPath));
    }
    if (ctx.hasErr()) {
      logFailure(ctx);
      return moved;
    }
    YdoStringPtr oldKey;
    YdoStringPtr newKey;
    YfsxInodeInfoPtr record;
    prepareMove(ctx, srcPath, finalDst, nullptr, oldKey, newKey, record);
    if (ctx.hasErr()) {
      logFailure(ctx);
      return moved;
    }
    const int32_t rc =
        writeMoves(std::make_shared<YdoStringList>(YdoStringList{oldKey}),
                   std::make_shared<YdoStringList>(YdoStringList{newKey}),
                   std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{record}),
                   std::make_shared<YdoStringList>(YdoStringList{taskRecord}), jobsBelow);
    if (rc != YfsxNsErrorCode::kOk) {
      const std::string msg = "Rename " + str(srcPath) + " to " + str(finalDst) + " failed";
      LOG(WARNING) << msg;
      fail(ctx, rc, msg);
      return moved;
    }
    moved.moves.emplace_back(str(srcPath), str(finalDst));
    if (taskRecord) moved.ids.push_back(YdoStrUtil::toStrAllowingEmtpy(record->getId()));
    addIdsOf(jobsBelow, moved.ids);
    VLOG(99) << "Successful rename path " << str(srcPath) << " to " << str(finalDst) << " time "
             << watch.elapsedMicro() << " wait " << wait;
    return moved;
  });
}

// ---- Glob rename ----

void YfsxNsFileletService::renameGlob(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPattern,
                                      const YdoStringPtr& dstPath, bool appendName, bool ignoreHidden) {
  LOG(INFO) << "Rename glob path " << str(srcPattern) << " to " << str(dstPath) << ", appendName "
            << (appendName ? 1 : 0) << " ignoreHidden " << (ignoreHidden ? 1 : 0);
  YfsxResolvedPathInfo src(srcPattern);
  if (!src.isValid()) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(srcPattern));
  const auto srcParts = src.getInternalPathComponents();
  for (size_t i = 0; i + 1 < srcParts->size(); ++i) {
    if (hasWildcard((*srcParts)[i])) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(srcPattern));
  }
  YfsxResolvedPathInfo dst(dstPath);
  const auto dstParts = dst.getInternalPathComponents();
  if (dst.isValid() && dstParts->empty()) {
    return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(dstPath) + " the components is NULL.");
  }
  bool badDst = !dst.isValid();
  for (const auto& part : *dstParts) badDst = badDst || YdoStrUtil::isEmpty(part) || hasWildcard(part);
  if (badDst) return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(dstPath));

  // The matches are collected before the locks. One that is gone by the time it is checked makes
  // the rename stop with kNotFound.
  auto matches = resolveGlobPath(ctx, srcPattern, ignoreHidden);
  if (!matches) {
    // Whatever stopped the listing is replaced by one answer, an invalid path; a pattern that
    // matches nothing gives kNotFound.
    ctx.clear();
    return fail(ctx, YfsxNsErrorCode::kInvalidPath, "Not valid " + str(srcPattern));
  }
  if (matches->empty()) return fail(ctx, YfsxNsErrorCode::kNotFound, "Not valid " + str(srcPattern));
  const auto dstParent = dst.getParent();
  syncMetadata(ctx, dstParent.getUri(), DescendantType::DIRECT);
  if (ctx.hasErr()) return logFailure(ctx);

  withJobRecordsGuard([&] {
    JobsMoved moved;
    renameGlobMatches(ctx, srcPattern, dstPath, appendName, matches, moved);
    return moved;
  });
}

// Earlier batches stay written when a later one fails. `moved` is filled batch by batch after each
// write, so it names just the moves that the store has taken.
void YfsxNsFileletService::renameGlobMatches(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPattern,
                                             const YdoStringPtr& dstPath, bool appendName,
                                             const YdoStringListPtr& matches, JobsMoved& moved) {
  // The pattern's directory and the destination's parent stay locked for
  // the whole rename: no match and no destination changes between its
  // checks and the write of its batch.
  const auto srcDir = YfsxResolvedPathInfo(srcPattern).getParent();
  const auto dstParent = YfsxResolvedPathInfo(dstPath).getParent();
  std::unique_ptr<NsYcomGuardLock> single;
  std::unique_ptr<CompositeYcomGuardLock> pair;
  // If one directory lies in the other, or they are the same, the upper one's write lock is
  // enough, since locking below it needs a read lock on it. For /a/b and /a that is /a.
  if (YfsxUtil::isParent(srcDir.getUri(), dstParent.getUri())) {
    single = std::make_unique<NsYcomGuardLock>(this, dstParent);
  } else if (YfsxUtil::isParent(dstParent.getUri(), srcDir.getUri())) {
    single = std::make_unique<NsYcomGuardLock>(this, srcDir);
  } else {
    pair = std::make_unique<CompositeYcomGuardLock>(this, srcDir, dstParent);
  }

  YfsxNsRenameBatch batch;
  // Kept for the whole rename, while the batch is emptied after each write.
  YfsxNsClaimedKeys claimed;
  int32_t batchSize = options_->getBatchSize();
  auto writeBatch = [&]() -> bool {
    const int32_t rc =
        writeMoves(batch.oldKeys, batch.newKeys, batch.records, batch.tasks, batch.jobsBelow);
    if (rc != YfsxNsErrorCode::kOk) {
      LOG(WARNING) << "Failed to rename batch " << batch.size();
      fail(ctx, rc, "Rename " + str(srcPattern) + " to " + str(dstPath) + " failed");
      return false;
    }
    moved.moves.insert(moved.moves.end(), batch.moved.moves.begin(), batch.moved.moves.end());
    moved.ids.insert(moved.ids.end(), batch.moved.ids.begin(), batch.moved.ids.end());
    batch.clear();
    return true;
  };
  for (const auto& match : *matches) {
    YdoStringPtr target = dstPath;
    YdoStringPtr finalDst;
    YdoStringPtr task;
    YdoStringMap jobsBelow;
    YdoStringPtr oldKey;
    YdoStringPtr newKey;
    YfsxInodeInfoPtr record;
    // With `appendName`, a taken destination is tried again under a longer name. If /d is a
    // directory that holds f, moving f to /d fails at /d/f, then tries /d/f_copy, and if that is a
    // file, /d/f_copy_copy. Other errors end the rename.
    for (;;) {
      finalDst = target;
      task.reset();
      renameCheck(ctx, match, finalDst, task, jobsBelow);
      if (!ctx.hasErr()) prepareMove(ctx, match, finalDst, &claimed, oldKey, newKey, record);
      if (!ctx.hasErr()) break;
      const int32_t code = ctx.getErrCode();
      if (!appendName || (code != YfsxNsErrorCode::kDestinationExists && code != YfsxNsErrorCode::kDestinationIsFile)) {
        return logFailure(ctx);
      }
      ctx.clear();
      target = YdoStrUtil::toPtr(str(finalDst) + "_copy");
    }
    VLOG(99) << "Rename in batch " << str(match) << " to " << str(finalDst);
    // Claimed as soon as it is staged, so a later match cannot take the same name.
    claimed[*YfsxNsFileletStore::getFileKey(newKey)] = record->isDir();
    batch.add(oldKey, newKey, record, task, jobsBelow);
    batch.moved.moves.emplace_back(str(match), str(finalDst));
    if (task) batch.moved.ids.push_back(YdoStrUtil::toStrAllowingEmtpy(record->getId()));
    // A batch size of 0 or less counts as 1, so each move is then written at once. The option is
    // read again after a write, so a change takes effect from the next batch.
    if (batch.size() >= std::max(batchSize, 1)) {
      LOG(INFO) << "Rename batch is full " << batch.size();
      if (!writeBatch()) return;
      batchSize = options_->getBatchSize();
    }
  }
  if (batch.size() > 0) {
    LOG(INFO) << "Last rename batch " << batch.size();
    if (!writeBatch()) return;
  }
  VLOG(99) << "Successful rename glob path " << str(srcPattern) << " to " << str(dstPath);
}

// ---- Glob resolution ----

YdoStringListPtr YfsxNsFileletService::resolveGlobPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& pattern,
                                                       bool ignoreHidden) {
  // Null means that the lookup failed; an empty list means that nothing matched. A pattern without
  // a wildcard comes back as the one result if its entry exists.
  YfsxResolvedPathInfo path(pattern);
  auto result = std::make_shared<YdoStringList>();
  if (!hasWildcard(pattern)) {
    YfsxInodeInfoListPtr inodes;
    auto inode = path.isValid() ? getInternalInfo(ctx, path, inodes) : nullptr;
    if (ctx.hasErr() || !inode || inode->isEmpty()) {
      ctx.clear();
      fail(ctx, YfsxNsErrorCode::kNotFound, "File not found " + str(pattern));
      return nullptr;
    }
    result->push_back(pattern);
    return result;
  }
  std::string text = path.getRoot().toString();
  for (const auto& part : *path.getPathComponents()) {
    if (!hasWildcard(part)) {
      text = joined(text, *part);
      continue;
    }
    // `text` is now the directory above the first wildcard: for /a/b* it is /a, and its child
    // names are matched with b*. The loop ends after this component, so the wildcard has to come
    // last, as renameGlob makes sure.
    auto names = listGlobComponents(ctx, YdoStrUtil::toPtr(text), ignoreHidden);
    if (!names) {
      LOG(WARNING) << "List glob components failed " << text;
      return nullptr;
    }
    for (const auto& name : *names) {
      if (YfsxUtil::acceptPath(*name, *part)) {
        result->push_back(YdoStrUtil::toPtr(joined(text, *name)));
      } else {
        LOG(INFO) << "Skip " << *name << " pattern " << *part;
      }
    }
    break;
  }
  return result;
}

YdoStringListPtr YfsxNsFileletService::listGlobComponents(YfsxNsHandleCtx& ctx, const YdoStringPtr& dirPath,
                                                          bool ignoreHidden) {
  syncMetadata(ctx, dirPath, DescendantType::DIRECT);
  YfsxInodeInfoPtr dir;
  if (!ctx.hasErr()) {
    YfsxResolvedPathInfo path(dirPath);
    YfsxInodeInfoListPtr inodes;
    dir = path.isValid() ? getInternalInfo(ctx, path, inodes) : nullptr;
  }
  if (ctx.hasErr() || !dir || dir->isEmpty()) {
    LOG(WARNING) << "Failed to list glob components for " << str(dirPath);
    return nullptr;
  }
  YfsxInodeInfoListPtr children;
  internalListDirectChildren(ctx, dirPath, dir, children, false);
  if (ctx.hasErr()) {
    LOG(WARNING) << "Failed to list glob components for " << str(dirPath);
    return nullptr;
  }
  auto names = std::make_shared<YdoStringList>();
  for (const auto& child : *children) {
    // Children come named by their full paths.
    auto name = YfsxUtil::getLastSection(YdoStrUtil::toPtr(str(child->getName())));
    // Hidden names are dropped before the pattern is tried, so with `ignoreHidden` a pattern such
    // as _* matches nothing.
    if (ignoreHidden && !name->empty() && ((*name)[0] == '_' || (*name)[0] == '.')) {
      LOG(INFO) << "listGlobComponents would ignore : " << str(dirPath) << " " << *name;
      continue;
    }
    names->push_back(name);
  }
  return names;
}
