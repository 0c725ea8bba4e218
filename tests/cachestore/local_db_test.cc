/*
 * Exercises the local key-value stores on RocksDB, with a temporary directory for each test.
 * YfsxRocksdb is checked for its get, put, remove, batch and paged scan conventions, and for
 * opening and destroying. TtlCompactionFilter appends a four-byte write stamp to a value, and
 * YfsxTitanDb uses such stamps to drop expired values at compaction while hiding them from
 * readers. A missing key is a successful get with a null value, so status and pointer are checked
 * separately.
 */
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "cachestore/blob_ttl_db.h"
#include "cachestore/details/ttl_compaction_filter.h"
#include "cachestore/local_rocksdb.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "test_util.h"

namespace {

class LocalRocksdbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(db_.init(), 0); }

  // Must stay ahead of db_: its path is used to build db_, and reverse destruction order closes
  // the database before the directory goes away.
  ScopedTempDir dir_;
  YfsxRocksdb db_{S(dir_.path()), "testdb", 1 << 20};
};

TEST_F(LocalRocksdbTest, GetPutRmkeyFollowTheConventions) {
  // Starts out non-null to show that a miss resets the pointer and does not leave the old value in
  // place.
  YdoStringPtr value = S("stale");
  EXPECT_EQ(db_.get(S("k"), value), 0);
  EXPECT_EQ(value, nullptr);
  // An empty value is stored data: it reads back as a non-null empty string, unlike a missing key.
  ASSERT_TRUE(db_.put(S("k"), S("")));
  ASSERT_EQ(db_.get(S("k"), value), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "");
  ASSERT_TRUE(db_.put(S("b"), S(std::string("\0\xff", 2))));
  ASSERT_EQ(db_.get(S("b"), value), 0);
  EXPECT_EQ(*value, std::string("\0\xff", 2));
  EXPECT_TRUE(db_.rmkey(S("k")));
  EXPECT_TRUE(db_.rmkey(S("never")));
  EXPECT_EQ(db_.get(S("k"), value), 0);
  EXPECT_EQ(value, nullptr);
}

TEST_F(LocalRocksdbTest, BatchAppliesPutsThenDeletesThenMerges) {
  auto puts = std::make_shared<YdoStringMap>();
  // This key is both put and deleted in one batch. Deletes apply after puts, so it ends up absent;
  // the reverse order would leave "v" behind.
  puts->emplace(S("both"), S("v"));
  puts->emplace(S("kept"), S("v"));
  auto deletes = std::make_shared<YdoStringList>(YdoStringList{S("both")});
  ASSERT_TRUE(db_.writeBatch(deletes, puts, nullptr));
  YdoStringPtr value;
  ASSERT_EQ(db_.get(S("both"), value), 0);
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(db_.get(S("kept"), value), 0);
  EXPECT_EQ(*value, "v");
  EXPECT_TRUE(db_.writeBatch(nullptr, nullptr, nullptr));
}

TEST_F(LocalRocksdbTest, PagedPrefixScanVisitsEveryKeyOnce) {
  // A_1 and C_1 sit on either side of the prefix, so a scan that starts too early or runs on too
  // far shows up.
  for (const char* k : {"A_1", "B_1", "B_2", "B_3", "B_4", "B_5", "C_1"}) ASSERT_TRUE(db_.put(S(k), S(k)));
  YdoStringList keys;
  YdoStringList values;
  YdoStringPtr next;
  // A limit of 0 returns no keys but still reports where a scan would begin.
  db_.list(S("B_"), keys, values, 0, nullptr, &next);
  EXPECT_TRUE(keys.empty());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(*next, "B_1");

  std::vector<std::string> seen;
  YdoStringPtr start;
  int pages = 0;
  // The returned next key is the first one not yet delivered, and passing it as start includes it.
  // The pages are B_1 B_2, then B_3 B_4, then B_5 with a null next, which ends the loop after
  // three.
  do {
    YdoStringList k;
    YdoStringList v;
    db_.list(S("B_"), k, v, 2, start, &next);
    for (size_t i = 0; i < k.size(); ++i) {
      EXPECT_EQ(*k[i], *v[i]);
      seen.push_back(*k[i]);
    }
    start = next;
    ++pages;
  } while (start);
  EXPECT_EQ(seen, (std::vector<std::string>{"B_1", "B_2", "B_3", "B_4", "B_5"}));
  EXPECT_EQ(pages, 3);

  keys.clear();
  // The limit equals the number of matches, so next must be null and not point at C_1 beyond the
  // prefix.
  db_.list(S("B_"), keys, values, 5, nullptr, &next);
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(next, nullptr);
  YdoStringList all;
  YdoStringList allValues;
  db_.listAll(all, allValues);
  EXPECT_EQ(all.size(), 7u);
}

TEST(LocalRocksdbDestroyTest, DestroyRemovesFilesAndReopensEmpty) {
  ScopedTempDir dir;
  // Destroying a database that was never opened succeeds, as does destroying one twice; the same
  // object can then be initialised again and starts empty.
  YfsxRocksdb never(S(dir.path()), "never", 1024);
  EXPECT_TRUE(never.destroyDb());
  YfsxRocksdb db(S(dir.path()), "stsinfo", 1024);
  ASSERT_EQ(db.init(), 0);
  ASSERT_TRUE(db.put(S("storage_id"), S("7")));
  EXPECT_TRUE(db.destroyDb());
  EXPECT_TRUE(db.destroyDb());
  EXPECT_EQ(runCommand("ls -A '" + dir.path() + "/stsinfo' 2>/dev/null"), "");
  ASSERT_EQ(db.init(), 0);
  YdoStringPtr value;
  ASSERT_EQ(db.get(S("storage_id"), value), 0);
  EXPECT_EQ(value, nullptr);
}

