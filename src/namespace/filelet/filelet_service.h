// YfsxNsFileletService: the namespace service's file and directory engine.
//
// One per process, owned by the composition root. It holds the filelet
// store (records and inode cache), the path-lock table, the sync-path
// record, the inode-id generator and the executors that run filelet calls,
// and offers the operations every filelet call builds on: walking a request
// path, creating namespace roots, parent directories and entries, rewriting
// a record, the status lookup, the image-version record and the preparation
// for becoming active under high availability.
//
// Errors go into the caller's YfsxNsHandleCtx (code and message).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"
#include "common/safe_queue.h"
#include "common/str_util.h"
#include "inode/directory_info.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/resolved_path.h"
#include "metrics/bvar_variables.h"
#include "namespace/call/call_base.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/filelet/details/iterate_list_tasks.h"
#include "namespace/filelet/details/path_lock_table.h"
#include "namespace/filelet/filelet_store.h"
#include "namespace/filelet/sync_path_cache.h"
#include "namespace/filelet/sync_tasks.h"
#include "wire/yfsx_blocklet_task_generated.h"

class YcomFixedThreadPool;
class YfsxImageInfoProto;
class YfsxTaskInfoProto;
class YfsxNsCallExecutor;
class YfsxNsOfferService;
class YfsxNsOptions;
class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxFileletStatusProto;

// How far below a path a synchronisation with the under-storage reaches.
enum class DescendantType : int32_t { NONE = 0, DIRECT = 1, ALL = 2 };
// When an entry is (re)loaded from the under-storage.
enum class LoadType : int32_t { ALWAYS = 0, ONCE = 1, NEVER = 2 };

// Settings of the service that do not come from the configuration file.
struct YfsxNsFileletServiceSettings {
  YfsxNsPathLockOptions pathLocks;
  // Current time in whole seconds since the epoch for inode ids and the
  // sync-path record; the wall clock when empty.
  std::function<int64_t()> clock;
  // Bounds of the open iterate-list tasks.
  YfsxNsIterateListOptions iterateList;
};

using YfsxInodeInfoSummaryList = std::vector<YfsxInodeInfoSummaryPtr>;
using YfsxInodeInfoSummaryListPtr = std::shared_ptr<YfsxInodeInfoSummaryList>;

class YfsxNsFileletService {
 public:
  explicit YfsxNsFileletService(std::shared_ptr<YfsxNsOfferService> root,
                                YfsxNsFileletServiceSettings settings = {});
  ~YfsxNsFileletService();
  YfsxNsFileletService(const YfsxNsFileletService&) = delete;
  YfsxNsFileletService& operator=(const YfsxNsFileletService&) = delete;

  // Verifies the image version, creates the pools and the executors; false
  // (and nothing created) when the stored image version is not usable.
  [[nodiscard]] bool init();
  void start();
  // Stops what init created; nothing after a failed init.
  void stop();

  // Run a call on the filelet executor or on the long-running executor.
  void asyncHandle(const YfsxNsCallBasePtr& call);
  void asyncLongRunningHandle(const YfsxNsCallBasePtr& call);

  static uint64_t getRootId();
  // Parent ids as decimal text (read digit by digit, no validation).
  static void encodeStoreKey(const YdoStringPtr& parentId, const YdoStringPtr& name, bool isDir,
                             YdoStringPtr& key);
  static void getRange(const YdoStringPtr& parentId, YdoStringPtr& start, YdoStringPtr& end);
  // The key of the image-version record: parent 1, name "/".
  static YdoStringPtr imageVersionKey();

  // ---- Image version ----
  // 0 when the stored version is 2.1 or there is none; -1 otherwise.
  [[nodiscard]] int32_t getImageVersion(YdoStringPtr& version);
  [[nodiscard]] bool verifyImageVersion() {
    YdoStringPtr version;
    return getImageVersion(version) == 0;
  }
  // Stores the current version (2.1), whatever `version` holds.
  [[nodiscard]] int32_t storeImageVersion(const YdoStringPtr& version);
  std::shared_ptr<YfsxImageInfoProto> getImageInfo() const;

  // ---- High availability and timer ----
  // Empties the path-lock table (detaching live entries), the sync-path
  // record, the iterate-list tasks and the inode cache; 0.
  [[nodiscard]] int32_t prepareTransitionToActive();
  [[nodiscard]] bool compaction();
  void updateMetrics();
  YdoStringPtr getStats();

  // ---- Path locks ----
  // Blocks until the locks of `path` are held; `locks` gets them in locking
  // order. Reports nothing to the caller.
  void acquireWriteLock(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path, YfsxNsInodeLockList& locks);
  void releaseWriteLock(const YfsxResolvedPathInfo& path, const YfsxNsInodeLockList& locks);

