// Synchronisation of YfsxNsFileletService with the under-storage: the load
// policy, single-path sync and the merge of whole directories.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "absl/container/flat_hash_set.h"

#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "filestore/local_roots.h"
#include "filestore/mount_credentials.h"
#include "filestore/remote_status.h"
#include "inode/directory_info.h"
#include "inode/path.h"
#include "inode/util.h"
#include "namespace/call/store_membership.h"
#include "namespace/filelet/details/listing_comparison.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/mount/mount_service.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"
#include "namespace/offer_service.h"

namespace {

// The largest number of listed children in one AddBatch. 450 children make batches of 200, 200 and
// 50, each with a backend write of its own.
constexpr size_t kBatchAddSize = 200;
// How long a look at the under-storage waits on a place that shows no
// progress when the path's record may answer instead.
constexpr std::chrono::milliseconds kRecordWait{2000};
// Set on the thread of a sync whose path's record may answer for it: its
// looks at the under-storage wait only kRecordWait, and none is made while
// the place is quiet.
thread_local bool tRecordToFallBackOn = false;

// Holds for the current thread and for one scope. runStoreStep reads the flag on the calling
// thread before it hands the work to the gate, so the work itself need not see it.
class RecordToFallBackOn {
 public:
  // The former value is kept before the flag changes, so an inner scope gives back the outer
  // scope's setting and not simply false. Copying is ruled out because a copy would restore the
  // flag a second time.
  explicit RecordToFallBackOn(bool on) : was_(tRecordToFallBackOn) { tRecordToFallBackOn = on; }
  ~RecordToFallBackOn() { tRecordToFallBackOn = was_; }
  RecordToFallBackOn(const RecordToFallBackOn&) = delete;
  RecordToFallBackOn& operator=(const RecordToFallBackOn&) = delete;

 private:
  bool was_;
};
constexpr const char* kUserAgentModuleKey = "user-agent-module";
constexpr const char* kUserAgentFeaturesKey = "user-agent-features";

void logReturn(const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
}

// A new map is built on each call, so a store context that holds it shares its headers with no
// other.
std::shared_ptr<YfsxFileStoreOpContext::HeaderMap> userAgentHeaders(const YdoStringPtr& version) {
  auto headers = std::make_shared<YfsxFileStoreOpContext::HeaderMap>();
  (*headers)[kUserAgentModuleKey] = YdoStrUtil::toPtr("YelvoFS/" + std::string(YdoStrUtil::toPrint(version)));
  (*headers)[kUserAgentFeaturesKey] = YdoStrUtil::toPtr(" YelvoCache");
  return headers;
}

}  // namespace

// ---- Load policy ----

LoadType YfsxNsFileletService::getLoadType(const YdoStringPtr& text) {
  // Text that matches none of the three words counts as "once", with a warning, so a wrong setting
  // does not stop the service.
  if (YdoStrUtil::equals(text, "once")) return LoadType::ONCE;
  if (YdoStrUtil::equals(text, "always")) return LoadType::ALWAYS;
  if (YdoStrUtil::equals(text, "never")) return LoadType::NEVER;
  LOG(WARNING) << "Cannot find load type " << YdoStrUtil::toPrint(text) << " return default";
  return LoadType::ONCE;
}

bool YfsxNsFileletService::shouldLoad(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                      const YfsxResolvedPathInfo& pathInfo, DescendantType type,
                                      YfsxInodeInfoPtr* current) {
  // `current` is filled in one case: load type ONCE, a successful walk and no need to load. Under
  // ALWAYS or NEVER it stays null even when the record exists, so the caller must then look the
  // path up itself.
  if (current != nullptr) current->reset();
  // Expiry is tested before the load type, so an expired path is loaded under NEVER too. Without a
  // sync path cache nothing expires.
  const bool expired = syncPathCache_ && syncPathCache_->isExpire(*path, syncInterval_);
  bool load = expired;
  if (!load) {
    switch (loadTypeValue_) {
      case LoadType::ALWAYS:
        load = true;
        break;
      case LoadType::NEVER:
        break;
      case LoadType::ONCE: {
        // One walk serves the completeness test and the one-level flag.
        YfsxInodeInfoListPtr inodes;
        auto local = getInternalInfo(ctx, pathInfo, inodes);
        const bool walked = ctx.isOk() && local;
        // A failed lookup is not the caller's error here. It leaves a null or empty record, which
        // the next test takes as incomplete, and so leads to a load.
        ctx.clear();
        // The order matters: isInodeIncomplete is true for a null record, so `local` is not
        // dereferenced then. The recursive childrenLoaded walk is the costliest test and comes
        // last. Files pass the DIRECT test because their records are stored with the children flag
        // set.
        load = isInodeIncomplete(path, local) ||
               (type == DescendantType::DIRECT && !local->getDirectChildrenLoaded()) ||
               (type == DescendantType::ALL && !childrenLoaded(ctx, path, true));
        if (!load && walked && current != nullptr) *current = std::move(local);
        break;
      }
    }
  }
  ctx.clear();
  if (load) {
    const bool once = syncPathCache_ && syncPathCache_->isSyncedOnce(*path);
    LOG(INFO) << "Should load " << YdoStrUtil::toPrint(path) << " isExpire " << (expired ? 1 : 0) << " load type "
              << static_cast<int32_t>(loadTypeValue_) << " isSyncedOnce " << (once ? 1 : 0);
  } else {
    VLOG(99) << "Should NOT load " << YdoStrUtil::toPrint(path) << " isExpire " << (expired ? 1 : 0)
             << " load type " << static_cast<int32_t>(loadTypeValue_);
  }
  return load;
}

bool YfsxNsFileletService::isInodeIncomplete(const YdoStringPtr& path, const YfsxInodeInfoPtr& inode) {
  // Only a missing record or a store's own test makes the answer true. Where that test cannot be
  // made (invalid path, no file store manager, no store) the record counts as complete and keeps
  // being served.
  if (!inode || inode->isEmpty()) return true;
  if (!path) return false;
  // Decided from the record alone: nothing here calls the under-storage (the
  // path is checked by text), so that an entry loaded once is served while
  // its place does not answer.
  YfsxNsHandleCtx own;
  std::shared_ptr<YfsxFileStoreOpContext> storeCtx;
  YfsxPathPtr storePath;
  // The quiet form with a separate context: a refusal here only means that the record cannot be
  // judged, so it is neither logged nor passed to the caller.
  parseFsxPath(own, path, storeCtx, storePath, true);
  if (own.hasErr() || !storePath || !storePath->isValid()) return false;
  const auto& conf = options_->getFileStoreConf();
  if (conf && conf->checkLkvBucket(storePath)) storePath->setLkvPathFlag();
  // Their stores' own test; setting one up may call its name node.
  if (storePath->isHdfsPath() || storePath->isLkvPath()) return YfsxRemoteStatus::isIncomplete(inode);
  auto root = root_.lock();
  if (!root || !root->getFileStoreManager()) return false;
  // Errors from picking the store stay in this context and end as "complete" below.
  YcomHandleCtxPtr storeErr = std::make_shared<YcomHandleCtx>();
  auto store = root->getFileStoreManager()->getFileStore(storeErr, storePath, conf,
                                                         YfsxFileStoreManager::Sync::kNo);
  if (!store || (storeErr && storeErr->hasErr())) return false;
  return store->isIncomplete(inode);
}

bool YfsxNsFileletService::childrenLoaded(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                          std::unordered_set<std::string>* seen) {
  // Walks depth first and stops at the first record without the flag. Errors are cleared and
  // answered with false, so that the caller loads the path again instead of failing.
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) return false;
  YfsxInodeInfoListPtr inodes;
  auto inode = getInternalInfo(ctx, resolved, inodes);
  // This test applies to files as well, which pass because their records are stored with the flag
  // set to true.
  if (ctx.hasErr() || !inode || inode->isEmpty() || !inode->getDirectChildrenLoaded()) {
    ctx.clear();
    return false;
  }
  if (!recursive) {
    ctx.clear();
    return true;
  }
  // The outermost call owns the set and hands it down. An id met a second time counts as loaded
  // and is not entered again, so records that form a loop end the walk instead of recursing
  // without end.
  std::unordered_set<std::string> own;
  if (seen == nullptr) seen = &own;
  if (inode->getId() && !seen->insert(*inode->getId()).second) return true;
  YfsxInodeInfoListPtr children;
  internalListStatus(ctx, path, inode, false, children, false);
  if (ctx.hasErr()) {
    LOG(ERROR) << "Internal list error " << YdoStrUtil::toPrint(path);
    ctx.clear();
    return false;
  }
  if (inode->isDir() && children) {
    for (const auto& child : *children) {
      // Children listed here carry their full path as name, which is what the recursive call
      // resolves.
      if (!childrenLoaded(ctx, child->getName(), true, seen)) {
        ctx.clear();
        return false;
      }
    }
  }
  ctx.clear();
  return true;
}

