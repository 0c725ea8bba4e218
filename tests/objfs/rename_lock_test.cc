// The rename lock: the object-store kind is held at once; the table-store
// kind over a lock table (a fake here) refuses a fresh row, clears a stale
// one and then takes the lock, and deletes its row on release.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "common/timer.h"
#include "objfs/rename_lock.h"

namespace {

class FakeLockTable : public YobjLockTableClient {
 public:
  bool init() override { return up; }
  int32_t forbidOverwritePut(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> g(mu);
    return rows.emplace(key, value).second ? 0 : 4302;
  }
  int32_t get(const std::string& key, YdoStringPtr& value) override {
    std::lock_guard<std::mutex> g(mu);
    auto it = rows.find(key);
    if (it != rows.end()) value = S(it->second);
    return 0;
  }
  int32_t remove(const std::string& key) override {
    std::lock_guard<std::mutex> g(mu);
    rows.erase(key);
    return 0;
  }

  bool up = true;
  std::mutex mu;
  std::map<std::string, std::string> rows;
};

class RenameLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YobjClientGuardLock::setLockTableMaker(
        [this](const YobjTvoOptions&, const YdoStringPtr&) -> std::shared_ptr<YobjLockTableClient> {
          return table_;
        });
  }
  void TearDown() override { YobjClientGuardLock::setLockTableMaker(nullptr); }
  std::shared_ptr<YobjAtomicRenameInfo> tableInfo(
      const char* endpoint = "http://inst.example.local") {
    auto info = std::make_shared<YobjAtomicRenameInfo>();
    info->setAtomicType(YobjAtomicRenameInfo::kTableServiceLock);
    info->setLockTimeout(1000);
    info->setTvoOptions(std::make_shared<YobjTvoOptions>(
        S(endpoint), S("lock-table"),
        std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S(""))));
    return info;
  }

  std::shared_ptr<FakeLockTable> table_ = std::make_shared<FakeLockTable>();
};

TEST_F(RenameLockTest, KindsAndSetUpFailures) {
  {
    LogCapture log;
    {
      YobjClientGuardLock none(S("d"), false, nullptr);
      EXPECT_FALSE(none.locked());
      EXPECT_EQ(0, none.getErrCode());
    }
    EXPECT_FALSE(log.contains("Unlock reply")) << log.text();
  }
  YobjClientGuardLock noInfo(S("d"), true, nullptr);
  EXPECT_FALSE(noInfo.locked());
  EXPECT_EQ(4000, noInfo.getErrCode());
  EXPECT_EQ("Failed to get atomic rename info.", *noInfo.getErrMsg());
  {
    LogCapture log;
    {
      YobjClientGuardLock store(S("d"), true, std::make_shared<YobjAtomicRenameInfo>());
      EXPECT_TRUE(store.locked());
    }
    EXPECT_TRUE(log.contains("Unlock reply d, ret 0")) << log.text();
  }
  YobjClientGuardLock capitals(S("d"), true, tableInfo("HTTP://inst.example.local"));
  EXPECT_EQ(4000, capitals.getErrCode());
  EXPECT_EQ("Failed to get tvo instance.", *capitals.getErrMsg());
  table_->up = false;
  YobjClientGuardLock down(S("d"), true, tableInfo());
  EXPECT_EQ("failed init TvoClient.", *down.getErrMsg());
}

TEST_F(RenameLockTest, TableRowExcludesUntilReleasedOrStale) {
  {
    YobjClientGuardLock first(S("dst/x"), true, tableInfo());
    ASSERT_TRUE(first.locked());
    YobjClientGuardLock second(S("dst/x"), true, tableInfo());
    EXPECT_FALSE(second.locked());
    EXPECT_EQ(4302, second.getErrCode());
    EXPECT_EQ("failed write dst/x row to table lock-table", *second.getErrMsg());
    EXPECT_EQ(1u, table_->rows.size());
  }
  // Released.
  EXPECT_TRUE(table_->rows.empty());
  // A row older than the timeout is cleared, and the lock is then taken
  // (never "refused" with code 0).
  table_->rows["dst/x"] = std::to_string(CommonTimer::currentTimeMillis() - 5000);
  {
    YobjClientGuardLock late(S("dst/x"), true, tableInfo());
    EXPECT_TRUE(late.locked());
    EXPECT_EQ(0, late.getErrCode());
    // Another holder took the row over: the release leaves it alone.
    table_->rows["dst/x"] = "1";
  }
  EXPECT_EQ("1", table_->rows["dst/x"]);
}

}  // namespace
