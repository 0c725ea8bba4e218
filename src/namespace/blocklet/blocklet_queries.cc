// The read side of the blocklet service: block-group locations, blocklet
// listings and the housekeeping hooks.
#include <climits>
#include <functional>
#include <map>
#include <string>

#include "common/logging.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/blocklet/details/blocklet_store.h"
#include "namespace/blocklet/details/group_location_cache.h"
#include "namespace/ns_error_codes.h"
#include "namespace/system_manager.h"
#include "service/record_util.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

namespace {

YdoStringPtr encodeStrings(const YdoStringList& strings) {
  YfsxStringListProto list;
  for (const auto& s : strings) list.addString(s);
  return list.encode();
}

// Hands `add` each stored record of the filelet that decodes, in key order.
// A failed scan hands out nothing and sets the store's error in ctx: it is
// no filelet without blocklets.
void forEachDecodedBlocklet(
    YfsxNsHandleCtx& ctx, YfsxNsBlockletStore& store, const YdoStringPtr& fileletId,
    const std::function<void(const std::string& key, const std::shared_ptr<YfsxBlockletProto>& record)>& add) {
  std::map<std::string, YdoStringPtr> listed;
  const int32_t rc = store.listLocationsOfFilelet(fileletId, listed);
  if (rc != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to list the blocklets of filelet " << YdoStrUtil::toPrint(fileletId);
    ctx.setErr(YfsxNsErrorCode::kMissingRecord, "Namespace backend error");
    return;
  }
  for (const auto& [key, value] : listed) {
    auto record = YfsxBlockletProto::fromData(value);
    if (!record) {
      LOG(WARNING) << "Failed to decode " << key;
      continue;
    }
    add(key, record);
  }
}

// The blocklets of [0, bytes), the last one possibly partial.
int32_t blockletsIn(int64_t bytes) {
  int64_t n = bytes / kYfsxBlockletSize + (bytes % kYfsxBlockletSize != 0 ? 1 : 0);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

void YfsxNsBlockletService::listBlockletsOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId,
                                                   RecordMap& out) {
  forEachDecodedBlocklet(ctx, *store_, fileletId, [&out](const std::string& key, const auto& record) {
    out.emplace(key, record);
  });
  if (VLOG_IS_ON(99)) {
    if (out.empty()) {
      VLOG(99) << "Found zero blocklet for filelet " << YdoStrUtil::toPrint(fileletId);
    } else {
      auto& first = out.begin()->second;
      VLOG(99) << "Found " << out.size() << " blocklets for filelet " << YdoStrUtil::toPrint(fileletId) << ": <"
               << YdoStrUtil::toPrint(first->getBlockletId()) << ", " << YdoStrUtil::toPrint(first->getLocations())
               << ", " << first->getBlockletSize() << "> ...";
    }
  }
}

std::shared_ptr<YfsxBlockletGroupLocationCache> YfsxNsBlockletService::fillBlockletCache(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId) {
  ctx.clear();
  // Only the caches are filled; a failed scan (in ctx) fills nothing.
  std::shared_ptr<YfsxBlockletGroupLocationCache> uncached;
  // The views are not needed here: the caller reads the group cache, or
  // `uncached` when a writer changed the filelet during the fill.
  (void)cacheBlockletsOfFilelet(ctx, fileletId, &uncached);
  return uncached;
}

std::vector<std::shared_ptr<YfsxNsBlockletInfo>> YfsxNsBlockletService::cacheBlockletsOfFilelet(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId,
    std::shared_ptr<YfsxBlockletGroupLocationCache>* uncached) {
  const uint64_t generation = fillGeneration(fileletId);
  RecordMap records;
  listBlockletsOfFilelet(ctx, fileletId, records);
  std::vector<std::shared_ptr<YfsxNsBlockletInfo>> views;
  views.reserve(records.size());
  for (const auto& [key, record] : records) {
    auto view = std::make_shared<YfsxNsBlockletInfo>();
    view->convertFrom(*record);
    views.push_back(std::move(view));
  }
  auto enterInto = [&records](YfsxBlockletGroupLocationCache& groups) {
    for (const auto& [key, record] : records)
      groups.addLocation(YdoStrUtil::toPtr(key), record->getLocations());
  };
  const bool entered = enterIfUnchanged(fileletId, generation, [&] {
    size_t i = 0;
    for (const auto& [key, record] : records) infoCache_->put(key, views[i++]);
    enterInto(*groupCache_);
  });
  if (!entered) {
    VLOG(1) << "The blocklets of filelet " << YdoStrUtil::toPrint(fileletId)
            << " changed while they were read; not cached";
    if (uncached != nullptr) {
      *uncached = std::make_shared<YfsxBlockletGroupLocationCache>(records.size() + 1);
      enterInto(**uncached);
    }
  }
  return views;
}

YdoStringPtr YfsxNsBlockletService::blockLocations(YfsxBlockletGroupLocationCache& groups,
                                                   const YdoStringPtr& fileletId, int64_t block,
                                                   int32_t n) {
  auto groupId = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(fileletId) + "-" + std::to_string(block));
  auto candidates = groups.getHostsStr(groupId, n);
  YdoStringList locations;
  if (candidates->empty()) {
    VLOG(99) << "No blocklet found for block " << block << " of blob id " << YdoStrUtil::toPrint(fileletId)
             << ", will return localhost";
  }
  auto manager = systemManager();
  for (const auto& candidate : *candidates) {
    YdoStringPtr address = manager ? manager->getCheckedTransferAddr(candidate) : nullptr;
    if (!address) {
      LOG(WARNING) << "Location found for block " << block << " of blob id " << YdoStrUtil::toPrint(fileletId)
                   << " nullptr ";
      continue;
    }
    VLOG(99) << "Location found for block " << block << " of blob id " << YdoStrUtil::toPrint(fileletId) << " : "
             << *address;
    locations.push_back(YdoStrUtil::toPtr(address->substr(0, address->find('#'))));
  }
  if (locations.empty()) locations.push_back(YdoStrUtil::toPtr(kDefaultLocation));
  return encodeStrings(locations);
}

