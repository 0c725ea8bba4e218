/*
 * Exercises a least-recently-used cache at small capacities, so that each expected eviction
 * follows from the few calls before it. Every test builds its own cache and no state passes
 * between them. The later tests check that a shared value outlives its entry, that four threads
 * inserting at once leave the bound intact, and that a subclass can hook the insert step.
 */
#include "common/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LruCacheTest, GetRefreshesExistsDoesNot) {
  YcomLruCache<std::string, int> c(2);
  c.put("a", 1);
  c.put("b", 2);
  int v = 0;
  EXPECT_TRUE(c.get("a", v));
  EXPECT_EQ(v, 1);
  // The get above made "a" the newer entry, so "b" goes. In the second half exists leaves the
  // order alone, and the same insert drops "a" instead.
  c.put("c", 3);
  EXPECT_FALSE(c.exists("b"));
  EXPECT_TRUE(c.exists("a"));
  EXPECT_EQ(c.count(), 2u);

  YcomLruCache<std::string, int> d(2);
  d.put("a", 1);
  d.put("b", 2);
  EXPECT_TRUE(d.exists("a"));
  d.put("c", 3);
  EXPECT_FALSE(d.exists("a"));
  EXPECT_TRUE(d.exists("b"));
}

TEST(LruCacheTest, PutOfPresentKeyReplacesAndRefreshesWithoutEviction) {
  YcomLruCache<int, std::string> c(2);
  c.put(1, "x");
  c.put(2, "y");
  c.put(1, "z");
  EXPECT_EQ(c.count(), 2u);
  c.put(3, "w");  // evicts 2, the least recently used
  std::string v = "keep";
  EXPECT_FALSE(c.get(2, v));
  EXPECT_EQ(v, "keep");
  EXPECT_TRUE(c.get(1, v));
  EXPECT_EQ(v, "z");
}

TEST(LruCacheTest, CapacityOneRemoveAndClear) {
  YcomLruCache<int, int> c(1);
  c.put(1, 1);
  c.put(2, 2);
  EXPECT_FALSE(c.exists(1));
  EXPECT_EQ(c.count(), 1u);
  c.remove(42);
  EXPECT_EQ(c.count(), 1u);
  c.remove(2);
  EXPECT_EQ(c.count(), 0u);
  c.clear();
  EXPECT_EQ(c.count(), 0u);
  c.put(3, 3);
  EXPECT_EQ(c.count(), 1u);
}

TEST(LruCacheTest, EvictedSharedValueStaysValidAndConcurrentUseKeepsBound) {
  YcomLruCache<int, std::shared_ptr<std::string>> c(8);
  c.put(0, std::make_shared<std::string>("zero"));
  std::shared_ptr<std::string> held;
  ASSERT_TRUE(c.get(0, held));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&c, t] {
      for (int i = 0; i < 2000; ++i) {
        // Thread t uses keys t * 10000 to t * 10000 + 1999, so no two threads share one. Key 0 is
        // also thread 0's first key: the held string leaves by replacement or by eviction, and
        // held keeps it alive either way.
        c.put(t * 10000 + i, std::make_shared<std::string>("v"));
        std::shared_ptr<std::string> out;
        (void)c.get(t * 10000 + i / 2, out);  // hit or miss, only the race matters
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.count(), 8u);
  EXPECT_FALSE(c.exists(0));
  EXPECT_EQ(*held, "zero");
}

// The virtual steps run under the lock and can be overridden.
class CountingCache : public YcomLruCache<int, int> {
 public:
  using YcomLruCache::YcomLruCache;
  int puts = 0;

 protected:
  void internalPut(const int& k, const int& v) override {
    ++puts;
    YcomLruCache::internalPut(k, v);
  }
};

TEST(LruCacheTest, VirtualInsertStep) {
  CountingCache c(4);
  c.put(1, 1);
  c.put(1, 2);
  EXPECT_EQ(c.puts, 2);
}

}  // namespace
