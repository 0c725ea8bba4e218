// The access-time table on real SQLite files, checked with the sqlite3 CLI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cachestore/access_info_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/storage_volume.h"
#include "common/scoped_temp_dir.h"
#include "test_util.h"

namespace {

// Drives YcsAccessInfoStore through its public calls and inspects the same database file with the
// sqlite3 program, so stored rows are checked independently of the store's own reads. The fixture
// gives each test a fresh, initialised store over an empty table. A test then changes the table
// through the store or with plain SQL, and compares whole rows or the list of eviction candidates.
constexpr int64_t kMiB = 1048576;

// Each brace triple becomes one shared AccessInfo: id, size in bytes, time. The list is taken by
// value so that its elements can be moved out.
AccessInfoListPtr events(std::vector<AccessInfo> list) {
  auto out = std::make_shared<AccessInfoList>();
  for (auto& e : list) out->push_back(std::make_shared<AccessInfo>(std::move(e)));
  return out;
}

class AccessStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = std::make_shared<YcomHandleCtx>();
    volume_ = createStorageVolume(ctx, S(dir_.path()), S("disk"));
    ASSERT_NE(volume_, nullptr);
    store_ = std::make_unique<YcsAccessInfoStore>(volume_, S(dir_.path()));
    ASSERT_TRUE(store_->init());
  }

  std::string dbPath() const { return dir_.path() + "/accessdb"; }
  // The shell sees the statement inside double quotes, so it must not contain a double quote,
  // dollar sign or backquote. Error text joins the output, which lets an empty result stand for a
  // successful INSERT.
  std::string sql(const std::string& statement) const {
    return runCommand("sqlite3 '" + dbPath() + "' \"" + statement + "\" 2>&1");
  }
  // "id|size|create_time|access_time1..5" lines ordered by id.
  std::string rows() const { return sql("SELECT * FROM filelet_access ORDER BY filelet_id"); }

  // The total starts at -1 so that a call which leaves it unset shows in the caller's check. The
  // list is dereferenced directly, so the store must supply one even when there are no candidates.
  std::vector<std::string> evict(int64_t request, EvictionPolicy policy, int64_t* totalOut = nullptr) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    YdoStringListPtr out;
    int64_t total = -1;
    store_->getEvictionFilelets(ctx, request, policy, out, total);
    EXPECT_TRUE(ctx->isOk());
    if (totalOut != nullptr) *totalOut = total;
    std::vector<std::string> ids;
    for (const auto& id : *out) ids.push_back(*id);
    return ids;
  }

  // Members are destroyed in reverse order: store, volume, then directory. Keep this order so that
  // the open database does not outlive its directory.
  ScopedTempDir dir_;
  std::shared_ptr<YfsxStorageVolume> volume_;
  std::unique_ptr<YcsAccessInfoStore> store_;
};

TEST_F(AccessStoreTest, SchemaIsTheOneTableAndDestroyClosesAndRemoves) {
  EXPECT_EQ(runCommand("sqlite3 '" + dbPath() + "' .schema"),
            "CREATE TABLE filelet_access (filelet_id TEXT PRIMARY KEY, size BIGINT, create_time BIGINT, "
            "access_time1 BIGINT, access_time2 BIGINT, access_time3 BIGINT, access_time4 BIGINT, "
            "access_time5 BIGINT);\n");
  EXPECT_EQ(store_->getEarliestAccessTime(), -1);
  int64_t total = -1;
  EXPECT_TRUE(evict(kMiB, EvictionPolicy::ACCESS, &total).empty());
  EXPECT_EQ(total, 0);

  store_->destroy();
  EXPECT_NE(::access(dbPath().c_str(), F_OK), 0);
  auto ctx = std::make_shared<YcomHandleCtx>();
  store_->add(ctx, events({{S("f"), kMiB, 1}}));
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrIo);
  EXPECT_EQ(*ctx->getErrMsg(), "Access info db has been destroy.");
  // Both outputs are seeded with wrong values to prove that the call overwrites them when the
  // database is gone.
  bool found = true;
  int64_t created = 0;
  store_->getCreateTime(S("f"), found, created);
  EXPECT_FALSE(found);
  EXPECT_EQ(created, -1);
}

TEST_F(AccessStoreTest, InitRefusesADataDirThatIsAFile) {
  std::string file = dir_.path() + "/plain";
  std::ofstream(file) << "x";
  YcsAccessInfoStore store(volume_, S(file));
  EXPECT_FALSE(store.init());
}

