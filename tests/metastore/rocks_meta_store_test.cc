/*
 * Runs a YdoxRocksMetaStore against real RocksDB databases kept in a temporary directory, and
 * checks the results through the store, through raw RocksDB calls and through the files on disk.
 * The fixture opens one store per test at "db" under that directory, and tests close and reopen it
 * to see what was persisted. Each operation reports through the context it is given, so most steps
 * take a fresh one and compare its code and message with an exact text. The last fixture damages a
 * flushed table file before reopening, so that reads meet real checksum errors. A database
 * directory has to be closed before it is opened again, because RocksDB locks it for a single
 * writer.
 */
#include "metastore/rocks_meta_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "metastore/test_util.h"
#include "rpc/vars/variable.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The database ends up at parent/name, so passing the same pair again reopens the same files. The
// small cache (8 << 20 is 8 MiB) and low parallelism keep many stores cheap in one test process.
std::shared_ptr<YdoxRocksBackendOptions> storeOptions(const std::string& parent, const std::string& name) {
  auto o = std::make_shared<YdoxRocksBackendOptions>();
  o->parentDir = S(parent);
  o->dbName = S(name);
  o->parallelism = 2;
  o->blockCacheSize = 8 << 20;
  return o;
}

// Reads the families from the files on disk rather than from the store, so it works while the
// store is open as well as after close. The names are sorted so that tests can compare them in a
// fixed order; RocksDB's own "default" is in the list too.
std::vector<std::string> listCfs(const std::string& path) {
  std::vector<std::string> names;
  EXPECT_TRUE(rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names).ok());
  std::sort(names.begin(), names.end());
  return names;
}

class RocksMetaStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Replaces store_ with a new instance; a test that reopens the same directory closes the old
  // store first, since its lock would make this init fail. Without an argument it opens "db". A
  // failed ASSERT leaves only this function, not the test that called it.
  void open(std::shared_ptr<YdoxRocksBackendOptions> o = nullptr) {
    store_ = std::make_shared<YdoxRocksMetaStore>();
    auto ctx = newCtx();
    store_->init(ctx, o ? o : storeOptions(dir_.path(), "db"));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }

  // Stores each key with the value "v" plus the key, so "k1" holds "vk1"; the checks on values
  // elsewhere rely on that. The first put into a family that does not exist creates it.
  void putAll(const std::string& cf, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      auto ctx = newCtx();
      store_->put(ctx, S(cf), S(k), S("v" + k));
      ASSERT_TRUE(ctx->isOk());
    }
  }

  // Declared before store_ so that it is destroyed after it: members go in reverse order, and the
  // directory has to outlive the database open in it.
  ScopedTempDir dir_;
  YdoxRocksMetaStorePtr store_;
};

TEST_F(RocksMetaStoreTest, NewDatabaseIsCreatedThroughTemporaryDirectoryAndReopened) {
  EXPECT_TRUE(fs::exists(dir_.path() + "/db/CURRENT"));
  // A new database is built under a name containing ".new_"; once init has succeeded, no entry of
  // that kind may be left beside the finished one.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".new_"), std::string::npos) << entry.path();
  }
  putAll("yfsx_namespace", {"k1"});
  store_->close(newCtx());

  open();
  auto ctx = newCtx();
  YdoStringPtr value;
  store_->get(ctx, S("yfsx_namespace"), S("k1"), value);
  ASSERT_TRUE(ctx->isOk());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "vk1");
}

TEST_F(RocksMetaStoreTest, MissingDatabaseWithoutCreateIfMissingFailsAndLeavesNothing) {
  auto o = storeOptions(dir_.path(), "absent");
  o->createIfMissing = false;
  YdoxRocksMetaStore store;
  auto ctx = newCtx();
  store.init(ctx, o);
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "RocksDB initialize error");
  EXPECT_FALSE(fs::exists(dir_.path() + "/absent"));
  // A failed init leaves no database handle behind, so callers can tell from getDb() that nothing
  // is open.
  EXPECT_EQ(store.getDb(), nullptr);
}

