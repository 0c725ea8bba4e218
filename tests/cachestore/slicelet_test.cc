// The slicelet store and its RAM index.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "cachestore/slicelet_lru_cache.h"
#include "cachestore/slicelet_store.h"
#include "common/file_util.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"
#include "iobuf/iobuf.h"
#include "test_util.h"

namespace {

// Builds a buffer of n equal bytes. Tests vary the fill character so that content read back can be
// traced to the put that wrote it.
YcsSliceletLruCache::Buffer bytes(size_t n, char c = 'x') {
  auto buf = std::make_shared<yrpc::IOBuf>();
  buf->append(std::string(n, c));
  return buf;
}

// Polls until pred holds; false after 60 s.
template <class Pred>
bool eventually(Pred pred) {
  return waitFor(pred, 60000, 5);
}

}  // namespace

// With capacity 100, a and b use 80 bytes. Putting c would make 120, so the oldest entry, a, goes
// and 80 bytes remain.
TEST(SliceletLruCacheTest, EvictsInPutOrderAndReadsDoNotRefresh) {
  YcsSliceletLruCache cache(100);
  YcsSliceletLruCache::Buffer out;
  cache.put("a", bytes(40));
  cache.put("b", bytes(40));
  cache.put("c", bytes(40));
  EXPECT_FALSE(cache.get("a", out));
  EXPECT_EQ(cache.getUsedBytes(), 80);
  ASSERT_TRUE(cache.get("b", out));
  EXPECT_EQ(out->size(), 40u);
  // Needs 40 more bytes on top of 80. b is the oldest put and leaves, even though it was read just
  // before.
  cache.put("d", bytes(40));
  EXPECT_FALSE(cache.exists("b")) << "a read does not refresh";
  EXPECT_TRUE(cache.exists("c"));
  EXPECT_TRUE(cache.exists("d"));

  // Buffers are shared, not copied.
  YcsSliceletLruCache::Buffer held = bytes(10);
  cache.put("e", held);
  ASSERT_TRUE(cache.get("e", out));
  EXPECT_EQ(out.get(), held.get());

  // An oversized entry pushes everything out and is still inserted.
  cache.put("big", bytes(150));
  EXPECT_EQ(cache.getUsedBytes(), 150);
  EXPECT_TRUE(cache.exists("big"));
  EXPECT_FALSE(cache.exists("d"));
  cache.put("f", bytes(1));
  EXPECT_FALSE(cache.exists("big"));
  EXPECT_EQ(cache.getUsedBytes(), 1);

  // Putting a held key again changes its size without evicting.
  cache.put("g", bytes(50));
  // Usage goes from 51 to 140: the old single byte of f is taken off and 90 are added. The index
  // may therefore stand above its capacity until the next put of a new key.
  cache.put("f", bytes(90));
  EXPECT_EQ(cache.getUsedBytes(), 140);
  EXPECT_TRUE(cache.exists("g"));
  // 140 + 30 exceeds 100, so g goes; 90 + 30 still exceeds it, so f goes too, leaving only the 30
  // bytes of h.
  cache.put("h", bytes(30));
  // Evicted from the back (g, then f, put again after g) until h fits.
  EXPECT_FALSE(cache.exists("g"));
  EXPECT_FALSE(cache.exists("f"));
  EXPECT_TRUE(cache.exists("h"));
  EXPECT_EQ(cache.getUsedBytes(), 30);
}

// Zero is a special case: a positive capacity accepts even an entry larger than itself, as the
// test above shows, but here a one-byte entry is not kept.
TEST(SliceletLruCacheTest, CapacityZeroHoldsNothing) {
  YcsSliceletLruCache cache(0);
  YcsSliceletLruCache::Buffer out;
  cache.put("a", bytes(1));
  EXPECT_FALSE(cache.get("a", out));
  EXPECT_FALSE(cache.exists("a"));
}