namespace {

// The attributes a stale entry takes over from its under-storage status.
void takeRemoteAttributes(const YfsxInodeInfo& remote, YfsxInodeInfo& entry) {
  // Id, name, type, state, cache status and the children flag are not touched: they are the local
  // side's own, and updateLocalMetadataInfo sets those that must change. A directory's size is
  // taken over too, so a caller that wants 0 sets it afterwards.
  entry.setAtime(remote.getAtime());
  entry.setMtime(remote.getMtime());
  entry.setEtag(remote.getEtag());
  entry.setSize(remote.getSize());
  entry.setOwner(remote.getOwner());
  entry.setOwnerGroup(remote.getOwnerGroup());
  entry.setPermission(remote.getPermission());
}

// The store shows another owner, group or permission than the entry keeps
// (a chmod or chown there, of a link's target too, leaves size, times and
// ETag as they were). Only a store whose statuses name an owner or a group
// tells of them (an object store names neither), unless the entry has
// neither either (as older listings stored them).
bool ownershipChanged(const YfsxInodeInfo& remote, const YfsxInodeInfo& entry) {
  // Null and empty text compare as equal, so a store that leaves the owner null does not differ
  // from an entry with an empty one.
  const auto text = [](const YdoStringPtr& s) {
    return s ? std::string_view(*s) : std::string_view();
  };
  // Three cases. The store names an owner: any difference in owner, group or permission counts. It
  // names none and the entry has an owner "u": false, the entry keeps it. Neither side has one:
  // the texts are equal and the permission alone decides.
  const bool storeOwns = !text(remote.getOwner()).empty() || !text(remote.getOwnerGroup()).empty();
  const bool unowned = text(entry.getOwner()).empty() && text(entry.getOwnerGroup()).empty();
  if (!storeOwns && !unowned) return false;
  return text(remote.getOwner()) != text(entry.getOwner()) ||
         text(remote.getOwnerGroup()) != text(entry.getOwnerGroup()) ||
         remote.getPermission() != entry.getPermission();
}

}  // namespace

// ---- Store path, remote status, comparison ----

void YfsxNsFileletService::parseFsxPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                        std::shared_ptr<YfsxFileStoreOpContext>& storeCtx, YfsxPathPtr& storePath,
                                        bool quiet) {
  // Callers must test `ctx` before `storePath`: some failures reset the path, while an invalid
  // path or a missing credential leaves it set. This function itself makes a `storeCtx` for object
  // stores alone.
  storePath = std::make_shared<YfsxPath>(path);
  if (!storePath->isValid()) {
    LOG_IF(WARNING, !quiet) << "Not a valid path.";
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path.");
    return;
  }
  const auto& conf = options_->getFileStoreConf();
  const std::string text = *path;
  std::string reason;
  // The store is the one the parse names, as for every other check and use
  // of the path.
  if (storePath->isObjectScheme()) {
    // Used to word the error below and then kept in the store context.
    const std::string endpoint = storePath->getEndpoint();
    if (!yfsxNsPathInConfiguredStores(*storePath, *options_, reason)) {
      LOG_IF(WARNING, !quiet) << "Not a valid path, " << reason << ": " << text;
      ctx.setErr(YfsxNsErrorCode::kInvalidPath,
                 endpoint.empty() ? "Not a valid path, lack of endpoint." : "Not a valid path.");
      storePath.reset();
      return;
    }
    std::shared_ptr<YdoCredentialInfo> credential;
    auto root = root_.lock();
    // Stands in when there is no mount service or key list, so that the configuration is what
    // remains to supply a credential. `keys` is held in a local so that the list outlives the call
    // that reads it.
    static const YfsxMountKeysList kNoMounts;
    auto mounts = root ? root->getMountService() : nullptr;
    const auto keys = mounts ? mounts->mountKeys() : nullptr;
    if (!yfsx_mount_or_conf_credential(storePath, keys ? *keys : kNoMounts, conf, credential)) {
      LOG_IF(WARNING, !quiet) << "Failed to get credential from store conf.";
      ctx.setErr(YfsxNsErrorCode::kFailed, "Failed to get credential from store conf.");
      return;
    }
    YdoStringPtr region;
    // A missing region is not an error, unlike a missing credential: the context is still built
    // and the store gets the region as it is.
    if (!YfsxUtil::getRegionFromStoreConf(storePath, region, conf) && !quiet) LOG(WARNING) << "region is empty.";
    storeCtx = std::make_shared<YfsxFileStoreOpContext>(credential);
    storeCtx->setEndpoint(YdoStrUtil::toPtr(endpoint));
    storeCtx->setRegion(region);
    storeCtx->setRequestHeaders(userAgentHeaders(options_->getVersion()));
  } else if (storePath->isHdfsPath()) {
    // The name node is one the settings name, not one the client picks.
    if (!yfsxNsPathInConfiguredStores(*storePath, *options_, reason)) {
      LOG_IF(WARNING, !quiet) << "Refuse " << reason;
      ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path.");
      storePath.reset();
      return;
    }
  } else if (storePath->isLocalPath()) {
    // Only directories the settings open to synchronisation, by text here;
    // the store step checks the real path (links followed: a link inside a
    // root does not open what it names).
    if (!yfsxNsPathInConfiguredStoresByText(*storePath, *options_, reason)) {
      LOG_IF(WARNING, !quiet) << "Refuse local path " << storePath->getPath() << " " << reason;
      ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path.");
      storePath.reset();
      return;
    }
    // Local paths leave here without a store context and without the fillFileStoreConf step at the
    // end, which object-store and HDFS paths go through.
    return;
  } else {
    // No store serves any other scheme: refused before anything, a
    // credential provider included, is asked.
    LOG_IF(WARNING, !quiet) << "Not a valid path, no store serves the scheme "
                            << YdoStrUtil::toPrint(YdoStrUtil::toPtr(storePath->getScheme()));
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path.");
    storePath.reset();
    return;
  }
  YfsxUtil::fillFileStoreConf(storePath, storeCtx, conf);
}

// A null result comes with an error in `ctx`: the store's own code and message, or kMissingRecord
// when the manager gave no store and no error. Callers can therefore test the pointer alone.
YfsxFileStorePtr yfsxNsChooseStore(YfsxNsHandleCtx& ctx, YfsxFileStoreManager& manager,
                                   const std::shared_ptr<YfsxFileStoreConf>& conf, const YfsxPathPtr& storePath) {
  YcomHandleCtxPtr storeErr = std::make_shared<YcomHandleCtx>();
  auto store = manager.getFileStore(storeErr, storePath, conf);
  if (storeErr && storeErr->hasErr()) {
    ctx.setErr(storeErr->getErrCode(), storeErr->getErrMsg());
    return nullptr;
  }
  if (!store) {
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Unknown scheme for initialize YfsxFileStore.");
    return nullptr;
  }
  return store;
}

// ---- Store steps ----

// What one call of the under-storage works on: it owns all of it, since it
// may go on after its caller gave it up.
struct YfsxNsFileletService::StoreStep {
  std::shared_ptr<YfsxFileStoreManager> manager;
  std::shared_ptr<YfsxFileStoreConf> conf;
  // Taken from the options when the step is prepared, so that openStore needs neither the service
  // nor its options.
  std::vector<std::string> localRoots;
  YfsxPathPtr storePath;
  std::shared_ptr<YfsxFileStoreOpContext> storeCtx;
  // The store's answer, or the refusal of the path.
  YfsxNsHandleCtx outcome;
  // The work writes the status and the listing here and not into the caller's objects. They are
  // moved out after runStoreStep returned true; before that the work may still be writing them.
  YfsxInodeInfo status;
  std::vector<YfsxInodeInfo> listed;

