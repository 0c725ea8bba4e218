// YfsxNsBlockletService: where cached blocklets live.
//
// Keeps one record per cached blocklet in "yfsx_block" (which storage
// services and partitions hold it, its size, the policy it was cached under,
// whether it is backed), two caches over those records (a view per blocklet
// and per-group location counts) and the "BlockletHandler" executor on which
// the blocklet calls run.
//
// Writers (addBlocklet, updateBlocklet, the removals) serialise their
// read-modify-write of a record with one named lock per blocklet id; the
// writers that need many of them take them all under the service mutex.
// Queries take none of them. Writers change the caches only after their
// store write; a query that fills the caches from the store enters what it
// read only if no writer of that filelet touched the caches since before it
// read (else it answers from what it read). Errors go into the caller's context; the
// integer results are those documented per operation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/lock_manager.h"
#include "common/lru_cache.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "metrics/bvar_variables.h"
#include "namespace/blocklet/blocklet_info.h"
#include "namespace/blocklet/delete_request.h"
#include "namespace/call/call_base.h"
#include "namespace/call/ns_handle_ctx.h"

class YfsxAddBlockletInfoProto;
class YfsxBlockletGroupLocationCache;
class YfsxBlockletGroupProto;
class YfsxBlockletProto;
class YfsxNsBlockletStore;
class YfsxNsCallExecutor;
class YfsxNsOfferService;
class YfsxNsSystemManager;
class YfsxSimpleBlockletInfoProto;

class YfsxNsBlockletService {
 public:
  using AddInfoList = std::vector<std::shared_ptr<YfsxAddBlockletInfoProto>>;
  using AddInfoListPtr = std::shared_ptr<AddInfoList>;
  using SimpleList = std::vector<std::shared_ptr<YfsxSimpleBlockletInfoProto>>;
  using SimpleListPtr = std::shared_ptr<SimpleList>;
  using GroupList = std::vector<std::shared_ptr<YfsxBlockletGroupProto>>;
  using GroupListPtr = std::shared_ptr<GroupList>;
  using RecordList = std::vector<std::shared_ptr<YfsxBlockletProto>>;
  using RecordListPtr = std::shared_ptr<RecordList>;
  using RecordMap = std::map<std::string, std::shared_ptr<YfsxBlockletProto>>;

  // Logical block of the block-location call and of cache commands.
  static constexpr int64_t kReadBlockSize = 157810688;
  static constexpr int64_t kCacheBlockSize = 134217728;
  // Location of a block nothing is known about.
  static constexpr const char* kDefaultLocation = "localhost:6101";
  // Records per atomic write of the removals.
  static constexpr size_t kRemoveBatchSize = 200;

  explicit YfsxNsBlockletService(std::shared_ptr<YfsxNsOfferService> root);
  ~YfsxNsBlockletService();
  YfsxNsBlockletService(const YfsxNsBlockletService&) = delete;
  YfsxNsBlockletService& operator=(const YfsxNsBlockletService&) = delete;

  // Store, caches (capacity namespace.blocklet.cache.size) and the executor
  // (namespace.blocklet.threads); false when there is no metadata backend.
  [[nodiscard]] bool init();
  void start();
  void stop();
  // Runs the call on a "BlockletHandler" thread; without a running executor
  // the call is answered at once with 13000.
  void asyncHandle(const YfsxNsCallBasePtr& call);

  // ---- Location updates ----
  // Merges storage services' reports per blocklet and with the stored
  // records; one atomic write. 0, -1 (refused before writing; 13006 unknown
  // address or unreadable record, 13007 corrupt record) or 1 (write failed,
  // 13006).
  [[nodiscard]] int32_t addBlocklet(YfsxNsHandleCtx& ctx, const AddInfoListPtr& reports);
  // Adds |update|'s single location entry to the record and sets its state.
  // 0; -1 with 13005 (read or write failed); 13007 for a corrupt record
  // (context untouched).
  [[nodiscard]] int32_t updateBlocklet(YfsxNsHandleCtx& ctx, const std::shared_ptr<YfsxBlockletProto>& update);

