// The read side of the blocklet service: block locations, blocklet
// listings and the housekeeping hooks.
#include <algorithm>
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
      // One record that does not decode fails neither the scan nor the call: it is left out, ctx
      // gets no error, and to the caller the blocklet looks as if it had no record.
      LOG(WARNING) << "Failed to decode " << key;
      continue;
    }
    add(key, record);
  }
}

// The blocklets of [0, bytes), the last one possibly partial.
int32_t blockletsIn(int64_t bytes) {
  // Rounds up by the remainder instead of adding the blocklet size minus one, which could overflow
  // near INT64_MAX. 8388608 bytes give 1 blocklet, 8388609 give 2 and 0 bytes give none.
  int64_t n = bytes / kYfsxBlockletSize + (bytes % kYfsxBlockletSize != 0 ? 1 : 0);
  // Blocklet indexes are 32-bit, so the count is capped instead of being cut to a wrong number.
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

// Reads the store, not the caches. After a failed scan `out` has gained nothing and the error is
// in ctx, so an empty map alone does not tell that the filelet has no blocklets.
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

// A null result tells the caller to read the shared group cache. Otherwise the returned cache
// belongs to the caller alone and holds what this scan read.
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
  // Must be taken before the scan. A writer that changes the filelet during the scan then shows up
  // as a different generation below; taken afterwards, the old records could enter the caches as
  // if they were current.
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
  // Both caches are filled from the same scan in one step, or neither is. The views were built in
  // the order of `records`, so the running index pairs each key with its own view.
  const bool entered = enterIfUnchanged(fileletId, generation, [&] {
    size_t i = 0;
    for (const auto& [key, record] : records) infoCache_->put(key, views[i++]);
    enterInto(*groupCache_);
  });
  if (!entered) {
    VLOG(1) << "The blocklets of filelet " << YdoStrUtil::toPrint(fileletId)
            << " changed while they were read; not cached";
    // A caller that asked for it gets a separate group cache built from this scan, so it can
    // answer its query although the shared one was not filled.
    if (uncached != nullptr) {
      *uncached = std::make_shared<YfsxBlockletGroupLocationCache>(records.size() + 1);
      enterInto(**uncached);
    }
  }
  // The views are returned whether or not they were cached, so a racing writer costs the caller no
  // answer, only the caching.
  return views;
}

// Gives one slot for each index of [first, end), at position index minus first, with null where
// nothing is known. Without `fill` the store is not read and cache misses simply stay null.
std::vector<YfsxNsBlockletInfoPtr> YfsxNsBlockletService::viewsOfBlocklets(YfsxNsHandleCtx& ctx,
                                                                         const YdoStringPtr& fileletId,
                                                                         int32_t first, int32_t end, bool fill) {
  // The maximum with 0 matters when `end` is below `first`: a negative difference cast to size_t
  // would ask for a huge vector.
  std::vector<YfsxNsBlockletInfoPtr> views(static_cast<size_t>(std::max(0, end - first)));
  bool missed = false;
  for (int32_t j = first; j < end; ++j) {
    if (!infoCache_->get(*formatBlockletId(fileletId, j), views[static_cast<size_t>(j - first)])) missed = true;
  }
  if (!missed || !fill) return views;
  // One read of the filelet's records answers every miss (and fills the
  // caches unless a writer raced it).
  std::map<std::string, YfsxNsBlockletInfoPtr> byId;
  for (auto& view : cacheBlockletsOfFilelet(ctx, fileletId)) {
    // A record without an id cannot be matched to an index and is passed over. The map takes over
    // the pointers of the temporary list, which nobody else reads.
    if (view->getId()) byId.emplace(*view->getId(), std::move(view));
  }
  // Slots that were cache hits are overwritten too, so that all views come from the same read. An
  // index without a record gets null, and after a failed scan that holds for the whole range.
  for (int32_t j = first; j < end; ++j) {
    auto it = byId.find(*formatBlockletId(fileletId, j));
    views[static_cast<size_t>(j - first)] = it != byId.end() ? it->second : nullptr;
  }
  return views;
}

