// Atomic cache of YfsxNsFileletService: prepare a path's changes against
// the under-storage in the background, page through them, then write them
// in one batch or drop them.
#include <functional>

#include "common/logging.h"
#include "common/thread_pool.h"
#include "common/timer.h"
#include "inode/directory_info.h"
#include "inode/util.h"
#include "namespace/filelet/details/listing_comparison.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"
#include "wire/yfsx_filelet_status_proto.h"

namespace {

constexpr int32_t kFetchBudget = 1000000;
constexpr const char* kNotFinished = "Atomic cache task not finished";

void logFailure(const char* what, const YdoStringPtr& path, const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << what << YdoStrUtil::toPrint(path) << " for atomic cache, " << YdoStrUtil::toPrint(ctx.getErrMsg());
}

std::string legal(const std::string& path) { return *YfsxUtil::pathToLegalPath(YdoStrUtil::toPtr(path)); }

// Whether `path` lies strictly below `root` (both in legal form).
bool isBelow(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
  return root.back() == '/' || path[root.size()] == '/';
}

// The tables of one preparation and the parent lookup over them.
class ParentResolver {
 public:
  // A failed id draw is left in ctx.
  ParentResolver(YfsxNsFileletService& service, YfsxNsHandleCtx& ctx, YfsxNsListingTable& local,
                 YfsxNsListingTable& remote, const YfsxInodeInfoPtr& rootInode, std::string taskRoot)
      : service_(service),
        ctx_(ctx),
        local_(local),
        remote_(remote),
        rootInode_(rootInode),
        taskRoot_(std::move(taskRoot)) {}

  // The id of the directory at `parent` (legal form); null when the path
  // does not lie at or below the task root, or when no id could be drawn
  // (then with the error in ctx).
  YdoStringPtr parentIdOf(const std::string& parent, const YdoStringPtr& child) {
    auto key = YdoStrUtil::toPtr(parent);
    if (auto inode = local_.find(key)) return inode->getId();
    if (auto inode = remote_.find(key)) {
      if (inode->isEmpty()) inode->setId(service_.getNextEntryId(ctx_));
      return inode->getId();
    }
    if (parent == taskRoot_) {
      VLOG(99) << "Parent of " << YdoStrUtil::toPrint(child) << " is task root path";
      return rootInode_->getId();
    }
    if (auto inode = mocked_.find(key)) return inode->getId();
    return mockDir(parent);
  }

  // The directory record made for `path` and its id; null when `path` does
  // not lie below the task root.
  YdoStringPtr mockDir(const std::string& path) {
    VLOG(99) << "Start to mock path " << path;
    if (!isBelow(path, taskRoot_)) return nullptr;
    const auto self = YdoStrUtil::toPtr(path);
    auto parentId = parentIdOf(parentOf(path), self);
    if (!parentId) return nullptr;
    auto id = service_.getNextEntryId(ctx_);
    if (!id) return nullptr;
    LOG(INFO) << "Mock dir " << path << ", file id " << *id << ", parent id " << *parentId;
    auto dir = std::make_shared<YfsxInodeInfo>();
    dir->setName(self);
    dir->setType(YfsxFileletType_Directory);
    dir->setId(id);
    dir->setParentId(parentId);
    mocked_.add(self, dir);
    return id;
  }

  static std::string parentOf(const std::string& path) {
    return legal(YfsxResolvedPathInfo(path).getParent().toString());
  }

  const YfsxNsListingTable& mocked() const { return mocked_; }
  const std::string& taskRoot() const { return taskRoot_; }

