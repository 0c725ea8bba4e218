/*
 * Checks a cache that remembers when a path was last synchronised and decides whether that is too
 * long ago. One test drives a settable clock, the other fills a cache of two entries to see which
 * path is dropped.
 */
#include "namespace/filelet/sync_path_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

TEST(SyncPathCacheTest, ExpiryByInterval) {
  auto now = std::make_shared<std::atomic<int64_t>>(1000);
  YfsxSyncPathCache cache(100, [now] { return now->load(); });
  cache.setSyncPath("nimbo://b/recorded");
  // The rows share one clock, so their order matters: recorded at 1000, the path is still fresh at
  // 1059 and expired at 1060 for interval 60. Interval -1 does not expire even an unrecorded path,
  // while 0 expires both.
  struct Case {
    const char* path;
    int64_t interval;
    int64_t advance;
    bool expired;
  } cases[] = {
      {"nimbo://b/recorded", -1, 0, false}, {"nimbo://b/none", -1, 0, false},
      {"nimbo://b/recorded", 0, 0, true},   {"nimbo://b/none", 0, 0, true},
      {"nimbo://b/none", 60, 0, true},      {"nimbo://b/recorded", 60, 59, false},
      {"nimbo://b/recorded", 60, 1, true},
  };
  for (const auto& c : cases) {
    *now += c.advance;
    EXPECT_EQ(cache.isExpire(c.path, c.interval), c.expired) << c.path << " " << c.interval;
  }
  EXPECT_TRUE(cache.isSyncedOnce("nimbo://b/recorded"));
  EXPECT_FALSE(cache.isSyncedOnce("nimbo://b/recorded/"));  // no normalisation
  cache.remove("nimbo://b/recorded");
  EXPECT_FALSE(cache.isSyncedOnce("nimbo://b/recorded"));
}

TEST(SyncPathCacheTest, RecencyAndEviction) {
  YfsxSyncPathCache cache(2);
  cache.setSyncPath("a");
  cache.setSyncPath("b");
  // isSyncedOnce leaves "a" the least recent; isExpire refreshes it.
  EXPECT_TRUE(cache.isSyncedOnce("a"));
  cache.setSyncPath("c");
  EXPECT_FALSE(cache.isSyncedOnce("a"));
  EXPECT_FALSE(cache.isExpire("b", 3600));
  // Drops "c", since the isExpire call has just made "b" the more recent.
  cache.setSyncPath("d");
  EXPECT_TRUE(cache.isSyncedOnce("b"));
  EXPECT_FALSE(cache.isSyncedOnce("c"));
  EXPECT_TRUE(cache.isExpire("c", 3600));  // forgotten: never synchronised
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
}

}  // namespace
