#include "metastore/details/rocks_write_group.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_temp_dir.h"

namespace {

// Many callers through one group, with the writer's place handed over
// after every round, every second one, or rarely: no caller may hang, and each
// caller's batch lands whole (its puts, and the delete of what it put
// before) once its write returns.
TEST(RocksWriteGroupTest, EveryCallerReturnsWithItsBatchWritten) {
  struct Case {
    int maxRounds;
    bool sync;
  };
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{YdoxRocksWriteGroup::kMaxRounds, false},
                        Case{1, true}}) {
    SCOPED_TRACE("maxRounds " + std::to_string(c.maxRounds) + (c.sync ? ", sync" : ""));
    ScopedTempDir dir;
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    ASSERT_TRUE(rocksdb::DB::Open(options, dir.path() + "/db", &raw).ok());
    std::unique_ptr<rocksdb::DB> db(raw);
    rocksdb::WriteOptions writeOptions;
    writeOptions.sync = c.sync;
    YdoxRocksWriteGroup group(c.maxRounds);
    constexpr int kThreads = 16;
    const int batches = c.sync ? 40 : 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < batches; ++i) {
          const std::string id = std::to_string(t) + "_" + std::to_string(i);
          rocksdb::WriteBatch batch;
          batch.Put("a" + id, "va" + id);
          batch.Put("b" + id, "vb" + id);
          if (i > 0) batch.Delete("b" + std::to_string(t) + "_" + std::to_string(i - 1));
          if (!group.write(db.get(), writeOptions, &batch).ok()) failures++;
          // Visible as soon as the write returns.
          std::string value;
          if (!db->Get(rocksdb::ReadOptions(), "a" + id, &value).ok() || value != "va" + id) failures++;
        }
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < batches; ++i) {
        const std::string id = std::to_string(t) + "_" + std::to_string(i);
        std::string value;
        if (!db->Get(rocksdb::ReadOptions(), "a" + id, &value).ok() || value != "va" + id) ++wrong;
        const bool last = i + 1 == batches;
        const rocksdb::Status s = db->Get(rocksdb::ReadOptions(), "b" + id, &value);
        if (last ? !s.ok() || value != "vb" + id : !s.IsNotFound()) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A failed write fails every caller whose batch it held, joined or not;
// nobody hangs (a read-only database refuses every write).
TEST(RocksWriteGroupTest, EveryCallerOfAFailedWriteHearsTheFailure) {
  ScopedTempDir dir;
  {
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    ASSERT_TRUE(rocksdb::DB::Open(options, dir.path() + "/db", &raw).ok());
    delete raw;
  }
  rocksdb::DB* raw = nullptr;
  ASSERT_TRUE(rocksdb::DB::OpenForReadOnly(rocksdb::Options(), dir.path() + "/db", &raw).ok());
  std::unique_ptr<rocksdb::DB> db(raw);
  YdoxRocksWriteGroup group(1);
  constexpr int kThreads = 16;
  constexpr int kBatches = 200;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBatches; ++i) {
        rocksdb::WriteBatch batch;
        batch.Put("k" + std::to_string(t) + "_" + std::to_string(i), "v");
        if (group.write(db.get(), rocksdb::WriteOptions(), &batch).ok()) succeeded++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(succeeded.load(), 0);
}

}  // namespace
