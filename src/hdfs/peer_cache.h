// YhdfsPeerCache: idle datanode data-transfer connections kept for reuse by
// the next block reader of the same datanode. All caches of the process
// share one map; each object keeps its own capacity and expiry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/timer.h"
#include "fscommon/datanode_info.h"
#include "hadoop/socket.h"
#include "hdfs/lru_map.h"
#include "hdfs/session_config.h"

class YhdfsPeerCache {
 public:
  using Entry = std::pair<YfsSocketPtr, CommonTimer>;

  explicit YhdfsPeerCache(const std::shared_ptr<YhdfsSessionConfig>& conf);

  // The idle connection to the datanode, or null when none is held or it was
  // idle for longer than the expiry. The entry leaves the cache either way.
  YfsSocketPtr getConnection(const YfsDatanodeInfo& datanode);
  // Puts a connection back; replaces an idle one held for the same datanode.
  void addConnection(const YfsSocketPtr& socket, const YfsDatanodeInfo& datanode);

  // IP address, transfer port and UUID, with no separator.
  static std::string buildKey(const YfsDatanodeInfo& datanode);

  static YfsLruMap<std::string, Entry>& Map();

 private:
  int32_t capacity_;
  int64_t expiryMs_;
};

using YhdfsPeerCachePtr = std::shared_ptr<YhdfsPeerCache>;