  // Inside the step: the store of the path, synced, once a local path is
  // below the roots by its real path too; null with the outcome set.
  YfsxFileStorePtr openStore() {
    // This check runs inside the step because finding the real path touches the file system, which
    // may hang like the store itself. parseFsxPath has compared the text alone.
    if (storePath->isLocalPath() &&
        !YfsxLocalRoots::contains(localRoots, storePath->getPath(), manager->movesCall())) {
      LOG(WARNING) << "Refuse local path " << storePath->getPath() << " " << kYfsxNsOutsideLocalRoots;
      outcome.setErr(YfsxNsErrorCode::kInvalidPath, "Not a valid path.");
      return nullptr;
    }
    return yfsxNsChooseStore(outcome, *manager, conf, storePath);
  }
};

std::shared_ptr<YfsxNsFileletService::StoreStep> YfsxNsFileletService::prepareStoreStep(YfsxNsHandleCtx& ctx,
                                                                                        const YdoStringPtr& path) {
  // Runs on the caller's thread and gathers what the work will need, so that the work uses neither
  // `this` nor `ctx`. A null result comes with an error in `ctx`.
  auto step = std::make_shared<StoreStep>();
  parseFsxPath(ctx, path, step->storeCtx, step->storePath);
  if (ctx.hasErr()) return nullptr;
  auto root = root_.lock();
  step->manager = root ? root->getFileStoreManager() : nullptr;
  if (!step->manager) {
    ctx.setErr(YfsxNsErrorCode::kFailed, "No file store manager");
    return nullptr;
  }
  step->conf = options_->getFileStoreConf();
  step->localRoots = options_->getLocalRoots();
  return step;
}

bool YfsxNsFileletService::runStoreStep(YfsxNsHandleCtx& ctx, const std::shared_ptr<StoreStep>& step,
                                        const YdoStringPtr& path, std::string what, std::function<void()> work) {
  // Errors come from two places. The gate may refuse the call or give it up, and then
  // `step->outcome` must not be read because the work may still be running. Once the gate returned
  // true, the outcome holds what the store itself answered.
  YfsxStoreGate::Call call;
  call.place = step->manager->placeOf(*path);
  call.what = std::move(what);
  call.work = std::move(work);
  // Set by syncMetadata when a complete record can stand in: the wait is then cut to kRecordWait,
  // and a place already known to be quiet is refused at once. Other callers keep the gate's
  // defaults.
  if (tRecordToFallBackOn) {
    call.giveUpAfter = kRecordWait;
    call.refuseWhileQuiet = true;
  }
  YcomHandleCtx gate;
  if (!step->manager->gate()->run(gate, std::move(call))) {
    LOG(WARNING) << YdoStrUtil::toPrint(gate.getErrMsg());
    ctx.setErr(gate.getErrCode(), gate.getErrMsg());
    return false;
  }
  if (step->outcome.hasErr()) {
    ctx.setErr(step->outcome.getErrCode(), step->outcome.getErrMsg());
    return false;
  }
  return true;
}

// Appends to `listed` after the whole listing succeeded; on failure the error is in `ctx` and
// `listed` is as it was, without a partial listing.
void yfsxNsListUnderStorage(YfsxNsFileletService& service, YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                            bool recursive, std::vector<YfsxInodeInfo>& listed) {
  auto step = service.prepareStoreStep(ctx, path);
  if (!step) return;
  auto admits = yfsxNsLocalRealPathCheck(*service.getOptions());
  // Captures by value: a reference to `ctx` or to a local would dangle if the gate gave up and the
  // work went on after this function returned. The shared `step` keeps alive what the store writes
  // into.
  auto work = [step, recursive, admits] {
    auto store = step->openStore();
    if (!store) return;
    auto options = std::make_shared<ListDirOptions>(recursive, step->listed);
    options->opContext = step->storeCtx;
    options->admitsLocal = admits;
    // What a path check answers from while the place does not answer
    // (kept while there is room: before these go, paths checked or used).
    options->admittedLocal = [manager = step->manager](const std::string& local) {
      manager->admittedPaths().admitListed(local);
    };
    YcomHandleCtxPtr storeErr = std::make_shared<YcomHandleCtx>();
    store->listDirectory(storeErr, step->storePath, options);
    if (storeErr && storeErr->hasErr()) step->outcome.setErr(storeErr->getErrCode(), storeErr->getErrMsg());
  };
  if (!service.runStoreStep(ctx, step, path, "Listing of " + *path, std::move(work))) return;
  listed.insert(listed.end(), std::make_move_iterator(step->listed.begin()),
                std::make_move_iterator(step->listed.end()));
}

// `inode` is replaced at once and is not null even on failure, when it is a blank record. Callers
// must therefore look at `ctx` to learn whether the status was read.
void YfsxNsFileletService::getRemoteInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxInodeInfoPtr& inode) {
  VLOG(99) << "getRemoteInfo " << YdoStrUtil::toPrint(path);
  inode = std::make_shared<YfsxInodeInfo>();
  auto step = prepareStoreStep(ctx, path);
  if (!step) return;
  auto admits = yfsxNsLocalRealPathCheck(*options_);
  // As in the listing, the work holds `step` by value and reports through `step->outcome`, since
  // `ctx` may be gone by the time the store answers.
  auto work = [step, admits] {
    auto store = step->openStore();
    if (!store) return;
    auto options = std::make_shared<GetStatusOptions>(step->status);
    options->opContext = step->storeCtx;
    options->lsExtended = true;
    options->statusKind = GetStatusOptions::kFileStatus;
    options->admitsLocal = admits;
    YcomHandleCtxPtr storeErr = std::make_shared<YcomHandleCtx>();
    store->getStatus(storeErr, step->storePath, options);
    if (storeErr && storeErr->hasErr()) step->outcome.setErr(storeErr->getErrCode(), storeErr->getErrMsg());
  };
  if (!runStoreStep(ctx, step, path, "Status of " + *path, std::move(work))) {
    LOG(WARNING) << "Get remote info error, backend path " << YdoStrUtil::toPrint(path) << ", "
                 << YdoStrUtil::toPrint(ctx.getErrMsg());
    return;
  }
  *inode = std::move(step->status);
  // What the under-storage reports counts as finished content. The children flag is right for a
  // file; code that stores a directory from this record sets the flag anew, as its children have
  // not been listed.
  inode->setState(YfsxFileState_FINALIZED);
  inode->setDirectChildrenLoaded(true);
}

// The answer takes one of four forms: `unanswered` with the entry as given; a null entry with code
// and message when there is nothing to cache; the given entry when nothing changed; or the record
// read back after the change was taken in.
YfsxNsFileletService::AnotherLook YfsxNsFileletService::lookAgain(const YdoStringPtr& path,
                                                                  const YfsxInodeInfoPtr& entry) {
  AnotherLook out;
  out.entry = entry;
  YfsxNsHandleCtx got;
  YfsxInodeInfoPtr remote;
  getRemoteInfo(got, path, remote);
  const int32_t code = got.getErrCode();
  // 13000 is also a stopped service's answer: it says nothing of the entry.
  if (code == YfsxNsErrorCode::kPlaceNotAnswering || code == YfsxNsErrorCode::kFailed) {
    out.unanswered = true;
    out.code = code;
    out.message = got.getErrMsg();
    return out;
  }
  auto refuse = [&](int32_t why, const std::string& message) {
    out.entry = nullptr;
    out.code = why;
    out.message = YdoStrUtil::toPtr(message);
    LOG(WARNING) << "No file to cache at " << YdoStrUtil::toPrint(path) << ": " << message;
    return out;
  };
  const std::string shown = YdoStrUtil::toPrint(path);
  if (code == YfsxNsErrorCode::kNotFound) {
    return refuse(code,
                  "Not in the under-storage (a symbolic link there leads to nothing): " + shown);
  }
  if (code == YfsxNsErrorCode::kInvalidPath) {
    return refuse(code, std::string("Its real path is ") + kYfsxNsOutsideLocalRoots + ": " + shown);
  }
  if (code != 0) return refuse(code, YdoStrUtil::toPrint(got.getErrMsg()));
  if (!remote->isFile() && !remote->isDir()) {
    return refuse(YfsxNsErrorCode::kInvalidRemoteFileType,
                  "Neither a file nor a directory in the under-storage: " + shown);
  }
  // With nothing changed the caller's own entry goes back and nothing is written. Owner and
  // permission are not compared here.
  if (remote->isDir() == entry->isDir() && !needSync(remote, entry)) return out;
  YfsxNsHandleCtx ctx;
  updateLocalMetadataInfo(ctx, path, entry, remote);
  YfsxInodeInfoListPtr chain;
  // The record is read again because taking in a changed file gives it a new id. The caller's old
  // entry would still name the old one.
  auto now = ctx.isOk() ? getInternalInfo(ctx, YfsxResolvedPathInfo(path), chain) : nullptr;
  // If the change could not be stored, the caller goes on with the entry it passed in; the failure
  // is logged and not put into `out`.
  if (ctx.hasErr() || !now || now->isEmpty()) {
    LOG(WARNING) << "Failed to take in the under-storage's entry at " << shown << ": "
                 << ctx.getErrCode() << " " << YdoStrUtil::toPrint(ctx.getErrMsg());
    return out;
  }
  // The lookup need not return the full path as the name, so it is set here for the caller.
  now->setName(path);
  out.entry = now;
  return out;
}

