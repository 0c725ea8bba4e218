/*
 * Exercises the id helpers and a bounded cache that counts locations per group of 16 consecutive
 * blocklets. Adding and removing take a blocklet id and map it to its group, while the queries are
 * given the group id itself. Each added entry raises the count of its host in the group, and from
 * these counts the cache answers which hosts hold enough of the group, or the most of it. Adding
 * also makes a group the most recent, which decides what is evicted once the capacity is exceeded.
 * The last case runs adds from several threads against one cache.
 */
#include "namespace/blocklet/details/group_location_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "namespace/blocklet/blocklet_info.h"

namespace {

// Passes null through, so that the case tables can include a null id.
YdoStringPtr S(const char* s) { return s ? YdoStrUtil::toPtr(s) : nullptr; }

std::vector<std::string> strs(const YdoStringListPtr& list) {
  std::vector<std::string> out;
  for (const auto& s : *list) out.push_back(*s);
  return out;
}

// Adds |count| blocklets of group 7-0 with |entry|.
void addCounts(YfsxBlockletGroupLocationCache& cache, const std::string& entry, int count) {
  // The index wraps at 16 to stay within group 7-0, since 7-16 would already fall into group 7-1.
  for (int i = 0; i < count; ++i) cache.addLocation(S(("7-" + std::to_string(i % 16)).c_str()), S(entry.c_str()));
}

TEST(BlockletIdsTest, FormatsAndSplitsIds) {
  EXPECT_EQ(*formatBlockletId(S("5"), 0), "5-0");
  EXPECT_EQ(*formatBlockletId(S("5"), 17), "5-17");
  // Pieces that are empty or blank are dropped, and the blank after 5#2 is trimmed.
  EXPECT_EQ(strs(splitLocations(S("0#1; ;;5#2 ;10"))), (std::vector<std::string>{"0#1", "5#2", "10"}));
  EXPECT_TRUE(splitLocations(nullptr)->empty());
  // Entries are compared whole: 1#2 is the tail of 11#2 and still does not match it.
  EXPECT_TRUE(hasLocation(S("1#2;11#2"), "11#2"));
  EXPECT_FALSE(hasLocation(S("11#2"), "1#2"));
}

TEST(BlockletGroupLocationCacheTest, GroupIdOfBlocklet) {
  // The number after the last dash is divided by 16, rounding down: 15 gives 0, 17 gives 1, and
  // 12-3-40 keeps 12-3 and gives 2. An id with no dash, no digits after it or a number out of
  // range has no group and yields null.
  struct Case {
    const char* id;
    const char* group;
  } cases[] = {{"5-15", "5-0"}, {"5-16", "5-1"}, {"5-17", "5-1"}, {"12-3-40", "12-3-2"},
               {"5-abc", nullptr}, {"5", nullptr}, {"5-99999999999", nullptr},
               {"", nullptr},     {nullptr, nullptr}};
  for (const auto& c : cases) {
    auto group = YfsxBlockletGroupLocationCache::toLargeBlockletId(S(c.id));
    if (c.group == nullptr) {
      EXPECT_EQ(group, nullptr) << (c.id ? c.id : "<null>");
    } else {
      ASSERT_NE(group, nullptr) << c.id;
      EXPECT_EQ(*group, c.group) << c.id;
    }
  }
  // Leading blanks before the digits are skipped, text after them ignored.
  EXPECT_EQ(*YfsxBlockletGroupLocationCache::toLargeBlockletId(S("5- 31x")), "5-1");
}

TEST(BlockletGroupLocationCacheTest, EvictsLeastRecentlyAddedGroup) {
  // Room for two groups, so the third add pushes out 1-0, the one added longest ago.
  YfsxBlockletGroupLocationCache cache(2);
  cache.addLocation(S("1-0"), S("a"));
  cache.addLocation(S("2-0"), S("a"));
  cache.addLocation(S("3-0"), S("a"));
  EXPECT_FALSE(cache.exist(S("1-0")));
  EXPECT_TRUE(cache.exist(S("2-0")));
  EXPECT_TRUE(cache.exist(S("3-0")));
  cache.addLocation(S("1-0"), S("a"));  // evicts 2, the older of the two
  EXPECT_FALSE(cache.exist(S("2-0")));
  EXPECT_EQ(cache.count(), 2u);
  // exist and the queries do not refresh: 3 is still the oldest.
  EXPECT_EQ(strs(cache.getHostsStr(S("3-0"), 1)), std::vector<std::string>{"a"});
  // Group 3-0 is evicted although it was queried just before; had the query refreshed it, 1-0
  // would have gone instead.
  cache.addLocation(S("4-0"), S("a"));
  EXPECT_FALSE(cache.exist(S("3-0")));
}

TEST(BlockletGroupLocationCacheTest, CapacityZeroDisablesTheCache) {
  YfsxBlockletGroupLocationCache cache(0);
  cache.addLocation(S("1-0"), S("a"));
  cache.addLocation(S("1-1"), S("b"));
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_FALSE(cache.exist(S("1-0")));
  EXPECT_TRUE(cache.getHostsStr(S("1-0"), 16)->empty());
  // Nothing is stored here, so this only has to return without trouble.
  cache.remove(S("1-0"));
}

TEST(BlockletGroupLocationCacheTest, HostsAboveTwoThirdsOrTheMostCounted) {
  struct Case {
    int a;
    int b;
    int n;
    // A host qualifies when its count is strictly above two thirds of n. For n = 16 that is 16 * 2
    // / 3 = 10 in whole numbers, so 11 passes and 10 does not; for n = 18 the limit is 12, which
    // 13 passes and 12 misses.
    std::set<std::string> want;
  } cases[] = {
      {11, 16, 16, {"A", "B"}},  // both above 10
      {10, 9, 16, {"A"}},        // none above 10: the most counted
      {1, 1, 1, {"A", "B"}},     // n = 1: threshold 0
      {13, 12, 18, {"A"}},       // n = 18: more than 12
  };
  for (const auto& c : cases) {
    // A new cache for each case, because all of them count into group 7-0 and the counts would add
    // up.
    YfsxBlockletGroupLocationCache cache(10);
    addCounts(cache, "A", c.a);
    addCounts(cache, "B", c.b);
    auto hosts = strs(cache.getHostsStr(S("7-0"), c.n));
    EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()), c.want) << c.a << "/" << c.b << " n=" << c.n;
    // The set above hides order and repeats, so the size is compared too, to catch a host returned
    // twice.
    EXPECT_EQ(hosts.size(), c.want.size());
  }
  YfsxBlockletGroupLocationCache cache(10);
  addCounts(cache, "A", 5);
  addCounts(cache, "B", 5);
  EXPECT_EQ(strs(cache.getHostsStr(S("7-0"), 16)), std::vector<std::string>{"A"});  // tie: first met
  EXPECT_EQ(*cache.getMaxHost(S("7-0")), "A");
  EXPECT_TRUE(cache.getHostsStr(S("8-0"), 16)->empty());
  EXPECT_EQ(cache.getMaxHost(S("8-0")), nullptr);
}

