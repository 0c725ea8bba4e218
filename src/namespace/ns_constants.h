#pragma once

#include <cstdint>

// Fixed words and numbers of the namespace metadata.
struct YfsxNsConstants {
  // Marker between the parent id and the name in a directory's key.
  static constexpr const char* DIR_FLAG = "/DIR/";
  // Prefix of the key of an entry waiting for deletion.
  static constexpr const char* DELETE_FLAG = "Deleted_";
  // Prefix of the keys of cache-job task records.
  static constexpr const char* ASYNC_TASK_FLAG = "Task_";
  // Prefix of the keys of the failed tries of a file in its cache job
  // ("TaskTry_" + file id); not under ASYNC_TASK_FLAG.
  static constexpr const char* FILE_TRIES_FLAG = "TaskTry_";
  // Prefix of the keys of uncache commands that no tracked task stands for
  // ("TaskUncache_" + location + "/" + blocklet id); not under
  // ASYNC_TASK_FLAG.
  static constexpr const char* LASTING_UNCACHE_FLAG = "TaskUncache_";
  static constexpr const char* CACHE_FLAG = "Cache_";
  static constexpr const char* UNCACHE_FLAG = "Uncache_";
  static constexpr const char* NODE_ID_KEY = "sys_yfsx_node_id";
  static constexpr const char* ROOT_ID_KEY = "sys_yfsx_root_id";
  static constexpr uint64_t ROOT_ENTRY_ID = 1;
  // Epoch of the inode-id clock: 2000-01-09 16:00:00 UTC.
  static constexpr int64_t BASE_SECONDS = 947433600;
  // Step between the partition ids handed to one storage service.
  static constexpr int32_t STORAGE_PARTITION_ID_INTERVAL = 10;
};