 private:
  YfsxNsFileletService& service_;
  YfsxNsHandleCtx& ctx_;
  YfsxNsListingTable& local_;
  YfsxNsListingTable& remote_;
  YfsxInodeInfoPtr rootInode_;
  const std::string taskRoot_;
  YfsxNsListingTable mocked_;
};

const char* loadedText(bool recursive) {
  return recursive ? ", set direct children loaded" : ", set direct children not loaded";
}

// The page of `list` from `start`: files of non-zero size, within `budget`
// records for the whole reply.
void fillPage(const YfsxInodeInfoList& list, int32_t start, int32_t& budget,
              std::vector<std::shared_ptr<YfsxFileletStatusProto>>& page, int32_t& next) {
  if (start < 0) {
    next = -1;
    return;
  }
  size_t pos = static_cast<size_t>(start);
  while (budget > 0) {
    if (pos >= list.size()) {
      next = -1;
      return;
    }
    const auto& inode = list[pos];
    if (inode->isFile() && inode->getSize() != 0) {
      page.push_back(inode->toFileletStatusProto());
      --budget;
    }
    ++pos;
  }
  next = static_cast<int32_t>(pos);
}

}  // namespace

YdoStringPtr YfsxNsFileletService::initAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive) {
  auto task = std::make_shared<AtomicMetaSyncTask>(this, path, recursive, ctx.getUserName());
  deleteExpiredTasks();
  syncTasks_.addAtomic(task);
  if (atomicMetaSyncPool_) {
    atomicMetaSyncPool_->submit(task);
  } else {
    task->run();
  }
  return task->getTaskId();
}

