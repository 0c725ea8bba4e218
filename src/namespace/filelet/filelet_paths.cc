// Path walk, path locks and creation of entries of YfsxNsFileletService.
#include <algorithm>
#include <chrono>

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/filelet/details/shared_recursive_mutex.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"

namespace {

// Finds, locks and creates the entries of a path. A store key is made from the parent's id and the
// entry's name, so a walk starts at rootId_ and needs the id found at one level to look up the
// next. The guard objects take read locks from the top down and a write lock on the last component
// they cover, and release them when destroyed. Creation makes sure of the namespace root, then
// collects other missing ancestors and the new entry in one map for a single store call. Failures
// travel in the context, to be checked before a returned record is used.
YdoStringPtr text(const std::string& s) { return YdoStrUtil::toPtr(s); }

std::string joinedPrefix(const YdoStringList& components, size_t last) {
  std::string prefix;
  // For components a, b, c and `last` 1 this gives "/a/b"; a `last` past the end stops at the
  // final component.
  for (size_t i = 0; i <= last && i < components.size(); ++i) {
    prefix.append("/").append(YdoStrUtil::toCStr(components[i]));
  }
  return prefix;
}

int64_t elapsedMicros(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// ---- Path locks ----

void YfsxNsFileletService::acquireWriteLock(YfsxNsHandleCtx& /*ctx*/, const YfsxResolvedPathInfo& path,
                                            YfsxNsInodeLockList& locks) {
  VLOG(99) << "Acquire lock " << YdoStrUtil::toPrint(path.getInternalPath());
  const auto components = path.getInternalPathComponents();
  if (components->empty()) return;
  // The leading components that exist decide the locks. The target itself
  // never does (the write lock falls on it whenever its parent exists), so
  // only its ancestors are looked up; the walk's own context keeps what it
  // reports from the caller.
  YfsxNsHandleCtx lookup;
  YfsxInodeInfoList inodes;
  (void)walkComponents(lookup, path, components->size() - 1, inodes);
  const auto prefixes = YfsxNsPathLockTable::prefixesOf(*components);
  // The walk stops before the final component, so `inodes` holds just the ancestors that exist.
  // For /a/b/c with a and b present, `last` is 2: read locks on a and b, the write lock on c. With
  // b missing it is 1, and the write lock falls on b, the first component that does not exist.
  const size_t last = std::min(inodes.size(), components->size() - 1);
  locks = pathLocks_.reference(prefixes, *components, last);
  // Locks are taken from the top down. The write lock on the last one also shuts out locking below
  // it, because a path below needs a read lock on that same component.
  for (size_t i = 0; i < locks.size(); ++i) {
    const char* label = YdoStrUtil::toPrint((*components)[i]);
    if (i + 1 == locks.size()) {
      VLOG(99) << "getWriteLock path " << label;
      locks[i]->getWriteLock();
      VLOG(99) << "successfully getWriteLock path " << label;
    } else {
      VLOG(99) << "getReadLock path " << label;
      locks[i]->getReadLock();
      VLOG(99) << "successfully getReadLock path " << label;
    }
  }
}

// Takes the same path and list that acquireWriteLock was given and filled. The path is not walked
// again, since entries may have been made or removed meanwhile; the position in the list alone
// tells the write lock from the read locks.
void YfsxNsFileletService::releaseWriteLock(const YfsxResolvedPathInfo& path, const YfsxNsInodeLockList& locks) {
  VLOG(99) << "Release lock " << YdoStrUtil::toPrint(path.getInternalPath());
  const auto components = path.getInternalPathComponents();
  for (size_t i = 0; i < locks.size(); ++i) {
    const char* label = i < components->size() ? YdoStrUtil::toPrint((*components)[i]) : "";
    if (i + 1 == locks.size()) {
      VLOG(99) << "releaseWriteLock path " << label;
      locks[i]->releaseWriteLock();
    } else {
      VLOG(99) << "releaseReadLock path " << label;
      locks[i]->releaseReadLock();
    }
  }
  pathLocks_.dereference(YfsxNsPathLockTable::prefixesOf(*components), locks);
  VLOG(99) << "Lock " << YdoStrUtil::toPrint(path.getInternalPath()) << " released";
}

// Blocks until the locks are held. The start time is taken before that, and the wait is kept apart
// so that the destructor can tell waiting from holding.
NsYcomGuardLock::NsYcomGuardLock(YfsxNsFileletService* service, const YfsxResolvedPathInfo& path)
    : service_(service), path_(path), start_(std::chrono::steady_clock::now()) {
  YfsxNsHandleCtx ctx;
  service_->acquireWriteLock(ctx, path_, locks_);
  waitMicros_ = elapsedMicros(start_);
  if (waitMicros_ > service_->getPathLockTable().getOptions().warnMicros) {
    LOG(WARNING) << "thread wait for inode locks " << YdoStrUtil::toPrint(path_.getPath()) << " for "
                 << waitMicros_ << "us";
  }
}

NsYcomGuardLock::~NsYcomGuardLock() {
  service_->releaseWriteLock(path_, locks_);
  // With 5000us since the start and 1200us of waiting, the locks count as held for 3800us. The
  // clock is read after the release, so the release is part of it.
  const int64_t held = elapsedMicros(start_) - waitMicros_;
  if (held > service_->getPathLockTable().getOptions().warnMicros) {
    LOG(WARNING) << "thread owns inode locks " << YdoStrUtil::toPrint(path_.getPath()) << " for " << held << "us";
  }
}

CompositeYcomGuardLock::CompositeYcomGuardLock(YfsxNsFileletService* service, const YfsxResolvedPathInfo& first,
                                               const YfsxResolvedPathInfo& second) {
  // The mutex covers the taking of both guards and is let go when the constructor ends, while the
  // path locks stay. Without it, one thread locking x then y and another locking y then x could
  // each hold one and wait for the other.
  YcomMutexLock l(service->getCompositeMutex());
  first_ = std::make_unique<NsYcomGuardLock>(service, first);
  second_ = std::make_unique<NsYcomGuardLock>(service, second);
}

CompositeYcomGuardLock::~CompositeYcomGuardLock() {
  second_.reset();
  first_.reset();
}

// ---- Walk ----

YfsxInodeInfoPtr YfsxNsFileletService::getInfoFromBackend(YfsxNsHandleCtx& ctx, const YdoStringPtr& key) {
  // A null return has two meanings. With an error in `ctx` the store failed; without one the
  // record is missing or empty. Callers therefore test `ctx` before they treat null as not found.
  YfsxInodeInfoPtr inode;
  const int32_t rc = store_->get(key, inode);
  if (rc != YfsxNsErrorCode::kOk) {
    if (inode) {
      LOG(WARNING) << "Error info " << *inode;
      ctx.setErr(rc, YdoStrUtil::concat("Error info ", key));
    } else {
      ctx.setErr(rc, YdoStringPtr());
    }
    return nullptr;
  }
  if (inode && inode->isEmpty()) {
    // Reported as missing: the code stays 0.
    LOG(WARNING) << "Error info " << *inode;
    ctx.setErr(rc, YdoStrUtil::concat("Error info ", key));
    return nullptr;
  }
  return inode;
}

// Appends the record of each of the first `count` components and returns true if all were found.
// If the path's final component is missing, an empty record is appended and false comes back
// without an error. A missing ancestor is a kNotFound error, and `inodes` keeps the records above
// it.
bool YfsxNsFileletService::walkComponents(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path, size_t count,
                                          YfsxInodeInfoList& inodes) {
  const auto components = path.getInternalPathComponents();
  YdoStringPtr parent = rootId_;
  for (size_t i = 0; i < count && i < components->size(); ++i) {
    YdoStringPtr key;
    // For /ns/a the keys are (rootId_, ns) and then (id of ns, a). The kind of the entry is not
    // known yet, so the directory form of the key is asked for.
    encodeStoreKey(parent, (*components)[i], true, key);
    auto inode = getInfoFromBackend(ctx, key);
    if (ctx.hasErr()) return false;
    if (!inode) {
      const std::string part = joinedPrefix(*components, i);
      if (i + 1 == components->size()) {
        LOG(INFO) << "File " << YdoStrUtil::toPrint((*components)[i]) << " not found with " << part;
        auto empty = std::make_shared<YfsxInodeInfo>();
        empty->setEmpty();
        inodes.push_back(empty);
        return false;
      }
      LOG(WARNING) << "File " << YdoStrUtil::toPrint((*components)[i]) << " not found with " << part;
      ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found: ", path.getUri()));
      return false;
    }
    inodes.push_back(inode);
    parent = inode->getId();
  }
  return true;
}

// Returns a copy, so a caller may change it without touching the walked record; `inodes` gets the
// walked records themselves. Records are appended to a list that is passed in, so callers that
// look up several paths reset it in between.
YfsxInodeInfoPtr YfsxNsFileletService::getInternalInfo(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                                       YfsxInodeInfoListPtr& inodes) {
  VLOG(99) << "Get internal info " << YdoStrUtil::toPrint(path.getInternalPath());
  if (!inodes) inodes = std::make_shared<YfsxInodeInfoList>();
  const auto components = path.getInternalPathComponents();
  if (components->empty()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path.getUri()));
    return nullptr;
  }
  const bool found = walkComponents(ctx, path, components->size(), *inodes);
  if (ctx.hasErr()) return nullptr;
  // There is a last record here: the path has components, and a walk that ends without an error
  // has appended at least one, the empty one included.
  const auto& last = inodes->back();
  if (!found) {
    VLOG(99) << "Internal info is empty " << YdoStrUtil::toPrint(path.getInternalPath());
    return std::make_shared<YfsxInodeInfo>(*last);
  }
  VLOG(99) << "Successful get internal info " << *last;
  if (last->isDir()) {
    auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(last);
    if (!dir) {
      LOG(WARNING) << "Failed to convert " << *last << " to directory info";
      ctx.setErr(YfsxNsErrorCode::kWrongFileType, "File info is not directory type");
      return nullptr;
    }
    return std::make_shared<YfsxInodeDirectoryInfo>(*dir);
  }
  return std::make_shared<YfsxInodeInfo>(*last);
}

