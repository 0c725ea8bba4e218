// Create, delete and truncate of YfsxNsFileletService.
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"

#include "common/logging.h"
#include "common/timer.h"
#include "inode/util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"

namespace {

// Creates, deletes, truncates and opens entries, and turns an inode id back into a path. The
// operations that change the tree resolve the path, take an `NsYcomGuardLock`, walk to the stored
// record with `getInternalInfo`, and only then write through `store_`. An entry lives under a key
// built from its parent's id, its name and its kind; deleting moves its record to a key built from
// its own id and kind. Errors travel in `ctx`, so it is checked after each step that may set it,
// and an expected error must be cleared before going on.
void logFailure(const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
}

std::string nonEmptyDirMessage(const YdoStringPtr& path) {
  return "Path " + std::string(YdoStrUtil::toPrint(path)) + " is a non-empty directory but recursive is false";
}

}  // namespace

// Tries the cases in order: finalize the entry being written, refuse an existing one, replace a
// file by a file, remove the old entry and then create, or simply create. `inode` must not be
// null, and on success it carries the full path as its name for the caller.
void YfsxNsFileletService::createFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                         const YfsxInodeInfoPtr& inode, bool overwrite,
                                         bool finalize) {
  LOG(INFO) << "Create cache entry " << YdoStrUtil::toPrint(path) << " " << *inode << " overwrite "
            << (overwrite ? 1 : 0);
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return logFailure(ctx);
  }
  // The sync runs before the guard is taken. Its failure does not stop the create: the error is
  // logged and cleared, since the check after the walk would otherwise take it for the walk's own.
  if (!resolved.isRoot()) {
    syncMetadata(ctx, path, resolved, DescendantType::NONE);
    if (ctx.hasErr()) {
      LOG(WARNING) << "Sync metadata for current path failed with code: " << ctx.getErrCode()
                   << ", message: " << YdoStrUtil::toPrint(ctx.getErrMsg());
      ctx.clear();
    }
  }
  NsYcomGuardLock guard(this, resolved);
  YfsxInodeInfoListPtr inodes;
  // Not found is the normal outcome for a new path, so that code is cleared and the entry counts
  // as missing. Any other error ends the create before something is written.
  auto existing = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) {
    if (ctx.getErrCode() != YfsxNsErrorCode::kNotFound) {
      LOG(WARNING) << "Get internal info failed for path " << YdoStrUtil::toPrint(path);
      return logFailure(ctx);
    }
    ctx.clear();
    existing.reset();
  }
  const bool missing = !existing || existing->isEmpty();
  // The writer finalizing the file it wrote: its blocklets are under the
  // entry's id. Any other record gets an id of its own below.
  if (finalize && overwrite && !missing && existing->isFile() && inode->isFile() &&
      existing->getState() == YfsxFileState_CREATING && !YdoStrUtil::isEmpty(existing->getId()) &&
      YdoStrUtil::equals(existing->getId(), inode->getId())) {
    // A copy: the stored record may become the cached object.
    auto record = std::make_shared<YfsxInodeInfo>(*inode);
    // The parent comes from the stored entry, not from the client's record, so the finalized
    // record stays in the directory where the file was created.
    record->setParentId(existing->getParentId());
    updateInternalInfo(ctx, resolved, record);
    if (ctx.hasErr()) return logFailure(ctx);
    if (syncPathCache_) syncPathCache_->setSyncPath(*path);
    inode->setParentId(existing->getParentId());
    // Set only after the write: the stored copy was taken earlier and does not get the full path
    // as its name.
    inode->setName(path);
    VLOG(99) << "Successful finalize of the entry being written " << *inode << " time "
             << watch.elapsedMicro();
    return;
  }
  // A file over a file: the old one is soft-deleted in the create's write.
  const bool replaceFile = !missing && overwrite && existing->isFile() && inode->isFile();
  if (replaceFile) LOG(INFO) << "Remove file " << YdoStrUtil::toPrint(path);
  // Two cases are left here: the entry exists and overwrite is off, or the kinds are not both
  // files. A file sent over a directory with overwrite on, for example, goes on to the child check
  // and then to `removeDir`.
  if (!missing && !replaceFile) {
    if (!overwrite) {
      ctx.setErr(YfsxNsErrorCode::kAlreadyExists, "File already exists");
      return logFailure(ctx);
    }
    // Overwriting a directory would drop its whole subtree: only an empty
    // one is replaced.
    if (existing->isDir()) {
      YfsxInodeInfoListPtr children;
      internalListDirectChildren(ctx, path, existing, children, false);
      if (ctx.hasErr()) return logFailure(ctx);
      if (!children->empty()) {
        ctx.setErr(YfsxNsErrorCode::kDirectoryNotEmpty, nonEmptyDirMessage(path).c_str());
        return logFailure(ctx);
      }
    }
    // Removed from the walk's record: the guard is held, no second walk.
    if (existing->isDir()) {
      // Reached only after the listing above found no children.
      removeDir(ctx, path, existing, true);
    } else {
      removeFile(ctx, path, existing);
    }
    if (ctx.hasErr()) {
      LOG(WARNING) << "Failed to remove " << YdoStrUtil::toPrint(path) << ", overwrite 1";
      return logFailure(ctx);
    }
  }
  YfsxInodeInfoPtr created = inode;
  // Unless an entry was removed above, the walk still holds: its records
  // save reading them again.
  const YfsxInodeInfoList* walked = missing || replaceFile ? inodes.get() : nullptr;
  if (replaceFile) {
    createEntry(ctx, resolved, created, true, false, true, path, walked);
  } else {
    createEntry(ctx, resolved, created, false, false, true, nullptr, walked);
  }
  if (ctx.hasErr()) return logFailure(ctx);
  // Recorded only once the entry exists: a failed create must not suppress
  // the next load of the path.
  if (syncPathCache_ && (inode->isFile() || !missing)) syncPathCache_->setSyncPath(*path);
  inode->setName(path);
  VLOG(99) << "Successful create cache entry " << *inode << " time " << watch.elapsedMicro() << " wait "
           << guard.getWaitMicros();
}

