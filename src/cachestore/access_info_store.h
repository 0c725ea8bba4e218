// The access-time table of one partition: an SQLite database "accessdb" in
// the data directory with one row per evictable filelet (its size in the
// partition, when it was cached and its last five reads). Only the owning
// access tracker's thread writes to it; getCreateTime may be called from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cachestore/eviction_policy.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxStorageVolume;

// One event for the table. `time` is the creation time of a create or fix
// event and the access time of an access event (ms since the epoch).
struct AccessInfo {
  YdoStringPtr fileletId;
  int64_t size = 0;
  int64_t time = 0;
};
using AccessInfoPtr = std::shared_ptr<AccessInfo>;
using AccessInfoList = std::vector<AccessInfoPtr>;
using AccessInfoListPtr = std::shared_ptr<AccessInfoList>;

class YcsAccessInfoStore {
 public:
  YcsAccessInfoStore(std::shared_ptr<YfsxStorageVolume> volume, YdoStringPtr dataDir);

  // True when the database is open and its table exists.
  [[nodiscard]] bool init();
  // Closes the database and removes its file; the store stays closed.
  void destroy();

  // Batches: one transaction each; failures only as 13005 in ctx. A closed
  // store sets 13005 "Access info db has been destroy.".
  //
  // Inserts a row per filelet; sizes of one filelet are summed, and a
  // filelet that has a row already gets the size added (times unchanged).
  void add(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  // Records one read per element; filelets without a row are left alone.
  void update(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  // Inserts rows for filelets that have none; existing rows stay.
  void fix(YcomHandleCtxPtr& ctx, const AccessInfoListPtr& infos);
  void remove(YcomHandleCtxPtr& ctx, const YdoStringListPtr& fileletIds);

  // The filelets to evict first, in the policy's order (ties by filelet
  // id), until their sizes add up to `request`. `out` is replaced; on a
  // failed query it keeps what was found before.
  void getEvictionFilelets(YcomHandleCtxPtr& ctx, int64_t request, EvictionPolicy policy, YdoStringListPtr& out,
                           int64_t& total);
  // found = false and -1 without a row (or an open database).
  void getCreateTime(const YdoStringPtr& fileletId, bool& found, int64_t& createTime);
  // The smallest access_time1; -1 for an empty table or a failed query.
  int64_t getEarliestAccessTime();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