// ---- Creation ----

std::shared_ptr<YcomMutex> YfsxNsFileletService::rootCreationMutex(const std::string& ns) {
  // This lock covers the map alone. The namespace's mutex is returned unlocked and shared, so the
  // creation of one root does not hold up those of other namespaces.
  YcomMutexLock l(rootMutexesMu_);
  auto& mu = rootMutexes_[ns];
  if (!mu) mu = std::make_shared<YcomMutex>();
  return mu;
}

YfsxInodeInfoPtr YfsxNsFileletService::makeDirectory(YfsxNsHandleCtx& ctx, const YdoStringPtr& parentId,
                                                     const YdoStringPtr& name, const YdoStringPtr& owner,
                                                     const YdoStringPtr& group, int16_t perm) {
  auto id = getNextEntryId(ctx);
  if (!id) return nullptr;
  auto dir = std::make_shared<YfsxInodeDirectoryInfo>();
  dir->setId(id);
  dir->setParentId(parentId);
  dir->setName(name);
  dir->setType(YfsxFileletType_Directory);
  dir->setState(YfsxFileState_FINALIZED);
  dir->setOwner(owner);
  dir->setOwnerGroup(group);
  const int64_t now = CommonTimer::currentTimeMillis();
  dir->setAtime(now);
  dir->setMtime(now);
  dir->setCacheStatus(YfsxCacheStatus_UNKNOWN);
  dir->setPermission(perm);
  return dir;
}