TEST_F(AccessStoreTest, AddMergesSizesFixKeepsRowsAndIdsAreBoundNotSpliced) {
  // Spliced into SQL text, the single quote would end the literal and change the statement; bound
  // as a parameter, it is stored and found like any other id.
  const std::string odd = "x' OR '1'='1\"; DROP TABLE filelet_access;--";
  auto ctx = std::make_shared<YcomHandleCtx>();
  store_->add(ctx, events({{S("a"), 8 * kMiB, 100}, {S("a"), 8 * kMiB, 101}, {S(odd), 1, 102}}));
  ASSERT_TRUE(ctx->isOk());
  store_->add(ctx, events({{S("a"), 8 * kMiB, 200}}));
  store_->fix(ctx, events({{S("a"), 1, 300}, {S("b"), 5, 301}}));
  ASSERT_TRUE(ctx->isOk());
  // Three adds of 8 MiB give 25165824 bytes for a, while its times stay those of the first add.
  // The fix leaves that row alone and only inserts b.
  EXPECT_EQ(rows(), "a|25165824|100|100|0|0|0|0\nb|5|301|301|0|0|0|0\n" + odd + "|1|102|102|0|0|0|0\n");

  bool found = false;
  int64_t created = 0;
  store_->getCreateTime(S(odd), found, created);
  EXPECT_TRUE(found);
  EXPECT_EQ(created, 102);
  store_->remove(ctx, std::make_shared<YdoStringList>(YdoStringList{S(odd), S("never-there")}));
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(rows(), "a|25165824|100|100|0|0|0|0\nb|5|301|301|0|0|0|0\n");
}

TEST_F(AccessStoreTest, AccessesShiftTheFiveTimesAndNeverCreateRows) {
  auto ctx = std::make_shared<YcomHandleCtx>();
  store_->add(ctx, events({{S("a"), kMiB, 10}}));
  // Six accesses on top of the time 10 from add make seven times for five columns, so 10 and 11
  // drop out. The size of 0 in these events leaves the stored size unchanged.
  for (int64_t t = 11; t <= 16; ++t) store_->update(ctx, events({{S("a"), 0, t}, {S("ghost"), 0, t}}));
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(rows(), "a|1048576|10|16|15|14|13|12\n");
  EXPECT_EQ(store_->getEarliestAccessTime(), 16);
}

TEST_F(AccessStoreTest, EvictionCandidatesPageWithoutSkippingTies) {
  // Rows written by the CLI: ids, sizes, create and last access times.
  std::string inserts;
  auto row = [&](const std::string& id, int64_t size, int64_t created, int64_t accessed) {
    inserts += "INSERT INTO filelet_access VALUES ('" + id + "'," + std::to_string(size) + "," +
               std::to_string(created) + "," + std::to_string(accessed) + ",0,0,0,0);";
  };
  // Ties at every page boundary under ACCESS: t1..t4 share access time 50.
  row("t1", 8 * kMiB, 4, 50);
  row("t2", 8 * kMiB, 3, 50);
  row("t3", 8 * kMiB, 2, 50);
  row("t4", 8 * kMiB, 1, 50);
  // Created last of the 8 MiB rows but accessed first, so the two policies must give different
  // orders.
  row("old", 8 * kMiB, 9, 10);
  for (int i = 0; i < 30; ++i) {
    char id[8];
    std::snprintf(id, sizeof(id), "s%02d", i);
    row(id, kMiB, 100 + i, 100 + i);
  }
  ASSERT_EQ(sql(inserts), "");

  struct Case {
    int64_t request;
    EvictionPolicy policy;
    std::vector<std::string> expected;
  };
  // A request is met once the sizes reach it: four rows give 32 MiB, so 33 MiB needs a fifth. At
  // 100 MiB the row limit ends the search first, with 5 * 8 + 15 * 1 = 55 MiB collected.
  const std::vector<Case> cases = {
      // Smaller than the first row: exactly that row.
      {1, EvictionPolicy::ACCESS, {"old"}},
      {1, EvictionPolicy::CREATE, {"t4"}},
      // Page size 1: every tied row is reached, in id order.
      {33 * kMiB, EvictionPolicy::ACCESS, {"old", "t1", "t2", "t3", "t4"}},
      {33 * kMiB, EvictionPolicy::CREATE, {"t4", "t3", "t2", "t1", "old"}},
      // 100 MiB: pages of one row, at most 20 of them.
      {100 * kMiB,
       EvictionPolicy::ACCESS,
       {"old", "t1", "t2", "t3", "t4", "s00", "s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09", "s10",
        "s11", "s12", "s13", "s14"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evict(c.request, c.policy), c.expected) << c.request << " " << static_cast<int>(c.policy);
  }
  // 1 GiB: pages of 16 rows reach the whole table.
  int64_t total = 0;
  EXPECT_EQ(evict(1024 * kMiB, EvictionPolicy::ACCESS, &total).size(), 35u);
  EXPECT_EQ(total, 40 * kMiB + 30 * kMiB);
}

}  // namespace
