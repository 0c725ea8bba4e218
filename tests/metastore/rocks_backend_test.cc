/*
 * Runs YdoxRocksBackend against a real RocksDB in a temporary directory, through reopening,
 * refused sizes, batches, listings, the stopped state, concurrent readers and a killed process.
 * The fixture opens a new database before each test, and calling start() again puts a new backend
 * on the same directory, so earlier writes must come back. Outcomes are read from the context
 * handed to each call: 4120 is expected from the size guards and from a stopped backend, -1 from
 * one whose database is not open. The tests outside the fixture need a backend that is not opened
 * yet or that lives in a child process, or they call the guards directly.
 */
#include "metastore/rocks_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "metastore/meta_backend_util.h"
#include "metastore/test_util.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// The limit is inclusive: a string of kMax bytes is accepted and one of kMax + 1 is refused.
const size_t kMax = YdoxMetaBackendUtil::kMaxStringBytes;

// Options for a database below metaDir. The dbName has no effect on this backend: the first test
// finds the files in local_db and no ignored_name directory.
std::shared_ptr<YdoxRocksBackendOptions> backendOptions(const std::string& metaDir) {
  auto o = std::make_shared<YdoxRocksBackendOptions>();
  o->parentDir = S(metaDir);
  o->dbName = S("ignored_name");
  o->parallelism = 2;
  return o;
}

class RocksBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Puts a new backend object on the same directory. A test that calls this again stops the old
  // backend first, because RocksDB's lock admits one open instance per directory.
  void start() {
    backend_ = std::make_shared<YdoxRocksBackend>();
    auto ctx = newCtx();
    backend_->init(ctx, backendOptions(dir_.path()));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }

  // Declared before backend_ and so destroyed after it: the directory outlives the backend that
  // has files open in it.
  ScopedTempDir dir_;
  std::shared_ptr<YdoxRocksBackend> backend_;
};