TEST(SliceletLruCacheTest, ConcurrentPutsAndGetsKeepTheAccounting) {
  YcsSliceletLruCache cache(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      YcsSliceletLruCache::Buffer out;
      for (int i = 0; i < 2000; ++i) {
        // The threads share the same 50 keys, so they replace, evict and read each other's
        // entries. Sizes run from 1 to 40 bytes, which makes replacement change the usage as well.
        std::string key = std::to_string((i * 7 + t) % 50);
        if (i % 3 == 0) {
          cache.put(key, bytes(static_cast<size_t>(i % 40 + 1)));
        } else if (cache.get(key, out)) {
          EXPECT_NE(out, nullptr);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The accounting still matches what is held: one entry of the whole
  // capacity pushes everything else out and is all that is counted.
  cache.put("all", bytes(1000));
  EXPECT_EQ(cache.getUsedBytes(), 1000);
}

// The second argument is the latency threshold. The expected values grow by two points for each
// millisecond above it and stop at 90: 11 gives 2, 12 gives 4, 55 gives (55 - 10) * 2 = 90, and 56
// stays at 90 instead of 92. Latency at the threshold rejects nothing, and neither does any
// latency when rejecting is disabled.
TEST(SliceletRejectTest, PercentFollowsTheAverageLatency) {
  struct Case {
    int64_t latency;
    bool enabled;
    int32_t percent;
  } cases[] = {{0, true, 0},   {10, true, 0},   {11, true, 2},   {12, true, 4}, {55, true, 90},
               {56, true, 90}, {400, true, 90}, {400, false, 0}, {11, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ycsSliceletRejectPercent(c.latency, 10, c.enabled), c.percent)
        << c.latency << " " << c.enabled;
  }
}

// The arguments are path, ETag, offset and length, but the key starts with the length, then the
// offset. A trailing slash is dropped from the path, and a missing ETag is written as "<null>".
TEST(SliceletKeyTest, KeysNameStoreBucketPathAndETag) {
  EXPECT_EQ(*YcsSliceletManager::makeKey(S("nimbo://b/x/y"), S("t"), 8192, 4096),
            "4096|8192|nimbo://b/x/y|t");
  EXPECT_EQ(*YcsSliceletManager::makeKey(S("nimbo://b/x/y/"), nullptr, 0, 1),
            "1|0|nimbo://b/x/y|<null>");
  // Another bucket or another store is another object.
  EXPECT_NE(*YcsSliceletManager::makeKey(S("nimbo://b/x/y"), S("t"), 0, 1),
            *YcsSliceletManager::makeKey(S("nimbo://c/x/y"), S("t"), 0, 1));
  EXPECT_NE(*YcsSliceletManager::makeKey(S("nimbo://b/x/y"), S("t"), 0, 1),
            *YcsSliceletManager::makeKey(S("s3://b/x/y"), S("t"), 0, 1));
  // Not cached at all rather than under an ambiguous key.
  EXPECT_EQ(YcsSliceletManager::makeKey(S("not a url"), S("t"), 0, 1), nullptr);
  EXPECT_EQ(YcsSliceletManager::makeKey(nullptr, S("t"), 0, 1), nullptr);
  // The bar separates the parts of a key, so an ETag that contains one yields no key.
  EXPECT_EQ(YcsSliceletManager::makeKey(S("nimbo://b/x"), S("a|b"), 0, 1), nullptr);
}

// Gives each test its own temporary tree. Several managers built in one test from conf() open the
// same directories one after another, which is how a restart is imitated; the earlier one sits in
// an inner scope so that it is destroyed before the next one starts.
class SliceletStoreTest : public ::testing::Test {
 protected:
  std::string dirPath(int i) const { return dir_.path() + "/d" + std::to_string(i); }

  // Can be called repeatedly within a test: mkdir on an existing directory fails without effect
  // and the result is ignored. The two lists run in parallel, so a directory added by hand needs a
  // capacity too. The short timer tick keeps tests that wait for periodic work fast.
  YcsSliceletConf conf(int dirs, int64_t capacity = 100LL << 30) {
    YcsSliceletConf c;
    c.cacheEnabled = true;
    c.dataDirs = std::make_shared<YdoStringList>();
    c.capacities = std::make_shared<std::vector<int64_t>>();
    for (int i = 0; i < dirs; ++i) {
      ::mkdir(dirPath(i).c_str(), 0755);
      c.dataDirs->push_back(S(dirPath(i)));
      c.capacities->push_back(capacity);
    }
    c.ramCacheSize = 64LL << 20;
    c.flushThreads = 2;
    c.timerTickMillis = 1;
    return c;
  }

  // Reads with the fixed ETag "e1" and length 100, so a put must use the same two to be found. The
  // context is returned because it carries the outcome; a miss shows as code 13001.
  static YcomHandleCtxPtr get(YcsSliceletManager& m, const std::string& path, int64_t offset,
                              YcsSliceletManager::Buffer& out) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    m.getSlicelet(ctx, S(path), S("e1"), offset, 100, out);
    return ctx;
  }

  ScopedTempDir dir_;
};

TEST_F(SliceletStoreTest, WritesAreFoundAgainAfterARestart) {
  {
    YcsSliceletManager m(conf(2));
    m.start();
    ASSERT_EQ(m.getDatabaseCount(), 2u);
    // Offsets 0 to 1900 hold the letters a to t, so each slicelet has its own content to compare
    // after the restart.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(m.putSlicelet(S("nimbo://b/obj"), S("e1"), i * 100, 100,
                                bytes(100, static_cast<char>('a' + i))));
    }
    m.asyncPutSlicelet(S("nimbo://b/obj"), S("e1"), 5000, 100, bytes(100, 'Z'));
    YcsSliceletManager::Buffer out;
    ASSERT_TRUE(get(m, "nimbo://b/obj", 5000, out)->isOk()) << "the RAM index serves at once";
    EXPECT_EQ(out->to_string(), std::string(100, 'Z'));
    // The asynchronous put must reach disk before the restart, since offset 5000 is looked up
    // again below. Draining the queue first keeps that check independent of what stop does with a
    // backlog.
    ASSERT_TRUE(eventually([&] { return m.getPendingFlushSize() == 0; }));
    m.stop();
  }
  LogCapture log;
  // The new manager starts with an empty RAM index, so what it finds below was read from the
  // databases. The log line checked afterwards confirms that path.
  YcsSliceletManager m(conf(2));
  m.start();
  for (int i = 0; i < 20; ++i) {
    YcsSliceletManager::Buffer out;
    ASSERT_TRUE(get(m, "nimbo://b/obj", i * 100, out)->isOk()) << i;
    EXPECT_EQ(out->to_string(), std::string(100, static_cast<char>('a' + i)));
  }
  EXPECT_TRUE(m.exists(S("nimbo://b/obj"), S("e1"), 5000, 100));
  EXPECT_TRUE(log.contains("hit titan cache"));
  // Other buckets, ETags and ranges miss.
  YcsSliceletManager::Buffer out;
  // Offset 1 lies inside the stored range 0 to 99 and still misses: a lookup needs the exact
  // offset and length, and part of a stored slicelet is not served.
  for (const auto& [path, offset] : std::vector<std::pair<std::string, int64_t>>{
           {"nimbo://c/obj", 0}, {"s3://b/obj", 0}, {"nimbo://b/obj", 1}}) {
    auto ctx = get(m, path, offset, out);
    EXPECT_EQ(ctx->getErrCode(), 13001) << path;
    EXPECT_EQ(*ctx->getErrMsg(), "Cache not found");
  }
  EXPECT_FALSE(m.exists(S("nimbo://b/obj"), S("e2"), 0, 100));
  // The used size is measured in the background, so it may still be 0 right after start and has to
  // be polled.
  ASSERT_TRUE(eventually([&] { return m.getSliceletUsedSize() > 0; }));
  m.stop();
  // Stop leaves the stored data in place; destroy is what removes the slice_db directory under
  // each data directory.
  m.destroy();
  EXPECT_FALSE(YcomFileUtil::exist((dirPath(0) + "/slice_db").c_str()));
  EXPECT_FALSE(YcomFileUtil::exist((dirPath(1) + "/slice_db").c_str()));
}