// Any difference counts, an older modification time as well as a newer one. Owner, group and
// permission are left to ownershipChanged, because a changed file gets a new id and loses its
// cache state, which a mere chmod must not cause.
bool YfsxNsFileletService::needSync(const YfsxInodeInfoPtr& a, const YfsxInodeInfoPtr& b) {
  return a->isDir() != b->isDir() || a->getSize() != b->getSize() || a->getMtime() != b->getMtime() ||
         !YdoStrUtil::equals(a->getEtag(), b->getEtag());
}

// ---- Single path ----

void YfsxNsFileletService::syncSinglePathMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                  const MetaSyncTaskPtr& task, bool newDirLoaded,
                                                  bool* storeFailed) {
  LOG(INFO) << "Sync single path " << YdoStrUtil::toPrint(path);
  // Set for an under-storage failure other than "not found". syncMetadataInternal needs it to tell
  // such a failure from a local one, which it clears before going on.
  if (storeFailed != nullptr) *storeFailed = false;
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return logReturn(ctx);
  }
  YfsxInodeInfoListPtr inodes;
  auto local = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) {
    if (ctx.getErrCode() != YfsxNsErrorCode::kNotFound) {
      LOG(WARNING) << "Get internal info failed for path " << YdoStrUtil::toPrint(path);
      return;
    }
    // A path without a record is the normal case of a first sync. It becomes an empty record, and
    // the add branch further down takes it.
    local = std::make_shared<YfsxInodeInfo>();
    local->setEmpty();
    ctx.clear();
  }
  YfsxInodeInfoPtr remote;
  getRemoteInfo(ctx, path, remote);
  // "Not found" is let through on purpose: it is an answer, and the branch below removes the local
  // entry for it. Any other error says nothing about the entry, which therefore stays.
  if (ctx.hasErr() && ctx.getErrCode() != YfsxNsErrorCode::kNotFound) {
    LOG(WARNING) << "Failed to get single backend path inode " << YdoStrUtil::toPrint(path) << " due to "
                 << YdoStrUtil::toPrint(ctx.getErrMsg());
    if (storeFailed != nullptr) *storeFailed = true;
    return;
  }
  if (ctx.hasErr()) {
    if (local->isEmpty()) {
      LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " not exist local & backend, not sync";
    } else if (local->isFile() && local->getState() == YfsxFileState_CREATING) {
      LOG(WARNING) << "Not sync file " << YdoStrUtil::toPrint(path) << " not finalized maybe is in process of creation";
    } else {
      // The error is kept because `ctx` must be clear for the removal. It is put back afterwards,
      // so the caller hears "not found" even though the removal worked; if the removal fails, its
      // own error stands instead.
      const YfsxNsHandleCtx notFound(ctx.getErrCode(), ctx.getErrMsg());
      NsYcomGuardLock guard(this, resolved);
      // Under the guard the entry must still be the one compared.
      YfsxNsHandleCtx lookup;
      YfsxInodeInfoListPtr again;
      auto current = getInternalInfo(lookup, resolved, again);
      // Ids are compared, not names: another thread may have put a new entry at this path since
      // `local` was read, and that one must not be deleted.
      if (lookup.isOk() && current && !current->isEmpty() && YdoStrUtil::equals(current->getId(), local->getId())) {
        ctx.clear();
        if (local->isFile()) {
          removeFile(ctx, path, local);
        } else {
          LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " not exist local & backend after sync";
          removeDir(ctx, path, local, true);
        }
        if (ctx.isOk()) ctx.setErr(notFound.getErrCode(), notFound.getErrMsg());
      }
    }
    return logReturn(ctx);
  }
  if (remote->isDir()) {
    // The size the under-storage gives for a directory is dropped before the record is compared or
    // stored, so that it cannot make needSync report a change.
    remote->setSize(0);
    MetaSyncTask::addDir(task, 1);
  } else {
    MetaSyncTask::addFile(task, 1);
  }
  if (local->isEmpty()) {
    addLocalMetadataInfo(ctx, path, resolved, remote, newDirLoaded);
  } else {
    updateLocalMetadataInfo(ctx, path, local, remote);
  }
  if (ctx.hasErr()) return logReturn(ctx);
  VLOG(99) << "Sync single path successful " << YdoStrUtil::toPrint(path);
}

// `newDirLoaded` becomes the children flag of a new directory, so pass true only when its children
// are known to be in the store. A root is made by buildRootPath; other paths are created from a
// copy of `remote` under the path's guard.
void YfsxNsFileletService::addLocalMetadataInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                const YfsxResolvedPathInfo& pathInfo, const YfsxInodeInfoPtr& remote,
                                                bool newDirLoaded) {
  VLOG(99) << "add to local metadata of " << YdoStrUtil::toPrint(path);
  if (pathInfo.isRoot()) {
    buildRootPath(ctx, path, newDirLoaded);
  } else {
    NsYcomGuardLock guard(this, pathInfo);
    YfsxInodeInfoPtr created = remote->isDir() ? YfsxInodeInfoPtr(std::make_shared<YfsxInodeDirectoryInfo>(remote))
                                               : std::make_shared<YfsxInodeInfo>(*remote);
    // A file has no children to load, so its flag is true whatever the caller says. Otherwise
    // shouldLoad would ask for it again on each DIRECT request.
    created->setDirectChildrenLoaded(remote->isDir() ? newDirLoaded : true);
    protectedCreate(ctx, pathInfo, created, false, newDirLoaded);
  }
  if (ctx.hasErr()) return logReturn(ctx);
  // The sync time is set after the write succeeded. Set earlier, it would make a failed add look
  // fresh and put off the next attempt.
  if (syncPathCache_) syncPathCache_->setSyncPath(*path);
  // The guard ended with the block above. The other calls of uncacheFrom in these sync steps are
  // made without a guard held as well.
  if (!pathInfo.isRoot()) uncacheFrom(ctx, pathInfo.getParent());
}