// An absent entry is an error here, not a silent success. With `recursive` set the children are
// not even listed; without it a directory must be empty.
void YfsxNsFileletService::removeFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive) {
  VLOG(99) << "Delete cache path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return logFailure(ctx);
  }
  NsYcomGuardLock guard(this, resolved);
  YfsxInodeInfoListPtr inodes;
  auto existing = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return logFailure(ctx);
  if (!existing || existing->isEmpty()) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, ("File " + std::string(YdoStrUtil::toPrint(path)) + " not found").c_str());
    return logFailure(ctx);
  }
  if (existing->isDir() && !recursive) {
    // A directory whose children cannot be read is not known to be empty:
    // the listing's error ends the delete.
    YfsxInodeInfoListPtr children;
    internalListDirectChildren(ctx, path, existing, children, false);
    if (ctx.hasErr()) return logFailure(ctx);
    if (!children->empty()) {
      LOG(WARNING) << nonEmptyDirMessage(path);
      ctx.setErr(YfsxNsErrorCode::kDirectoryNotEmpty, nonEmptyDirMessage(path).c_str());
      return;
    }
  }
  if (existing->isDir()) {
    removeDir(ctx, path, existing, recursive);
  } else {
    removeFile(ctx, path, existing);
  }
  if (ctx.hasErr()) return logFailure(ctx);
  // Done after the store has accepted the delete, so a failed delete keeps the mark.
  if (syncPathCache_ && syncPathCache_->isSyncedOnce(*path)) syncPathCache_->remove(*path);
  VLOG(99) << "Successful delete cache path " << YdoStrUtil::toPrint(path) << " ret 0 time "
           << watch.elapsedMicro() << " wait " << guard.getWaitMicros();
}