TEST_F(SliceletStoreTest, InvalidPathsAreNeitherServedNorStored) {
  LogCapture log;
  YcsSliceletManager m(conf(1));
  m.start();
  // The asynchronous put returns nothing, so the refusal shows only in the log, in the miss below
  // and in the empty queue.
  m.asyncPutSlicelet(S("no scheme"), S("e1"), 0, 100, bytes(100));
  EXPECT_FALSE(m.putSlicelet(S(""), S("e1"), 0, 100, bytes(100)));
  YcsSliceletManager::Buffer out;
  auto ctx = get(m, "no scheme", 0, out);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.contains("Not valid path no scheme"));
  EXPECT_FALSE(m.exists(S("no scheme"), S("e1"), 0, 100));
  EXPECT_EQ(m.getPendingFlushSize(), 0);
}

// Each refused write uses its own offset, so the last loop names the path that reached the disk if
// one did.
TEST_F(SliceletStoreTest, LimitsKeepSliceletsInMemoryOnly) {
  {
    // A backlog at its maximum drops the disk write; the RAM index serves.
    LogCapture log;
    auto c = conf(1);
    // With a maximum of 0, an empty queue already counts as full, so the first asynchronous put is
    // kept off the disk.
    c.maxPendingFlushSize = 0;
    YcsSliceletManager m(c);
    m.start();
    m.asyncPutSlicelet(S("nimbo://b/o"), S("e1"), 0, 100, bytes(100));
    YcsSliceletManager::Buffer out;
    EXPECT_TRUE(get(m, "nimbo://b/o", 0, out)->isOk());
    EXPECT_TRUE(
        log.contains("Current pending flush size exceeds max size, will abort to cache key "
                     "100|0|nimbo://b/o|e1"));
  }
  {
    // A directory whose whole usage reached its limit takes no slicelet.
    YcsSliceletManager m(conf(1, 1000));
    m.start();
    // The limit can only apply once the usage has been measured, so writing before that could
    // succeed.
    ASSERT_TRUE(eventually([&] { return m.getSliceletUsedSize() > 0; })) << "measured";
    EXPECT_FALSE(m.putSlicelet(S("nimbo://b/o"), S("e1"), 100, 100, bytes(100)));
    m.asyncPutSlicelet(S("nimbo://b/o"), S("e1"), 200, 100, bytes(100));
    // The queue must be worked through before the manager goes away, or the final check would not
    // show what became of the asynchronous put.
    ASSERT_TRUE(eventually([&] { return m.getPendingFlushSize() == 0; }));
  }
  // Opens the same directory with the large default capacity and a fresh RAM index, so exists can
  // only report what is on disk.
  YcsSliceletManager m(conf(1));
  m.start();
  for (int64_t offset : {0, 100, 200})
    EXPECT_FALSE(m.exists(S("nimbo://b/o"), S("e1"), offset, 100)) << offset;
}