TEST_F(RocksMetaStoreTest, UnreadableExistingDatabaseIsNeverReplaced) {
  // A directory with a CURRENT file that names nothing is a broken
  // database, not an absent one: opening fails and the files stay.
  std::string path = dir_.path() + "/broken";
  fs::create_directories(path);
  std::ofstream(path + "/CURRENT") << "MANIFEST-000099\n";
  YdoxRocksMetaStore store;
  auto ctx = newCtx();
  // Creation is left at its default here, the same setting with which SetUp makes a new database.
  // The failure therefore comes from the broken files and not from a ban on creating.
  store.init(ctx, storeOptions(dir_.path(), "broken"));
  EXPECT_EQ(msgOf(ctx), "RocksDB initialize error");
  EXPECT_TRUE(fs::exists(path + "/CURRENT"));
}

TEST_F(RocksMetaStoreTest, InitialColumnFamiliesAreAddedAndKept) {
  store_->close(newCtx());
  auto o = storeOptions(dir_.path(), "cfs");
  o->columnFamilies = std::make_shared<YdoStringList>(YdoStringList{S("a"), S("b")});
  open(o);
  EXPECT_THAT(listCfs(dir_.path() + "/cfs"), ElementsAre("a", "b", "default"));
  store_->close(newCtx());

  // The second list leaves out "b", which is already on disk. RocksDB refuses a writable open that
  // does not name every existing family, so the store has to add those it finds to those
  // requested: {a, b} joined with {a, c} gives a, b, c.
  o->columnFamilies = std::make_shared<YdoStringList>(YdoStringList{S("a"), S("c")});
  open(o);
  EXPECT_THAT(listCfs(dir_.path() + "/cfs"), ElementsAre("a", "b", "c", "default"));
}

TEST_F(RocksMetaStoreTest, CloseWaitsForOperationsInFlight) {
  putAll("yfsx_namespace", {"a", "b", "c"});
  // Readers and a writer keep using the store while it is closed (as a
  // snapshot install closes the live store under the backend's readers):
  // each call either completes or finds the store closed, never a released
  // database.
  std::atomic<bool> stop{false};
  // Checks inside the threads only count into wrong, and the main thread asserts once at the end.
  // A refusal with any text other than the closed-store message counts as wrong, and so does a
  // successful read without "vb".
  std::atomic<int> completed{0}, refused{0}, wrong{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&, t] {
      while (!stop.load()) {
        auto ctx = newCtx();
        YdoStringPtr v;
        // Thread 0 writes "w" while the other three read "b", so the value the readers expect does
        // not change during the test.
        if (t == 0) {
          store_->put(ctx, S("yfsx_namespace"), S("w"), S("v"));
        } else {
          store_->get(ctx, S("yfsx_namespace"), S("b"), v);
        }
        if (ctx->isOk()) {
          completed++;
          if (t != 0 && (!v || *v != "vb")) wrong++;
        } else {
          refused++;
          if (msgOf(ctx) != "db is not open!") wrong++;
        }
      }
    });
  }
  while (completed.load() < 200) std::this_thread::yield();
  // By now 200 calls have completed, so the threads are busy when close arrives. The wait after it
  // needs four refusals in total, from whichever threads, which shows that calls were still being
  // made on the closed store.
  store_->close(newCtx());
  while (refused.load() < 4) std::this_thread::yield();
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RocksMetaStoreTest, ColumnFamilyIsCreatedOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        auto ctx = newCtx();
        // Eight threads race to create the same five families. Keys are t * 100 + i with i below
        // 50, so no two threads share one: thread 3 at i = 5 writes "k305" into cf0.
        store_->put(ctx, S("cf" + std::to_string(i % 5)), S(std::string("k").append(std::to_string(t * 100 + i))),
                    S("v"));
        EXPECT_TRUE(ctx->isOk());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(listCfs(dir_.path() + "/db"), ElementsAre("cf0", "cf1", "cf2", "cf3", "cf4", "default"));
  // cf0 takes i = 0, 5, ..., 45, which is 10 keys per thread and 80 for eight threads. A family
  // created twice or a lost put would lower the count.
  EXPECT_EQ(store_->count(newCtx(), S("cf0"), S("")), 80);
}