TEST_F(RocksBackendTest, OpensLocalDbAndKeepsFamiliesAcrossRestart) {
  EXPECT_TRUE(fs::exists(dir_.path() + "/local_db/CURRENT"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/ignored_name"));
  auto ctx = newCtx();
  // No family is created beforehand; writing under a family name is enough.
  backend_->put(ctx, S("yfsx_namespace"), S("k"), S("v"));
  backend_->put(ctx, S("yfsx_block"), S("b"), S("w"));
  auto again = newCtx();
  backend_->init(again, backendOptions(dir_.path()));  // second init changes nothing
  EXPECT_TRUE(again->isOk());
  // Neither destroy nor stop removes data, as the reads after the restart show, and the repeated
  // stop must not put an error into the context.
  backend_->destroy(ctx);
  backend_->stop(ctx);
  backend_->stop(ctx);
  ASSERT_TRUE(ctx->isOk());

  // The new backend has to find both families on disk by itself, since backendOptions sets no
  // family list.
  start();
  YdoStringPtr value;
  backend_->get(ctx, S("yfsx_block"), S("b"), value);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "w");
  EXPECT_EQ(backend_->count(ctx, S("yfsx_namespace")), 1);
}

TEST_F(RocksBackendTest, GuardsRefuseOversizedAndNullStrings) {
  struct Case {
    const char* name;
    size_t keyBytes;
    size_t valueBytes;
    bool nullValue;
    bool refused;
  };
  // Key and value are checked separately against the same limit. An empty string is legal but a
  // null one is not, although neither holds a byte.
  const Case cases[] = {
      {"limit key and value", kMax, kMax, false, false},
      {"empty key and value", 0, 0, false, false},
      {"key one over", kMax + 1, 1, false, true},
      {"value one over", 1, kMax + 1, false, true},
      {"null value", 1, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = S(std::string(c.keyBytes, 'k'));
    auto value = c.nullValue ? nullptr : S(std::string(c.valueBytes, 'v'));
    auto ctx = newCtx();
    backend_->put(ctx, S("c"), key, value);
    EXPECT_EQ(codeOf(ctx), c.refused ? 4120 : 0);
    if (c.refused) {
      EXPECT_EQ(msgOf(ctx), "str size too long");
    }
    // Needs its own context because ctx may already carry the refusal. The rows share one
    // database, but only the last two share a key, "k", and both are refused, so no row sees a key
    // left by another.
    EXPECT_EQ(backend_->exist(newCtx(), S("c"), key), !c.refused);
  }

  auto big = S(std::string(kMax + 1, 'k'));
  for (auto op : std::vector<std::function<void(const YdoMetaCtx&)>>{
           [&](const YdoMetaCtx& c) { backend_->remove(c, S("c"), big); },
           [&](const YdoMetaCtx& c) {
             YdoStringPtr v;
             backend_->get(c, S("c"), big, v);
           },
           [&](const YdoMetaCtx& c) { backend_->remove(c, S("c"), nullptr); },
           [&](const YdoMetaCtx& c) {
             // One oversized key fails the call even though "a" is within the limit.
             backend_->writeBatch(c, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("a"), big}),
                                  nullptr);
           }}) {
    auto ctx = newCtx();
    op(ctx);
    EXPECT_EQ(codeOf(ctx), 4120);
    EXPECT_EQ(msgOf(ctx), "str size too long");
  }
  // exist is answered by the store whatever the size.
  auto ctx = newCtx();
  EXPECT_FALSE(backend_->exist(ctx, S("c"), big));
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(RocksBackendTest, PutMapTotalIsLimited) {
  // Ten 1 MiB values plus keys: exactly 10,485,760 bytes passes.
  auto makeMap = [](size_t extra) {
    auto map = std::make_shared<YdoStringMap>();
    for (int i = 0; i < 10; ++i) {
      std::string key = "key" + std::to_string(i);
      // "key0" to "key9" have 4 bytes each, so a value gets 1048576 - 4 = 1048572 bytes and a pair
      // fills 1 MiB. Only the first pair takes the extra, so makeMap(1) totals 10485761 bytes, one
      // over the limit.
      size_t valueBytes = 1048576 - key.size() + (i == 0 ? extra : 0);
      (*map)[S(key)] = S(std::string(valueBytes, 'v'));
    }
    return map;
  };
  auto ctx = newCtx();
  backend_->writeBatch(ctx, S("c"), nullptr, makeMap(0));
  EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(backend_->count(ctx, S("c")), 10);

  // Leaves nine keys so that the refusal can be seen: had the next batch been written, key1 would
  // be back and the count would be 10.
  backend_->remove(ctx, S("c"), S("key1"));
  ctx = newCtx();
  backend_->writeBatch(ctx, S("c"), nullptr, makeMap(1));
  EXPECT_EQ(codeOf(ctx), 4120);
  EXPECT_EQ(backend_->count(newCtx(), S("c")), 9);
}

TEST_F(RocksBackendTest, WriteBatchPutsThenDeletes) {
  auto ctx = newCtx();
  // A null delete list and a null put map together make a valid batch that does nothing.
  backend_->writeBatch(ctx, S("c"), nullptr, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(backend_->count(ctx, S("c")), 0);

  auto puts = std::make_shared<YdoStringMap>();
  (*puts)[S("k")] = S("v");
  (*puts)[S("j")] = S("w");
  // "k" is in both the delete list and the put map. Deletes take effect after the puts, so it ends
  // up absent; in the opposite order it would survive with the value "v".
  backend_->writeBatch(ctx, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("k")}), puts);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_FALSE(backend_->exist(ctx, S("c"), S("k")));
  EXPECT_TRUE(backend_->exist(ctx, S("c"), S("j")));
}

TEST_F(RocksBackendTest, MultiWriteBatchWithOversizedSecondUpdateWritesNothing) {
  // This update is valid on its own. Its key must still be absent after the call, which shows that
  // one bad update keeps the others from being written too.
  auto first = std::make_shared<YdoBatchUpdate>(S("a"), nullptr, std::make_shared<YdoStringMap>());
  (*first->putMap)[S("k")] = S("v");
  auto second = std::make_shared<YdoBatchUpdate>(S("b"), nullptr, std::make_shared<YdoStringMap>());
  (*second->putMap)[S("k")] = S(std::string(kMax + 1, 'v'));
  auto ctx = newCtx();
  backend_->multiWriteBatch(ctx, {first, second});
  EXPECT_EQ(codeOf(ctx), 4120);
  EXPECT_EQ(msgOf(ctx), "str size too long");
  EXPECT_FALSE(backend_->exist(newCtx(), S("a"), S("k")));

  (*second->putMap)[S("k")] = S("small");
  // The same two update objects are used again with only the oversized value replaced, so the size
  // alone caused the refusal.
  ctx = newCtx();
  backend_->multiWriteBatch(ctx, {first, second});
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(backend_->exist(ctx, S("a"), S("k")));
  EXPECT_TRUE(backend_->exist(ctx, S("b"), S("k")));
}