  // ---- Location removals ----
  // Per blocklet: strips the node's entries of the listed partitions. All
  // requests of one call naming the same blocklet work on one copy of its
  // record, so each removal takes effect; records left empty and not backed
  // are deleted, changed ones rewritten (batches of 200). 0, -1 (13005 node
  // unknown, nothing written) or 1 (13005, a batch failed).
  [[nodiscard]] int32_t removeBlockletsLocation(YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& requests);
  // Per filelet: the same for each of its blocklets, may clear backed, and
  // deletes records whose remaining entries name no registered storage
  // service of this cluster. 0, 1 (listing/batch failed), 13000 (a blocklet
  // is busy) or 13007 (corrupt record, node unknown); nothing written on
  // 13000/13007.
  [[nodiscard]] int32_t removeFileletsLocation(YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& requests);
  // Strips the entry storage id + "#" + |partition| from every record that
  // names it (a storage service that restarted with that partition empty);
  // the file ids of the changed records go into |fileIds|. 0 or 1 (13005,
  // the listing or a write failed).
  [[nodiscard]] int32_t removePartitionLocations(YfsxNsHandleCtx& ctx,
                                                 const YdoStringPtr& storageId, int32_t partition,
                                                 std::set<std::string>& fileIds);
  // The same for every entry of the storage id, of any partition (a storage
  // service that is no longer registered).
  [[nodiscard]] int32_t removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                                               std::set<std::string>& fileIds);
  // Removes the first entry equal to |location| from the record's list and
  // rewrites the list in its normal form; an emptied list sets state NONE.
  static void removeLocationInProtoData(YfsxBlockletProto& record, const YdoStringPtr& location);

  // ---- Queries (set an error only where said) ----
  // One element per logical block of [start, start + length) of size
  // |blockSize| (start i * B, length and logicBlockSize B), listing the
  // transfer addresses (no partition) of the storage services that hold
  // the blocklets the block's bytes touch within the first |fileSize|
  // bytes: those holding more than two thirds of them (else the one
  // holding most), then every other holder, most blocklets first; each
  // address once, "localhost:6101" when none is known. Cache misses are
  // read from the store when |fill| is set; a failed read answers an empty
  // list with the error in ctx, as does a bad range (14112).
  GroupListPtr getBlockGroupLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t start,
                                      int64_t length, int64_t blockSize, int64_t fileSize, bool fill);
  // The group's most counted location entry (not turned into an address).
  std::shared_ptr<YfsxBlockletGroupProto> getBlockGroupStorageId(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId,
                                                                 int64_t start, int64_t length, int64_t blockSize);
  // One simple record per index of [first, end), hosts of healthy nodes
  // only; missing blocklets have size UINT64_MAX and no storage ids.
  SimpleListPtr listBlocklets(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t first, int64_t end);
  SimpleListPtr getSimpleBlockletsOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId);
  // The decoded records of the filelet, straight from the store; a failed
  // read sets ctx (13006 "Namespace backend error") and lists nothing.
  RecordListPtr getBlockletsStateOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId);
  // Number of stored records of the filelet.
  int32_t getNumOfBlocklets(const YdoStringPtr& fileletId);
  // Whether every blocklet of the filelet's first `bytes` bytes has a stored
  // record that names a location (with `inRam`, one in a storage service's
  // RAM partition); false when the records cannot be read.
  [[nodiscard]] bool everyBlockletLocated(const YdoStringPtr& fileletId, int64_t bytes,
                                          bool inRam = false);

  // ---- Housekeeping ----
  // Empties both caches and the named-lock map; 0.
  [[nodiscard]] int32_t prepareTransitionToActive();
  void updateMetrics();
  YdoStringPtr getStats();

  // For tests and benches.
  const std::shared_ptr<YfsxBlockletGroupLocationCache>& groupCache() const { return groupCache_; }
  uint64_t infoCacheCount();
  const std::shared_ptr<YcomLockManager>& lockManager() const { return lockManager_; }
  const std::shared_ptr<YfsxNsBlockletStore>& store() const { return store_; }

 private:
  using InfoCache = YcomLruCache<std::string, YfsxNsBlockletInfoPtr>;
  // A named lock this call holds; released with the holder.
  class HeldLock {
   public:
    explicit HeldLock(std::shared_ptr<YcomExclusiveLock> lock) : lock_(std::move(lock)) {}
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { lock_->unlock(); }

   private:
    std::shared_ptr<YcomExclusiveLock> lock_;
  };
  using GuardMap = std::map<std::string, std::unique_ptr<HeldLock>>;

  std::shared_ptr<YfsxNsSystemManager> systemManager() const;
  // Takes the named locks of |ids| (once each) under the service mutex.
  void lockAll(const std::vector<std::string>& ids, GuardMap& guards);
  // Drops the blocklets' cache entries; called after their store write.
  void dropFromCaches(const std::vector<std::string>& blockletIds);
  // The fill generation of the filelet's stripe, read before a fill reads
  // the store.
  uint64_t fillGeneration(const YdoStringPtr& fileletId);
  // Runs |enter| (which puts what a fill read into the caches) unless a
  // writer of the filelet touched the caches since |generation| was read;
  // whether it ran.
  bool enterIfUnchanged(const YdoStringPtr& fileletId, uint64_t generation,
                        const std::function<void()>& enter);
  static size_t stripeOf(std::string_view fileletId);
  // Marks a cache change of the blocklet for the fills of its filelet.
  void touchLocked(const std::string& blockletId) ABSL_EXCLUSIVE_LOCKS_REQUIRED(cacheMu_);
  // Strips every entry |match| selects from every record; see
  // removePartitionLocations.
  [[nodiscard]] int32_t removeMatchingLocations(YfsxNsHandleCtx& ctx,
                                                const std::function<bool(const std::string&)>& match,
                                                const std::string& what, std::set<std::string>& fileIds);
  // Deletes, then rewrites, in batches, then drops their cache entries; 0
  // or 1 (context set).
  [[nodiscard]] int32_t writeRemovals(YfsxNsHandleCtx& ctx, const std::vector<std::string>& deletes,
                                      const std::vector<std::pair<std::string, YdoStringPtr>>& rewrites);
  [[nodiscard]] int32_t writeRemovalBatches(
      YfsxNsHandleCtx& ctx, const std::vector<std::string>& deletes,
      const std::vector<std::pair<std::string, YdoStringPtr>>& rewrites);
  void listBlockletsOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, RecordMap& out);
  // Fills the caches with the filelet's records; null, or (when a writer
  // raced the fill) group locations of what it read, to answer from.
  std::shared_ptr<YfsxBlockletGroupLocationCache> fillBlockletCache(YfsxNsHandleCtx& ctx,
                                                                    const YdoStringPtr& fileletId);
  // The filelet's stored records as views, in key order, each also entered
  // into the info and group-location caches unless a writer raced the read;
  // then, with |uncached|, their group locations go there instead.
  std::vector<std::shared_ptr<YfsxNsBlockletInfo>> cacheBlockletsOfFilelet(
      YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId,
      std::shared_ptr<YfsxBlockletGroupLocationCache>* uncached = nullptr);
  void filterLocations(YfsxNsHandleCtx& ctx, SimpleList& records);
  // The views of blocklets [first, end) of the filelet (null where none is
  // known), from the info cache; with |fill|, any miss reads the filelet's
  // records once (a failed read: the error in ctx).
  std::vector<YfsxNsBlockletInfoPtr> viewsOfBlocklets(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId,
                                                      int32_t first, int32_t end, bool fill);

  // Not owned: the root owns this service.
  std::weak_ptr<YfsxNsOfferService> root_;
  std::shared_ptr<YfsxNsBlockletStore> store_;
  std::shared_ptr<YfsxNsCallExecutor> executor_;
  YcomMutex mutex_;
  std::shared_ptr<YcomLockManager> lockManager_;
  std::shared_ptr<InfoCache> infoCache_;
  std::shared_ptr<YfsxBlockletGroupLocationCache> groupCache_;
  // Orders a fill's entering against writers' cache changes; taken after
  // the named locks and mutex_, before the caches' own locks.
  static constexpr size_t kFillStripes = 256;
  YcomMutex cacheMu_;
  std::array<uint64_t, kFillStripes> fillGenerations_ ABSL_GUARDED_BY(cacheMu_){};
  BvarStatus locationCount_;
  BvarStatus groupLocationCount_;
  int64_t cacheSize_ = 1000000;
};