// A read-only store cannot create families: the operation that needed one
// fails with "rocksdb error." and the process goes on.
TEST_F(RocksMetaStoreTest, ColumnFamilyThatCannotBeCreatedFailsTheOperation) {
  // The family has to exist before the read-only open, so that the checks below can tell reading a
  // known family from needing a new one.
  putAll("c", {"k"});
  store_->close(newCtx());
  auto o = storeOptions(dir_.path(), "db");
  o->readOnly = true;
  open(o);
  auto ctx = newCtx();
  EXPECT_TRUE(store_->exist(ctx, S("c"), S("k")));
  store_->put(ctx, S("new_cf"), S("k"), S("v"));
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  ctx = newCtx();
  YdoStringList keys, values;
  // Listing is a read, but it too needs a handle for the family, so an unknown name fails here
  // instead of giving an empty result.
  store_->list(ctx, S("new_cf"), S(""), keys, values, 10);
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  ctx = newCtx();
  // The family is known this time, so the refusal comes from the write itself.
  store_->put(ctx, S("c"), S("k2"), S("v"));
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  EXPECT_THAT(listCfs(dir_.path() + "/db"), ElementsAre("c", "default"));
}

// The tuned family options reach families opened at start and families
// created later alike (RocksDB records them in its OPTIONS file).
TEST_F(RocksMetaStoreTest, FamiliesGetTheTunedOptions) {
  putAll("created_later", {"k"});
  store_->close(newCtx());
  open();
  std::string newest;
  for (const auto& e : fs::directory_iterator(dir_.path() + "/db")) {
    std::string name = e.path().filename();
    // RocksDB pads the number in these file names with zeros, so comparing the names as text finds
    // the newest: "OPTIONS-000012" sorts after "OPTIONS-000007".
    if (name.rfind("OPTIONS-", 0) == 0 && name > newest) newest = name;
  }
  ASSERT_FALSE(newest.empty());
  std::ifstream in(dir_.path() + "/db/" + newest);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* family : {"default", "created_later"}) {
    SCOPED_TRACE(family);
    auto begin = text.find(std::string("[CFOptions \"") + family + "\"]");
    ASSERT_NE(begin, std::string::npos);
    // A family's settings span two sections, [CFOptions] and the [TableOptions] after it, and
    // block_size and filter_policy are in the second. Searching for the next [CFOptions from the
    // table header on avoids finding the family's own header again. The last family has no
    // successor, so its section runs to the end of the text.
    auto end = text.find("[TableOptions/BlockBasedTable", begin);
    end = text.find("[CFOptions", end);
    std::string section = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // RocksDB writes sizes in bytes: 134217728 is 128 MiB, 536870912 is 512 MiB and 65536 is 64
    // KiB. The match is on exact text, so a RocksDB version that spells an option differently
    // fails here even if the tuning is unchanged.
    for (const char* expected :
         {"compression_per_level=kNoCompression:kNoCompression:kLZ4Compression:kLZ4Compression:kZSTD:kZSTD:"
          "kZSTD",
          "write_buffer_size=134217728", "max_write_buffer_number=5", "min_write_buffer_number_to_merge=2",
          "max_bytes_for_level_base=536870912", "block_size=65536",
          "data_block_index_type=kDataBlockBinaryAndHash", "filter_policy=bloomfilter:10:false",
          "memtable_whole_key_filtering=true", "memtable_prefix_bloom_size_ratio=0.02"}) {
      EXPECT_NE(section.find(expected), std::string::npos) << expected;
    }
  }
}

TEST_F(RocksMetaStoreTest, NullColumnFamilyIsTheDefaultFamily) {
  auto ctx = newCtx();
  store_->put(ctx, nullptr, S("k"), S("v"));
  ASSERT_TRUE(ctx->isOk());
  std::string raw;
  // Get without a family handle reads RocksDB's default family, which proves where the null name
  // led without going through the store's own lookup.
  ASSERT_TRUE(store_->getDb()->Get(rocksdb::ReadOptions(), "k", &raw).ok());
  EXPECT_EQ(raw, "v");
  YdoStringPtr value;
  store_->get(ctx, S("default"), S("k"), value);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "v");
}

TEST_F(RocksMetaStoreTest, GetExistAndRemove) {
  auto ctx = newCtx();
  // The output starts non-null to show that a missing key resets it. Absence is not an error: the
  // context stays ok and the null value is the only sign.
  YdoStringPtr value = S("stale");
  store_->get(ctx, S("c"), S("absent"), value);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(store_->exist(ctx, S("c"), S("absent")));

  // The explicit length keeps the zero bytes; built from a plain C string, this key would end at
  // its first byte and be empty. Keys and values have to pass through the store as counted bytes.
  std::string binaryKey("\x00\x01k\x00", 4);
  store_->put(ctx, S("c"), S(binaryKey), S(std::string("\x00v", 2)));
  EXPECT_TRUE(store_->exist(ctx, S("c"), S(binaryKey)));
  store_->get(ctx, S("c"), S(binaryKey), value);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::string("\x00v", 2));

  store_->remove(ctx, S("c"), S(binaryKey));
  // Removing a key that does not exist succeeds, so callers need not check for it first.
  store_->remove(ctx, S("c"), S("never-there"));
  EXPECT_TRUE(ctx->isOk());
  EXPECT_FALSE(store_->exist(ctx, S("c"), S(binaryKey)));
}