TEST_F(RocksBackendTest, ListingsAndCountsPassThrough) {
  auto ctx = newCtx();
  for (const char* k : {"a1", "a2", "a3", "b1"}) backend_->put(ctx, S("c"), S(k), S(k));
  YdoStringList keys, values;
  YdoStringPtr next;
  // Three keys start with "a" and the limit is 2, so next receives "a3", the first key that was
  // left out and the place to continue from.
  backend_->list(ctx, S("c"), S("a"), keys, values, 2, nullptr, next);
  EXPECT_THAT(texts(keys), ElementsAre("a1", "a2"));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "a3");
  // Emptied so that the size checked next comes from one call alone.
  keys.clear();
  values.clear();
  backend_->list(ctx, S("c"), S("a"), keys, values, kYdoMetaNoLimit);
  EXPECT_EQ(keys.size(), 3u);
  keys.clear();
  values.clear();
  backend_->listAll(ctx, S("c"), keys, values);
  EXPECT_THAT(texts(values), ElementsAre("a1", "a2", "a3", "b1"));
  auto got = std::make_shared<YdoStringList>();
  backend_->multiGet(ctx, S("c"), std::make_shared<YdoStringList>(YdoStringList{S("b1"), S("x")}), got);
  // The absent key "x" keeps its place and shows as empty text, so results stay lined up with the
  // requested keys.
  EXPECT_THAT(texts(*got), ElementsAre("b1", ""));
  EXPECT_EQ(backend_->count(ctx, S("c")), 4);
  EXPECT_EQ(backend_->count(ctx, S("c"), S("a")), 3);
  EXPECT_EQ(backend_->countWithLimit(ctx, S("c"), S("a"), 2), 2);
  backend_->compact(ctx, S("c"));
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(RocksBackendTest, EveryOperationFailsAfterStop) {
  auto ctx = newCtx();
  backend_->put(ctx, S("c"), S("k"), S("v"));
  backend_->stop(ctx);
  // Counting differs from the operations below: on a stopped backend it returns 0 and leaves the
  // context without an error.
  EXPECT_EQ(backend_->getDb(), nullptr);
  EXPECT_EQ(backend_->count(ctx, S("c")), 0);
  EXPECT_EQ(backend_->count(ctx, S("c"), S("k")), 0);
  EXPECT_EQ(backend_->countWithLimit(ctx, S("c"), S("k"), 3), 0);
  EXPECT_TRUE(ctx->isOk());

  auto b = backend_;
  // The loop gives each operation a new context, so an error cannot be left over from the one
  // before. Empty and null batches are refused as well, although they would write nothing. The
  // last entry shows that init does not revive a stopped backend; a new object is needed, as in
  // start().
  std::vector<std::function<void(const YdoMetaCtx&)>> ops = {
      [&](const YdoMetaCtx& c) { b->compact(c, S("c")); },
      [&](const YdoMetaCtx& c) { b->put(c, S("c"), S("k"), S("v")); },
      [&](const YdoMetaCtx& c) { b->remove(c, S("c"), S("k")); },
      [&](const YdoMetaCtx& c) { EXPECT_FALSE(b->exist(c, S("c"), S("k"))); },
      [&](const YdoMetaCtx& c) {
        YdoStringPtr v;
        b->get(c, S("c"), S("k"), v);
        EXPECT_EQ(v, nullptr);
      },
      [&](const YdoMetaCtx& c) { b->writeBatch(c, S("c"), nullptr, nullptr); },
      [&](const YdoMetaCtx& c) { b->multiWriteBatch(c, {}); },
      [&](const YdoMetaCtx& c) {
        YdoStringList k, v;
        b->listAll(c, S("c"), k, v);
      },
      [&](const YdoMetaCtx& c) {
        YdoStringList k, v;
        b->list(c, S("c"), S(""), k, v, 10);
      },
      [&](const YdoMetaCtx& c) {
        b->multiGet(c, S("c"), std::make_shared<YdoStringList>(), std::make_shared<YdoStringList>());
      },
      [&](const YdoMetaCtx& c) { b->init(c, backendOptions(dir_.path())); },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    auto c = newCtx();
    ops[i](c);
    EXPECT_EQ(codeOf(c), 4120);
    EXPECT_EQ(msgOf(c), "backend is not start");
  }
  EXPECT_TRUE(fs::exists(dir_.path() + "/local_db/CURRENT"));
}

