#include "auth/lru_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// A value that counts its releases.
struct Counted {
  explicit Counted(std::atomic<int>* freed) : freed_(freed) {}
  ~Counted() { ++*freed_; }
  std::atomic<int>* freed_;
};
using CountedPtr = std::shared_ptr<Counted>;
using Cache = YauthLRUCache<std::string, CountedPtr>;

std::string id(int i) { return "session-" + std::to_string(i); }

TEST(SessionCacheTest, FullCacheEvictsTheLeastRecentlyUsed) {
  std::atomic<int> freed{0};
  Cache cache(5000);
  for (int i = 0; i < 5000; ++i) cache.put(id(i), std::make_shared<Counted>(&freed));
  EXPECT_EQ(cache.count(), 5000u);
  EXPECT_EQ(freed.load(), 0);

  // get and get2 protect an entry from the next eviction; exists does not.
  CountedPtr out;
  ASSERT_TRUE(cache.get(id(0), out));
  EXPECT_NE(cache.get2(id(1)), nullptr);
  EXPECT_TRUE(cache.exists(id(2)));
  out.reset();

  cache.put(id(5000), std::make_shared<Counted>(&freed));
  EXPECT_EQ(cache.count(), 5000u);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_TRUE(cache.exists(id(0)));
  EXPECT_TRUE(cache.exists(id(1)));
  EXPECT_FALSE(cache.exists(id(2)));
  cache.put(id(5001), std::make_shared<Counted>(&freed));
  EXPECT_FALSE(cache.exists(id(3)));
  EXPECT_EQ(freed.load(), 2);

  // Replacing a present key evicts nothing, even when full, and makes it the
  // most recent.
  cache.put(id(4), std::make_shared<Counted>(&freed));
  EXPECT_EQ(freed.load(), 3);  // only the replaced value
  EXPECT_EQ(cache.count(), 5000u);
  cache.put(id(5002), std::make_shared<Counted>(&freed));
  EXPECT_TRUE(cache.exists(id(4)));
  EXPECT_FALSE(cache.exists(id(5)));
}

TEST(SessionCacheTest, AbsentKeysAndValuesHeldElsewhere) {
  std::atomic<int> freed{0};
  Cache cache(1);
  CountedPtr out = std::make_shared<Counted>(&freed);
  Counted* before = out.get();
  EXPECT_FALSE(cache.get("absent", out));
  EXPECT_EQ(out.get(), before);
  EXPECT_EQ(cache.get2("absent"), nullptr);
  out.reset();
  EXPECT_EQ(freed.load(), 1);

  // An evicted value another thread holds is released when it lets go.
  cache.put("a", std::make_shared<Counted>(&freed));
  CountedPtr held = cache.get2("a");
  std::thread other([&cache, &freed] { cache.put("b", std::make_shared<Counted>(&freed)); });
  other.join();
  EXPECT_FALSE(cache.exists("a"));
  EXPECT_EQ(freed.load(), 1);
  held.reset();
  EXPECT_EQ(freed.load(), 2);
}

}  // namespace