TEST_F(RocksMetaStoreTest, BatchAppliesPutsThenDeletesThenRanges) {
  putAll("c", {"a", "b1", "c", "x"});
  YdoBatchUpdate update(S("c"), std::make_shared<YdoStringList>(YdoStringList{S("k"), S("x")}),
                        std::make_shared<YdoStringMap>());
  (*update.putMap)[S("k")] = S("put-and-deleted");
  (*update.putMap)[S("a2")] = S("put-then-range-deleted");
  (*update.putMap)[S("n")] = S("new");
  // The range takes in its start and leaves out its end: from "a" to "c" it removes "a", "a2" and
  // "b1" but keeps "c". Since "a2" is put by this same batch, it would survive if ranges ran
  // before puts. The key deletes remove "k" and "x", which leaves "c" and "n".
  update.deleteRanges = std::make_shared<YdoStringMap>();
  (*update.deleteRanges)[S("a")] = S("c");
  auto ctx = newCtx();
  store_->writeBatch(ctx, update);
  ASSERT_TRUE(ctx->isOk());
  YdoStringList keys, values;
  store_->listAll(ctx, S("c"), keys, values);
  EXPECT_THAT(texts(keys), ElementsAre("c", "n"));
  EXPECT_THAT(texts(values), ElementsAre("vc", "new"));
}

TEST_F(RocksMetaStoreTest, MultiWriteBatchWritesEveryFamilyInOrder) {
  auto first = std::make_shared<YdoBatchUpdate>(S("one"), nullptr, std::make_shared<YdoStringMap>());
  (*first->putMap)[S("k")] = S("1");
  auto second = std::make_shared<YdoBatchUpdate>(S("two"), nullptr, std::make_shared<YdoStringMap>());
  (*second->putMap)[S("k")] = S("2");
  // Deletes the key that the first batch puts in the same family, so it is gone only if the
  // batches are applied in the order given. The null entry before it in the call is skipped.
  auto third = std::make_shared<YdoBatchUpdate>(
      S("one"), std::make_shared<YdoStringList>(YdoStringList{S("k")}), nullptr);
  auto ctx = newCtx();
  store_->multiWriteBatch(ctx, {first, second, nullptr, third});
  ASSERT_TRUE(ctx->isOk());
  EXPECT_FALSE(store_->exist(ctx, S("one"), S("k")));
  EXPECT_TRUE(store_->exist(ctx, S("two"), S("k")));
  // A batch with neither puts nor deletes, and an empty list of batches, are accepted as work with
  // nothing to do.
  store_->writeBatch(ctx, YdoBatchUpdate(S("two"), nullptr, nullptr));
  store_->multiWriteBatch(ctx, {});
  EXPECT_TRUE(ctx->isOk());
}