  // ---- Path walk and creation ----
  // The record under `key`, or null (also on error; an empty record is
  // reported as missing, not as an error).
  YfsxInodeInfoPtr getInfoFromBackend(YfsxNsHandleCtx& ctx, const YdoStringPtr& key);
  // Walks the path from the root: a copy of the last inode, an empty inode
  // when only the last component is missing, null on error. `inodes` (made
  // when null) gets the inodes found, top first, as the store returned them.
  YfsxInodeInfoPtr getInternalInfo(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                   YfsxInodeInfoListPtr& inodes);
  // Creates the namespace root of `uri` (the top of a namespace) unless it
  // exists. Serialised per namespace: one namespace gets one root record.
  void buildRootPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri, bool childrenLoaded);
  // The parent directory of `path`, reading existing ancestors and adding
  // the missing ones to `pending`; a new empty directory on error.
  YfsxInodeDirectoryInfoPtr buildParentDirs(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                            const YdoStringPtr& owner, const YdoStringPtr& group,
                                            bool useGivenPerm, int16_t perm, YfsxNsInodeMap& pending);
  // Creates the entry of `path` with its missing parents in one write; the
  // caller holds the path's guard. `inode` may be replaced by an existing
  // directory's record.
  void protectedCreate(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path, YfsxInodeInfoPtr& inode,
                       bool overwrite, bool childrenLoaded);
  // A new inode id as decimal text, never one the id index already holds.
  // Null, with the error in ctx, when the index cannot be read or no free
  // id was found.
  YdoStringPtr getNextEntryId(YfsxNsHandleCtx& ctx);
  // `count` of them, checked against the id index in one read; empty, with
  // the error in ctx, on the same failures.
  YdoStringList getNextEntryIds(YfsxNsHandleCtx& ctx, size_t count);
  // Rewrites the record of `path`; the caller holds the path's guard.
  void updateInternalInfo(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                          const YfsxInodeInfoPtr& inode);

  // ---- Status lookup and locked rewrite ----
  // A copy of the entry of `path` named by the whole path text, or null.
  YfsxInodeInfoPtr getFileletStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path);
  void updateInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                  bool finalized, bool toOpen);

  // Brings `uri` up to date with the under-storage as the load policy asks:
  // the path itself, its direct children or its whole subtree. A path in
  // neither place ends with 13001. When nothing was loaded and the policy
  // looked the path up, `current` (if given) receives that lookup's result:
  // a copy of the entry, empty when there is none; otherwise it is reset.
  // When a one-level load found the directory without children in the
  // namespace, `added` (if given) receives the children it wrote, in key
  // order (records shared with the cache: read only); otherwise it is reset.
  void syncMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri, DescendantType type,
                    YfsxInodeInfoPtr* current = nullptr, YfsxInodeInfoListPtr* added = nullptr);
  // The same, for a caller that has already resolved `uri` (`resolved`
  // must be YfsxResolvedPathInfo(uri), and valid).
  void syncMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& uri, const YfsxResolvedPathInfo& resolved,
                    DescendantType type, YfsxInodeInfoPtr* current = nullptr, YfsxInodeInfoListPtr* added = nullptr);

  // ---- Under-storage synchronisation (filelet_sync.cc) ----
  // "once", "always", "never"; anything else is ONCE (with a warning).
  static LoadType getLoadType(const YdoStringPtr& text);
  // Whether `path` must be loaded before the namespace is read. Leaves no
  // error in ctx. `current` as for syncMetadata.
  bool shouldLoad(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxResolvedPathInfo& pathInfo,
                  DescendantType type, YfsxInodeInfoPtr* current = nullptr);
  // Whether the stored record lacks what its store's statuses carry; from
  // the record alone, never a call of the under-storage.
  bool isInodeIncomplete(const YdoStringPtr& path, const YfsxInodeInfoPtr& inode);
  // The record of `uri` (a copy) if it may answer for the path as last seen
  // while the store does not: complete, finalized, and for a listing of
  // type `type` its entries loaded; null otherwise. From the namespace
  // alone.
  YfsxInodeInfoPtr recordToAnswerFrom(const YdoStringPtr& uri, const YfsxResolvedPathInfo& resolved,
                                      DescendantType type);
  // `seen`: the ids of the directories the walk has entered (a directory
  // met again is not walked again).
  bool childrenLoaded(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                      std::unordered_set<std::string>* seen = nullptr);
  // The store path and the per-request store context of `path`. Endpoints,
  // HDFS authorities and local directories are accepted only when the
  // store settings name them (14112 otherwise, before any store call; a
  // local path by text here, by its real path in the store step).
  // `quiet` leaves refusals unlogged (the routine completeness test).
  void parseFsxPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                    std::shared_ptr<YfsxFileStoreOpContext>& storeCtx, std::shared_ptr<YfsxPath>& storePath,
                    bool quiet = false);
  // The under-storage status of `path`; 13001 when it does not exist there,
  // the store's code and message when it could not answer, 13018 naming the
  // place when the place did not answer within the bound. One store step.
  void getRemoteInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxInodeInfoPtr& inode);
  // A store step: the whole of one call of the under-storage (the real-path
  // check of a local path, the store's set-up and sync, the status read or
  // listing and the checks of what it opens) runs through the store gate at
  // the path's place, on what the step owns. prepareStoreStep checks the
  // path by text (parseFsxPath) and gathers what the step needs; null with
  // ctx set. runStoreStep runs `work`, which sets the step's outcome: false
  // with ctx set to the gate's refusal (13018 naming the place, or the stop
  // code) or to the outcome's error.
  struct StoreStep;
  std::shared_ptr<StoreStep> prepareStoreStep(YfsxNsHandleCtx& ctx, const YdoStringPtr& path);
  [[nodiscard]] bool runStoreStep(YfsxNsHandleCtx& ctx, const std::shared_ptr<StoreStep>& step,
                                  const YdoStringPtr& path, std::string what, std::function<void()> work);
  // What a cache job's walk learns from another look at the under-storage
  // for an entry it read at `path`: a file it would take as empty, or an
  // entry of neither kind. `entry` as the store has it now (its record
  // synced first when it differs: a changed entry is a new one), or null
  // with `code` and `message` saying why the store gives no file or
  // directory there (13001 not there, 14112 its real path outside the local
  // roots, 14120 another kind, or the store's own code). A step that says
  // nothing of the entry (13018: its place did not answer; 13000: a failure
  // without a reason, a stopped service) leaves `entry` as it is, with
  // `unanswered` and that code and message. One store step, and the write
  // of a changed record.
  struct AnotherLook {
    YfsxInodeInfoPtr entry;
    int32_t code = 0;
    YdoStringPtr message;
    bool unanswered = false;
  };
  AnotherLook lookAgain(const YdoStringPtr& path, const YfsxInodeInfoPtr& entry);
  // Size, modification time or ETag differ.
  static bool needSync(const YfsxInodeInfoPtr& a, const YfsxInodeInfoPtr& b);
  // Brings the record of `path` itself in line with the under-storage. A
  // path the store does not have ends with 13001; `storeFailed` (if given)
  // tells whether the error in ctx is the store's own answer (its code and
  // message, or the refusal of the store path) rather than the namespace's.
  void syncSinglePathMetadata(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const MetaSyncTaskPtr& task,
                              bool newDirLoaded, bool* storeFailed = nullptr);
  void addLocalMetadataInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxResolvedPathInfo& pathInfo,
                            const YfsxInodeInfoPtr& remote, bool newDirLoaded);
  void updateLocalMetadataInfo(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& local,
                               const YfsxInodeInfoPtr& remote);
  // `added` as for syncMetadata (one-level only).
  void syncMetadataInternal(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& pathInfo, DescendantType type,
                            const MetaSyncTaskPtr& task, YfsxInodeInfoListPtr* added = nullptr);
  // Merges the under-storage listing of directory `path` into the namespace;
  // with ALL the remote child directories are appended to `queue`.
  // `added` as for syncMetadata.
  void syncDirectChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, DescendantType type,
                          std::list<YdoStringPtr>& queue, bool& synced, const MetaSyncTaskPtr& task,
                          YfsxInodeInfoListPtr* added = nullptr);
  void listStatusLocal(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                       YfsxInodeInfoListPtr& result);
  // Adds the children (paths and records in the same order) in batches of
  // 200 under the directory's guard; a child that exists by then is left as
  // it is. The records are taken over: each is named, numbered and stored.
  // When the directory had no children under the guard, `added` (if given)
  // receives the records written, in key order; otherwise it is reset.
  void batchAddLocalMetadataInfoUnsafe(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& dirInfo,
                                       const YfsxInodeInfoPtr& dirRecord, const YdoStringList& paths,
                                       const YfsxInodeInfoList& records, YfsxInodeInfoListPtr* added = nullptr);
  // Merges the subtree below `path` in parallel, one task per directory;
  // every failure goes to `errors`.
  void syncSubtreeParallel(const YdoStringPtr& path, const MetaSyncTaskPtr& task,
                           YcomSafeQueue<std::shared_ptr<YfsxNsHandleCtx>>& errors);
  // Sets the children-loaded flag of the directory at `path` under its guard
  // (a directory renamed or removed meanwhile is left alone).
  void markChildrenLoaded(YfsxNsHandleCtx& ctx, const YdoStringPtr& path);

  // ---- Sync requests (filelet_sync_requests.cc) ----
  void metaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive);
  YdoStringPtr asyncMetaSync(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive);
  void queryMetaSyncProgress(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, bool& finished,
                             int32_t& finishedDir, int32_t& finishedFile);
  void invalidSyncRecord(YfsxNsHandleCtx& ctx, const YdoStringPtr& path);
  void deleteExpiredTasks() { syncTasks_.deleteExpiredTasks(); }
  YfsxNsSyncTaskRegistry& getSyncTasks() { return syncTasks_; }

  // ---- Metadata diff (metadata_diff.cc) ----
  void metaDiff(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive, YfsxInodeInfoListPtr& notInLocal,
                YfsxInodeInfoListPtr& notOnRemote, YfsxInodeInfoListPtr& notSyncedLocal,
                YfsxInodeInfoListPtr& notSyncedRemote);

  // ---- Atomic cache (atomic_cache.cc) ----
  YdoStringPtr initAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive);
  void getAtomicCacheFiles(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, bool& metaSynced,
                           int32_t startUpdated, std::vector<std::shared_ptr<YfsxFileletStatusProto>>& updated,
                           int32_t& nextUpdated, int32_t startUnchanged,
                           std::vector<std::shared_ptr<YfsxFileletStatusProto>>& unchanged,
                           int32_t& nextUnchanged);
  void completeAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId);
  void abortAtomicCache(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId);
  void executeAtomicCache(YfsxNsHandleCtx& ctx, AtomicMetaSyncTask& task);

  // Whole seconds since the epoch by the service's clock.
  int64_t currentSeconds() const { return nowSeconds(); }

  // ---- Entry operations ----
  // Creates the entry of `path` from `inode` (missing parents included)
  // under the path's guard. An existing entry fails with 14111 unless
  // `overwrite`; an overwritten entry is soft-deleted first, and a non-empty
  // directory is never overwritten (14109). On success `inode` is named by
  // `path`; a new file also carries its id and parent id. With `finalize`,
  // an overwritten file being written whose id `inode` carries is rewritten
  // in place instead: it keeps its id and so the blocklets written under it.
  void createFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                     bool overwrite, bool finalize = false);
  // Moves the entry of `path` to its soft-delete key under the path's
  // guard. A directory with children needs `recursive` (14109); a directory
  // whose children cannot be read is not removed (the listing's error).
  void removeFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive);
  // Moves one file record to "Deleted_" + id, its name set to `path`.
  void removeFile(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode);
  // Moves one directory record to "Deleted_/DIR/" + id; nothing below it is
  // touched.
  void removeDir(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode, bool recursive);
  // Every record from its live key to its soft-delete key in one write; the
  // store's result.
  [[nodiscard]] int32_t rename2DeletedKeys(const YfsxInodeInfoList& inodes);
  // Replaces the entry `current` of `path` by `fresh`, an entry of the other
  // kind (file for directory or the reverse) under the same parent and
  // name, in one write: `current` moves to its soft-delete key (named by
  // `path`), every record below it (a directory's subtree) is deleted with
  // its id index, and `fresh` is stored under its own key. The caller holds
  // the path's guard. 0 or the store's code.
  [[nodiscard]] int32_t replaceWithOtherKind(const YdoStringPtr& path, const YfsxInodeInfoPtr& current,
                                             const YfsxInodeInfoPtr& fresh);
  // Gives the file at `path` a new id and `size`, keeping the old record
  // under its soft-delete key; under the path's guard. A directory is
  // refused (14110), so is a negative size (14112).
  void truncateFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, int64_t size);

  // A copy of the entry of `path` named by `path`, or null. With access
  // times enabled the stored atime is set to now first.
  YfsxInodeInfoPtr openFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path);
  // Fills `inode` with the live record of the id, named by its full path
  // (scheme "://" bucket "/" names...). A soft-deleted id does not resolve.
  void getFilePathByInodeId(YfsxNsHandleCtx& ctx, const YdoStringPtr& id, YfsxInodeInfoPtr& inode);

  // ---- Listing ----
  // The entries at `path`: its children (the whole subtree when
  // `recursive`), or the entry itself for a file. Entries are copies named
  // by their full paths. A directory whose children cannot be read fails the
  // listing with the store's code.
  void listStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive, YfsxInodeInfoListPtr& result,
                  bool cmd);
  void internalListStatus(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                          bool recursive, YfsxInodeInfoListPtr& result, bool cmd);
  // The reply of a one-level listing of `path` from the records its load
  // wrote (see syncMetadata): named copies.
  void listAdded(const YdoStringPtr& path, const YfsxInodeInfoList& added, YfsxInodeInfoListPtr& result);
  // Appends copies of the direct children of `dir` in key order.
  void internalListDirectChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& dir,
                                  YfsxInodeInfoListPtr& result, bool cmd);
  // Appends every entry below `dir`, each directory before its own entries;
  // directories are read in parallel and the caller waits for all of them.
  void internalListChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& dir,
                            YfsxInodeInfoListPtr& result, bool cmd);
  // Called for each directory of a walk with its direct children (copies
  // named by full paths), before the walk goes below it; `isTop` for the
  // walk's first directory. Runs on several threads at once.
  using DirectoryVisitor =
      std::function<void(const YfsxInodeInfoPtr& dir, bool isTop, const YfsxInodeInfoList& children)>;
  // Visits `dir` and every directory below it, one task per directory, and
  // waits for all of them. With `syncEach` each directory is synchronised
  // one level first (a failure is logged and ignored). A directory whose
  // children cannot be read is not visited and fails the walk (the first
  // such error), its siblings still visited.
  void walkDirectories(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& dir, bool syncEach,
                       bool cmd, const DirectoryVisitor& visit);

  // ---- Open for the data cache ----
  // The entry of `path` as the client describes it in `client`: stored
  // unless an entry with the same size, mtime and ETag exists (a differing
  // file gets a new id, the old record soft-deleted). A copy named by
  // `path`, or null with the error in `ctx` (14111 when the stored entry is
  // of the other type). Owner, group and permission are the client's.
  YfsxInodeInfoPtr openCacheFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                    const YfsxInodeInfoPtr& client);
  // Writes the client's record at `path` with its missing parents; the
  // caller holds the path's guard. An existing file is replaced only with
  // `overwrite`; an existing directory stays as it is.
  void createWithReadPermission(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                const YfsxInodeInfoPtr& inode, bool overwrite);

  // ---- Rename ----
  // Moves the entry of `srcPath` (a file, or a directory with its subtree)
  // to `dstPath`, or into it when it is an existing directory. A source
  // holding "*" is a glob over one directory's children; only then do
  // `appendName` (a taken destination gets "_copy" appended) and
  // `ignoreHidden` (names starting "_" or "." stay) apply.
  void renameFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath, const YdoStringPtr& dstPath,
                     bool appendName, bool ignoreHidden);
  void renameNonGlob(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath, const YdoStringPtr& dstPath);
  void renameGlob(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPattern, const YdoStringPtr& dstPath,
                  bool appendName, bool ignoreHidden);
  // The conflict rules of a rename; `dstPath` becomes the final destination,
  // and with `readJobs` `taskRecord` the moved task record when the source
  // is in a task and `jobsBelow` the records (by key) of the jobs below a
  // moved directory, their paths following it. The records are read under
  // the rename's path guards: the writes that change them (a sync's, a
  // status's) hold a guard under the source.
  void renameCheck(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath, YdoStringPtr& dstPath,
                   YdoStringPtr& taskRecord, YdoStringMap& jobsBelow, bool readJobs = true);
  // What the writes of one rename did that the job service must learn: the
  // moves (source, final destination) and the ids of the job records they
  // rewrote or added.
  struct JobsMoved {
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::string> ids;
  };
  // What the job service does about the job records this service rewrites
  // on its own; set by it before calls are served. Without them a rename
  // runs on its own and nobody is told.
  struct JobRecordsHooks {
    // Runs `rename`, the checks and writes of one rename, exactly once
    // while no reader or writer of the job records runs, then takes in
    // what it moved.
    std::function<void(const std::function<JobsMoved()>& rename)> guardRename;
    // The record of `oldId` was moved to `newId` or removed (a sync
    // replaced its entry). Called under the entry's path lock.
    std::function<void(const std::string& oldId, const std::string& newId)> carried;
  };
  void setJobRecordsHooks(JobRecordsHooks hooks);
  // The full paths a glob names, in child-key order; null when its
  // directory cannot be read.
  YdoStringListPtr resolveGlobPath(YfsxNsHandleCtx& ctx, const YdoStringPtr& pattern, bool ignoreHidden);
  // The names of the children of `dirPath` in child-key order; null when it
  // cannot be read.
  YdoStringListPtr listGlobComponents(YfsxNsHandleCtx& ctx, const YdoStringPtr& dirPath, bool ignoreHidden);
  // ---- Task records ("Task_" + inode id) and finished work ----
  // Writes a new INITIALIZED task record for the entry of `path` (an
  // existing one is replaced). A task type without rules fails with -1
  // "Unknown task type"; a failed lookup leaves its error; nothing written.
  void storeTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, YfsxCachePolicy policy, YfsxTaskType type);
  // Rewrites the record and, in the same write, the entry of the rule's
  // path with the transient status of the rule's policy. 13007 for bytes
  // that do not decode, -1 without id, 13001 when the path is gone, 13006
  // when no record is stored under the record's id (removed or moved),
  // 14113 when the stored record says the job ended since (nothing
  // written).
  void updateTask(YfsxNsHandleCtx& ctx, const YdoStringPtr& bytes);
  // Rewrites the record alone, an end stored since kept (keepStoredEnd):
  // 0, 13007, -1, 13006 when no record is stored under its id, or 1 when
  // the write failed.
  [[nodiscard]] int32_t updateTaskInfo(const YdoStringPtr& bytes);
  // The records whose keys begin with `start`, in key order; the store's
  // code on failure (`out` untouched).
  [[nodiscard]] int32_t getTasks(const YdoStringPtr& start, const YdoStringPtr& end, YdoStringListPtr& out);
  [[nodiscard]] int32_t removeTasks(const YdoStringListPtr& keys);
  // Moves the record of `oldId` to `newId`, its id rewritten to `newId`
  // so that later rewrites of the record land on its key; 0 also when
  // there is none.
  [[nodiscard]] int32_t renameTask(const YdoStringPtr& oldId, const YdoStringPtr& newId);
  // The task record of `replaced`, an entry that a sync replaced by a new
  // entry of id `newId`: a job with work left follows the entry to the new
  // id (as renameTask); a failed job, or one that `replaced` had already
  // completed, ends with the old entry and its record is removed. 0, or 1
  // when the write failed.
  [[nodiscard]] int32_t carryTaskToNewEntry(const YfsxInodeInfo& replaced, const YdoStringPtr& newId);
  // Sets `status` on each path in order, stopping at the first that already
  // has it; a null list fails with -1 "Failed to get update paths". A
  // directory given a cached status over a direct child that carries a
  // cache failure carries the count of files given up below it and the
  // first one's failure, and reads COLD, or WARM (WARM_PIN where all of
  // them are pinned) when everything under it reads cached (files an
  // in-memory job left on disk) (so does every status write).
  // The directories above `path` that read cached (WARM, WARM_PIN, HOT,
  // HOT_PIN) become UNKNOWN (uncacheFrom its parent): an entry under them
  // is no longer cached. Every status write of COLD or UNKNOWN calls it
  // once the entry's locks are released; failures are logged. With
  // `memoryOnly` (a file that left the RAM caches but stays on disk) only
  // those reading HOT or HOT_PIN change, to WARM or WARM_PIN.
  void lowerCachedAncestors(const YdoStringPtr& path, bool memoryOnly = false);
  void onFileletSucceed(YfsxNsHandleCtx& ctx, const YdoStringListPtr& paths, YfsxCachePolicy policy,
                        YfsxCacheStatus status);
  // Records that the cache job `job` gave up on the file at `path`: unless
  // the entry there is gone or is no longer `fileId`, it reads `left` (COLD,
  // or WARM where disk copies stay) and carries `code` and `message` (see
  // YfsxInodeInfo::setCacheFailure). The same for a directory the job could
  // not walk (its place of the under-storage did not answer): it reads COLD
  // with the failure, names itself as the first file given up, and counts
  // as one for the directories above. False when nothing was written (the
  // store's error in ctx, or none when the entry changed).
  [[nodiscard]] bool recordCacheFailure(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                        const YdoStringPtr& fileId, int32_t code,
                                        const YdoStringPtr& message, const YdoStringPtr& job,
                                        YfsxCacheStatus left = YfsxCacheStatus_COLD);
  // Drops the cache failure an earlier job left on the file at `path` that a
  // later job finds as it asks (`status`): unless the entry is gone, is no
  // longer `fileId` or reads otherwise now, it keeps its status without the
  // failure, so that the directories the later job ends over count it as
  // cached. False only on a store error (in ctx).
  [[nodiscard]] bool clearEarlierFailure(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                         const YdoStringPtr& fileId, YfsxCacheStatus status);
  // One cache status the task scan sets: `inode` (named by its full path)
  // carries the new status, `seen` the status the scan read.
  struct StatusUpdate {
    YfsxInodeInfoPtr inode;
    YfsxCacheStatus seen;
    bool skipped = false;  // set when the entry changed since it was read
    YfsxCacheStatus now = YfsxCacheStatus_UNKNOWN;  // its stored status then
    // Set when this call stored the new status.
    bool written = false;
  };
  // Persists the cache status of each entry below `taskPath`, each under its
  // path's guard, only where the stored entry is still the one read: an
  // entry gone, replaced (another id), with another status than `seen` (a
  // result landed meanwhile) or another failure than `inode` carries (its
  // job gave it up meanwhile) is skipped and marked so. Stops at the first
  // failure, which stays in the context.
  void batchUpdateFilelets(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskPath, std::vector<StatusUpdate>& updates);

  // Told of every cache status this service stores, with the entry's path
  // and the entry as written, under that path's guard and before any other
  // write to the entry can land: whoever must act in the same step as a
  // status (a job that ends with its path's status) does it here. A job on
  // the entry (its record "Task_" + the entry's id, PROGRESSING) that the
  // status ends is marked FINISHED in the same write: `ended` is that
  // record as written, null when the write ended no job (or the record
  // could not be read). It must not take a path guard nor wait for a store
  // call. Set once, before calls are served.
  using CacheStatusObserver = std::function<void(const YdoStringPtr& path, const YfsxInodeInfo& written,
                                                 const YdoStringPtr& ended)>;
  void setCacheStatusObserver(CacheStatusObserver observer);

  // ---- Content summary and iterate-list ----
  // Without `recursive` one summary of `path` itself (a directory counts
  // itself); with it one per direct child. Files, bytes and directories
  // are summed over whole subtrees; a subtree that cannot be read fails the
  // summary. Success without `result` for an uncreated namespace root.
  void getContentSummary(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                         YfsxInodeInfoSummaryListPtr& result);
  void internalGetSummary(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& inode,
                          bool recursive, YfsxInodeInfoSummaryListPtr& result);
  // Opens an iterate-list task over the tree at `path` for the context's
  // user, asked from the client address `clientAddress`: `summary` (made
  // when null) counts what lies below the path and `taskId` names the task.
  void initIterateList(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const std::string& clientAddress,
                       YfsxInodeInfoSummaryPtr& summary, YdoStringPtr& taskId);
  // The next page of the task: the files of whole directories until their
  // count reaches `batchSize`. 13006 for a task that is not the user's or
  // not open; `finished` when nothing is left, the task then closed.
  void iterateList(YfsxNsHandleCtx& ctx, const YdoStringPtr& taskId, int32_t batchSize,
                   YfsxInodeInfoListPtr& result, bool& finished);
  void deleteExpiredListTasks();
  YfsxNsIterateListTasks& getIterateListTasks() { return *iterateListTasks_; }

  // ---- Shared state for the operations ----
  YfsxNsFileletStore& getStore() { return *store_; }
  YfsxNsPathLockTable& getPathLockTable() { return pathLocks_; }
  YcomMutex& getCompositeMutex() { return compositeMutex_; }
  const std::shared_ptr<YfsxSyncPathCache>& getSyncPathCache() const { return syncPathCache_; }
  const std::shared_ptr<YfsxNsOptions>& getOptions() const { return options_; }
  std::shared_ptr<YfsxNsOfferService> getOfferService() const { return root_.lock(); }
  int64_t getSyncInterval() const { return syncInterval_; }
  bool getAtimeEnable() const { return atimeEnable_; }
  // `namespace.cache.sync.load-type` as configured (the load policy reads it).
  const YdoStringPtr& getLoadType() const { return loadType_; }
  const YdoStringPtr& getRootIdText() const { return rootId_; }
  const std::shared_ptr<YfsxNsCallExecutor>& getFileletExecutor() const { return fileletExecutor_; }
  const std::shared_ptr<YfsxNsCallExecutor>& getLongRunningExecutor() const { return longRunningExecutor_; }
  uint64_t getInodeCountGauge() const { return static_cast<uint64_t>(inodeCount_.get().get_value()); }

 private:
  // Stores `status` as the cache status of `inode`, the entry at `resolved`
  // (its name set to the path's last component), without any recorded
  // cache failure but what `failure` (when given) sets. False when the write
  // fails: its code and "Failed to update filelet status for task" in ctx,
  // a WARNING naming `path`.
  [[nodiscard]] bool storeCacheStatus(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& resolved,
                                      const YfsxInodeInfoPtr& inode, YfsxCacheStatus status,
                                      const YdoStringPtr& path,
                                      const std::function<void(YfsxInodeInfo&)>& failure = nullptr);
  // Under the guard the caller holds on `resolved`: the file entry there,
  // null when the path names no file now (with `orDir`, no file and no
  // directory) or one that is no longer `fileId` (an empty `fileId` matches
  // any), or on a store error (in ctx).
  YfsxInodeInfoPtr guardedFileEntry(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& resolved,
                                    const YdoStringPtr& fileId, bool orDir = false);
  // What the direct children of a directory read, for the status it takes.
  struct ChildrenTally {
    // Files given up on below it (a child directory counts its own).
    int64_t failed = 0;
    // The first child that carries a failure.
    YfsxInodeInfoPtr first;
    // Children carrying a failure that read cached (an in-memory job's
    // file left on disk) and, of those, pinned (WARM_PIN, HOT_PIN).
    int64_t failedCached = 0;
    int64_t failedPinned = 0;
    int64_t failedChildren = 0;
    // Children carrying no failure that read COLD, UNKNOWN or ToCold, and
    // those that read WARM or WARM_PIN.
    int64_t uncached = 0;
    int64_t onDiskOnly = 0;
  };
  // The tally of `dir` (at `path`), from its direct children's records.
  ChildrenTally tallyChildren(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxInodeInfoPtr& dir);
  // `dir` and every directory above it that reads cached (WARM, WARM_PIN,
  // HOT or HOT_PIN) become UNKNOWN: something under them is not cached any
  // more (an entry the store added, a file it changed). With `memoryOnly`
  // those reading HOT or HOT_PIN become WARM or WARM_PIN instead and the
  // others stay. Takes each directory's guard in turn: the caller holds
  // none.
  void uncacheFrom(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& dir, bool memoryOnly = false);
  // The write of storeCacheStatus, with the end of the job it ends (see
  // CacheStatusObserver).
  [[nodiscard]] bool writeCacheStatus(YfsxNsHandleCtx& ctx, const YfsxInodeInfoPtr& inode,
                                      const YdoStringPtr& path);
  // The record of the job on `written` (by its id) marked FINISHED when it
  // is PROGRESSING and `written` ends it; null otherwise or when it cannot
  // be read.
  YdoStringPtr jobEndedBy(const YfsxInodeInfo& written);
  // `bytes`, the encoded `record` about to be written back, with the end of
  // that job kept: both FINISHED when the stored record of the same job (id
  // and launch time) is FINISHED.
  // 13006 (kMissingRecord) when no record is stored under its id any more
  // (removed or carried to another id): such a copy is not written back.
  [[nodiscard]] int32_t keepStoredEnd(const std::shared_ptr<YfsxTaskInfoProto>& record, YdoStringPtr& bytes)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(taskRecordsMu_);
  // The entry a summary or iterate-list walks from: `resolved` under its
  // namespace root. Null when there is nothing to walk: an uncreated root
  // (no error), or an error in ctx (logged; 13001 for a path not found).
  YfsxInodeInfoPtr summaryStart(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, const YfsxResolvedPathInfo& resolved);
  // One write of a merge: `listed` records of the listing (their paths in
  // `paths`), `entries` (under `keys`) the ones written.
  struct AddBatch {
    size_t listed = 0;
    YdoStringList paths;
    YdoStringListPtr keys = std::make_shared<YdoStringList>();
    YfsxInodeInfoListPtr entries = std::make_shared<YfsxInodeInfoList>();
    YfsxNsFileletStore::PreparedBatch prepared;
    int32_t rc = 0;
    bool written = false;
  };
  // Gives each batch's entries new ids and writes the batches in order,
  // stopping at the first failure (its code returned; 0 when all succeed).
  // Each written batch enters the inode cache and its paths the sync-path
  // record; `paths`, `keys` and the encoded batch are released.
  [[nodiscard]] int32_t writeBatchesInOrder(std::vector<AddBatch>& batches);

  // File-form destination keys staged by a glob rename -> is a directory.
  using YfsxNsClaimedKeys = absl::flat_hash_map<std::string, bool>;
  // Moves the task record of `oldId` to `newId` with its id rewritten; with
  // `replaced`, a settled job's record is removed instead.
  [[nodiscard]] int32_t moveTaskRecord(const YdoStringPtr& oldId, const YdoStringPtr& newId,
                                       const YfsxInodeInfo* replaced);
  // The job records a move of `srcPath` to `dstPath` rewrites: with
  // `inTask`, the record of the source (its innermost job's rule, the path
  // following the move) in `taskRecord`; the records of the jobs below it,
  // by key, in `jobsBelow`.
  void renameTaskRecord(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath,
                        const YdoStringPtr& dstPath, const YfsxInodeInfoPtr& srcInfo, bool inTask,
                        YdoStringPtr& taskRecord, YdoStringMap& jobsBelow);
  // The checks and writes of a glob rename over its `matches`; what its
  // written batches moved in `moved`.
  void renameGlobMatches(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPattern,
                         const YdoStringPtr& dstPath, bool appendName,
                         const YdoStringListPtr& matches, JobsMoved& moved);
  // One atomic write of a rename's moves with their task records and the
  // records of the jobs below them.
  [[nodiscard]] int32_t writeMoves(const YdoStringListPtr& oldKeys, const YdoStringListPtr& newKeys,
                                   const YfsxInodeInfoListPtr& records,
                                   const YdoStringListPtr& tasks, const YdoStringMap& jobsBelow);
  // Runs `rename` under the job records guard, if one is set.
  void withJobRecordsGuard(const std::function<JobsMoved()>& rename);
  // Under the rename's locks: checks again that the source is there and
  // finalised and that nothing (stored or `claimed`) holds the destination,
  // then gives the keys and the moved record.
  void prepareMove(YfsxNsHandleCtx& ctx, const YdoStringPtr& srcPath, const YdoStringPtr& dstPath,
                   const YfsxNsClaimedKeys* claimed, YdoStringPtr& oldKey, YdoStringPtr& newKey,
                   YfsxInodeInfoPtr& record);

  // protectedCreate; with `inheritDirState` a new directory takes
  // `childrenLoaded` and starts with no cache status (otherwise both are
  // its record's).
  // A file that replaces a file soft-deletes it in the same write, its
  // record named `replacedName` when given (its own name otherwise).
  // `walked`, when given, is what getInternalInfo found for `path` under the
  // guard the caller still holds, nothing written since: the namespace root,
  // the parents and the entry are then taken from it instead of read again.
  void createEntry(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path, YfsxInodeInfoPtr& inode, bool overwrite,
                   bool childrenLoaded, bool inheritDirState, const YdoStringPtr& replacedName = nullptr,
                   const YfsxInodeInfoList* walked = nullptr);
  // From a walk as for createEntry: the parent directory and the entry (null
  // when missing) of a path with a parent, when every ancestor is a
  // directory and the entry's lookup for `isDir` would find the same
  // record; false when the records must be read.
  // Walks components 0..count-1 of `path` from the root as getInternalInfo
  // does (same lookups, logs and errors), appending each inode found to
  // `inodes`, and the empty placeholder when the path's last component is
  // the one missing. True when all `count` were found.
  bool walkComponents(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path, size_t count,
                      YfsxInodeInfoList& inodes);
  static bool entryFromWalk(const YfsxInodeInfoList& walked, size_t components, bool isDir,
                            YfsxInodeDirectoryInfoPtr& parent, YfsxInodeInfoPtr& existing);

  int64_t nowSeconds() const;
  // Decodes a task record: 0, 13007, or -1 without id.
  [[nodiscard]] static int32_t decodeTask(const YdoStringPtr& bytes, YdoStringPtr& id, YdoStringPtr& path,
                                          std::shared_ptr<YfsxTaskInfoProto>& record);
  // Serialises the first creation of one namespace's root.
  std::shared_ptr<YcomMutex> rootCreationMutex(const std::string& ns);
  uint64_t drawEntryId();
  // Null, with the error in ctx, when no id could be drawn.
  YfsxInodeInfoPtr makeDirectory(YfsxNsHandleCtx& ctx, const YdoStringPtr& parentId, const YdoStringPtr& name,
                                 const YdoStringPtr& owner, const YdoStringPtr& group, int16_t perm);

  // Weak: the root holds this service for the life of the process.
  std::weak_ptr<YfsxNsOfferService> root_;
  std::shared_ptr<YfsxNsOptions> options_;
  YfsxNsFileletServiceSettings settings_;
  std::shared_ptr<YfsxNsCallExecutor> fileletExecutor_;
  std::shared_ptr<YfsxNsCallExecutor> longRunningExecutor_;
  std::unique_ptr<YfsxNsFileletStore> store_;
  mutable YcomMutex imageMutex_;
  std::shared_ptr<YfsxImageInfoProto> imageInfo_ ABSL_GUARDED_BY(imageMutex_);
  int64_t syncInterval_ = -1;
  BvarStatus inodeCount_;
  const YdoStringPtr rootId_;
  std::shared_ptr<YfsxSyncPathCache> syncPathCache_;
  int64_t lockTimeout_ = 600;
  bool atimeEnable_ = false;
  YfsxNsPathLockTable pathLocks_;
  YcomMutex compositeMutex_;
  YcomMutex observerMutex_;
  CacheStatusObserver statusObserver_ ABSL_GUARDED_BY(observerMutex_);
  // Held by every write of a job record from reading what it writes on to
  // the write, and by a status write that marks a job's end: a record is
  // never written back over a change that landed after it was read. The
  // innermost lock: taken under path guards and the job service's locks,
  // nothing is taken while it is held but the store's own.
  YcomMutex taskRecordsMu_;
  YdoStringPtr loadType_;
  LoadType loadTypeValue_ = LoadType::ONCE;
  YfsxNsSyncTaskRegistry syncTasks_;
  // Inode ids.
  YcomMutex idMutex_;
  uint32_t idCounter_ ABSL_GUARDED_BY(idMutex_) = 0;
  const int32_t hostId_;
  // Per-namespace root creation.
  YcomMutex rootMutexesMu_;
  absl::flat_hash_map<std::string, std::shared_ptr<YcomMutex>> rootMutexes_ ABSL_GUARDED_BY(rootMutexesMu_);
  std::unique_ptr<YfsxNsIterateListTasks> iterateListTasks_;
  mutable YcomMutex jobRecordsHooksMu_;
  JobRecordsHooks jobRecordsHooks_ ABSL_GUARDED_BY(jobRecordsHooksMu_);
  JobRecordsHooks jobRecordsHooks() const;
  std::shared_ptr<YcomFixedThreadPool> metaSyncPool_;
  std::shared_ptr<YcomFixedThreadPool> atomicMetaSyncPool_;
};