// Looks for the root without a lock, looks again under the namespace's mutex, and creates it if it
// is still missing. The new root's owner and group are both the super group, and its mode comes
// from the options.
void YfsxNsFileletService::buildRootPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri, bool childrenLoaded) {
  VLOG(99) << "Build root " << YdoStrUtil::toPrint(uri);
  YfsxResolvedPathInfo path(uri);
  if (!path.isValid() || path.getInternalPathComponents()->empty()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Invalid path");
    return;
  }
  const auto ns = path.getInternalPathComponents()->front();
  // An existing root needs no mutex: it only orders the first creations.
  {
    YfsxNsHandleCtx lookup;
    YfsxInodeInfoListPtr found;
    auto existing = getInternalInfo(lookup, path, found);
    if (!lookup.hasErr() && existing && !existing->isEmpty()) {
      VLOG(99) << "Cache root is created, no need create again " << *existing;
      return;
    }
  }
  // Walk again and write under the namespace's own mutex, so that two first
  // callers never both find the root missing.
  auto mu = rootCreationMutex(*ns);
  YcomMutexLock l(*mu);
  YfsxInodeInfoListPtr inodes;
  auto existing = getInternalInfo(ctx, path, inodes);
  if (existing && !existing->isEmpty()) {
    VLOG(99) << "Cache root is created, no need create again " << *existing;
    return;
  }
  // An existing namespace root with a missing entry below it is found
  // by the walk too.
  if (inodes && !inodes->empty() && inodes->front() && !inodes->front()->isEmpty()) {
    ctx.clear();
    return;
  }
  // Any other error leaves it open whether the root exists, and creating one now could replace it.
  if (ctx.hasErr() && ctx.getErrCode() != YfsxNsErrorCode::kNotFound) {
    LOG(WARNING) << "Failed to get root info for " << YdoStrUtil::toPrint(uri);
    return;
  }
  ctx.clear();
  const auto super = text(options_->getSuperGroup());
  auto inode = makeDirectory(ctx, rootId_, ns, super, super, options_->getRootInodePermBits());
  if (!inode) return;
  inode->setDirectChildrenLoaded(childrenLoaded);
  YdoStringPtr key;
  encodeStoreKey(rootId_, ns, true, key);
  VLOG(99) << "Build cache root " << *inode;
  const int32_t rc = store_->put(key, inode);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to create rootInode for " << YdoStrUtil::toPrint(path.getInternalPath());
    ctx.setErr(rc, YdoStrUtil::concat("Failed to create ", path.getInternalPath()));
  }
}