// Concurrent batches are joined into shared writes: each caller's batch
// must still land whole (every put and delete of it), whichever write took
// it, among single puts and batches too large to join.
TEST_F(RocksMetaStoreTest, ConcurrentBatchesLandWholeWhenJoined) {
  constexpr int kThreads = 16;
  constexpr int kBatches = 400;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBatches; ++i) {
        const std::string id = std::to_string(t) + "_" + std::to_string(i);
        auto ctx = newCtx();
        // This test has to come before the one for multiples of 3, because some numbers meet both:
        // i = 57 is written as a big value. The checking loop below uses the same order, or it
        // would look for keys that were not written.
        if (i % 50 == 7) {
          // Larger than a joined batch may be.
          YdoBatchUpdate big(S("c"), nullptr, std::make_shared<YdoStringMap>());
          (*big.putMap)[S("big" + id)] = S(std::string(300 * 1024, 'b'));
          store_->writeBatch(ctx, big);
        } else if (i % 3 == 0) {
          store_->put(ctx, S("c"), S("one" + id), S("v" + id));
        } else {
          // Written first so that the batch's delete has something to remove; a batch that lost
          // its delete would leave this key to be found afterwards.
          store_->put(ctx, S("c"), S("gone" + id), S("x"));
          YdoBatchUpdate update(S("c"), std::make_shared<YdoStringList>(YdoStringList{S("gone" + id)}),
                                std::make_shared<YdoStringMap>());
          (*update.putMap)[S("a" + id)] = S("va" + id);
          (*update.putMap)[S("b" + id)] = S("vb" + id);
          store_->writeBatch(ctx, update);
        }
        if (!ctx->isOk()) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  auto ctx = newCtx();
  size_t missing = 0;
  // Checks start after all threads have joined, and each key carries its thread and step. A lost
  // or mixed-up batch therefore shows as a missing key, a wrong value or a surviving "gone" key.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kBatches; ++i) {
      const std::string id = std::to_string(t) + "_" + std::to_string(i);
      YdoStringPtr value;
      if (i % 50 == 7) {
        store_->get(ctx, S("c"), S("big" + id), value);
        if (!value || value->size() != 300 * 1024) ++missing;
      } else if (i % 3 == 0) {
        store_->get(ctx, S("c"), S("one" + id), value);
        if (!value || *value != "v" + id) ++missing;
      } else {
        store_->get(ctx, S("c"), S("a" + id), value);
        if (!value || *value != "va" + id) ++missing;
        store_->get(ctx, S("c"), S("b" + id), value);
        if (!value || *value != "vb" + id) ++missing;
        if (store_->exist(ctx, S("c"), S("gone" + id))) ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(RocksMetaStoreTest, ListPagesWithPrefixAndMarker) {
  putAll("c", {"a1", "a2", "a3", "b1", "\xff"});
  // One call of list and its expected outcome; a null next means the listing is complete.
  struct Case {
    std::string prefix;
    uint64_t limit;
    const char* marker;
    std::vector<std::string> keys;
    const char* next;
  };
  // The next marker is the first matching key not returned, and a marker is itself included when
  // listing resumes: "a3" ends the first case and starts the second. A marker need not exist, so
  // "a15" resumes at "a2". A limit of 0 returns no keys but still tells whether there are some.
  // The prefix "\xff" has no larger byte from which an upper bound could be made.
  const Case cases[] = {
      {"a", 2, nullptr, {"a1", "a2"}, "a3"},
      {"a", 2, "a3", {"a3"}, nullptr},
      {"a", 0, nullptr, {}, "a1"},
      {"z", 0, nullptr, {}, nullptr},
      {"a", kYdoMetaNoLimit, "a2", {"a2", "a3"}, nullptr},
      {"a", kYdoMetaNoLimit, "a15", {"a2", "a3"}, nullptr},
      {"a", kYdoMetaNoLimit, "", {"a1", "a2", "a3"}, nullptr},
      {"b", kYdoMetaNoLimit, "a0", {}, nullptr},  // marker before the prefix, keys between
      {"a", kYdoMetaNoLimit, "b5", {}, nullptr},  // marker past the prefix
      {"", 3, nullptr, {"a1", "a2", "a3"}, "b1"},
      {"\xff", 5, nullptr, {"\xff"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " limit " + std::to_string(c.limit) + " marker " +
                 (c.marker ? c.marker : "null"));
    auto ctx = newCtx();
    YdoStringList keys, values;
    // Starts non-null so that the cases without a further page show that list clears it.
    YdoStringPtr next = S("unset");
    store_->list(ctx, S("c"), S(c.prefix), keys, values, c.limit, c.marker ? S(c.marker) : nullptr, next);
    EXPECT_TRUE(ctx->isOk());
    EXPECT_EQ(texts(keys), c.keys);
    ASSERT_EQ(values.size(), keys.size());
    if (c.next) {
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, c.next);
    } else {
      EXPECT_EQ(next, nullptr);
    }
  }
}

TEST_F(RocksMetaStoreTest, ListLimitCountsEntriesAlreadyInTheList) {
  putAll("c", {"a1", "a2", "a3"});
  YdoStringList keys{S("earlier")}, values{S("earlier")};
  auto ctx = newCtx();
  // The limit is on the size of the list, not on what this call adds: with one entry there
  // already, a limit of 2 leaves room for "a1" alone.
  store_->list(ctx, S("c"), S("a"), keys, values, 2);
  EXPECT_THAT(texts(keys), ElementsAre("earlier", "a1"));
}

TEST_F(RocksMetaStoreTest, PagingWalksEveryKeyOnceAcrossDeletes) {
  std::vector<std::string> all;
  for (int i = 0; i < 250; ++i) {
    char buf[16];
    // Four padded digits make the byte order of the keys equal their numeric order, so the keys
    // seen can be compared directly with the list as generated.
    snprintf(buf, sizeof(buf), "p%04d", i);
    all.push_back(buf);
  }
  putAll("c", all);
  putAll("c", {"o", "q"});
  std::vector<std::string> seen;
  YdoStringPtr marker;
  do {
    auto ctx = newCtx();
    YdoStringList keys, values;
    YdoStringPtr next;
    // Pages of 7 over 250 keys make 35 full pages and a last one of 5. The marker names a key not
    // yet returned, so deleting the page just read does not remove the place where the next one
    // starts.
    store_->list(ctx, S("c"), S("p"), keys, values, 7, marker, next);
    ASSERT_TRUE(ctx->isOk());
    for (auto& k : keys) {
      seen.push_back(*k);
      store_->remove(ctx, S("c"), k);  // the pending-delete pattern
    }
    marker = next;
  } while (marker);
  EXPECT_EQ(seen, all);
  // Only "o" and "q" are left, the neighbours on either side of the prefix, so the walk neither
  // returned nor removed keys outside it.
  EXPECT_EQ(store_->count(newCtx(), S("c"), S("")), 2);
}

TEST_F(RocksMetaStoreTest, CountsAndLimits) {
  putAll("c", {"a1", "a2", "a3", "b1", "b2", "b3", "b4", "b5", "b6", "b7"});
  auto ctx = newCtx();
  EXPECT_EQ(store_->count(ctx, S("c"), S("a")), 3);
  EXPECT_EQ(store_->count(ctx, S("c"), S("")), 10);
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S("a"), 5), 3);
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S("b"), 5), 5);
  // There are seven "b" keys. A limit of zero or below still counts one match, so the result tells
  // "some" from "none"; the "z" case gives 0 because nothing matches.
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S("b"), 0), 1);
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S("b"), -3), 1);
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S("z"), 0), 0);
  EXPECT_TRUE(ctx->isOk());
  // The count is approximate, so only its being above zero is checked.
  EXPECT_GT(store_->approxCount(ctx, S("c")), 0u);
}