// Five outcomes: nothing differs and the sync time alone is renewed; ownership differs and three
// fields change; the kind differs and the entry is replaced; a file changed and gets a new id; a
// directory changed and keeps its id.
void YfsxNsFileletService::updateLocalMetadataInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                   const YfsxInodeInfoPtr& local, const YfsxInodeInfoPtr& remote) {
  LOG(INFO) << "Sync exist path " << YdoStrUtil::toPrint(path) << " local info " << *local << " remote info "
            << *remote;
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  const bool changed = needSync(remote, local);
  // Looked at when the content is the same; with changed content takeRemoteAttributes brings the
  // ownership along anyway.
  const bool ownershipOnly = !changed && ownershipChanged(*remote, *local);
  if (!changed && !ownershipOnly) {
    VLOG(99) << "Local metadata " << YdoStrUtil::toPrint(path) << " is identical with remoteInfo"
             << (remote->isFile() ? "" : " as a directory");
    if (syncPathCache_) syncPathCache_->setSyncPath(*path);
    return;
  }
  // Refused before the guard is taken and before anything is written, so the local entry survives
  // an under-storage object of an unknown kind.
  if (!remote->isFile() && !remote->isDir()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidRemoteFileType,
               "invalid file type " + std::string(YdoStrUtil::toPrint(remote->getType())) + " for path " +
                   YdoStrUtil::toPrint(path));
    return;
  }
  // An optional, so that it can be released by hand before uncacheFrom, while the early returns
  // still release it through its destructor.
  std::optional<NsYcomGuardLock> guard;
  guard.emplace(this, resolved);
  // The compared entry may have been renamed, removed or replaced since it
  // was read: then it is left to whoever changed it.
  YfsxNsHandleCtx lookup;
  YfsxInodeInfoListPtr inodes;
  auto current = getInternalInfo(lookup, resolved, inodes);
  if (lookup.hasErr() || !current || current->isEmpty() || !YdoStrUtil::equals(current->getId(), local->getId())) {
    LOG(INFO) << "Entry of " << YdoStrUtil::toPrint(path) << " changed during sync, left as it is";
    return;
  }
  if (ownershipOnly) {
    // The same content: the entry keeps its id and cache state.
    LOG(INFO) << "Local metadata " << YdoStrUtil::toPrint(path)
              << " takes owner, group and permission of remoteInfo";
    // `current` may be the object the inode cache holds, so a copy is changed. The cast picks the
    // type of the copy: copying a directory record as a plain inode would cut off its directory
    // part.
    auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(current);
    YfsxInodeInfoPtr fresh = dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir)
                                 : std::make_shared<YfsxInodeInfo>(*current);
    fresh->setOwner(remote->getOwner());
    fresh->setOwnerGroup(remote->getOwnerGroup());
    fresh->setPermission(remote->getPermission());
    updateInternalInfo(ctx, resolved, fresh);
    if (ctx.hasErr()) return logReturn(ctx);
    if (syncPathCache_) syncPathCache_->setSyncPath(*path);
    return;
  }
  // A job still working on the entry follows it to its new id; one that
  // had ended with the old content ends with it.
  auto moveTask = [&](const YfsxInodeInfo& replaced, const YdoStringPtr& newId) {
    // Runs after the new entry was written. A failure sets an error for the caller but does not
    // undo the entry, which already has its new id.
    VLOG(99) << "Rename task from " << YdoStrUtil::toPrint(replaced.getId()) << " to "
             << YdoStrUtil::toPrint(newId);
    if (carryTaskToNewEntry(replaced, newId) != 0) {
      LOG(WARNING) << "Failed to rename async task";
      ctx.setErr(-1, "Faield to rename async task");
    }
  };
  if (current->isDir() != remote->isDir()) {
    // The other kind: a new entry with nothing of the old one (whose key,
    // carrying the kind, goes with its subtree in the same write).
    YfsxInodeInfoPtr fresh;
    // Copying `current` carries over its place in the tree; the id, type, state, cache status and
    // remote attributes are then overwritten. A new directory starts with its children flag false
    // because nothing below it has been listed.
    if (remote->isDir()) {
      fresh = std::make_shared<YfsxInodeDirectoryInfo>(current);
      fresh->setType(YfsxFileletType_Directory);
      fresh->setDirectChildrenLoaded(false);
    } else {
      fresh = std::make_shared<YfsxInodeInfo>(*current);
      fresh->setType(YfsxFileletType_File);
      fresh->setDirectChildrenLoaded(true);
    }
    // A null id comes with the error already in `ctx`. Nothing has been written by then, so the
    // old entry is still whole.
    auto freshId = getNextEntryId(ctx);
    if (!freshId) return logReturn(ctx);
    fresh->setId(freshId);
    fresh->setState(YfsxFileState_FINALIZED);
    fresh->setCacheStatus(YfsxCacheStatus_UNKNOWN);
    takeRemoteAttributes(*remote, *fresh);
    if (fresh->isDir()) fresh->setSize(0);
    const int32_t rc = replaceWithOtherKind(path, current, fresh);
    if (rc != YfsxNsErrorCode::kOk) {
      ctx.setErr(rc, YdoStrUtil::concat("Failed to update ", path));
      return logReturn(ctx);
    }
    if (syncPathCache_) syncPathCache_->setSyncPath(*path);
    moveTask(*current, fresh->getId());
    if (ctx.hasErr()) return;
    // Released here and not at the end of the function, so that uncacheFrom runs without this
    // path's guard.
    guard.reset();
    uncacheFrom(ctx, resolved.getParent());
    return;
  }
  if (remote->isFile()) {
    LOG(INFO) << "Local metadata " << YdoStrUtil::toPrint(path) << " is stale, sync with remoteInfo";
    if (YdoStrUtil::equals(local->getName(), "/")) return;
    // Changed content gets a new id, so that data cached under the old one is not served for it. A
    // file with id 5 and size 10 that now has size 12 becomes, say, id 9 with size 12 and cache
    // status UNKNOWN, and its task moves from 5 to 9.
    auto id = getNextEntryId(ctx);
    if (!id) return logReturn(ctx);
    auto fresh = std::make_shared<YfsxInodeInfo>(*current);
    fresh->setId(id);
    fresh->setType(YfsxFileletType_File);
    // The new id has no cached blocklets: the old entry's cache state does
    // not carry over, so the file reads as not cached and a cache job
    // fetches it again.
    fresh->setCacheStatus(YfsxCacheStatus_UNKNOWN);
    takeRemoteAttributes(*remote, *fresh);
    fresh->setDirectChildrenLoaded(true);
    updateInternalInfo(ctx, resolved, fresh);
    if (ctx.hasErr()) return logReturn(ctx);
    if (syncPathCache_) syncPathCache_->setSyncPath(*path);
    moveTask(*current, fresh->getId());
    if (ctx.hasErr()) return;
    guard.reset();
    uncacheFrom(ctx, resolved.getParent());
    return;
  }
  LOG(INFO) << "Local metadata " << YdoStrUtil::toPrint(path) << " is stale for a dir, sync with remoteInfo";
  // The directory keeps its id, unlike a changed file: the keys of its children begin with that
  // id, and a new one would cut them off from their parent.
  auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(current);
  std::shared_ptr<YfsxInodeDirectoryInfo> fresh =
      dir ? std::make_shared<YfsxInodeDirectoryInfo>(*dir) : std::make_shared<YfsxInodeDirectoryInfo>(current);
  takeRemoteAttributes(*remote, *fresh);
  // The directory changed, so its list of children may have too. The cleared flag makes the next
  // DIRECT or ALL request list it again; markChildrenLoaded sets it once that merge is done.
  fresh->setDirectChildrenLoaded(false);
  updateInternalInfo(ctx, resolved, fresh);
  if (ctx.hasErr()) return logReturn(ctx);
  if (syncPathCache_) syncPathCache_->setSyncPath(*path);
}

// ---- Entry point and serial walk ----

void YfsxNsFileletService::syncMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri, DescendantType type,
                                        YfsxInodeInfoPtr* current, YfsxInodeInfoListPtr* added) {
  // The outputs are cleared before the first return, so that a caller who reuses its variables
  // does not take an earlier record for this call's answer.
  if (current != nullptr) current->reset();
  if (added != nullptr) added->reset();
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(uri));
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", uri));
    return;
  }
  syncMetadata(ctx, uri, resolved, type, current, added);
}

void YfsxNsFileletService::syncMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri,
                                        const YfsxResolvedPathInfo& resolved, DescendantType type,
                                        YfsxInodeInfoPtr* current, YfsxInodeInfoListPtr* added) {
  if (current != nullptr) current->reset();
  if (added != nullptr) added->reset();
  CommonTimer watch;
  // Without a need to load, the under-storage is not asked and `current` may hold the record
  // shouldLoad found. After a sync that was made, `current` stays null and the caller has to look
  // the path up.
  if (!shouldLoad(ctx, uri, resolved, type, current)) return;
  // While the path's place does not answer, a record that is complete
  // answers for it as last seen (its sync time is left as it was): what is
  // cached stays found however soon the record expires.
  {
    // The record is judged before the sync starts, since the answer decides how long the sync may
    // wait. The block ends the short wait before the code below runs.
    RecordToFallBackOn scope(recordToAnswerFrom(uri, resolved, type) != nullptr);
    syncMetadataInternal(ctx, resolved, type, nullptr,
                         type == DescendantType::DIRECT ? added : nullptr);
  }
  if (ctx.hasErr()) {
    // The children may have been collected before a later step failed; a list from a failed sync
    // must not pass for a full listing.
    if (added != nullptr) added->reset();
    if (ctx.getErrCode() == YfsxNsErrorCode::kPlaceNotAnswering) {
      // Judged a second time instead of reusing the first answer, because the record may have been
      // changed or removed while the sync was waiting.
      if (auto kept = recordToAnswerFrom(uri, resolved, type)) {
        LOG(WARNING) << "Sync of " << YdoStrUtil::toPrint(uri)
                     << " not made: " << YdoStrUtil::toPrint(ctx.getErrMsg())
                     << "; answered from its record";
        ctx.clear();
        if (current != nullptr) *current = std::move(kept);
        return;
      }
    }
    LOG(WARNING) << "Sync error " << ctx.getErrCode();
    return logReturn(ctx);
  }
  // Counted after a sync that succeeded, so requests served from the record and failed ones do not
  // appear. ALL has no counter here.
  if (auto root = root_.lock()) {
    if (const auto& metrics = root->getMetricsSystem()) {
      if (type == DescendantType::NONE) metrics->addNsGetAttrFallbackOp();
      if (type == DescendantType::DIRECT) metrics->addNsListStatusFallbackOp();
    }
  }
  LOG(INFO) << "Successfully sync metadata of path " << YdoStrUtil::toPrint(uri) << " type "
            << static_cast<int32_t>(type) << " time " << watch.elapsed2();
}

