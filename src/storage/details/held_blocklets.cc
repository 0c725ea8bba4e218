/*
 * Filters cache results down to the blocklets the store still has. The list overload decodes each
 * cache record, passes it to the single-result overload and encodes it again only if something was
 * dropped. That overload turns each relative index into a full blocklet id and looks it up in the
 * RAM cache or in a listing of the disk copies.
 */
#include "storage/details/held_blocklets.h"

#include <charconv>
#include <set>
#include <string>
#include <utility>

#include "cachestore/cache_store.h"
#include "cachestore/ram_cache.h"
#include "common/logging.h"
#include "inode/util.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

constexpr int32_t kRamPartition = 0;

}  // namespace

bool yfsxStsBlockletIndex(const YdoStringPtr& blockletId, int32_t& index) {
  YdoStringPtr idx = YfsxUtil::blockletId2BlockletIdx(blockletId);
  if (YdoStrUtil::isEmpty(idx)) return false;
  const char* end = idx->data() + idx->size();
  // The whole suffix must be digits: "12a" fails, though index has by then been set to 12, so use
  // it only after true.
  auto [p, ec] = std::from_chars(idx->data(), end, index);
  return ec == std::errc() && p == end && index >= 0;
}

size_t yfsxStsDropUnheldBlocklets(YfsxCacheCmdletResult& result, YcsCacheStore& store) {
  const auto& idxs = result.getBlockletIdxs();
  const auto& parts = result.getPartitionIds();
  const YdoStringPtr& startId = result.getStartBlockletId();
  YdoStringPtr blobId = YfsxUtil::blockletId2BlobId(startId);
  int32_t start = 0;
  if (!idxs || !parts || idxs->empty() || YdoStrUtil::isEmpty(blobId) || !yfsxStsBlockletIndex(startId, start)) return 0;

  // Disk copies: one listing of the file's blocklets in every partition.
  std::set<std::pair<std::string, int32_t>> onDisk;
  bool listed = false;
  const auto& ram = store.getRamCache();
  std::vector<int32_t> kept;
  std::vector<int32_t> keptParts;
  size_t dropped = 0;
  for (size_t i = 0; i < idxs->size(); ++i) {
    const int32_t pid = i < parts->size() ? (*parts)[i] : -1;
    bool held = true;
    // A partition of -1 claims no copy.
    if (pid >= 0 && (*idxs)[i] <= INT32_MAX - start) {
      auto id = YfsxUtil::getBlockletId(blobId, start + (*idxs)[i]);
      if (pid == kRamPartition) {
        held = ram && ram->exists(id);
      } else {
        if (!listed) {
          // Set before the call, so the store is listed at most once even when it returns null;
          // every disk copy then counts as gone.
          listed = true;
          if (auto statuses = store.getBlockletsInnerStatus(blobId)) {
            for (const auto& s : *statuses) {
              if (s && s->getBlockletId()) onDisk.emplace(*s->getBlockletId(), s->getPartitionId());
            }
          }
        }
        held = onDisk.contains({*id, pid});
      }
    }
    if (!held) {
      ++dropped;
      continue;
    }
    kept.push_back((*idxs)[i]);
    // A partition list shorter than the index list stays short, and the remaining pairs stay
    // aligned.
    if (i < parts->size()) keptParts.push_back(pid);
  }
  if (dropped == 0) return 0;
  *idxs = std::move(kept);
  *parts = std::move(keptParts);
  return dropped;
}

size_t yfsxStsDropUnheldBlocklets(std::vector<std::shared_ptr<YfsxCmdletResultProto>>& results,
                                  YcsCacheStore& store) {
  size_t dropped = 0;
  for (auto& record : results) {
    if (!record || record->getCmd() != YfsxCmdletType_Cache) continue;
    YfsxCacheCmdletResult result;
    if (!result.decode(record)) continue;
    const size_t n = yfsxStsDropUnheldBlocklets(result, store);
    if (n == 0) continue;
    LOG(WARNING) << n << " blocklets of the cache result for "
                 << YdoStrUtil::toStrAllowingEmtpy(result.getStartBlockletId())
                 << " left this storage service before the report, not reported";
    record = result.encode();
    dropped += n;
  }
  return dropped;
}