TEST_F(RocksMetaStoreTest, MultiGetAppendsValuesAndEmptyForAbsent) {
  putAll("c", {"a"});
  auto ctx = newCtx();
  auto values = std::make_shared<YdoStringList>();
  // Values line up with the keys by position: an absent key gives an empty string and a repeated
  // key is answered twice. An absent key thus looks the same as one stored with an empty value.
  store_->multiGet(ctx, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("a"), S("zz"), S("a")}),
                   values);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_THAT(texts(*values), ElementsAre("va", "", "va"));
  // A null key list adds nothing and leaves the three earlier values in place.
  store_->multiGet(ctx, S("c"), nullptr, values);
  EXPECT_EQ(values->size(), 3u);
}

TEST_F(RocksMetaStoreTest, ClosedStoreRefusesOperations) {
  store_->close(newCtx());
  // Closing a second time has no effect, so owners need not track whether it was done.
  store_->close(newCtx());
  auto ctx = newCtx();
  store_->put(ctx, S("c"), S("k"), S("v"));
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "db is not open!");

  ctx = newCtx();
  // A refused get leaves the output as it was, unlike a lookup of an absent key on an open store,
  // which sets it to null. Callers have to look at the context before the value.
  YdoStringPtr value = S("kept");
  store_->get(ctx, S("c"), S("k"), value);
  EXPECT_EQ(msgOf(ctx), "db is not open!");
  EXPECT_EQ(*value, "kept");

  ctx = newCtx();
  // These calls share one context, which stays ok: on a closed store they answer false or 0
  // without an error. A caller cannot tell from that zero whether the family is empty or the store
  // closed.
  EXPECT_FALSE(store_->compact(ctx, S("c")));
  EXPECT_EQ(store_->count(ctx, S("c"), S("")), 0);
  EXPECT_EQ(store_->countWithLimit(ctx, S("c"), S(""), 3), 0);
  EXPECT_EQ(store_->approxCount(ctx, S("c")), 0u);
  EXPECT_TRUE(ctx->isOk());
  // These operations do report the closed store, even when there is nothing to write, as with the
  // empty batches. Each gets its own context so that one error cannot stand in for the next.
  for (auto op : std::vector<std::function<void(const YdoMetaCtx&)>>{
           [&](const YdoMetaCtx& c) { store_->remove(c, S("c"), S("k")); },
           [&](const YdoMetaCtx& c) { store_->writeBatch(c, YdoBatchUpdate(S("c"), nullptr, nullptr)); },
           [&](const YdoMetaCtx& c) { store_->multiWriteBatch(c, {}); },
           [&](const YdoMetaCtx& c) { EXPECT_FALSE(store_->exist(c, S("c"), S("k"))); },
           [&](const YdoMetaCtx& c) {
             YdoStringList k, v;
             store_->listAll(c, S("c"), k, v);
           },
           [&](const YdoMetaCtx& c) {
             store_->multiGet(c, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("k")}),
                              std::make_shared<YdoStringList>());
           }}) {
    auto c = newCtx();
    op(c);
    EXPECT_EQ(msgOf(c), "db is not open!");
  }
}