// Expects the record as stored, whose name is the last path component: the live key is built from
// that name, and a record already renamed to its full path would give another key.
void YfsxNsFileletService::removeFile(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                      const YfsxInodeInfoPtr& inode) {
  LOG(INFO) << "Remove file " << YdoStrUtil::toPrint(path);
  YdoStringPtr liveKey;
  encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), liveKey);
  const auto deleteKey = YfsxNsUtils::makeDeleteKey(inode->getId(), inode->isDir());
  // A copy: the record may be the cached object.
  auto moved = std::make_shared<YfsxInodeInfo>(*inode);
  // The delete key is built from the id and the kind alone, so the full path is kept in the record
  // itself.
  moved->setName(path);
  const int32_t rc = store_->renameKey(liveKey, deleteKey, moved, nullptr);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove " << YdoStrUtil::toPrint(path);
    ctx.setErr(rc, YdoStrUtil::concat("Failed to remove: ", path));
  }
}

// `recursive` goes only into the log line. Whether children allow the removal must be settled by
// the caller, as `createFilelet` and `removeFilelet` do.
void YfsxNsFileletService::removeDir(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                                     bool recursive) {
  LOG(INFO) << "Remove directory " << YdoStrUtil::toPrint(path) << ", info " << *inode << " recursive "
            << (recursive ? 1 : 0);
  const int32_t rc = rename2DeletedKeys(YfsxInodeInfoList{inode});
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove directory" << YdoStrUtil::toPrint(path);
    ctx.setErr(rc, YdoStrUtil::concat("Failed to remove directory ", path));
  }
}

// Fills three parallel lists, where index i of each describes the same entry, and hands them to
// the store in one call. The result code is returned, so the caller has to put it into `ctx`.
int32_t YfsxNsFileletService::rename2DeletedKeys(const YfsxInodeInfoList& inodes) {
  auto liveKeys = std::make_shared<YdoStringList>();
  auto deleteKeys = std::make_shared<YdoStringList>();
  auto records = std::make_shared<YfsxInodeInfoList>();
  for (const auto& inode : inodes) {
    YdoStringPtr key;
    encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), key);
    liveKeys->push_back(key);
    deleteKeys->push_back(YfsxNsUtils::makeDeleteKey(inode->getId(), inode->isDir()));
    records->push_back(inode);
  }
  return store_->renameBatch(liveKeys, deleteKeys, records, nullptr);
}