YfsxNsBlockletService::GroupListPtr YfsxNsBlockletService::getBlockGroupLocations(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t start, int64_t length, int64_t blockSize,
    bool fill) {
  auto result = std::make_shared<GroupList>();
  if (blockSize <= 0 || start < 0 || length < 0 || start > INT64_MAX - length) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Invalid range: start " + std::to_string(start) + ", length " +
                                                  std::to_string(length) + ", block size " +
                                                  std::to_string(blockSize));
    return result;
  }
  const int64_t first = start / blockSize;
  const int64_t end = start + length;
  const int64_t last = end / blockSize + (end % blockSize != 0 ? 1 : 0);
  const int32_t fullCount = blockletsIn(blockSize - blockSize % kYfsxBlockletSize);
  // The shared cache, or what a fill that raced a writer read.
  std::shared_ptr<YfsxBlockletGroupLocationCache> groups = groupCache_;
  for (int64_t i = first; i < last; ++i) {
    int32_t n = fullCount;
    const int64_t blockStart = i * blockSize;
    if (end - blockStart < blockSize) n = blockletsIn(end - blockStart);
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    group->setStart(blockStart);
    group->setLength(blockSize);
    group->setLogicBlockSize(blockSize);
    ctx.clear();
    auto groupId = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(fileletId) + "-" + std::to_string(i));
    if (fill && groups == groupCache_ && !groupCache_->exist(groupId)) {
      if (auto read = fillBlockletCache(ctx, fileletId)) groups = read;
    }
    group->setLocationsData(blockLocations(*groups, fileletId, i, n));
    result->push_back(group);
  }
  return result;
}