// Lists, for each block of the caller's size that the range touches, the storage services holding
// its blocklets, best first. The views are fetched once for the whole range and each location
// entry is resolved once; the loop over the blocks then only counts and ranks. With `fill` false
// the answer rests on the cached views alone.
YfsxNsBlockletService::GroupListPtr YfsxNsBlockletService::getBlockGroupLocations(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t start, int64_t length, int64_t blockSize,
    int64_t fileSize, bool fill) {
  auto result = std::make_shared<GroupList>();
  // The checks run from left to right: length is known not to be negative before it is subtracted,
  // and the last test keeps start + length below from overflowing. The block size must be positive
  // because it is divided by.
  if (blockSize <= 0 || start < 0 || length < 0 || start > INT64_MAX - length) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, "Invalid range: start " + std::to_string(start) + ", length " +
                                                  std::to_string(length) + ", block size " +
                                                  std::to_string(blockSize));
    return result;
  }
  // With 64 MiB blocks, a start of 100 MiB and a length of 100 MiB, first is 1, end is 200 MiB and
  // last is 3 + 1 = 4, so blocks 1, 2 and 3 are listed.
  const int64_t first = start / blockSize;
  const int64_t end = start + length;
  const int64_t last = end / blockSize + (end % blockSize != 0 ? 1 : 0);
  // A zero length gives an empty list only on a block boundary; inside a block, the rounding up of
  // `last` still yields that one block.
  if (first >= last) return result;
  // The blocklets of block i: those that its bytes [i * B, (i + 1) * B)
  // touch within the file.
  auto blockletsOfBlock = [&](int64_t i) {
    // In a 100 MiB file with 64 MiB blocks, block 1 starts at 64 MiB and ends at 64 + min(64, 36)
    // = 100 MiB, so it has the blocklets 8 to 12, returned as {8, 13}. A block that starts at or
    // past the file's end has none.
    const int64_t blockStart = i * blockSize;
    if (fileSize <= blockStart) return std::pair<int32_t, int32_t>{0, 0};
    const int64_t blockEnd = blockStart + std::min(blockSize, fileSize - blockStart);
    const auto from = static_cast<int32_t>(std::min<int64_t>(blockStart / kYfsxBlockletSize, INT32_MAX));
    return std::pair<int32_t, int32_t>{from, std::max(from, blockletsIn(blockEnd))};
  };
  const int32_t lo = blockletsOfBlock(first).first;
  const int32_t hi = std::max(lo, blockletsOfBlock(last - 1).second);
  ctx.clear();
  const auto views = viewsOfBlocklets(ctx, fileletId, lo, hi, fill);
  // A failed scan must not go on to the ranking: with no views each block would get the default
  // location, as if the store had said that nothing is cached.
  if (ctx.hasErr()) return std::make_shared<GroupList>();

  auto manager = systemManager();
  // Transfer address (without partition) of each location entry met; empty
  // for an entry no registered storage service has.
  std::map<std::string, std::string> addressOf;
  // The empty text is entered before the lookup, so an entry that resolves to nothing is looked up
  // and warned about once per call, not once per blocklet. The returned reference stays valid
  // while more entries are added, as std::map does not move its elements.
  auto resolve = [&](const YdoStringPtr& entry) -> const std::string& {
    auto [it, added] = addressOf.emplace(*entry, "");
    if (added) {
      YdoStringPtr address = manager ? manager->getCheckedTransferAddr(entry) : nullptr;
      if (address) {
        // Without the partition, two entries of one storage service on different partitions give
        // the same address and count as one holder.
        it->second = address->substr(0, address->find('#'));
      } else {
        LOG(WARNING) << "Location " << *entry << " of blob id " << YdoStrUtil::toPrint(fileletId)
                     << " names no storage service";
      }
    }
    return it->second;
  };
  for (int64_t i = first; i < last; ++i) {
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    group->setStart(i * blockSize);
    // The whole block size, also for a last block that the file fills only in part.
    group->setLength(blockSize);
    group->setLogicBlockSize(blockSize);
    // Per storage service, in the order first met: how many of the block's
    // blocklets it holds (once per blocklet, whatever its partitions).
    struct Holder {
      std::string address;
      int32_t count;
      int32_t lastBlocklet;
    };
    std::vector<Holder> holders;
    const auto [from, to] = blockletsOfBlock(i);
    for (int32_t j = from; j < to; ++j) {
      const auto& view = views[static_cast<size_t>(j - lo)];
      // A blocklet without a view adds to no holder but still counts in the total the holders are
      // measured against.
      if (!view) continue;
      const auto entries = splitLocations(view->getStorageIds());
      for (const auto& entry : *entries) {
        const std::string& address = resolve(entry);
        if (address.empty()) continue;
        auto it = std::find_if(holders.begin(), holders.end(),
                               [&address](const Holder& h) { return h.address == address; });
        if (it == holders.end()) {
          holders.push_back({address, 1, j});
        } else if (it->lastBlocklet != j) {
          ++it->count;
          it->lastBlocklet = j;
        }
      }
    }
    // Those holding more than two thirds, else the one holding most (the
    // first met among ties); then every other holder, most blocklets first.
    const int64_t threshold = static_cast<int64_t>(to - from) * 2 / 3;
    // Holds pointers into `holders`, which must not grow from here on, or they would dangle.
    std::vector<const Holder*> order;
    for (const auto& h : holders) {
      // For 8 blocklets the threshold is 16 / 3 = 5, so a holder needs 6 of them; for a single
      // blocklet it is 0 and holding that one is enough. Several holders can pass, and they stay
      // in the order first met.
      if (h.count > threshold) order.push_back(&h);
    }
    if (order.empty() && !holders.empty()) {
      order.push_back(&*std::max_element(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
        return a.count < b.count;
      }));
    }
    std::vector<const Holder*> rest;
    for (const auto& h : holders) {
      if (std::find(order.begin(), order.end(), &h) == order.end()) rest.push_back(&h);
    }
    // The stable sort keeps equal counts in the order first met, so the same views give the same
    // answer. With 8 blocklets and the counts A 3, B 7, C 5, B passes the threshold and the list
    // becomes B, C, A.
    std::stable_sort(rest.begin(), rest.end(), [](const Holder* a, const Holder* b) { return a->count > b->count; });
    order.insert(order.end(), rest.begin(), rest.end());
    YdoStringList locations;
    for (const Holder* h : order) {
      VLOG(99) << "Location found for block " << i << " of blob id " << YdoStrUtil::toPrint(fileletId) << " : "
               << h->address << " (" << h->count << " of " << (to - from) << " blocklets)";
      locations.push_back(YdoStrUtil::toPtr(h->address));
    }
    // A block with no resolvable holder still names one location, so no group leaves here with an
    // empty list.
    if (locations.empty()) {
      VLOG(99) << "No blocklet found for block " << i << " of blob id " << YdoStrUtil::toPrint(fileletId)
               << ", will return localhost";
      locations.push_back(YdoStrUtil::toPtr(kDefaultLocation));
    }
    group->setLocationsData(encodeStrings(locations));
    result->push_back(group);
  }
  return result;
}