// Gathers all keys to delete and both records to write before touching the store, so a listing
// that fails midway returns with nothing changed. The old live key is deleted explicitly because
// the kind is one of the inputs of the key. A file as `current` skips the loop: one key deleted,
// two written.
int32_t YfsxNsFileletService::replaceWithOtherKind(const YdoStringPtr& path, const YfsxInodeInfoPtr& current,
                                                   const YfsxInodeInfoPtr& fresh) {
  auto deleteKeys = std::make_shared<YdoStringList>();
  YdoStringPtr oldKey;
  encodeStoreKey(current->getParentId(), current->getName(), current->isDir(), oldKey);
  deleteKeys->push_back(oldKey);
  // Below a directory: every record of its subtree and its id index, found
  // level by level from the directory's id.
  std::vector<YdoStringPtr> dirs;
  // Each directory once, whatever the store holds.
  absl::flat_hash_set<std::string> seen;
  size_t below = 0;
  if (current->isDir()) dirs.push_back(current->getId());
  while (!dirs.empty()) {
    // Moved out before `pop_back` destroys the element. Taking the last one first is fine, because
    // the loop only collects keys and their order does not matter.
    const YdoStringPtr dirId = std::move(dirs.back());
    dirs.pop_back();
    if (!dirId || !seen.insert(*dirId).second) continue;
    YdoStringPtr start;
    YdoStringPtr end;
    getRange(dirId, start, end);
    YfsxInodeInfoList children;
    const int32_t rc = store_->list(start, end, children, false);
    if (rc != YfsxNsErrorCode::kOk) return rc;
    for (const auto& child : children) {
      // An undecodable record names no key to delete: it stays unreachable.
      if (!child || child->isEmpty()) continue;
      YdoStringPtr key;
      encodeStoreKey(dirId, child->getName(), child->isDir(), key);
      deleteKeys->push_back(std::move(key));
      // The id is itself a key, the index that `getFilePathByInodeId` reads. Each child thus adds
      // two keys: a directory holding a file and a subdirectory with one more file gives `below` 3
      // and 1 + 2 * 3 = 7 keys to delete.
      deleteKeys->push_back(child->getId());
      ++below;
      if (child->isDir()) dirs.push_back(child->getId());
    }
  }
  YdoStringPtr newKey;
  encodeStoreKey(fresh->getParentId(), fresh->getName(), fresh->isDir(), newKey);
  // A copy: the record may be the cached object.
  auto deleted = std::make_shared<YfsxInodeInfo>(*current);
  // Copying a directory through the base type would slice off its directory part, so the copy is
  // made with the derived type.
  if (auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(current)) {
    deleted = std::make_shared<YfsxInodeDirectoryInfo>(*dir);
  }
  deleted->setName(path);
  // The order must match `records` below: the delete key goes with the old record, the new live
  // key with `fresh`.
  auto writeKeys = std::make_shared<YdoStringList>(
      YdoStringList{YfsxNsUtils::makeDeleteKey(current->getId(), current->isDir()), std::move(newKey)});
  auto records = std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{std::move(deleted), fresh});
  LOG(INFO) << "Replace " << (current->isDir() ? "directory " : "file ") << YdoStrUtil::toPrint(path) << " by a "
            << (fresh->isDir() ? "directory" : "file") << ", " << below << " records below it removed";
  return store_->writeBatch(deleteKeys, writeKeys, records, nullptr);
}

// Gives the file a new id instead of changing it in place. Truncating a 100 byte file to 40 leaves
// the old record, size 100 and old id, under its delete key, and puts a record with size 40 and
// the new id under the live key.
void YfsxNsFileletService::truncateFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, int64_t size) {
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return logFailure(ctx);
  }
  // Both 0 and `kYfsxMaxFileSize` are accepted. The size is not compared with the current one, so
  // it may also grow.
  if (size < 0 || size > kYfsxMaxFileSize) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, ("Invalid size " + std::to_string(size)).c_str());
    return logFailure(ctx);
  }
  // Under the guard: a concurrent change of the entry is never lost.
  NsYcomGuardLock guard(this, resolved);
  YfsxInodeInfoListPtr inodes;
  auto old = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return logFailure(ctx);
  if (!old || old->isEmpty()) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, ("File " + std::string(YdoStrUtil::toPrint(path)) + " not found").c_str());
    return logFailure(ctx);
  }
  // A directory with a new id would lose its children.
  if (!old->isFile()) {
    ctx.setErr(YfsxNsErrorCode::kWrongFileType, "Wrong file type");
    return logFailure(ctx);
  }
  auto id = getNextEntryId(ctx);
  if (!id) return logFailure(ctx);
  // `old` has to stay unchanged, since it is written below under the delete key.
  auto fresh = std::make_shared<YfsxInodeInfo>(*old);
  fresh->setId(id);
  fresh->setSize(size);
  const int64_t now = CommonTimer::currentTimeMillis();
  fresh->setMtime(now);
  fresh->setAtime(now);
  YdoStringPtr liveKey;
  encodeStoreKey(old->getParentId(), resolved.getInternalPathComponents()->back(), false, liveKey);
  YfsxNsInodeMap pending;
  pending[YfsxNsUtils::makeDeleteKey(old->getId(), false)] = old;
  pending[liveKey] = fresh;
  // Both records go in one call. The live key needs no delete of its own: the new record takes its
  // place.
  const int32_t rc = store_->putKeys(pending);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Truncate file " << YdoStrUtil::toPrint(path) << " failed";
    ctx.setErr(rc, YdoStrUtil::concat("Failed to truncate ", resolved.getUri()));
  }
}