void YfsxNsFileletService::executeAtomicCache(YfsxNsHandleCtx& ctx, AtomicMetaSyncTask& task) {
  const auto& path = task.getPath();
  const bool recursive = task.getRecursive();
  LOG(INFO) << "Start to execute atomic cache for " << YdoStrUtil::toPrint(path) << " recursive "
            << (recursive ? 1 : 0);
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  syncSinglePathMetadata(ctx, resolved.getUri(), nullptr, true);
  if (ctx.hasErr()) return logFailure("Error when sync root path ", path, ctx);
  YfsxInodeInfoListPtr inodes;
  auto rootInode = getInternalInfo(ctx, resolved, inodes);
  if (!ctx.hasErr() && (!rootInode || rootInode->isEmpty())) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path));
  }
  if (ctx.hasErr()) return logFailure("Error when get inode of root path ", path, ctx);
  YfsxInodeInfoListPtr localList;
  listStatusLocal(ctx, path, recursive, localList);
  if (ctx.hasErr()) return logFailure("Error when list status on path ", path, ctx);
  YfsxInodeInfoPtr remoteRoot;
  getRemoteInfo(ctx, path, remoteRoot);
  if (ctx.hasErr()) {
    LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
    return;
  }
  YfsxNsListingTable remote;
  YfsxNsListingTable local;
  yfsxNsBuildListingTables(*this, ctx, path, resolved, recursive, localList, remote, local);
  if (ctx.hasErr()) return;
  // Listed records carry no namespace id.
  for (auto& [key, inode] : remote.byKey) inode->setId(YdoStringPtr());

  auto& updated = *task.getUpdatedInfos();
  auto& replaced = *task.getReplacedIds();
  for (const auto& key : local.order) {
    const auto& localInode = local.byKey[key];
    auto remoteInode = remote.find(key);
    if (remoteInode) {
      if (yfsxNsDisagrees(localInode, remoteInode)) {
        auto id = getNextEntryId(ctx);
        if (!id) return logFailure("Error when drawing inode ids for ", path, ctx);
        remoteInode->setId(id);
        remoteInode->setParentId(localInode->getParentId());
        remoteInode->setDirectChildrenLoaded(true);
        updated.push_back(remoteInode);
        replaced.push_back(localInode->getId());
        LOG(INFO) << "Metadata of " << *localInode << " in local is inconsistent " << " with backend "
                  << remoteInode->getMtime() << "#" << YdoStrUtil::toPrint(remoteInode->getEtag()) << "#"
                  << remoteInode->getSize() << ", new inode id " << *remoteInode->getId();
      } else {
        VLOG(99) << "Unchanged file info " << *localInode;
        task.getUnchangedInfos()->push_back(localInode);
      }
      remote.byKey.erase(key);
    } else if (localInode->isFile() && localInode->getState() == YfsxFileState_CREATING) {
      // Being written: not in the under-storage yet.
      LOG(WARNING) << "Not sync file " << YdoStrUtil::toPrint(key) << " not finalized maybe is in process of creation";
    } else if (localInode->isFile()) {
      LOG(INFO) << "Exist in local but not on backend " << *localInode;
      task.getDeleteInfos()->push_back(localInode);
    } else {
      LOG(INFO) << "Directory exist in local but not on backend, skip " << *localInode;
    }
  }
  ParentResolver parents(*this, ctx, local, remote, rootInode, legal(resolved.toString()));
  remote.forEach([&](const YdoStringPtr& key, const YfsxInodeInfoPtr& inode) {
    if (ctx.hasErr()) return;
    // Only entries below the task root belong to this task.
    if (!isBelow(*key, parents.taskRoot())) {
      LOG(WARNING) << "Skip " << *key << " not below task root " << parents.taskRoot();
      return;
    }
    if (inode->isEmpty()) inode->setId(getNextEntryId(ctx));
    auto parentId = ctx.hasErr() ? nullptr : parents.parentIdOf(ParentResolver::parentOf(*key), key);
    if (ctx.hasErr()) return;
    if (!parentId) {
      LOG(WARNING) << "Skip " << *key << " without a parent below task root " << parents.taskRoot();
      return;
    }
    inode->setParentId(parentId);
    if (inode->isFile()) {
      LOG(INFO) << "Exist on backend but not in local " << *inode;
      inode->setDirectChildrenLoaded(true);
    } else {
      LOG(INFO) << "Exist on backend as directory but not in local " << *inode << loadedText(recursive);
      inode->setDirectChildrenLoaded(recursive);
    }
    updated.push_back(inode);
    replaced.push_back(YdoStringPtr());
  });
  if (ctx.hasErr()) return logFailure("Error when drawing inode ids for ", path, ctx);
  parents.mocked().forEach([&](const YdoStringPtr&, const YfsxInodeInfoPtr& inode) {
    LOG(INFO) << "Exist on backend as directory but not in local " << *inode << loadedText(recursive);
    inode->setDirectChildrenLoaded(recursive);
    updated.push_back(inode);
    replaced.push_back(YdoStringPtr());
  });
  LOG(INFO) << "Successfully execute atomic cache for path " << YdoStrUtil::toPrint(path) << " with "
            << updated.size() << " updated infos, " << task.getUnchangedInfos()->size() << " unchanged infos, "
            << task.getDeleteInfos()->size() << " delete infos, time " << watch.elapsed2();
}

void YfsxNsFileletService::getAtomicCacheFiles(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, bool& metaSynced,
                                               int32_t startUpdated,
                                               std::vector<std::shared_ptr<YfsxFileletStatusProto>>& updated,
                                               int32_t& nextUpdated, int32_t startUnchanged,
                                               std::vector<std::shared_ptr<YfsxFileletStatusProto>>& unchanged,
                                               int32_t& nextUnchanged) {
  auto task = syncTasks_.visitAtomic(ctx, taskId);
  if (!task) return;
  if (!task->finished()) {
    metaSynced = false;
    return;
  }
  metaSynced = true;
  int32_t budget = kFetchBudget;
  fillPage(*task->getUpdatedInfos(), startUpdated, budget, updated, nextUpdated);
  if (budget == 0 && startUnchanged >= 0) {
    nextUnchanged = startUnchanged;
    return;
  }
  fillPage(*task->getUnchangedInfos(), startUnchanged, budget, unchanged, nextUnchanged);
}