std::shared_ptr<YfsxBlockletGroupProto> YfsxNsBlockletService::getBlockGroupStorageId(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t start, int64_t length, int64_t blockSize) {
  ctx.clear();
  auto group = std::make_shared<YfsxBlockletGroupProto>();
  const int64_t i = blockSize > 0 && start >= 0 ? start / blockSize : 0;
  auto groupId = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(fileletId) + "-" + std::to_string(i));
  std::shared_ptr<YfsxBlockletGroupLocationCache> groups = groupCache_;
  if (!groupCache_->exist(groupId)) {
    if (auto read = fillBlockletCache(ctx, fileletId)) groups = read;
  }
  YdoStringPtr main = groups->getMaxHost(groupId);
  group->setStart(i * blockSize);
  group->setLength(length);
  group->setLogicBlockSize(blockSize);
  YdoStringList strings;
  if (main) strings.push_back(main);
  group->setLocationsData(encodeStrings(strings));
  return group;
}

YfsxNsBlockletService::SimpleListPtr YfsxNsBlockletService::listBlocklets(YfsxNsHandleCtx& ctx,
                                                                          const YdoStringPtr& fileletId,
                                                                          int64_t first, int64_t end) {
  auto result = std::make_shared<SimpleList>();
  bool allHit = true;
  for (int64_t i = first; i < end; ++i) {
    YfsxNsBlockletInfoPtr view;
    if (!infoCache_->get(*formatBlockletId(fileletId, static_cast<int32_t>(i)), view)) {
      allHit = false;
      break;
    }
    result->push_back(view->toSimpleYfsxBlockletInfoProto());
  }
  if (allHit) {
    if (first < end) {
      VLOG(99) << "List blocklets for " << YdoStrUtil::toPrint(fileletId) << ", all hit in cache "
               << *formatBlockletId(fileletId, static_cast<int32_t>(first)) << " ~ "
               << *formatBlockletId(fileletId, static_cast<int32_t>(end));
    }
  } else {
    ctx.clear();
    const uint64_t generation = fillGeneration(fileletId);
    RecordMap records;
    listBlockletsOfFilelet(ctx, fileletId, records);
    result->clear();
    std::vector<YfsxNsBlockletInfoPtr> found;
    for (int64_t i = first; i < end; ++i) {
      auto id = formatBlockletId(fileletId, static_cast<int32_t>(i));
      auto it = records.find(*id);
      auto view = std::make_shared<YfsxNsBlockletInfo>();
      if (it != records.end()) {
        view->convertFrom(*it->second);
        found.push_back(view);
      } else {
        view->setId(id);
        view->setSize(kYfsxMissingBlockletSize);
        view->setStorageIds(YdoStrUtil::toPtr(""));
      }
      result->push_back(view->toSimpleYfsxBlockletInfoProto());
    }
    // `result` already holds what was read; a fill that a writer raced
    // only leaves the cache unfilled, and the next read fills it.
    (void)enterIfUnchanged(fileletId, generation, [&] {
      for (const auto& view : found) infoCache_->put(*view->getId(), view);
    });
  }
  ctx.clear();
  filterLocations(ctx, *result);
  return result;
}

YfsxNsBlockletService::SimpleListPtr YfsxNsBlockletService::getSimpleBlockletsOfFilelet(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId) {
  auto result = std::make_shared<SimpleList>();
  ctx.clear();
  for (const auto& view : cacheBlockletsOfFilelet(ctx, fileletId)) {
    result->push_back(view->toSimpleYfsxBlockletInfoProto());
  }
  ctx.clear();
  filterLocations(ctx, *result);
  return result;
}

void YfsxNsBlockletService::filterLocations(YfsxNsHandleCtx& /*ctx*/, SimpleList& records) {
  auto manager = systemManager();
  for (auto& record : records) {
    YdoStringPtr id = record->getBlockletId();
    YdoStringList hosts;
    auto storageIds = splitLocations(record->getStorageIds());
    for (const auto& storageId : *storageIds) {
      YdoStringPtr address = manager ? manager->getCheckedTransferAddr(storageId) : nullptr;
      if (address && manager->checkHealthy(address)) {
        VLOG(99) << "Blocklet " << YdoStrUtil::toPrint(id) << " <storage id " << *storageId << ", address "
                 << *address << "> found";
        hosts.push_back(address);
      } else {
        LOG(WARNING) << "Blocklet " << YdoStrUtil::toPrint(id) << " <storage id " << *storageId << ", address "
                     << YdoStrUtil::toPrint(address) << "> is removed because of node unhealthy.";
      }
    }
    record->setHosts(hosts.empty() ? YdoStrUtil::toPtr("") : YdoStrUtil::joinStrings(hosts, ";"));
  }
}