// Returns null whenever the open fails. With `atimeEnable_` set an open is also a write, and a
// failed write of the access time fails the open.
YfsxInodeInfoPtr YfsxNsFileletService::openFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path) {
  auto inode = getFileletStatus(ctx, path);
  if (ctx.hasErr() || !inode) {
    LOG(WARNING) << "Failed to open " << YdoStrUtil::toPrint(path);
    return nullptr;
  }
  if (atimeEnable_) {
    inode->setAtime(CommonTimer::currentTimeMillis());
    updateInfo(ctx, path, inode, true, true);
    if (ctx.hasErr()) return nullptr;
  }
  // The written record now belongs to the cache: reply with a copy.
  auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(inode);
  YfsxInodeInfoPtr copy =
      dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir) : std::make_shared<YfsxInodeInfo>(*inode);
  copy->setName(path);
  return copy;
}

void YfsxNsFileletService::getFilePathByInodeId(YfsxNsHandleCtx& ctx, const YdoStringPtr& id,
                                                YfsxInodeInfoPtr& inode) {
  // More levels than any real path has: a corrupt index never loops.
  constexpr int kMaxDepth = 4096;
  YdoStringPtr key;
  int32_t rc = store_->getKey(id, key);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to get file key of " << YdoStrUtil::toPrint(id);
    ctx.setErr(rc, "Failed to get file key from backend storage");
    return;
  }
  // The store can answer with a success code and no key, so an unknown id has to be told apart
  // here.
  if (YdoStrUtil::isEmpty(key)) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("Failed to find file key for fid ", id));
    return;
  }
  YfsxInodeInfoPtr found;
  rc = store_->get(key, found);
  if (rc != YfsxNsErrorCode::kOk) {
    ctx.setErr(rc, "Failed to get file info from backend storage");
    return;
  }
  if (!found) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("Failed to find file info for fid ", id));
    return;
  }
  std::string rest;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    uint64_t parent = 0;
    YdoStringPtr name;
    YfsxNsUtils::decodeStoreKey(key, parent, name);
    VLOG(99) << "Get entry key " << YdoStrUtil::toPrint(key) << ", pid " << parent << ", name " << *name;
    if (parent == getRootId()) {
      // Store directories are named scheme-bucket; one without a dash is
      // shown as its internal path.
      std::string full;
      const size_t dash = name->find('-');
      if (dash == std::string::npos) {
        full = "/" + *name + "/" + rest;
      } else {
        full = name->substr(0, dash) + "://" + name->substr(dash + 1) + "/" + rest;
      }
      LOG(INFO) << "Successfully get full path " << full << " for file id " << YdoStrUtil::toPrint(id);
      // A copy: the record may be the cached object.
      auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(found);
      inode = dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir) : std::make_shared<YfsxInodeInfo>(*found);
      inode->setName(YdoStrUtil::toPtr(full));
      return;
    }
    rest = rest.empty() ? *name : *name + "/" + rest;
    const auto parentId = YdoStrUtil::toPtr(std::to_string(parent));
    // Cleared so that a lookup that finds nothing cannot leave the child's key in place and pass
    // for a hit.
    key.reset();
    rc = store_->getKey(parentId, key);
    if (rc != YfsxNsErrorCode::kOk) {
      ctx.setErr(rc, "Failed to get file entry from backend storage");
      return;
    }
    if (YdoStrUtil::isEmpty(key)) {
      ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("Failed to find entry key for pid ", parentId));
      return;
    }
  }
  // Reached only when `kMaxDepth` steps did not lead to the root.
  ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("Failed to find file key for fid ", id));
}
