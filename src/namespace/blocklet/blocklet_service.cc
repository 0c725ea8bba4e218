/*
 * Maintains the records of which storages hold a blocklet, merging reports into the store and
 * keeping the info and group caches in step. A writer locks the blocklet ids, reads the stored
 * records, edits them and writes them back, then updates the caches under cacheMu_ while still
 * holding the blocklet locks. Generation counters, striped by filelet id, stop a reader that
 * loaded older data from caching it after a change. init has to succeed before the store, the
 * caches and the executor can be used; start and stop only drive the executor.
 */
#include "namespace/blocklet/blocklet_service.h"

#include <algorithm>

#include "common/logging.h"
#include "namespace/blocklet/details/blocklet_store.h"
#include "namespace/blocklet/details/group_location_cache.h"
#include "namespace/call/call_executor.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

constexpr const char* kNoStorageIdMsg = "Failed to find storage id, maybe storage service has not reported";
constexpr const char* kBackendErrorMsg = "Namespace backend error";
constexpr const char* kCorruptMsg = "Backend data corruptted";

// Cuts trailing ";" characters.
std::string trimTrailingSeparators(const YdoStringPtr& list) {
  // Turns "a#0;;" into "a#0", so that appending ";" and another entry does not leave an empty
  // entry between the two.
  std::string text = YdoStrUtil::toStrAllowingEmtpy(list);
  while (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

}  // namespace

// The root is held weakly and has to be locked for each use, so this service does not keep it
// alive and must cope with it being gone.
YfsxNsBlockletService::YfsxNsBlockletService(std::shared_ptr<YfsxNsOfferService> root)
    : root_(std::move(root)), lockManager_(std::make_shared<YcomLockManager>()) {
  locationCount_.expose_as("", "yfsx_location_count");
  groupLocationCount_.expose_as("", "yfsx_grouplocation_count");
}

// Stops the executor while the members that its calls may still use exist.
YfsxNsBlockletService::~YfsxNsBlockletService() { stop(); }

// Returns false with nothing created when the root is gone or has no store backend.
bool YfsxNsBlockletService::init() {
  auto root = root_.lock();
  if (!root || !root->getStoreBackend()) {
    LOG(WARNING) << "Failed to create and init blocklet backend";
    return false;
  }
  const auto& options = root->getNsOptions();
  store_ = std::make_shared<YfsxNsBlockletStore>(root);
  cacheSize_ = options->getBlockletCacheSize();
  // A negative size becomes 0; cast directly, -1 would turn into the largest uint64_t.
  const uint64_t capacity = cacheSize_ > 0 ? static_cast<uint64_t>(cacheSize_) : 0;
  infoCache_ = std::make_shared<InfoCache>(capacity);
  groupCache_ = std::make_shared<YfsxBlockletGroupLocationCache>(capacity);
  // Block-location calls read a file's status, which may wait on the
  // under-storage: as many may be let go of as there are threads.
  const int32_t threads = std::max<int32_t>(1, options->getBlockletThreadNum());
  executor_ = std::make_shared<YfsxNsCallExecutor>(YdoStrUtil::toPtr("BlockletHandler"), threads, threads);
  return true;
}

void YfsxNsBlockletService::start() {
  if (executor_) executor_->start();
}

void YfsxNsBlockletService::stop() {
  if (executor_) executor_->stop();
}

void YfsxNsBlockletService::asyncHandle(const YfsxNsCallBasePtr& call) {
  if (executor_) {
    executor_->asyncHandle(call);
  } else if (call) {
    // Without an executor, as before a successful init, the call is finished at once so that its
    // caller is not left waiting.
    call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
}

// Null once the root is gone; the callers treat that like a storage id that cannot be resolved.
std::shared_ptr<YfsxNsSystemManager> YfsxNsBlockletService::systemManager() const {
  auto root = root_.lock();
  return root ? root->getYfsxNsSystemManager() : nullptr;
}

// Holding mutex_ while collecting lets one call at a time gather its locks: of two calls wanting
// {x, y} and {y, x}, neither can end up with one lock and wait for the other. For the same reason,
// call it with no blocklet lock held. Ids already in guards are skipped, so duplicates do not make
// a call wait for itself.
void YfsxNsBlockletService::lockAll(const std::vector<std::string>& ids, GuardMap& guards) {
  YcomMutexLock lock(mutex_);
  for (const auto& id : ids) {
    if (guards.count(id) != 0) continue;
    auto lock = lockManager_->getLock(YdoStrUtil::toPtr(id));
    lock->lock();
    guards.emplace(id, std::make_unique<HeldLock>(std::move(lock)));
  }
}

// Different filelets may share a stripe. That costs no more than a refused cache fill, as a change
// to one also advances the counter of the other.
size_t YfsxNsBlockletService::stripeOf(std::string_view fileletId) {
  return std::hash<std::string_view>{}(fileletId) % kFillStripes;
}

// Requires cacheMu_. The filelet id is what precedes the last "-", so "f-12-3" counts for "f-12";
// an id without a dash is used whole. This must give the same key that readers pass to
// fillGeneration.
void YfsxNsBlockletService::touchLocked(const std::string& blockletId) {
  const size_t dash = blockletId.rfind('-');
  std::string_view id(blockletId);
  ++fillGenerations_[stripeOf(dash == std::string::npos ? id : id.substr(0, dash))];
}

// Advancing the counter and removing the entries under one hold of cacheMu_ leaves no gap in which
// an outdated fill could slip in.
void YfsxNsBlockletService::dropFromCaches(const std::vector<std::string>& blockletIds) {
  YcomMutexLock lock(cacheMu_);
  for (const auto& id : blockletIds) {
    touchLocked(id);
    infoCache_->remove(id);
    groupCache_->remove(YdoStrUtil::toPtr(id));
  }
}

// Take this value before reading the store and pass it to enterIfUnchanged afterwards; taken after
// the read, it would miss a change made in between.
uint64_t YfsxNsBlockletService::fillGeneration(const YdoStringPtr& fileletId) {
  YcomMutexLock lock(cacheMu_);
  return fillGenerations_[stripeOf(YdoStrUtil::toStrAllowingEmtpy(fileletId))];
}

// If a reader got generation 7 and a removal has since moved the stripe to 8, the fill is refused
// and false returned. enter runs with cacheMu_ held, so it must not call methods that lock it,
// such as dropFromCaches.
bool YfsxNsBlockletService::enterIfUnchanged(const YdoStringPtr& fileletId, uint64_t generation,
                                             const std::function<void()>& enter) {
  YcomMutexLock lock(cacheMu_);
  if (fillGenerations_[stripeOf(YdoStrUtil::toStrAllowingEmtpy(fileletId))] != generation)
    return false;
  enter();
  return true;
}

uint64_t YfsxNsBlockletService::infoCacheCount() { return infoCache_ ? infoCache_->count() : 0; }

// Merges the reports per blocklet first, then locks the blocklets, folds each result into its
// stored record and writes them in one batch. A blocklet is thus read and written once, however
// many reports name it. The list must not contain null reports.
int32_t YfsxNsBlockletService::addBlocklet(YfsxNsHandleCtx& ctx, const AddInfoListPtr& reports) {
  if (!reports || reports->empty()) return 0;
  const auto& sample = reports->front();
  VLOG(99) << "Start process add blocklets, total blocklet info count " << reports->size() << ", sample: blocklet id "
           << YdoStrUtil::toPrint(sample->getBlockletId()) << ", location "
           << YdoStrUtil::toPrint(sample->getLocation());
  auto manager = systemManager();
  std::map<std::string, std::shared_ptr<YfsxBlockletProto>> merged;
  for (const auto& report : *reports) {
    YdoStringPtr id = report->getBlockletId();
    if (YdoStrUtil::isEmpty(id)) continue;
    YdoStringPtr location = report->getLocation();
    // Stays null for a report without a location, which still yields a record and can mark the
    // blocklet as backed.
    YdoStringPtr entry;
    if (!YdoStrUtil::isEmpty(location)) {
      // Reports carry a node address while records hold storage ids. An address that cannot be
      // resolved fails the whole call, before anything is locked or written.
      entry = manager ? manager->getNodeStorageId(location) : nullptr;
      if (YdoStrUtil::isEmpty(entry)) {
        LOG(WARNING) << "Failed to add location " << *location << " for blocklet " << *id
                     << " because storage id cannot be found";
        ctx.setErr(YfsxNsErrorCode::kMissingRecord, kNoStorageIdMsg);
        return -1;
      }
    }
    auto& record = merged[*id];
    if (!record) {
      record = std::make_shared<YfsxBlockletProto>();
      record->setBlockletId(id);
      // The first report sets the size; a backed report overrides it below.
      record->setBlockletSize(report->getSize());
    }
    if (entry) {
      YdoStringPtr list = record->getLocations();
      if (YdoStrUtil::isEmpty(list)) {
        record->setLocations(entry);
      } else if (!hasLocation(list, *entry)) {
        record->setLocations(YdoStrUtil::toPtr(trimTrailingSeparators(list) + ";" + *entry));
      } else {
        LOG(INFO) << "location " << *location << " of blocklet " << *id << " already existed";
      }
    }
    if (report->getBacked()) {
      record->setBlockletSize(report->getSize());
      record->setBacked(true);
      VLOG(99) << "Set backed location for blocklet " << *id;
    }
  }
  VLOG(99) << "Merged blocklet info count " << merged.size();

  std::vector<std::string> ids;
  ids.reserve(merged.size());
  for (const auto& [id, record] : merged) ids.push_back(id);
  GuardMap guards;
  lockAll(ids, guards);

  auto batch = std::make_shared<YdoStringMap>();
  std::vector<std::pair<YfsxNsBlockletInfoPtr, YdoStringPtr>> done;  // view, reported list
  for (const auto& [id, fresh] : merged) {
    VLOG(99) << "Prepare block info for " << id;
    auto key = YdoStrUtil::toPtr(id);
    YdoStringPtr stored;
    if (store_->getLocations(key, stored) != 0) {
      LOG(WARNING) << "Failed to get location to namespace backend for blocklet " << id;
      ctx.setErr(YfsxNsErrorCode::kMissingRecord, kBackendErrorMsg);
      return -1;
    }
    std::shared_ptr<YfsxBlockletProto> final = fresh;
    if (!YdoStrUtil::isEmpty(stored)) {
      // The stored record is the base and fresh only adds to it; writing fresh alone would drop
      // locations from earlier reports.
      final = YfsxBlockletProto::fromData(stored);
      if (!final) {
        LOG(WARNING) << "Failed to decode " << id;
        ctx.setErr(YfsxNsErrorCode::kParseFailed, kCorruptMsg);
        return -1;
      }
      VLOG(99) << "Found existing blocklet location for blocklet " << id << ", existing location "
               << YdoStrUtil::toPrint(final->getLocations()) << ", add location "
               << YdoStrUtil::toPrint(fresh->getLocations());
      std::string list = trimTrailingSeparators(final->getLocations());
      auto existing = splitLocations(YdoStrUtil::toPtr(list));
      auto reported = splitLocations(fresh->getLocations());
      // Stored "a#0;b#0" and reported "b#0;c#0" give "a#0;b#0;c#0": existing entries keep their
      // place and new ones go to the end.
      for (const auto& entry : *reported) {
        bool present = std::any_of(existing->begin(), existing->end(),
                                   [&](const YdoStringPtr& e) { return *e == *entry; });
        if (present) continue;
        existing->push_back(entry);
      }
      final->setLocations(YdoStrUtil::joinStrings(existing, ";"));
      // Backed is switched on here but not off, and the stored size changes only together with it.
      if (fresh->getBacked()) {
        final->setBacked(true);
        final->setBlockletSize(fresh->getBlockletSize());
      }
    }
    VLOG(99) << "Final locations for blocklet " << id << ": " << YdoStrUtil::toPrint(final->getLocations());
    (*batch)[key] = final->encode();
    auto view = std::make_shared<YfsxNsBlockletInfo>();
    view->convertFrom(*final);
    done.emplace_back(view, fresh->getLocations());
  }

  // The caches are touched only after this write succeeds, so they do not show locations that the
  // store has not accepted.
  if (store_->updateKeys(batch) != 0) {
    LOG(ERROR) << "Failed to add locations";
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, kBackendErrorMsg);
    return 1;
  }
  {
    YcomMutexLock lock(cacheMu_);
    for (const auto& [view, reported] : done) {
      // Makes a fill that read the store before this write fail its generation check, so it cannot
      // replace the view put in next.
      touchLocked(*view->getId());
      infoCache_->put(*view->getId(), view);
      if (!YdoStrUtil::isEmpty(reported)) groupCache_->addLocation(view->getId(), reported);
    }
  }
  std::string text = "Successfully add location for blockets ";
  for (const auto& [view, reported] : done) {
    text.append("(").append(*view->getId()).append(",").append(YdoStrUtil::toStrAllowingEmtpy(view->getStorageIds()));
    text.append(",").append(std::to_string(view->getSize())).append("B)");
    if (YdoStrUtil::isEmpty(reported))
      LOG(WARNING) << "Blocklet " << *view->getId() << " append location is nullptr";
  }
  LOG(INFO) << text;
  return 0;
}

// Adds a location to a single blocklet and sets its state, under that blocklet's lock. An update
// without an id is ignored and returns 0.
int32_t YfsxNsBlockletService::updateBlocklet(YfsxNsHandleCtx& ctx, const std::shared_ptr<YfsxBlockletProto>& update) {
  if (!update) return 0;
  YdoStringPtr id = update->getBlockletId();
  if (YdoStrUtil::isEmpty(id)) return 0;
  YdoStringPtr entry = update->getLocations();
  const std::string failText = "Failed to get location to namespace backend for blocklet " + *id;
  {
    YcomGuardLock guard(lockManager_->getLock(id));
    YdoStringPtr stored;
    if (store_->getLocations(id, stored) != 0) {
      LOG(WARNING) << failText;
      ctx.setErr(YfsxNsErrorCode::kIoFailed, failText);
      return -1;
    }
    std::shared_ptr<YfsxBlockletProto> record;
    if (YdoStrUtil::isEmpty(stored)) {
      LOG(WARNING) << "Blocklet info " << *id << " is empty";
      record = std::make_shared<YfsxBlockletProto>();
      record->setBlockletId(id);
      if (entry) record->setLocations(entry);
      record->setState(update->getState());
    } else {
      record = YfsxBlockletProto::fromData(stored);
      if (!record) {
        LOG(WARNING) << "Corrupt value for " << *id;
        return YfsxNsErrorCode::kParseFailed;
      }
      YdoStringPtr list = record->getLocations();
      VLOG(99) << "Update blocklet " << YdoStrUtil::toPrint(entry) << " to " << " current location "
               << YdoStrUtil::toPrint(list) << " for " << *id;
      // A repeated update adds no second copy. "a#0" updated with "b#0" becomes "a#0;b#0"; the
      // state is overwritten in either case.
      if (!YdoStrUtil::isEmpty(entry) && !hasLocation(list, *entry)) {
        record->setLocations(YdoStrUtil::isEmpty(list) ? entry : YdoStrUtil::toPtr(*list + ";" + *entry));
      }
      record->setState(update->getState());
    }
    if (store_->addLocation(id, record->encode()) != 0) {
      LOG(WARNING) << failText;
      ctx.setErr(YfsxNsErrorCode::kIoFailed, failText);
      return -1;
    }
    // Done inside the lock's scope, so no other writer holding this lock can come between the
    // write and the drop. The entries are removed, not refreshed.
    dropFromCaches({*id});
  }
  // Reads back for the log after the lock is released, so it may already show a later writer's
  // change.
  if (VLOG_IS_ON(99)) {
    YdoStringPtr current;
    if (store_->getLocations(id, current) == 0) {
      auto record = YfsxBlockletProto::fromData(current);
      if (record) VLOG(99) << "Current location for " << *id << ", " << YdoStrUtil::toPrint(record->getLocations());
    }
  }
  VLOG(1) << "Successfully update location for blocklet " << *id << " with " << YdoStrUtil::toPrint(entry)
          << ", state " << EnumNameYfsxCachePolicy(update->getState());
  return 0;
}
