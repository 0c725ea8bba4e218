#include "namespace/filelet/details/versioned_fifo_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Cache = YfsxNsFineGrainedVersionedFifoCache<std::shared_ptr<int>>;

std::shared_ptr<int> V(int v) { return std::make_shared<int>(v); }

int valueOf(const Cache& cache, const std::string& key) {
  std::shared_ptr<int> out;
  if (!cache.get(key, out)) return -1;
  return out ? *out : -2;
}

// Keys that all land in one segment of a cache with 256 segments.
std::vector<std::string> sameSegmentKeys(size_t n) {
  std::vector<std::string> keys;
  const size_t target = std::hash<std::string>{}("k0") % Cache::kSegments;
  for (int i = 0; keys.size() < n; ++i) {
    std::string k = "k" + std::to_string(i);
    if (std::hash<std::string>{}(k) % Cache::kSegments == target) keys.push_back(k);
  }
  return keys;
}

TEST(VersionedFifoCacheTest, VersionRules) {
  Cache cache(100000);
  EXPECT_EQ(cache.nextVersion(), 0u);
  EXPECT_EQ(cache.nextVersion(), 1u);
  struct Case {
    const char* what;
    bool removeFirst;
    uint64_t version;
    int expected;
  } cases[] = {
      {"older version ignored", false, 5, 7},
      {"same version ignored", false, 7, 7},
      {"newer version stored", false, 8, 8},
      {"any version after remove", true, 5, 5},
  };
  for (const auto& c : cases) {
    cache.put("k", V(7), 7);
    cache.remove("k");
    cache.put("k", V(7), 7);
    if (c.removeFirst) cache.remove("k");
    cache.put("k", V(static_cast<int>(c.version)), c.version);
    EXPECT_EQ(valueOf(cache, "k"), c.expected) << c.what;
    cache.remove("k");
  }
  // An absent value is a hit with an empty value.
  cache.put("none", nullptr, 100);
  EXPECT_EQ(valueOf(cache, "none"), -2);
  cache.remove("absent");
  EXPECT_EQ(cache.count(), 1u);
  // The two-argument put draws a version newer than any drawn before.
  cache.put("k", V(1), cache.nextVersion() + 1000);
  cache.put("k", V(2));
  EXPECT_EQ(valueOf(cache, "k"), 1);
}

TEST(VersionedFifoCacheTest, SegmentEvictsOldestStoreNotOldestRead) {
  Cache cache(100000);  // 391 entries per segment
  auto keys = sameSegmentKeys(392);
  for (size_t i = 0; i < 391; ++i) cache.put(keys[i], V(static_cast<int>(i)), cache.nextVersion());
  EXPECT_EQ(cache.count(), 391u);
  // Reading the oldest does not save it; storing a newer version of the
  // second oldest moves it to the front and evicts nothing.
  EXPECT_EQ(valueOf(cache, keys[0]), 0);
  cache.put(keys[1], V(1001), cache.nextVersion());
  EXPECT_EQ(cache.count(), 391u);
  cache.put(keys[391], V(391), cache.nextVersion());
  EXPECT_EQ(cache.count(), 391u);
  EXPECT_EQ(valueOf(cache, keys[0]), -1);
  EXPECT_EQ(valueOf(cache, keys[1]), 1001);
  cache.put(keys[0], V(0), cache.nextVersion());
  EXPECT_EQ(valueOf(cache, keys[2]), -1);  // the next oldest went
}

TEST(VersionedFifoCacheTest, DisabledAndBatch) {
  Cache off(0);
  off.put("a", V(1), 1);
  off.put("a", V(1));
  off.batchUpdate(nullptr, nullptr);
  off.clear();
  EXPECT_EQ(valueOf(off, "a"), -1);
  EXPECT_EQ(off.count(), 0u);

  Cache tiny(1);  // one entry in each of 256 segments
  for (int i = 0; i < 5000; ++i) tiny.put("k" + std::to_string(i), V(i));
  EXPECT_LE(tiny.count(), 256u);

  Cache cache(1000);
  cache.put("gone", V(1));
  cache.put("kept", V(2), 1u << 30);
  std::vector<std::string> removals{"gone", "kept"};
  std::vector<std::pair<std::string, std::shared_ptr<int>>> puts{{"kept", V(3)}, {"new", V(4)}};
  cache.batchUpdate(&removals, &puts);
  EXPECT_EQ(valueOf(cache, "gone"), -1);
  EXPECT_EQ(valueOf(cache, "kept"), 3);  // removed first, so any version goes in
  EXPECT_EQ(valueOf(cache, "new"), 4);
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_GE(cache.nextVersion(), 3u);  // the counter never goes back
}

// A fill drawn before a write never replaces the write, whatever the
// interleaving of many threads.
TEST(VersionedFifoCacheTest, StaleFillsNeverWinUnderConcurrency) {
  Cache cache(100000);  // no evictions: every key keeps its version
  constexpr int kKeys = 32;
  std::atomic<int> latest[kKeys];
  for (auto& l : latest) l = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= 3000; ++i) {
        int k = (i * 7 + w) % kKeys;
        int v = i * 4 + w;
        // Writers of one key are serialised by the caller (path locks).
        if (k % 4 != w) continue;
        latest[k] = v;
        cache.put("k" + std::to_string(k), V(v));
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      int i = r;
      while (!stop) {
        int k = i++ % kKeys;
        uint64_t version = cache.nextVersion();
        int seen = latest[k];  // the "store read" after drawing the version
        cache.put("k" + std::to_string(k), V(seen), version);
      }
    });
  }
  for (int w = 0; w < 4; ++w) threads[w].join();
  stop = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  for (int k = 0; k < kKeys; ++k) {
    int v = valueOf(cache, "k" + std::to_string(k));
    if (v != -1) {
      EXPECT_EQ(v, latest[k].load()) << k;
    }
  }
  EXPECT_LE(cache.count(), static_cast<uint64_t>(kKeys));
}

}  // namespace
