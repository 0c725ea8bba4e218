// Storage partition types: a partition id modulo 10 is the partition's
// storage type; 0 is the RAM cache, 1 to 9 are disk partitions, and 9 also
// stands for a negative (invalid) id. Types 1 and 2 allow short-circuit
// reads.
#pragma once

#include <cstdint>

constexpr int32_t STORAGE_PARTITION_ID_INTERVAL = 10;

struct YfsxStoragePartitionUtil {
  static constexpr int32_t kRamCacheType = 0;
  static constexpr int32_t kInvalidType = 9;

  static int32_t getStoragePartitionType(int32_t partitionId) {
    return partitionId < 0 ? kInvalidType : partitionId % STORAGE_PARTITION_ID_INTERVAL;
  }
  static bool supportShortCircuit(int32_t partitionId) {
    const int32_t type = getStoragePartitionType(partitionId);
    return type == 1 || type == 2;
  }
};