// Returns the record if it can answer a request of this `type` on its own, else null. It must be
// complete, a file must be finalized, and a directory must have its direct children loaded for
// DIRECT and its whole subtree for ALL. Errors stay in a local context.
YfsxInodeInfoPtr YfsxNsFileletService::recordToAnswerFrom(const YdoStringPtr& uri,
                                                          const YfsxResolvedPathInfo& resolved,
                                                          DescendantType type) {
  YfsxNsHandleCtx own;
  YfsxInodeInfoListPtr inodes;
  auto record = getInternalInfo(own, resolved, inodes);
  if (own.hasErr() || !record || record->isEmpty() || isInodeIncomplete(uri, record)) return nullptr;
  if (record->isFile() && record->getState() != YfsxFileState_FINALIZED) return nullptr;
  if (type == DescendantType::DIRECT && record->isDir() && !record->getDirectChildrenLoaded())
    return nullptr;
  if (type == DescendantType::ALL && record->isDir() && !childrenLoaded(own, uri, true)) return nullptr;
  return record;
}

// Called after the children were written. If anything fails in between, the flag stays false and
// the directory is simply listed again, whereas setting it first could present a half-filled
// directory as complete.
void YfsxNsFileletService::markChildrenLoaded(YfsxNsHandleCtx& ctx, const YdoStringPtr& path) {
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) return;
  // Taken before the record is read, so that the flag is written back to the state just read and
  // not over a change made in between.
  NsYcomGuardLock guard(this, resolved);
  YfsxInodeInfoListPtr inodes;
  auto inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return;
  // Renamed or removed meanwhile: nothing to mark, and nothing to bring back.
  if (!inode || inode->isEmpty() || !inode->isDir()) return;
  if (inode->getDirectChildrenLoaded()) return;
  inode->setDirectChildrenLoaded(true);
  updateInternalInfo(ctx, resolved, inode);
}

void YfsxNsFileletService::syncMetadataInternal(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& pathInfo,
                                                DescendantType type, const MetaSyncTaskPtr& task,
                                                YfsxInodeInfoListPtr* added) {
  const auto uri = pathInfo.getUri();
  LOG(INFO) << "Sync path " << YdoStrUtil::toPrint(uri);
  // A breadth-first walk on one thread: the front directory is merged and, for ALL, its
  // subdirectories are added at the end. With a and b below r and c below a, the queue goes r; a,
  // b; b, c; c.
  std::list<YdoStringPtr> queue{uri};
  bool storeFailed = false;
  syncSinglePathMetadata(ctx, uri, task, false, &storeFailed);
  // A failure that is purely local is cleared and the walk goes on: syncDirectChildren makes its
  // own lookup and reports the trouble if it is still there.
  if (ctx.hasErr()) {
    LOG(WARNING) << "Sync single path error " << ctx.getErrCode() << ", msg: " << YdoStrUtil::toPrint(ctx.getErrMsg());
    // What the store could not answer is not "not there": the caller hears
    // the store's code and message.
    if (ctx.getErrCode() == YfsxNsErrorCode::kNotFound || storeFailed) {
      MetaSyncTask::setFailed(task);
      return;
    }
    ctx.clear();
  }
  while (!queue.empty()) {
    const auto front = queue.front();
    bool synced = false;
    // The comparison is of pointers: the queue's first element shares its string with `uri`, so
    // `added` is passed for the starting directory and not for those below it.
    syncDirectChildren(ctx, front, type, queue, synced, task, front == uri ? added : nullptr);
    if (ctx.hasErr()) {
      MetaSyncTask::setFailed(task);
      LOG(WARNING) << "Sync Direct children error " << ctx.getErrCode();
      return logReturn(ctx);
    }
    if (synced) {
      markChildrenLoaded(ctx, front);
      if (ctx.hasErr()) {
        MetaSyncTask::setFailed(task);
        LOG(WARNING) << "Failed to upload direct children loaded";
        return;
      }
    }
    // After the first directory DIRECT turns into NONE, for which syncDirectChildren returns at
    // once; ALL stays as it is. With DIRECT no subdirectory was queued either, so the loop ends
    // after one round.
    type = type == DescendantType::ALL ? DescendantType::ALL : DescendantType::NONE;
    queue.pop_front();
  }
}

// ---- Merge of one directory ----