bool YfsxNsBlockletService::everyBlockletLocated(const YdoStringPtr& fileletId, int64_t bytes,
                                                 bool inRam) {
  std::map<std::string, YdoStringPtr> listed;
  if (store_->listLocationsOfFilelet(fileletId, listed) != 0) return false;
  const std::string ramSuffix = "#" + std::to_string(YfsxRecordUtil::kRamPartitionId);
  auto namesRam = [&ramSuffix](const YdoStringPtr& locations) {
    const auto entries = splitLocations(locations);
    for (const auto& entry : *entries) {
      if (entry->size() > ramSuffix.size() && entry->ends_with(ramSuffix)) return true;
    }
    return false;
  };
  const int32_t count = blockletsIn(bytes);
  for (int32_t i = 0; i < count; ++i) {
    auto it = listed.find(*formatBlockletId(fileletId, i));
    auto record = it != listed.end() ? YfsxBlockletProto::fromData(it->second) : nullptr;
    if (!record || YdoStrUtil::isEmpty(record->getLocations())) {
      VLOG(99) << "Blocklet " << i << " of " << YdoStrUtil::toPrint(fileletId) << " has no location";
      return false;
    }
    if (inRam && !namesRam(record->getLocations())) {
      VLOG(99) << "Blocklet " << i << " of " << YdoStrUtil::toPrint(fileletId)
               << " is in no RAM cache";
      return false;
    }
  }
  return true;
}

YfsxNsBlockletService::RecordListPtr YfsxNsBlockletService::getBlockletsStateOfFilelet(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId) {
  auto result = std::make_shared<RecordList>();
  forEachDecodedBlocklet(ctx, *store_, fileletId, [&result](const std::string&, const auto& record) {
    result->push_back(record);
  });
  if (result->empty()) {
    LOG(INFO) << "Found zero blocklet for filelet " << YdoStrUtil::toPrint(fileletId);
  } else {
    auto& first = result->front();
    LOG(INFO) << "Found totally " << result->size() << " blocklets for filelet " << YdoStrUtil::toPrint(fileletId)
              << ": <" << YdoStrUtil::toPrint(first->getBlockletId()) << ", "
              << YdoStrUtil::toPrint(first->getLocations()) << ", " << first->getBlockletSize() << "> ...";
  }
  return result;
}

int32_t YfsxNsBlockletService::getNumOfBlocklets(const YdoStringPtr& fileletId) {
  return store_ ? store_->getNumOfBlocklets(fileletId) : 0;
}

int32_t YfsxNsBlockletService::prepareTransitionToActive() {
  {
    YcomMutexLock lock(cacheMu_);
    for (auto& generation : fillGenerations_) ++generation;
    if (infoCache_) infoCache_->clear();
    if (groupCache_) groupCache_->clear();
  }
  lockManager_->clear();
  return 0;
}

void YfsxNsBlockletService::updateMetrics() {
  if (infoCache_) locationCount_.set_value(static_cast<int64_t>(infoCache_->count()));
  if (groupCache_) groupLocationCount_.set_value(static_cast<int64_t>(groupCache_->count()));
}

YdoStringPtr YfsxNsBlockletService::getStats() {
  return YdoStrUtil::toPtr("Blocklet cache capacity " + std::to_string(cacheSize_) + ", cache size " +
                           std::to_string(infoCacheCount()) + ", group cache size " +
                           std::to_string(groupCache_ ? groupCache_->count() : 0));
}