TEST_F(SliceletStoreTest, DisabledOrWithoutDatabasesOnlyMemoryIsUsed) {
  {
    // With a default configuration even the RAM index stays out of use: a slicelet that was just
    // put is reported as not found.
    YcsSliceletConf c;
    YcsSliceletManager m(c);
    m.start();
    EXPECT_EQ(m.getDatabaseCount(), 0u);
    m.asyncPutSlicelet(S("nimbo://b/o"), S("e1"), 0, 100, bytes(100));
    YcsSliceletManager::Buffer out;
    EXPECT_EQ(get(m, "nimbo://b/o", 0, out)->getErrCode(), 13001);
    EXPECT_FALSE(m.exists(S("nimbo://b/o"), S("e1"), 0, 100));
  }
  // Enabled, but no data directory exists: no database, no division by zero.
  auto c = conf(0);
  // conf(0) enables the cache with empty lists. This directory is added without being created, so
  // there is one configured directory and no database to choose from.
  c.dataDirs->push_back(S(dir_.path() + "/missing"));
  c.capacities->push_back(1LL << 30);
  YcsSliceletManager m(c);
  m.start();
  EXPECT_EQ(m.getDatabaseCount(), 0u);
  m.asyncPutSlicelet(S("nimbo://b/o"), S("e1"), 0, 100, bytes(100));
  EXPECT_EQ(m.getPendingFlushSize(), 0);
  // False means only that nothing was written to disk. The slicelet still enters the RAM index,
  // and the read at offset 100 below succeeds.
  EXPECT_FALSE(m.putSlicelet(S("nimbo://b/o"), S("e1"), 100, 100, bytes(100)));
  YcsSliceletManager::Buffer out;
  EXPECT_TRUE(get(m, "nimbo://b/o", 0, out)->isOk());
  EXPECT_TRUE(get(m, "nimbo://b/o", 100, out)->isOk());
  EXPECT_EQ(get(m, "nimbo://b/o", 200, out)->getErrCode(), 13001);
  EXPECT_EQ(m.getSliceletUsedSize(), 0);
}