void YfsxNsFileletService::syncDirectChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, DescendantType type,
                                              std::list<YdoStringPtr>& queue, bool& synced,
                                              const MetaSyncTaskPtr& task, YfsxInodeInfoListPtr* added) {
  LOG(INFO) << "Sync direct children of " << YdoStrUtil::toPrint(path) << " type " << static_cast<int32_t>(type);
  // `synced` keeps the caller's false here, so the directory is not marked as loaded without
  // having been listed.
  if (type == DescendantType::NONE) {
    VLOG(99) << "decendent type is none, do not sync children, return";
    return;
  }
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  const auto rootInfo = resolved.getRoot();
  buildRootPath(ctx, rootInfo.getUri(), false);
  if (ctx.hasErr()) return logReturn(ctx);
  YfsxInodeInfoListPtr inodes;
  auto dir = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return logReturn(ctx);
  if (dir->isFile()) {
    VLOG(99) << "Path " << YdoStrUtil::toPrint(path) << " is file, no need sync children";
    synced = false;
    return;
  }
  if (dir->isDir()) {
    // Remote listing.
    std::vector<YfsxInodeInfo> listed;
    // No guard is held during the listing, since a slow under-storage would block the other users
    // of the directory. The price is that entries may change meanwhile, which is why the later
    // steps compare ids again under a guard.
    yfsxNsListUnderStorage(*this, ctx, path, false, listed);
    if (ctx.hasErr()) return;
    // Remote children by key, in listing order.
    std::string prefix = *YfsxUtil::maybeAddTrailingSlash(YdoStrUtil::toPtr(rootInfo.toString()));
    std::vector<std::pair<YdoStringPtr, YfsxInodeInfoPtr>> remote;
    remote.reserve(listed.size());
    // The views point into the key strings. Moving a key's pointer into `remote` leaves the string
    // where it is, so they stay valid while the loop runs.
    absl::flat_hash_set<std::string_view> seen;
    seen.reserve(listed.size());
    int32_t remoteDirs = 0;
    int32_t remoteFiles = 0;
    for (auto& entry : listed) {
      YdoStringPtr key = entry.getName();
      // A name below the root without a trailing "/" is its own key.
      if (!key || key->size() <= prefix.size() || key->compare(0, prefix.size(), prefix) != 0 || key->back() == '/') {
        const std::string name = YdoStrUtil::toPrint(entry.getName());
        const std::string rest = name.size() > prefix.size() ? name.substr(prefix.size()) : std::string();
        key = YfsxUtil::pathToLegalPath(YdoStrUtil::toPtr(prefix + rest));
      }
      // Two listed names may normalise to one key; the first one stays and later ones are dropped,
      // so that an entry is not merged twice.
      if (!seen.insert(*key).second) continue;
      YfsxInodeInfoPtr record;
      if (entry.isDir()) {
        auto d = std::make_shared<YfsxInodeDirectoryInfo>(std::make_shared<YfsxInodeInfo>(entry));
        d->setType(YfsxFileletType_Directory);
        d->setState(YfsxFileState_FINALIZED);
        // The listing covers one level, so nothing is known yet of what is inside this directory.
        d->setDirectChildrenLoaded(false);
        record = d;
        ++remoteDirs;
      } else {
        record = std::make_shared<YfsxInodeInfo>(std::move(entry));
        record->setState(YfsxFileState_FINALIZED);
        record->setDirectChildrenLoaded(true);
        ++remoteFiles;
      }
      record->setName(key);
      remote.emplace_back(std::move(key), std::move(record));
    }
    // Local children by key.
    YfsxInodeInfoListPtr localList;
    listStatusLocal(ctx, path, false, localList);
    if (ctx.hasErr()) return;
    YfsxNsInodeMap local;
    if (localList) {
      // The map compares keys by content, which lets the separately built keys of the remote side
      // find these children.
      for (const auto& child : *localList) local[child->getName()] = child;
    }
    YdoStringList newPaths;
    YfsxInodeInfoList newRecords;
    newPaths.reserve(remote.size());
    newRecords.reserve(remote.size());
    for (auto& [key, record] : remote) {
      // The key must be queued before the code below moves it into `newPaths`; afterwards it would
      // be null. Directories that already exist locally are queued too, since ALL has to reach
      // below them.
      if (type == DescendantType::ALL && record->isDir()) queue.push_back(key);
      auto it = local.empty() ? local.end() : local.find(key);
      if (it != local.end()) {
        updateLocalMetadataInfo(ctx, key, it->second, record);
        if (ctx.hasErr()) return logReturn(ctx);
        // Matched children leave the map, so what remains after the loop is what the under-storage
        // no longer has.
        local.erase(it);
      } else {
        newPaths.push_back(std::move(key));
        newRecords.push_back(std::move(record));
      }
    }
    // Without local children before the merge, what it writes is all there is.
    batchAddLocalMetadataInfoUnsafe(ctx, resolved, dir, newPaths, newRecords,
                                    localList && localList->empty() ? added : nullptr);
    if (ctx.hasErr()) return logReturn(ctx);
    if (!newPaths.empty()) {
      uncacheFrom(ctx, resolved);
      if (ctx.hasErr()) return logReturn(ctx);
    }
    // With a, b and c stored and b and d listed, b was compared and d added above, and a and c are
    // removed here. Removal comes last, so a failure while updating or adding deletes nothing in
    // this step.
    for (const auto& [key, record] : local) {
      YfsxResolvedPathInfo childInfo(YdoStrUtil::toCStr(key));
      if (!childInfo.isValid()) {
        ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", key));
        return;
      }
      // A file being written has no under-storage entry yet.
      if (record->isFile() && record->getState() == YfsxFileState_CREATING) {
        LOG(WARNING) << "Not sync file " << YdoStrUtil::toPrint(key) << " not finalized maybe is in process of creation";
        continue;
      }
      NsYcomGuardLock guard(this, childInfo);
      YfsxNsHandleCtx lookup;
      YfsxInodeInfoListPtr again;
      auto current = getInternalInfo(lookup, childInfo, again);
      // An entry that was removed, renamed or replaced since the local listing is left alone: the
      // under-storage listing is older than it and says nothing about it.
      if (lookup.hasErr() || !current || current->isEmpty() || !YdoStrUtil::equals(current->getId(), record->getId())) {
        continue;
      }
      if (current->isFile()) {
        removeFile(ctx, key, current);
      } else {
        removeDir(ctx, key, current, true);
      }
      if (ctx.hasErr()) {
        LOG(WARNING) << "Remove path " << YdoStrUtil::toPrint(key) << " error";
        return;
      }
    }
    // Reached when the whole merge went through. An error above leaves `synced` false, so the
    // children flag is not set and the task's counts do not grow.
    synced = true;
    MetaSyncTask::addDir(task, remoteDirs);
    MetaSyncTask::addFile(task, remoteFiles);
  }
  VLOG(99) << "Successful sync direct children of " << YdoStrUtil::toPrint(path) << " type "
           << static_cast<int32_t>(type) << " synced " << (synced ? 1 : 0);
}

// `paths[i]` belongs to `records[i]`. The records are given away: their id, parent and name are
// set here and they are stored without a copy, so the caller must not go on using them as its own.
void YfsxNsFileletService::batchAddLocalMetadataInfoUnsafe(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& dirInfo,
                                                           const YfsxInodeInfoPtr& dirRecord,
                                                           const YdoStringList& paths,
                                                           const YfsxInodeInfoList& records,
                                                           YfsxInodeInfoListPtr* added) {
  if (added != nullptr) added->reset();
  // Names and keys are worked out before the guard is taken. Of two records
  // with one name (either kind: a name is one entry) the first listed is
  // the one written.
  struct Child {
    YdoStringPtr name;
    YdoStringPtr key;
    // The position in `paths` and `records`, needed because the children are sorted afterwards.
    // Listing b, a, c gives the order a (1), b (0), c (2).
    size_t record = 0;
    // False for a later record of the same name, which is then not written.
    bool first = false;
  };
  std::vector<Child> children;
  children.reserve(records.size());
  absl::flat_hash_set<std::string_view> names;
  names.reserve(records.size());
  YdoStringPtr invalid;
  for (size_t i = 0; i < records.size() && !invalid; ++i) {
    const auto& path = paths[i];
    // Null when the name cannot be had directly from the directory's own path; the full parse
    // below then supplies the last component.
    YdoStringPtr name = dirInfo.getChildName(YdoStrUtil::toCStr(path));
    if (!name) {
      YfsxResolvedPathInfo childInfo(YdoStrUtil::toCStr(path));
      const auto components = childInfo.getInternalPathComponents();
      if (components->empty()) {
        // Only remembered here and reported after the directory was checked, so that a directory
        // that is gone is answered with "not found" first.
        invalid = path;
        break;
      }
      name = components->back();
    }
    Child& child = children.emplace_back();
    encodeStoreKey(dirRecord->getId(), name, records[i]->isDir(), child.key);
    // Duplicates are found by name and not by key, because the key carries the kind: a file and a
    // directory of one name have different keys and would both be written.
    child.first = names.insert(*name).second;
    child.name = std::move(name);
    child.record = i;
  }
  // Batches follow key order: each one fills a run of the directory's keys.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return *a.key < *b.key; });

  NsYcomGuardLock guard(this, dirInfo);
  CommonTimer held;
  // The directory must still be the one listed: children written under a
  // renamed or removed directory's id would be lost.
  YfsxNsHandleCtx lookup;
  YfsxInodeInfoListPtr inodes;
  auto current = getInternalInfo(lookup, dirInfo, inodes);
  if (lookup.hasErr() || !current || current->isEmpty() ||
      !YdoStrUtil::equals(current->getId(), dirRecord->getId())) {
    ctx.setErr(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", dirInfo.getUri()));
    return;
  }
  // Children another merge of this directory has added meanwhile, by name.
  absl::flat_hash_set<std::string> existing;
  // With no new records there is nothing to compare with, so the backend is not asked. `existing`
  // then stays empty and `wasEmpty` is true.
  if (!records.empty()) {
    YdoStringPtr rangeStart;
    YdoStringPtr rangeEnd;
    getRange(dirRecord->getId(), rangeStart, rangeEnd);
    YfsxInodeInfoList stored;
    const int32_t rc = store_->list(rangeStart, rangeEnd, stored, false);
    if (rc != YfsxNsErrorCode::kOk) {
      ctx.setErr(rc, YdoStrUtil::concat("Failed to list ", dirInfo.getUri()));
      return;
    }
    for (const auto& child : stored) {
      // The listing holds a null element for a value that does not decode; it is passed over.
      if (child && child->getName()) existing.insert(*child->getName());
    }
  }
  if (invalid) {
    LOG(WARNING) << "Components is empty for " << YdoStrUtil::toPrint(invalid);
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Invalid path ", invalid));
    return;
  }
  // If another merge has put children here since the caller's local listing, the records written
  // now are not the whole directory, and `added` must stay null.
  const bool wasEmpty = existing.empty();
  std::vector<AddBatch> batches;
  for (size_t start = 0; start < children.size(); start += kBatchAddSize) {
    const size_t end = std::min(children.size(), start + kBatchAddSize);
    AddBatch& batch = batches.emplace_back();
    // Counts the skipped children as well and serves the log line; the number written is the size
    // of `entries`.
    batch.listed = end - start;
    batch.keys->reserve(end - start);
    batch.entries->reserve(end - start);
    batch.paths.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      Child& child = children[i];
      // Noted before the skip, so a child that another merge has already stored gets its sync time
      // renewed too.
      batch.paths.push_back(paths[child.record]);
      // A stored child keeps its record and its id. Writing over it would give it a second id and
      // lose what hangs on the first.
      if (!child.first || existing.contains(*child.name)) continue;
      const auto& record = records[child.record];
      // The caller's records are stored as they are; only a directory that
      // is not yet a directory record is copied into one.
      YfsxInodeInfoPtr entry = record;
      if (record->isDir() && dynamic_cast<YfsxInodeDirectoryInfo*>(record.get()) == nullptr) {
        auto d = std::make_shared<YfsxInodeDirectoryInfo>(record);
        d->setType(YfsxFileletType_Directory);
        entry = d;
      }
      entry->setParentId(dirRecord->getId());
      entry->setName(std::move(child.name));
      // Keys and entries grow together: prepareBatch takes the key and the inode at one position
      // as a pair.
      batch.keys->push_back(std::move(child.key));
      batch.entries->push_back(std::move(entry));
    }
  }
  const int32_t rc = writeBatchesInOrder(batches);
  // Batches before the failed one stay written. If the second of 200, 200 and 50 fails, 200
  // children are stored, but the error keeps the directory from being marked as loaded, so a later
  // sync lists it again and adds the rest.
  if (rc != YfsxNsErrorCode::kOk) {
    ctx.setErr(rc, "Failed to create ");
    return;
  }
  if (added != nullptr && wasEmpty) {
    // The batches hold the written records in key order.
    auto out = std::make_shared<YfsxInodeInfoList>();
    out->reserve(children.size());
    // The entries are still there because writeBatchesInOrder frees the keys, paths and encoded
    // data but not them.
    for (const auto& batch : batches) {
      out->insert(out->end(), std::make_move_iterator(batch.entries->begin()),
                  std::make_move_iterator(batch.entries->end()));
    }
    *added = std::move(out);
  }
  LOG(INFO) << "batchAddLocalMetadataInfoUnsafe, size=" << paths.size() << " waitDur " << guard.getWaitMicros() << " dur "
            << held.elapsed2();
}