// Writers move pairs of keys in and out with one batch each; readers must
// never see half of a pair.
TEST_F(RocksBackendTest, ConcurrentReadersSeeWholeBatches) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        // i / 2 gives a put and the delete that follows it the same id: i = 6 and i = 7 both yield
        // 3. The writer number keeps the threads on separate keys. The loop count must stay even,
        // so that each writer ends with a delete and the final count is 0.
        std::string id = std::to_string(w) + "_" + std::to_string(i / 2 % 20);
        auto ctx = newCtx();
        if (i % 2 == 0) {
          auto puts = std::make_shared<YdoStringMap>();
          (*puts)[S("p/" + id + "/a")] = S("x");
          (*puts)[S("p/" + id + "/b")] = S("x");
          backend_->writeBatch(ctx, S("pairs"), nullptr, puts);
        } else {
          backend_->writeBatch(
              ctx, S("pairs"),
              std::make_shared<YdoStringList>(YdoStringList{S("p/" + id + "/a"), S("p/" + id + "/b")}),
              nullptr);
        }
        EXPECT_TRUE(ctx->isOk());
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        auto ctx = newCtx();
        YdoStringList keys, values;
        backend_->list(ctx, S("pairs"), S("p/"), keys, values, kYdoMetaNoLimit);
        EXPECT_TRUE(ctx->isOk());
        // A whole pair adds two keys, so an odd number means a half was seen. Keys come back
        // sorted, which puts "p/0_3/a" directly before "p/0_3/b"; the loop below checks each such
        // couple for its endings and a common prefix.
        if (keys.size() % 2 != 0) torn++;
        for (size_t i = 0; i + 1 < keys.size(); i += 2) {
          if (keys[i]->back() != 'a' || keys[i + 1]->back() != 'b' ||
              keys[i]->substr(0, keys[i]->size() - 1) != keys[i + 1]->substr(0, keys[i + 1]->size() - 1)) {
            torn++;
          }
        }
      }
    });
  }
  // Writers are threads 0 to 3 and readers start at 4. The writers are joined before done is set,
  // so the readers keep listing for as long as batches are being written.
  for (int w = 0; w < 4; ++w) threads[static_cast<size_t>(w)].join();
  done = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backend_->count(newCtx(), S("pairs")), 0);
}

TEST(RocksBackendInitTest, OpenFailureIsReportedInTheContext) {
  ScopedTempDir dir;
  // A regular file stands where the parent directory is expected, so no database can be created
  // below it.
  std::ofstream(dir.path() + "/not_a_dir") << "x";
  YdoxRocksBackend backend;
  auto ctx = newCtx();
  backend.init(ctx, backendOptions(dir.path() + "/not_a_dir"));
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "RocksDB initialize error");
  auto c = newCtx();
  backend.put(c, S("c"), S("k"), S("v"));
  EXPECT_EQ(msgOf(c), "db is not open!");

  // Options of the plain YdoMetaBackendOptions type, without the RocksDB settings, must be
  // reported through the context as well.
  auto wrong = std::make_shared<YdoMetaBackendOptions>();
  ctx = newCtx();
  backend.init(ctx, wrong);
  EXPECT_FALSE(ctx->isOk());
}

// A backend that was not initialised reports another code and message than a stopped one, but
// count returns 0 in both states.
TEST(RocksBackendInitTest, BackendUsedBeforeInitReportsNotOpen) {
  YdoxRocksBackend backend;
  auto ctx = newCtx();
  backend.put(ctx, S("c"), S("k"), S("v"));
  EXPECT_EQ(codeOf(ctx), -1);
  EXPECT_EQ(msgOf(ctx), "db is not open!");
  EXPECT_EQ(backend.count(newCtx(), S("c")), 0);
}