TEST(LocalRocksdbOpenTest, UnopenableDirectoryFails) {
  ScopedTempDir dir;
  // A regular file stands where a directory is needed, so opening has to fail and leave no
  // database handle.
  ASSERT_EQ(::close(::creat((dir.path() + "/file").c_str(), 0644)), 0);
  YfsxRocksdb db(S(dir.path() + "/file"), "x", 1024);
  EXPECT_EQ(db.init(), -1);
  EXPECT_EQ(db.getDb(), nullptr);
}

TEST(TtlStampTest, StalenessComparesTheStampUnsigned) {
  struct Case {
    uint32_t stamp;
    int32_t ttl;
    int64_t now;
    // A value is stale only once its age exceeds the ttl: stamp 1000 with ttl 60 is kept at 1060
    // and stale at 1061. A ttl of 0 means it never expires.
    bool stale;
  } cases[] = {
      {1000, 60, 1060, false},
      {1000, 60, 1061, true},
      {1000, 0, 99999, false},
      // After 2038 the stamp's top bit is set; it must still read as recent.
      {0x90000000u, 60, 0x90000000LL + 10, false},
      {0x90000000u, 60, 0x90000000LL + 61, true},
  };
  for (const auto& c : cases) {
    std::string stored;
    TtlCompactionFilter::appendTS(rocksdb::Slice("value"), &stored, c.stamp);
    ASSERT_EQ(stored.size(), 9u);
    EXPECT_EQ(TtlCompactionFilter::isStale(stored, c.ttl, c.now), c.stale) << c.stamp << " " << c.now;
  }
  // Three bytes cannot hold a four-byte stamp, so such a value is not stale even at the largest
  // time, and stripping fails without changing it.
  EXPECT_FALSE(TtlCompactionFilter::isStale(rocksdb::Slice("abc"), 60, INT64_MAX));
  std::string shortValue = "ab";
  EXPECT_FALSE(TtlCompactionFilter::stripTS(&shortValue));
  EXPECT_EQ(shortValue, "ab");
}

TEST(BlobTtlDbTest, StoresAStampAndStripsItOnRead) {
  ScopedTempDir dir;
  const std::string big(10000, 'q');
  {
    YfsxTitanDb plain(S(dir.path()), "plain", 1 << 20, 0);
    ASSERT_EQ(plain.init(), 0);
    ASSERT_TRUE(plain.put(S("key001"), S(big)));
    YdoStringPtr value;
    ASSERT_EQ(plain.get(S("key001"), value), 0);
    EXPECT_EQ(*value, big);
  }
  int64_t before = ::time(nullptr);
  {
    LogCapture log;
    // The enclosing scope closes this database before the ldb tool reads its files below.
    YfsxTitanDb ttl(S(dir.path()), "slice_db", 1 << 20, 60);
    ASSERT_EQ(ttl.init(), 0);
    EXPECT_EQ(log.count("Apply server specific configuration"), 1u);
    ASSERT_TRUE(ttl.put(S("key001"), S("small")));
    YdoStringPtr value;
    ASSERT_EQ(ttl.get(S("key001"), value), 0);
    EXPECT_EQ(*value, "small");
    ASSERT_EQ(ttl.get(S("absent"), value), 0);
    EXPECT_EQ(value, nullptr);
  }
  if (!haveLdb()) GTEST_SKIP() << "ldb not installed";
  std::string hex = ldbGetHex(dir.path() + "/slice_db", "key001");
  // "small" then a little-endian stamp of the write time.
  ASSERT_EQ(hex.size(), 2u + 2 * 9) << hex;
  EXPECT_EQ(hex.substr(0, 12), "0x736D616C6C");
  uint32_t stamp = 0;
  // The stamp's digits begin at 12, after "0x" and ten digits for "small". Going from the last
  // byte to the first undoes the little-endian order: bytes 78 56 34 12 give 0x12345678.
  for (int i = 3; i >= 0; --i) stamp = (stamp << 8) | std::stoul(hex.substr(12 + 2 * i, 2), nullptr, 16);
  EXPECT_GE(static_cast<int64_t>(stamp), before);
  EXPECT_LE(static_cast<int64_t>(stamp), before + 5);
}

TEST(BlobTtlDbTest, CompactionDropsExpiredValuesAndDestroyRemovesTheDirectory) {
  ScopedTempDir dir;
  YfsxTitanDb db(S(dir.path()), "slice_db", 1 << 20, 1);
  ASSERT_EQ(db.init(), 0);
  const std::string big(20000, 'b');
  ASSERT_TRUE(db.put(S("key-big"), S(big)));
  ASSERT_TRUE(db.put(S("key-small"), S("s")));
  // Stamps are whole seconds and the age must exceed the ttl of 1, so a wait of 2.1 seconds
  // guarantees a difference of at least 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  YdoStringPtr value;
  ASSERT_EQ(db.get(S("key-big"), value), 0);
  ASSERT_NE(value, nullptr) << "expired values stay until a compaction";
  EXPECT_EQ(*value, big);
  ASSERT_TRUE(db.compactAll());
  for (const char* key : {"key-big", "key-small"}) {
    ASSERT_EQ(db.get(S(key), value), 0);
    EXPECT_EQ(value, nullptr) << key;
  }
  EXPECT_TRUE(db.destroyDb());
  EXPECT_NE(::access((dir.path() + "/slice_db").c_str(), F_OK), 0);
  YfsxTitanDb never(S(dir.path()), "never", 1024, 1);
  EXPECT_TRUE(never.destroyDb());
}

}  // namespace