TEST_F(RocksMetaStoreTest, CompactAndCheckpoint) {
  putAll("c", {"a", "b"});
  auto ctx = newCtx();
  EXPECT_TRUE(store_->compact(ctx, S("c")));

  std::string target = dir_.path() + "/checkpoint";
  store_->createSnapshot(ctx, S(target));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  YdoxRocksMetaStore copy;
  // The checkpoint is a complete database in its own directory, so a second store can open it
  // while the first stays open.
  copy.init(ctx, storeOptions(dir_.path(), "checkpoint"));
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(copy.count(ctx, S("c"), S("")), 2);

  // The target now exists, and RocksDB does not make a checkpoint into an existing directory.
  store_->createSnapshot(ctx, S(target));
  EXPECT_EQ(codeOf(ctx), -1);
  // A result of 0 from rfind with position 0 means the message starts with this text; the rest is
  // RocksDB's own wording and is not compared.
  EXPECT_EQ(
      msgOf(ctx).rfind("Failed to CreateCheckpoint from " + dir_.path() + "/db to targetPath " + target, 0),
      0u)
      << msgOf(ctx);
}

TEST_F(RocksMetaStoreTest, DestroyRemovesTheDatabase) {
  putAll("c", {"a"});
  EXPECT_TRUE(store_->destroy(newCtx()));
  EXPECT_EQ(store_->getDb(), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() + "/db/CURRENT"));
}

// RocksDB's own info log is never written: a failed write of it (a full
// disk) can abort the process.
TEST_F(RocksMetaStoreTest, InfoLogGoesThroughTheServiceSinkNotRocksDbOwnFile) {
  EXPECT_FALSE(fs::exists(dir_.path() + "/db/LOG"));
  auto o = storeOptions(dir_.path(), "named");
  // The store from SetUp has no log name and this one does; neither may leave a LOG file.
  o->infoLogName = S("named_db");
  YdoxRocksMetaStore store;
  auto ctx = newCtx();
  store.init(ctx, o);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_FALSE(fs::exists(dir_.path() + "/named/LOG"));
}

TEST_F(RocksMetaStoreTest, DatabaseCallsAreTimedInProcessRecorders) {
  auto countOf = [](const std::string& name) {
    std::ostringstream os;
    // Recorders are made on first use: an absent one has counted nothing.
    if (yrpc::vars::Variable::describe_exposed(name, os) != 0) return int64_t{0};
    return static_cast<int64_t>(std::stoll(os.str()));
  };
  // Recorders belong to the process, so earlier tests may have added to them; the checks compare
  // differences, not totals.
  int64_t updates = countOf("namespace_rocksdb_update_count");
  int64_t gets = countOf("namespace_rocksdb_get_count");
  int64_t lists = countOf("namespace_rocksdb_list_count");
  auto ctx = newCtx();
  store_->put(ctx, S("c"), S("k"), S("v"));
  store_->remove(ctx, S("c"), S("k"));
  store_->writeBatch(ctx, YdoBatchUpdate(S("c"), nullptr, nullptr));
  YdoStringPtr value;
  store_->get(ctx, S("c"), S("k"), value);
  store_->multiGet(ctx, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("k")}),
                   std::make_shared<YdoStringList>());
  YdoStringList keys, values;
  store_->list(ctx, S("c"), S(""), keys, values, 10);
  store_->listAll(ctx, S("c"), keys, values);
  // Put, remove and the empty batch count as one update each. A multiGet is one get however many
  // keys it has, and both kinds of listing share one recorder.
  EXPECT_EQ(countOf("namespace_rocksdb_update_count"), updates + 3);
  EXPECT_EQ(countOf("namespace_rocksdb_get_count"), gets + 2);
  EXPECT_EQ(countOf("namespace_rocksdb_list_count"), lists + 2);
}