// A child process writes through the backend (single puts and batches,
// which concurrent writers share database writes for) and reports each
// acknowledged key on a pipe; it is killed with SIGKILL mid-stream. Every
// key it acknowledged must be in the database after reopening.
TEST(RocksBackendDurabilityTest, AcknowledgedWritesSurviveKill9) {
  ScopedTempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    YdoxRocksBackend backend;
    auto ctx = newCtx();
    backend.init(ctx, backendOptions(dir.path()));
    // The exit codes tell a failed init (3), write (4) and pipe write (5) apart in the status the
    // parent prints. _exit also keeps the child from running the exit handlers it inherited from
    // the test process.
    if (!ctx->isOk()) _exit(3);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&, t] {
        for (uint32_t i = 0;; ++i) {
          // Gives each thread its own ids, with id % 8 equal to t: thread 5 at i = 2 writes 21.
          // The parent decodes an id the same way, so 21 means family "odd" and a batch with an
          // index key.
          uint32_t id = i * 8 + static_cast<uint32_t>(t);
          auto c = newCtx();
          const auto cf = S(t % 2 ? "odd" : "even");
          const auto key = S("key" + std::to_string(id));
          if (t < 4) {
            backend.put(c, cf, key, S(std::string(200, 'v')));
          } else {
            auto puts = std::make_shared<YdoStringMap>();
            (*puts)[key] = S(std::string(200, 'v'));
            (*puts)[S("index" + std::to_string(id))] = key;
            backend.writeBatch(c, cf, std::make_shared<YdoStringList>(), puts);
          }
          if (!c->isOk()) _exit(4);
          // Sent only after the write succeeded, so an id in the pipe is an acknowledgement. Four
          // bytes are within PIPE_BUF, which makes the write atomic, and ids from different
          // threads do not mix.
          if (write(fds[1], &id, sizeof(id)) != sizeof(id)) _exit(5);
        }
      });
    }
    for (auto& w : writers) w.join();
    _exit(0);
  }
  // Leaves the child with the only write end. With this copy open, the read loop after the kill
  // would block instead of reaching end of file.
  close(fds[1]);
  // The first loop stops at 3000 ids, while the writers are still running. The second one, after
  // the kill, collects ids that were acknowledged but still waiting in the pipe.
  std::set<uint32_t> acked;
  uint32_t id;
  while (acked.size() < 3000 && read(fds[0], &id, sizeof(id)) == sizeof(id)) acked.insert(id);
  // SIGKILL discards what the process held in its own memory, while data already handed to the
  // kernel survives. The test therefore covers a dying process, not a power failure.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;
  while (read(fds[0], &id, sizeof(id)) == sizeof(id)) acked.insert(id);
  close(fds[0]);
  ASSERT_GE(acked.size(), 3000u);

  YdoxRocksBackend backend;
  auto ctx = newCtx();
  backend.init(ctx, backendOptions(dir.path()));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  size_t missing = 0;
  for (uint32_t k : acked) {
    const auto cf = S(k % 8 % 2 ? "odd" : "even");
    if (!backend.exist(ctx, cf, S("key" + std::to_string(k)))) ++missing;
    if (k % 8 >= 4 && !backend.exist(ctx, cf, S("index" + std::to_string(k)))) ++missing;
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_TRUE(ctx->isOk());
}

// 0 accepts and -1 refuses. A null string is refused, but a null list or map counts as nothing to
// check; a null inside a list or as a map value is refused again.
TEST(MetaBackendUtilTest, GuardLimits) {
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(S("")), 0);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(YdoStringPtr()), -1);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(S(std::string(kMax, 'x'))), 0);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(S(std::string(kMax + 1, 'x'))), -1);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(YdoStringListPtr()), 0);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(YdoStringMapPtr()), 0);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(YdoStringList{}), 0);
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(YdoStringList{S("a"), nullptr}), -1);
  auto map = std::make_shared<YdoStringMap>();
  (*map)[S("k")] = nullptr;
  EXPECT_EQ(YdoxMetaBackendUtil::strSizeGuard(map), -1);
}

}  // namespace