// No slicelet is read here, so the average is 0 and the percentage stays 0 although rejecting is
// enabled. The log is captured before the manager starts, so a message from the first tick is
// seen.
TEST_F(SliceletStoreTest, LatencyWindowIsEvaluatedOnTheTimer) {
  LogCapture log;
  auto c = conf(1);
  c.rejectEnabled = true;
  YcsSliceletManager m(c);
  m.start();
  ASSERT_TRUE(eventually(
      [&] { return log.contains("Average get slicelet latency 0ms, reject percent set to 0%"); }));
  EXPECT_EQ(m.getRejectPercent(), 0);
}

TEST_F(SliceletStoreTest, ConcurrentReadersAndWritersThenARestart) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  // Each thread has a path of its own and each i its own offset, so no two writers touch the same
  // slicelet and the expected content is fixed.
  auto key = [](int t, int i) {
    return std::pair<std::string, int64_t>("nimbo://b/t" + std::to_string(t), i * 100);
  };
  {
    YcsSliceletManager m(conf(2));
    m.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto [path, offset] = key(t, i);
          // The fill follows from t and i alone, for example t = 1, i = 3 gives 53 % 26 = 1, a
          // 'b'. The loop after the restart repeats this formula, and the two must be changed
          // together.
          const char fill = static_cast<char>('a' + (t * kPerThread + i) % 26);
          // Alternates the two ways of writing. Both must be readable at once by the thread that
          // wrote, whether or not the disk write has happened.
          if (i % 2 == 0) {
            m.asyncPutSlicelet(S(path), S("e1"), offset, 100, bytes(100, fill));
          } else {
            EXPECT_TRUE(m.putSlicelet(S(path), S("e1"), offset, 100, bytes(100, fill)));
          }
          YcsSliceletManager::Buffer out;
          EXPECT_TRUE(get(m, path, offset, out)->isOk());
          EXPECT_EQ(out->to_string(), std::string(100, fill));
          EXPECT_TRUE(m.exists(S(path), S("e1"), offset, 100));
        }
      });
    }
    for (auto& th : threads) th.join();
    // Polled only after the join: while writers still run, the queue can be empty for a moment and
    // fill up again.
    ASSERT_TRUE(eventually([&] { return m.getPendingFlushSize() == 0; }));
  }
  YcsSliceletManager m(conf(2));
  m.start();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      auto [path, offset] = key(t, i);
      YcsSliceletManager::Buffer out;
      ASSERT_TRUE(get(m, path, offset, out)->isOk()) << path << " " << offset;
      EXPECT_EQ(out->to_string(),
                std::string(100, static_cast<char>('a' + (t * kPerThread + i) % 26)));
    }
  }
}