// Corrupts a data block of a flushed table so reads of it fail.
class CorruptedStoreTest : public RocksMetaStoreTest {
 protected:
  void SetUp() override {
    RocksMetaStoreTest::SetUp();
    // A fixed seed gives the same bytes in each run, and random bytes hardly compress. The table
    // therefore comes to about 3 MB (3000 values of 1000 bytes), nearly all of it data blocks.
    std::mt19937 rng(7);
    std::string value(1000, 'x');
    for (int i = 0; i < 3000; ++i) {
      for (auto& ch : value) ch = static_cast<char>(rng());
      char key[16];
      snprintf(key, sizeof(key), "k%05d", i);
      keys_.push_back(S(key));
      auto ctx = newCtx();
      store_->put(ctx, nullptr, S(key), S(value));
      ASSERT_TRUE(ctx->isOk());
    }
    // Moves the entries from memory into a table file; otherwise the reopen would recover them
    // from the write-ahead log and there would be no table to damage.
    ASSERT_TRUE(store_->getDb()->Flush(rocksdb::FlushOptions()).ok());
    store_->close(newCtx());
    std::string sst;
    for (const auto& e : fs::directory_iterator(dir_.path() + "/db")) {
      if (e.path().extension() == ".sst") sst = e.path();
    }
    ASSERT_FALSE(sst.empty());
    std::fstream f(sst, std::ios::in | std::ios::out | std::ios::binary);
    auto size = fs::file_size(sst);
    // A quarter and half of the way in are data blocks, while the index and footer sit at the end
    // of the file. The database therefore still opens, and only reads of the damaged blocks fail
    // their checksum.
    for (auto at : {size / 4, size / 2}) {
      f.seekp(static_cast<std::streamoff>(at));
      std::string garbage(256, '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    f.close();
    open();
  }
  // Every key written, in key order, so that tests can read back both the damaged and the intact
  // part.
  YdoStringList keys_;
};

TEST_F(CorruptedStoreTest, ListingErrorsAreReportedNotTruncated) {
  auto ctx = newCtx();
  YdoStringList keys{S("before")}, values{S("before")};
  YdoStringPtr next = S("unset");
  // The blocks before the first damage can be read, so the scan gets some way before it fails.
  // None of those entries may stay in the lists: they go back to what they held before the call,
  // and next becomes null so that it cannot pass for a page to resume from.
  store_->list(ctx, nullptr, S("k"), keys, values, kYdoMetaNoLimit, nullptr, next);
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  EXPECT_THAT(texts(keys), ElementsAre("before"));
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(next, nullptr);

  ctx = newCtx();
  YdoStringList all, allValues;
  store_->listAll(ctx, nullptr, all, allValues);
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  EXPECT_THAT(all, IsEmpty());

  ctx = newCtx();
  store_->count(ctx, nullptr, S(""));
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
}

TEST_F(CorruptedStoreTest, ReadErrorsAreReportedNotTurnedIntoAbsentValues) {
  auto ctx = newCtx();
  auto values = std::make_shared<YdoStringList>();
  // One unreadable key fails the whole call and nothing is appended, although most of the keys
  // could be read.
  store_->multiGet(ctx, nullptr, std::make_shared<YdoStringList>(keys_), values);
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "rocksdb error.");
  EXPECT_THAT(*values, IsEmpty());

  int failures = 0;
  // Read one by one, each key gives either an error with a null value or a value that is present;
  // an ok context with a null value would report a stored key as absent. The final check makes
  // sure that the damage was met at all.
  for (const auto& key : keys_) {
    auto c = newCtx();
    YdoStringPtr value;
    store_->get(c, nullptr, key, value);
    if (!c->isOk()) {
      ++failures;
      EXPECT_EQ(msgOf(c), "rocksdb error.");
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_TRUE(value);
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