// Returns the directory that is to hold the path's final component. Missing ancestors get new ids
// but are just put into `pending`; createEntry stores them together with the entry. On an error
// the return is a blank record, not null, so `ctx` has to be checked.
YfsxInodeDirectoryInfoPtr YfsxNsFileletService::buildParentDirs(YfsxNsHandleCtx& ctx,
                                                                const YfsxResolvedPathInfo& path,
                                                                const YdoStringPtr& owner, const YdoStringPtr& group,
                                                                bool useGivenPerm, int16_t perm,
                                                                YfsxNsInodeMap& pending) {
  const auto components = path.getInternalPathComponents();
  // Directly below rootId_ there are no ancestors to look up. This record stands for the parent
  // and is not put into `pending`.
  if (components->size() <= 1) {
    auto top = std::make_shared<YfsxInodeDirectoryInfo>();
    top->setId(rootId_);
    top->setName(components->empty() ? text("") : components->front());
    top->setType(YfsxFileletType_Directory);
    top->setState(YfsxFileState_FINALIZED);
    return top;
  }
  YdoStringPtr parent = rootId_;
  bool lookup = true;
  auto last = std::make_shared<YfsxInodeDirectoryInfo>();
  for (size_t i = 0; i + 1 < components->size(); ++i) {
    YdoStringPtr key;
    encodeStoreKey(parent, (*components)[i], true, key);
    YfsxInodeDirectoryInfoPtr dir;
    if (lookup) {
      YfsxInodeInfoPtr found;
      // A staged directory is not in the store yet. Without this look it would be made a second
      // time under another id.
      auto it = pending.find(key);
      if (it != pending.end()) {
        found = it->second;
      } else {
        found = getInfoFromBackend(ctx, key);
        if (ctx.hasErr()) {
          LOG(WARNING) << "Failed to get info for " << joinedPrefix(*components, i) << ", err " << ctx.getErrCode()
                       << " result is nullptr";
          return std::make_shared<YfsxInodeDirectoryInfo>();
        }
      }
      if (found && !found->isDir()) {
        LOG(WARNING) << "Wrong file type " << *found;
        ctx.setErr(YfsxNsErrorCode::kWrongFileType, "Wrong file type");
        return std::make_shared<YfsxInodeDirectoryInfo>();
      }
      if (found) {
        dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(found);
        if (!dir) {
          LOG(WARNING) << "Info " << *found << " is directory type";
          ctx.setErr(YfsxNsErrorCode::kWrongFileType, "Wrong file type");
          return std::make_shared<YfsxInodeDirectoryInfo>();
        }
      }
    }
    if (!dir) {
      // Owner rwx is added to the inherited mode: a parent with 0550 gives 0750. createEntry asks
      // for the given mode when it makes a directory, and for the inherited one when it makes a
      // file.
      const int16_t given = useGivenPerm ? perm : static_cast<int16_t>(last->getPermission() | 0700);
      YfsxInodeInfoPtr made;
      if (i == 0) {
        // A missing namespace root belongs to the super group.
        const auto super = text(options_->getSuperGroup());
        made = makeDirectory(ctx, parent, (*components)[i], super, super, options_->getRootInodePermBits());
      } else {
        made = makeDirectory(ctx, parent, (*components)[i], owner, group, given);
      }
      if (!made) return std::make_shared<YfsxInodeDirectoryInfo>();
      dir = std::static_pointer_cast<YfsxInodeDirectoryInfo>(made);
      // Keys further down contain the id just given out, so nothing can be stored under them yet
      // and more reads would be pointless.
      lookup = false;
      pending[key] = dir;
      LOG(INFO) << "Building parent dirs info " << *dir;
    }
    last = dir;
    parent = dir->getId();
  }
  return last;
}

