// Geometry of containers and the keys of a partition's metadata database.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "wire/yfsx_cache_partition_generated.h"

namespace rocksdb {
class MergeOperator;
}

// Indexed by YfsxContainerType: 8, 4 and 2 MiB slots, 16, 32 and 64 per
// 128 MiB container.
inline constexpr int64_t SLOT_SIZE[] = {8388608, 4194304, 2097152};
inline constexpr int32_t BLOCKLET_NUM_PER_CONTAINER[] = {16, 32, 64};
inline constexpr int64_t CONTAINER_SIZE = 134217728;

// Valid container types are 0..2; anything else has no geometry.
inline bool isValidContainerType(int type) { return type >= 0 && type <= 2; }

namespace ycs {

inline constexpr const char* kPartitionIdKey = "PARTITION_ID";
inline constexpr const char* kMaxContainerIdKey = "MAX_CONTAINER_ID";
inline constexpr const char* kContainerKeyPrefix = "C_";
inline constexpr const char* kBlockletKeyPrefix = "B_";
inline constexpr const char* kPartitionDbPrefix = "stspart";
// A finished delete the namespace has not confirmed yet: the prefix, then
// "F" + filelet id or "B" + blocklet id. No other key begins with "D".
inline constexpr const char* kDeleteDoneKeyPrefix = "D_";

YdoStringPtr getBlockletIdKey(const YdoStringPtr& blockletId);
// The key without its first two characters.
YdoStringPtr getBlockletId(const YdoStringPtr& key);
YdoStringPtr getContainerIdKey(int64_t containerId);
YdoStringPtr getDeleteDoneKey(const YdoStringPtr& id, bool isFilelet);

// Whether key = "B_" + filelet + "-" + a decimal index, so a scan of one
// filelet's prefix never takes in a filelet whose id merely starts with it.
bool isBlockletKeyOfFilelet(const std::string& key, const std::string& fileletId);

// Appends registration operands to a blocklet's index record. Every operand
// is applied in order; partial merges are declined so no operand is lost.
std::shared_ptr<rocksdb::MergeOperator> newBlockletIndexMergeOp();

}  // namespace ycs
