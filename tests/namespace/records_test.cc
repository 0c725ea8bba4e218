#include <gtest/gtest.h>

#include "common/str_util.h"
#include "namespace/manager.h"
#include "namespace/node.h"
#include "namespace/record_util.h"
#include "namespace/server.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

TEST(RecordsTest, HealthBoundaryIs300Seconds) {
  YfsxNode node;
  EXPECT_FALSE(node.isHealthy());  // never contacted
  EXPECT_EQ(*node.getStatus(), "Offline");
  int64_t now = YfsxRecordUtil::nowSeconds();
  node.setLastContactTime(now - 299);
  EXPECT_TRUE(node.isHealthy());
  EXPECT_EQ(*node.getStatus(), "Healthy");
  node.setLastContactTime(now - 300);
  EXPECT_FALSE(node.isHealthy());
  node.updateLastContactTime();
  EXPECT_TRUE(node.isHealthy());

  YfsxManager manager;
  EXPECT_FALSE(manager.isHealthy());
  manager.updateLastContactTime();
  EXPECT_TRUE(manager.isHealthy());
  manager.setLastContactTime(now - 300);
  EXPECT_EQ(*manager.getStatus(), "Offline");
}

TEST(RecordsTest, StorageFullAndUsage) {
  const int64_t MiB = 1 << 20;
  YfsxNode node;
  EXPECT_TRUE(node.storageFull());  // capacity 0 is always full
  node.setTotalCapacity(1024 * MiB);
  node.setTotalDiskUsage(896 * MiB);
  EXPECT_TRUE(node.storageFull());
  node.setTotalDiskUsage(895 * MiB);
  EXPECT_FALSE(node.storageFull());
  node.setTotalDiskUsage(256 * MiB);
  EXPECT_FLOAT_EQ(node.getDiskUsagePercent(), 0.25f);
}

TEST(RecordsTest, StorageStateBits) {
  YfsxNode node;
  EXPECT_TRUE(node.storageHealthy());
  node.setNoNimbo();
  EXPECT_FALSE(node.storageHealthy());
  EXPECT_TRUE(node.localStorageHealthy());
  EXPECT_FALSE(node.nimboStorageHealthy());
  node.setNoDisk();
  EXPECT_EQ(node.getStorageState(), 3);
  node.clearNoNimbo();
  EXPECT_EQ(node.getStorageState(), 1);
  EXPECT_FALSE(node.localStorageHealthy());
}

TEST(RecordsTest, DiskIdsStepByTen) {
  YfsxNode node;
  EXPECT_EQ(node.getDiskIdAndAdd(3), 1);
  EXPECT_EQ(node.getDiskId(), 31);
  EXPECT_EQ(node.getDiskIdAndAdd(1), 31);
  EXPECT_EQ(node.getDiskId(), 41);
}

TEST(RecordsTest, TransferAddress) {
  YfsxNode node;
  node.setTransferAddress(S("h1, h2"), 6101);
  EXPECT_EQ(*node.getTransferAddress(), "h1:6101,h2:6101");
  node.setTransferAddress(nullptr, 6101);
  EXPECT_EQ(*node.getTransferAddress(), ":6101");
  YfsxManager manager;
  manager.setTransferAddress(S("m1"), 7000);
  EXPECT_EQ(*manager.getTransferAddress(), "m1:7000");
}

}  // namespace