void YfsxNsFileletService::protectedCreate(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                           YfsxInodeInfoPtr& inode, bool overwrite, bool childrenLoaded) {
  createEntry(ctx, path, inode, overwrite, childrenLoaded, true);
}

// Lets createEntry use a walk its caller has already done. For /ns/a/f it takes 3 records with
// directories in the first 2. False sends createEntry to do its own lookups; `parent` and
// `existing` may be set by then and are overwritten there.
bool YfsxNsFileletService::entryFromWalk(const YfsxInodeInfoList& walked, size_t components, bool isDir,
                                         YfsxInodeDirectoryInfoPtr& parent, YfsxInodeInfoPtr& existing) {
  // A walk that stopped at a missing ancestor is shorter.
  if (components < 2 || walked.size() != components) return false;
  for (size_t i = 0; i + 1 < components; ++i) {
    if (!walked[i] || walked[i]->isEmpty() || !walked[i]->isDir()) return false;
  }
  parent = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(walked[components - 2]);
  if (!parent) return false;
  const auto& last = walked.back();
  existing = last && !last->isEmpty() ? last : nullptr;
  // The walk reads the directory form first, a file's lookup the file form:
  // both find the same record unless the walk found a directory.
  return !existing || isDir || !existing->isDir();
}

// A new entry, or a file that overwrites a file, is written. A directory over a directory succeeds
// without writing the entry, and `inode` becomes a copy of the existing record. Other clashes give
// kAlreadyExists. The path needs at least one component and `inode` must not be null.
void YfsxNsFileletService::createEntry(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                       YfsxInodeInfoPtr& inode, bool overwrite, bool childrenLoaded,
                                       bool inheritDirState, const YdoStringPtr& replacedName,
                                       const YfsxInodeInfoList* walked) {
  VLOG(99) << "Thread " << NsSharedRecursiveMutex::currentTid() << " create path "
           << YdoStrUtil::toPrint(path.getInternalPath()) << " overwrite " << (overwrite ? 1 : 0) << ", info:"
           << *inode;
  auto failed = [&ctx] {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
  };
  const auto components = path.getInternalPathComponents();
  const auto name = components->back();
  YfsxNsInodeMap pending;
  YfsxInodeDirectoryInfoPtr parentDir;
  YfsxInodeInfoPtr existing;
  // Every ancestor found (the namespace root among them): nothing to build.
  if (!walked || !entryFromWalk(*walked, components->size(), inode->isDir(), parentDir, existing)) {
    buildRootPath(ctx, path.getRoot().getUri(), false);
    if (ctx.hasErr()) return failed();
    parentDir = buildParentDirs(ctx, path, inode->getOwner(), inode->getOwnerGroup(), inode->isDir(),
                                inode->getPermission(), pending);
    if (ctx.hasErr()) return failed();
    YdoStringPtr lookup;
    encodeStoreKey(parentDir->getId(), name, inode->isDir(), lookup);
    existing = getInfoFromBackend(ctx, lookup);
    if (ctx.hasErr()) return failed();
  }
  YdoStringPtr key;
  encodeStoreKey(parentDir->getId(), name, inode->isDir(), key);
  const auto uri = path.getUri();
  if (!existing || (existing->isFile() && inode->isFile() && overwrite)) {
    VLOG(99) << "Create uri " << YdoStrUtil::toPrint(uri);
    // An overwriting file gets a new id too, so the replaced file's record can live on under a
    // delete key made from its old id.
    const auto id = getNextEntryId(ctx);
    if (!id) return failed();
    if (inode->isDir()) {
      auto dir = std::make_shared<YfsxInodeDirectoryInfo>(inode);
      dir->setParentId(parentDir->getId());
      dir->setId(id);
      dir->setName(name);
      dir->setType(YfsxFileletType_Directory);
      if (inheritDirState) {
        // New to the namespace, it holds nothing cached, whatever its
        // parent's jobs cached before it was there.
        dir->setCacheStatus(YfsxCacheStatus_UNKNOWN);
        dir->clearCacheFailure();
        dir->setDirectChildrenLoaded(childrenLoaded);
      }
      pending[key] = dir;
    } else {
      inode->setParentId(parentDir->getId());
      inode->setId(id);
      inode->setName(name);
      if (existing) {
        YfsxInodeInfoPtr deleted = existing;
        if (replacedName) {
          // A copy: the record may be the cached object.
          deleted = std::make_shared<YfsxInodeInfo>(*existing);
          deleted->setName(replacedName);
        }
        pending[YfsxNsUtils::makeDeleteKey(existing->getId(), false)] = deleted;
      }
      pending[key] = std::make_shared<YfsxInodeInfo>(*inode);
    }
    const int32_t rc = store_->putKeys(pending);
    if (rc != YfsxNsErrorCode::kOk) {
      LOG(WARNING) << "Create file " << YdoStrUtil::toPrint(path.getInternalPath()) << " failed";
      ctx.setErr(rc, YdoStrUtil::concat("Failed to create ", uri));
    }
    return;
  }
  if (existing->isDir() && inode->isDir()) {
    VLOG(99) << "Path " << YdoStrUtil::toPrint(path.getInternalPath())
             << " is Dir which already exists, no need to create, info" << *existing;
    // A copy: the record itself may be the cached object.
    auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(existing);
    inode = dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir) : std::make_shared<YfsxInodeInfo>(*existing);
    return;
  }
  if (existing->isFile() && inode->isFile()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path.getInternalPath()) << " is File which already exists "
                 << *existing << ", failed to create in non-overwrite mode";
  } else {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path.getInternalPath()) << " already exists with different type "
                 << *existing << ", failed to create " << *inode;
  }
  ctx.setErr(YfsxNsErrorCode::kAlreadyExists, YdoStrUtil::concat("File already exist ", uri));
}

// The key comes from the record's own parent id, while the path supplies the name and the
// messages. `inode` is changed in place.
void YfsxNsFileletService::updateInternalInfo(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                              const YfsxInodeInfoPtr& inode) {
  VLOG(99) << "Update internal info " << YdoStrUtil::toPrint(path.getInternalPath());
  CommonTimer watch;
  if (!inode || inode->isEmpty()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path.getInternalPath()) << " not exist";
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path.getUri()));
    return;
  }
  const auto components = path.getInternalPathComponents();
  // Set before the key is built, because the key contains the name. A record that came from a
  // listing carries its full path as its name, which would give another key.
  inode->setName(components->back());
  YdoStringPtr key;
  encodeStoreKey(inode->getParentId(), inode->getName(), inode->isDir(), key);
  const int32_t rc = store_->update(key, inode);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to update " << YdoStrUtil::toPrint(path.getInternalPath()) << " status";
    ctx.setErr(rc, YdoStrUtil::concat("Failed to update ", path.getUri()));
    return;
  }
  VLOG(99) << "Successful update internal info " << *inode << " time " << watch.elapsed2();
}