// Returns the code of the first failed batch in order, or kOk. The caller must hold the
// directory's guard throughout, as the cache is updated some time after the write. `batches` must
// not change in size meanwhile, since the steps work on it by index.
int32_t YfsxNsFileletService::writeBatchesInOrder(std::vector<AddBatch>& batches) {
  // Three steps a batch, overlapped across batches: ids and encoding (in
  // parallel), the write (one at a time, in order, none after a failed one),
  // then the caches and the freeing of what was encoded (in parallel).
  constexpr size_t kBatchesInFlight = 4;
  // A plain integer is enough because the serial first filter alone touches it. `result` is read
  // by that filter while the write step may set it, hence the atomic.
  size_t next = 0;
  std::atomic<int32_t> result{YfsxNsErrorCode::kOk};
  auto prepare = [this, &batches](size_t i) {
    AddBatch& batch = batches[i];
    YfsxNsHandleCtx drawn;
    const auto ids = getNextEntryIds(drawn, batch.entries->size());
    if (drawn.hasErr()) {
      // Kept in the batch and not put into `result`, because preparation runs out of order:
      // earlier batches must still be written before this failure stops the rest.
      batch.rc = drawn.getErrCode();
      return i;
    }
    for (size_t e = 0; e < batch.entries->size(); ++e) (*batch.entries)[e]->setId(ids[e]);
    // Ids are set before encoding, since both the encoded record and its id index contain them.
    batch.rc = store_->prepareBatch(nullptr, batch.keys, batch.entries, nullptr, batch.prepared);
    return i;
  };
  auto write = [this, &batches, &result](size_t i) {
    AddBatch& batch = batches[i];
    // Batches already under way when one fails pass through here unwritten, with `written` still
    // false, so that no later batch is stored after a gap.
    if (result.load() != YfsxNsErrorCode::kOk) return i;
    const int32_t rc = batch.rc == YfsxNsErrorCode::kOk ? store_->writePrepared(batch.prepared) : batch.rc;
    if (rc != YfsxNsErrorCode::kOk) {
      result.store(rc);
      return i;
    }
    batch.written = true;
    LOG(INFO) << "batched added local metadata, size=" << batch.listed;
    return i;
  };
  auto publish = [this, &batches](size_t i) {
    AddBatch& batch = batches[i];
    // An unwritten batch must not reach the inode cache or renew sync times, or reads would find
    // children the backend does not have. It is still freed below.
    if (batch.written) {
      store_->cachePrepared(batch.prepared);
      if (syncPathCache_) syncPathCache_->setSyncPaths(batch.paths);
    }
    batch.prepared = YfsxNsFileletStore::PreparedBatch{};
    batch.keys.reset();
    // Swapping with an empty list gives the memory back; `clear` would keep the capacity.
    YdoStringList().swap(batch.paths);
  };
  // One batch runs the three steps in turn on this thread. With no batch at all the pipeline below
  // stops at its first look and the result is kOk.
  if (batches.size() == 1) {
    // Nothing to overlap.
    publish(write(prepare(0)));
    return result.load();
  }
  // Isolated: while it waits, this thread (which holds a path guard) runs
  // only the pipeline's own work, never another task that may want a guard.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(
        kBatchesInFlight,
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> size_t {
                                         // Stops the supply at the end or after a failure, so that
                                         // no further ids are drawn. The value returned after
                                         // `stop` is ignored. With four batches in flight, at most
                                         // 800 children are encoded at one time.
                                         if (next == batches.size() || result.load() != YfsxNsErrorCode::kOk) {
                                           control.stop();
                                           return 0;
                                         }
                                         return next++;
                                       }) &
            tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel, prepare) &
            tbb::make_filter<size_t, size_t>(tbb::filter_mode::serial_in_order, write) &
            tbb::make_filter<size_t, void>(tbb::filter_mode::parallel, publish));
  });
  return result.load();
}

void YfsxNsFileletService::listStatusLocal(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                           YfsxInodeInfoListPtr& result) {
  VLOG(99) << "List local path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(YdoStrUtil::toCStr(path));
  // An invalid path returns without an error and with `result` as it was, so callers have to
  // validate the path first, as syncDirectChildren does.
  if (!resolved.isValid()) return;
  YfsxInodeInfoListPtr inodes;
  auto inode = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) return;
  internalListStatus(ctx, path, inode, recursive, result, false);
  if (ctx.hasErr()) return;
  // A directory without children gives an empty list and not null. syncDirectChildren relies on
  // this to know that nothing was stored before its merge.
  if (!result) result = std::make_shared<YfsxInodeInfoList>();
  LOG(INFO) << "Successful local list path " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0)
            << " time " << watch.elapsed2();
}

// ---- Parallel walk ----

void YfsxNsFileletService::syncSubtreeParallel(const YdoStringPtr& path, const MetaSyncTaskPtr& task,
                                               YcomSafeQueue<std::shared_ptr<YfsxNsHandleCtx>>& errors) {
  tbb::task_group group;
  // Merges one directory and then starts a task for each of its subdirectories. A failure goes
  // into `errors` and ends the walk below that directory alone; its siblings carry on, so the
  // queue may hold several errors at the end.
  std::function<void(const YdoStringPtr&)> visit = [&](const YdoStringPtr& dirPath) {
    VLOG(99) << "Start to execute sync metadata task for " << YdoStrUtil::toPrint(dirPath);
    // A shared pointer, because the error queue keeps the context after this visit has returned.
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    std::list<YdoStringPtr> subDirs;
    bool synced = false;
    syncDirectChildren(*ctx, dirPath, DescendantType::ALL, subDirs, synced, task);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Sync Direct children error " << ctx->getErrCode();
      errors.push(ctx);
      return;
    }
    if (synced) {
      auto mark = std::make_shared<YfsxNsHandleCtx>();
      markChildrenLoaded(*mark, dirPath);
      if (mark->hasErr()) {
        LOG(WARNING) << "Failed to upload direct children loaded";
        errors.push(mark);
        return;
      }
    }
    for (const auto& sub : subDirs) {
      // Started after the parent's merge, as a subdirectory is looked up by its record, which that
      // merge writes. `sub` is copied because `subDirs` ends with this visit.
      group.run([&visit, sub] { visit(sub); });
    }
  };
  // The first directory is merged on the calling thread. `path` itself is not synced here, so its
  // record must already exist.
  visit(path);
  // The tasks refer to `visit`, `group` and `errors`, so the function must not return before the
  // last of them has ended.
  group.wait();
}