// Names at most one holder for the block at `start`, taken from the group cache, which is filled
// from the store first when it does not know the group.
std::shared_ptr<YfsxBlockletGroupProto> YfsxNsBlockletService::getBlockGroupStorageId(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId, int64_t start, int64_t length, int64_t blockSize) {
  ctx.clear();
  auto group = std::make_shared<YfsxBlockletGroupProto>();
  // A bad block size or start falls back to block 0 instead of setting an error, and the test also
  // keeps the division from a zero divisor. A start of 300 MiB with 128 MiB blocks gives 2, and
  // for filelet "f1" the group id "f1-2".
  const int64_t i = blockSize > 0 && start >= 0 ? start / blockSize : 0;
  auto groupId = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(fileletId) + "-" + std::to_string(i));
  std::shared_ptr<YfsxBlockletGroupLocationCache> groups = groupCache_;
  if (!groupCache_->exist(groupId)) {
    // When a writer raced the fill, the shared cache was left as it was, so the lookup below has
    // to go to the separate cache built from the scan.
    if (auto read = fillBlockletCache(ctx, fileletId)) groups = read;
  }
  YdoStringPtr main = groups->getMaxHost(groupId);
  group->setStart(i * blockSize);
  group->setLength(length);
  group->setLogicBlockSize(blockSize);
  YdoStringList strings;
  // Unlike in getBlockGroupLocations, no default location steps in: without a main holder the
  // group carries an encoded empty list.
  if (main) strings.push_back(main);
  group->setLocationsData(encodeStrings(strings));
  return group;
}

