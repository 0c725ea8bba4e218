// One request to take a storage service's location entries out of blocklet
// records: for one blocklet (removeBlockletsLocation) or for every blocklet
// of one filelet (removeFileletsLocation) of YfsxNsBlockletService.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"

struct YfsxNsDeleteRequest {
  // Bit 0 of flags: strip the node's entries of the listed partitions.
  static constexpr int32_t kStripPartitions = 1;
  // Bit 1 of flags: clear the backed flag (filelet requests only).
  static constexpr int32_t kClearBacked = 2;

  YfsxNsDeleteRequest() = default;
  YfsxNsDeleteRequest(YdoStringPtr nodeAddress, YdoStringPtr id, int32_t flags, YdoStringPtr partitionIds)
      : nodeAddress(std::move(nodeAddress)), id(std::move(id)), flags(flags), partitionIds(std::move(partitionIds)) {}

  // Transfer address ("host:port") of the storage service whose copies went.
  YdoStringPtr nodeAddress;
  // Blocklet id or filelet id.
  YdoStringPtr id;
  int32_t flags = 0;
  // Decimal partition ids separated by ","; may be null.
  YdoStringPtr partitionIds;
  // Not read by the removals.
  int32_t extra = -1;
};

using YfsxNsDeleteRequestPtr = std::shared_ptr<YfsxNsDeleteRequest>;
using YfsxNsDeleteRequestList = std::vector<YfsxNsDeleteRequestPtr>;
using YfsxNsDeleteRequestListPtr = std::shared_ptr<YfsxNsDeleteRequestList>;