void YfsxNsFileletService::completeAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId) {
  auto task = YdoStrUtil::isEmpty(taskId) ? nullptr : syncTasks_.findAtomic(*taskId);
  if (!task || !task->ownedBy(ctx.getUserName())) {
    LOG(WARNING) << "Failed to find atomic task id " << YdoStrUtil::toPrint(taskId);
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find task");
    return;
  }
  // The lists are final only once the preparation has ended well.
  if (!task->finished() || task->failed()) {
    ctx.setErr(YfsxNsErrorCode::kFailed, kNotFinished);
    return;
  }
  // Out of the registry first: a second complete finds nothing.
  if (syncTasks_.takeAtomic(*taskId) != task) {
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find task");
    return;
  }
  YfsxResolvedPathInfo resolved(task->getPath());
  NsYcomGuardLock guard(this, resolved);
  auto writeKeys = std::make_shared<YdoStringList>();
  auto writes = std::make_shared<YfsxInodeInfoList>();
  auto deleteKeys = std::make_shared<YdoStringList>();
  // Every key must still hold what the preparation compared.
  auto holds = [this](const YdoStringPtr& key, const YdoStringPtr& id) {
    YfsxInodeInfoPtr current;
    if (store_->get(key, current) != YfsxNsErrorCode::kOk) return false;
    if (YdoStrUtil::isEmpty(id)) return !current || current->isEmpty();
    return current && YdoStrUtil::equals(current->getId(), id);
  };
  bool changed = false;
  const auto& updated = *task->getUpdatedInfos();
  const auto& replaced = *task->getReplacedIds();
  for (size_t i = 0; i < updated.size(); ++i) {
    const auto& inode = updated[i];
    YfsxResolvedPathInfo entry(inode->getName());
    auto components = entry.getInternalPathComponents();
    if (components->empty()) continue;
    YfsxInodeInfoPtr record = inode->isDir() ? YfsxInodeInfoPtr(std::make_shared<YfsxInodeDirectoryInfo>(inode))
                                             : std::make_shared<YfsxInodeInfo>(*inode);
    record->setName(components->back());
    YdoStringPtr key;
    encodeStoreKey(record->getParentId(), record->getName(), record->isDir(), key);
    if (!holds(key, i < replaced.size() ? replaced[i] : nullptr)) {
      changed = true;
      break;
    }
    writeKeys->push_back(key);
    writes->push_back(record);
  }
  for (const auto& inode : *task->getDeleteInfos()) {
    if (changed) break;
    YfsxResolvedPathInfo entry(inode->getName());
    auto components = entry.getInternalPathComponents();
    if (components->empty()) continue;
    YdoStringPtr key;
    encodeStoreKey(inode->getParentId(), components->back(), inode->isDir(), key);
    if (!holds(key, inode->getId())) {
      changed = true;
      break;
    }
    deleteKeys->push_back(key);
  }
  if (changed) {
    LOG(WARNING) << "Failed to complete atomic cache as the namespace changed under "
                 << YdoStrUtil::toPrint(task->getPath());
    ctx.setErr(YfsxNsErrorCode::kFailed, "Namespace changed since atomic cache preparation");
    return;
  }
  const int32_t rc = store_->batchUpdate(writeKeys, writes, deleteKeys);
  if (rc != YfsxNsErrorCode::kOk) {
    ctx.setErr(rc, "Failed to batch update backend");
    LOG(WARNING) << "Failed to complete atomic cache as failure to update backend";
    return;
  }
  LOG(INFO) << "Successfully complete atomic cache with " << updated.size() << " updated infos, "
            << task->getUnchangedInfos()->size() << " unchanged infos, " << task->getDeleteInfos()->size()
            << " delete infos";
}

void YfsxNsFileletService::abortAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId) {
  if (YdoStrUtil::isEmpty(taskId)) return;
  auto task = syncTasks_.findAtomic(*taskId);
  if (!task) return;
  if (!task->ownedBy(ctx.getUserName())) {
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Failed to find task");
    return;
  }
  // Completed: the task is forgotten.
  (void)syncTasks_.takeAtomic(*taskId);
}