// Answers either wholly from the info cache or wholly from one read of the store, without mixing
// the two. The result has one entry for each index of [first, end), in index order, and the hosts
// are added at the end.
YfsxNsBlockletService::SimpleListPtr YfsxNsBlockletService::listBlocklets(YfsxNsHandleCtx& ctx,
                                                                          const YdoStringPtr& fileletId,
                                                                          int64_t first, int64_t end) {
  auto result = std::make_shared<SimpleList>();
  bool allHit = true;
  for (int64_t i = first; i < end; ++i) {
    YfsxNsBlockletInfoPtr view;
    if (!infoCache_->get(*formatBlockletId(fileletId, static_cast<int32_t>(i)), view)) {
      allHit = false;
      // One miss is enough to need the scan, and the scan answers the other indexes too, so
      // looking further would gain nothing.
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
    // Read before the scan for the same reason as in cacheBlockletsOfFilelet: a change made
    // meanwhile must keep these records out of the cache.
    const uint64_t generation = fillGeneration(fileletId);
    RecordMap records;
    listBlockletsOfFilelet(ctx, fileletId, records);
    // Drops the entries gathered before the first miss, which the loop below would otherwise add a
    // second time.
    result->clear();
    std::vector<YfsxNsBlockletInfoPtr> found;
    for (int64_t i = first; i < end; ++i) {
      auto id = formatBlockletId(fileletId, static_cast<int32_t>(i));
      auto it = records.find(*id);
      auto view = std::make_shared<YfsxNsBlockletInfo>();
      if (it != records.end()) {
        view->convertFrom(*it->second);
        // Only views of stored records are remembered for the cache. The placeholders made below
        // are not, so a blocklet that is stored later is not hidden by a cached "missing" entry.
        found.push_back(view);
      } else {
        // An index without a record keeps its place in the list: it carries its id, the size that
        // marks a missing blocklet and no storage ids.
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
  // Hosts are worked out on the outgoing messages, after the views were cached, so each call sees
  // the health of the nodes at that moment.
  filterLocations(ctx, *result);
  return result;
}

// Reads the store on each call, even when the caches hold the filelet, and enters what it read
// into them on the way. Unlike listBlocklets it takes no range and makes no placeholders, so a
// blocklet without a record is simply absent.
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

// Writes only the hosts of each record; the storage ids keep their full list, including entries
// whose node is unhealthy or unknown. Without a system manager no address resolves and the hosts
// come out empty.
void YfsxNsBlockletService::filterLocations(YfsxNsHandleCtx& /*ctx*/, SimpleList& records) {
  auto manager = systemManager();
  for (auto& record : records) {
    YdoStringPtr id = record->getBlockletId();
    YdoStringList hosts;
    auto storageIds = splitLocations(record->getStorageIds());
    for (const auto& storageId : *storageIds) {
      YdoStringPtr address = manager ? manager->getCheckedTransferAddr(storageId) : nullptr;
      // An address exists only when the manager does, so testing it first also guards the call
      // through `manager`.
      if (address && manager->checkHealthy(address)) {
        VLOG(99) << "Blocklet " << YdoStrUtil::toPrint(id) << " <storage id " << *storageId << ", address "
                 << *address << "> found";
        hosts.push_back(address);
      } else {
        LOG(WARNING) << "Blocklet " << YdoStrUtil::toPrint(id) << " <storage id " << *storageId << ", address "
                     << YdoStrUtil::toPrint(address) << "> is removed because of node unhealthy.";
      }
    }
    // The hosts are joined with ";", the separator that splitLocations reads. With none left the
    // field is set to an empty text, not left unset.
    record->setHosts(hosts.empty() ? YdoStrUtil::toPtr("") : YdoStrUtil::joinStrings(hosts, ";"));
  }
}

// Goes to the store and not to the caches, so the answer does not rest on an older view. A failed
// scan counts as not located, and a filelet of 0 bytes passes as soon as the scan succeeds, having
// no blocklet to check.
bool YfsxNsBlockletService::everyBlockletLocated(const YdoStringPtr& fileletId, int64_t bytes,
                                                 bool inRam) {
  std::map<std::string, YdoStringPtr> listed;
  if (store_->listLocationsOfFilelet(fileletId, listed) != 0) return false;
  const std::string ramSuffix = "#" + std::to_string(YfsxRecordUtil::kRamPartitionId);
  auto namesRam = [&ramSuffix](const YdoStringPtr& locations) {
    const auto entries = splitLocations(locations);
    for (const auto& entry : *entries) {
      // The "#" belongs to the suffix, so a longer partition id that merely ends in the same
      // digits does not match. The size test asks for a storage id in front of it.
      if (entry->size() > ramSuffix.size() && entry->ends_with(ramSuffix)) return true;
    }
    return false;
  };
  const int32_t count = blockletsIn(bytes);
  // Walks the indexes the size calls for, not the stored records, so a gap is noticed: 20 MiB need
  // the indexes 0, 1 and 2. Records beyond that count are ignored.
  for (int32_t i = 0; i < count; ++i) {
    auto it = listed.find(*formatBlockletId(fileletId, i));
    auto record = it != listed.end() ? YfsxBlockletProto::fromData(it->second) : nullptr;
    // A record that does not decode is treated like one that is absent or has no location.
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

// Hands out the full records and neither reads nor fills the caches. The list is also empty after
// a failed scan, so a caller must look at ctx to tell that from a filelet without blocklets.
YfsxNsBlockletService::RecordListPtr YfsxNsBlockletService::getBlockletsStateOfFilelet(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileletId) {
  auto result = std::make_shared<RecordList>();
  // Key order is text order: "f1-10" comes before "f1-2", so a position in the list is not a
  // blocklet index.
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
    // A fill that took its generation before this point now fails its check and cannot put old
    // records into the emptied caches. Clearing without the new generations would leave that way
    // open.
    for (auto& generation : fillGenerations_) ++generation;
    if (infoCache_) infoCache_->clear();
    if (groupCache_) groupCache_->clear();
  }
  lockManager_->clear();
  return 0;
}

void YfsxNsBlockletService::updateMetrics() {
  // A cache that does not exist leaves its gauge at the last value instead of setting it to 0.
  if (infoCache_) locationCount_.set_value(static_cast<int64_t>(infoCache_->count()));
  if (groupCache_) groupLocationCount_.set_value(static_cast<int64_t>(groupCache_->count()));
}

// The sizes are read one after the other, so under load they need not belong to the same moment; a
// missing group cache shows as 0.
YdoStringPtr YfsxNsBlockletService::getStats() {
  return YdoStrUtil::toPtr("Blocklet cache capacity " + std::to_string(cacheSize_) + ", cache size " +
                           std::to_string(infoCacheCount()) + ", group cache size " +
                           std::to_string(groupCache_ ? groupCache_->count() : 0));
}
