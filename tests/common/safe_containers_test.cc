/*
 * Pins down the contracts of the locked containers: what duplicates, absent keys and empty
 * containers do, and which operations hand out copies. Most tests use one thread and check results
 * step by step; one starts sixteen threads to show that a lookup and the creation of a missing
 * value form one step. The pop operations move contents into the caller's variables and leave the
 * container without them.
 */
#include "common/safe_containers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/str_util.h"

namespace {

TEST(SafeHashMapTest, InsertGetRemoveAndCombinedOperations) {
  YcomSafeHashMap<std::string, int> m;
  EXPECT_TRUE(m.empty());
  m.insert("a", 1);
  m.insert("a", 2);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.get("a").value(), 2);
  // insert() overwrites, while insertIfNotExist() keeps the present value and returns false, so
  // "a" stays 2.
  EXPECT_FALSE(m.insertIfNotExist("a", 3));
  EXPECT_EQ(m.get2("a").value(), 2);
  EXPECT_TRUE(m.insertIfNotExist("b", 4));
  EXPECT_EQ(m.getOrCreate("c", 5), 5);
  EXPECT_EQ(m.getOrCreate("c", 6), 5);
  // This overload takes a callable instead of a ready value, so the value can be built when the
  // key is absent.
  EXPECT_EQ(m.getOrCreate("d", [] { return 7; }), 7);
  EXPECT_FALSE(m.get("zz").has_value());
  EXPECT_FALSE(m.get2("zz").has_value());
  EXPECT_TRUE(m.contains("b"));
  m.remove("zz");
  EXPECT_EQ(m.size(), 4u);
  m.remove("b");
  EXPECT_FALSE(m.contains("b"));
  m.clear();
  EXPECT_TRUE(m.empty());
}

TEST(SafeHashMapTest, ResultsAreCopiesAndSnapshotsAreIndependent) {
  YcomSafeHashMap<int, std::shared_ptr<std::string>> m;
  m.insert(1, std::make_shared<std::string>("one"));
  auto got = m.get(1);
  // The copied shared_ptr keeps the string alive after the map has dropped its entry.
  m.remove(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "one");

  YcomSafeHashMap<int, int> n;
  n.insert(1, 10);
  auto snap = n.cloneMap();
  n.insert(2, 20);
  n.insert(1, 11);
  EXPECT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap.at(1), 10);
}

TEST(SafeHashMapTest, PopAllLeavesMapEmptyAndEmptyMapLeavesVector) {
  YcomSafeHashMap<int, int> m;
  std::vector<int> values{99};
  m.popAllValues(values);
  // Popping an empty map must neither clear nor shrink the caller's vector. Later values are
  // appended: 99 plus two gives three.
  EXPECT_EQ(values, std::vector<int>{99});
  m.insert(1, 10);
  m.insert(2, 20);
  m.popAllValues(values);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_TRUE(m.empty());
  m.insert(3, 30);
  std::vector<std::pair<int, int>> entries;
  m.popAllEntries(entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], std::make_pair(3, 30));
  EXPECT_TRUE(m.empty());
}

TEST(SafeHashMapTest, FactoryRunsOnceForConcurrentCallers) {
  YcomSafeHashMap<std::string, std::shared_ptr<int>> m;
  std::atomic<int> calls{0};
  std::vector<std::shared_ptr<int>> seen(16);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = m.getOrCreate("k", [&] {
        calls.fetch_add(1);
        return std::make_shared<int>(42);
      });
    });
  }
  // Threads spin until this flag is set, so they reach getOrCreate close together instead of one
  // after another as they start.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // Equal pointers show that the callers share one object, not several holding 42.
  for (auto& p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(SafeHashMapTest, SharedStringKeysCompareByContent) {
  // Without these two functors the key would be the pointer's address, and a second "x" would not
  // be found.
  YcomSafeHashMap<YdoStringPtr, int, YdoStringPtrKeyHash, YdoStringPtrKeyEqual> m;
  m.insert(YdoStrUtil::toPtr("x"), 1);
  EXPECT_EQ(m.get(YdoStrUtil::toPtr("x")).value(), 1);
}

TEST(SafeOrderedMapTest, PopFirstInKeyOrder) {
  YcomSafeOrderedMap<int, std::string> m;
  int k = -1;
  std::string v = "untouched";
  // On an empty map popFirst returns false and leaves both outputs alone.
  EXPECT_FALSE(m.popFirst(k, v));
  EXPECT_EQ(k, -1);
  EXPECT_EQ(v, "untouched");
  m.insert(3, "c");
  m.insert(1, "a");
  m.insert(2, "b");
  m.insert(2, "B");
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.get(2).value(), "B");
  std::vector<int> order;
  while (m.popFirst(k, v)) order.push_back(k);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(m.empty());
}

TEST(SafeHashSetTest, InsertRemove) {
  YcomSafeHashSet<int> s;
  s.insert(1);
  s.insert(1);
  s.insert(2);
  EXPECT_EQ(s.size(), 2u);
  s.remove(5);
  EXPECT_EQ(s.size(), 2u);
  s.remove(1);
  EXPECT_FALSE(s.contains(1));
  EXPECT_FALSE(s.empty());
}

}  // namespace