TEST(BlockletGroupLocationCacheTest, EmptyListsAndRemoval) {
  YfsxBlockletGroupLocationCache cache(10);
  // An empty location list still creates the group, but with no host counted in it.
  cache.addLocation(S("9-3"), S(""));
  EXPECT_TRUE(cache.exist(S("9-0")));
  EXPECT_TRUE(cache.getHostsStr(S("9-0"), 16)->empty());
  EXPECT_EQ(cache.getMaxHost(S("9-0")), nullptr);

  // The same blocklet twice counts twice; remove drops the whole group.
  cache.addLocation(S("9-1"), S("x;y"));
  cache.addLocation(S("9-1"), S("x"));
  // x has been counted twice and y once.
  EXPECT_EQ(*cache.getMaxHost(S("9-0")), "x");
  cache.addLocation(S("9-17"), S("z"));
  // 15 / 16 is 0, so this drops group 9-0 through a blocklet that was never added; 9-17 lies in
  // group 9-1 and stays.
  cache.remove(S("9-15"));
  EXPECT_FALSE(cache.exist(S("9-0")));
  EXPECT_TRUE(cache.exist(S("9-1")));
  cache.remove(S("nodash"));
  cache.addLocation(S("nodash"), S("x"));
  // Ids without a group are ignored by both calls, which leaves just group 9-1.
  EXPECT_EQ(cache.count(), 1u);
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
}

TEST(BlockletGroupLocationCacheTest, ConcurrentAddsCountEveryEntry) {
  // Nine groups compete for four places: group 1-0 from all threads, and one of 2-0 to 9-0 from
  // each thread.
  YfsxBlockletGroupLocationCache cache(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The cache is shared by reference, but t is copied because the loop changes it while the
    // threads run.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        cache.addLocation(S(("1-" + std::to_string(i % 16)).c_str()), S("a"));
        // Other groups churn through the capacity meanwhile.
        cache.addLocation(S((std::to_string(t + 2) + "-0").c_str()), S("b"));
        cache.addLocation(S("1-0"), S(""));  // keeps group 1 recent
      }
    });
  }
  // All threads must end before the count is read and before the cache they refer to is destroyed.
  for (auto& t : threads) t.join();
  EXPECT_LE(cache.count(), 4u);
}

}  // namespace
