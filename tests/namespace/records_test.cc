/*
 * Checks the records kept for storage nodes, managers and the server: health by last contact, the
 * disk-full rule, storage state bits, disk id allocation, addresses, and the wire and JSON forms.
 * Each test builds its own records and drives them through setters, with no store or service
 * behind them. The wire tests encode one record and decode it into another, which shows both what
 * travels and what stays local. The JSON test covers the readable form, where secrets are masked
 * and absent texts become empty.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/str_util.h"
#include "common/test_strings.h"
#include "wire/yfsx_client_link_proto.h"
#include "namespace/manager.h"
#include "service/node.h"
#include "service/record_util.h"
#include "namespace/server.h"

namespace {

TEST(RecordsTest, HealthBoundaryIs300Seconds) {
  // The clock is passed in, so the limit can be tested to the second: an age of 299 is healthy and
  // 300 is not.
  const int64_t now = 1700000000;
  struct Case {
    int64_t lastContact;
    bool healthy;
  } cases[] = {
      {0, false},  // never contacted
      {now, true},
      {now - 299, true},
      {now - 300, false},
      {now - 100000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YfsxRecordUtil::isHealthy(c.lastContact, now), c.healthy) << now - c.lastContact;
  }
}

// The records judge against the live clock (well clear of the boundary).
TEST(RecordsTest, NodeAndManagerHealthFollowTheirLastContact) {
  YfsxNode node;
  EXPECT_FALSE(node.isHealthy());  // never contacted
  EXPECT_EQ(*node.getStatus(), "Offline");
  const int64_t now = YfsxRecordUtil::nowSeconds();
  // A storage service by the storage bound, a manager by 300 s.
  const int64_t bound = YfsxRecordUtil::storageOfflineSeconds();
  // Half the bound and five seconds past it leave room for the live clock to advance while the
  // test runs. Deriving both from the bound keeps the test valid if that value changes.
  node.setLastContactTime(now - bound / 2);
  EXPECT_TRUE(node.isHealthy());
  EXPECT_EQ(*node.getStatus(), "Healthy");
  node.setLastContactTime(now - bound - 5);
  EXPECT_FALSE(node.isHealthy());
  node.updateLastContactTime();
  EXPECT_TRUE(node.isHealthy());

  YfsxManager manager;
  EXPECT_FALSE(manager.isHealthy());
  manager.updateLastContactTime();
  EXPECT_TRUE(manager.isHealthy());
  EXPECT_EQ(*manager.getStatus(), "Healthy");
  // An age of 400 seconds is past the manager's limit of 300.
  manager.setLastContactTime(now - 400);
  EXPECT_EQ(*manager.getStatus(), "Offline");
}

TEST(RecordsTest, StorageFullAndUsage) {
  const int64_t MiB = 1 << 20;
  YfsxNode node;
  EXPECT_TRUE(node.storageFull());  // capacity 0 is always full
  node.setTotalCapacity(1024 * MiB);
  // With 1024 MiB of capacity, 896 used leaves 128 and counts as full, while 895 used leaves 129
  // and does not.
  node.setTotalDiskUsage(896 * MiB);
  EXPECT_TRUE(node.storageFull());
  node.setTotalDiskUsage(895 * MiB);
  EXPECT_FALSE(node.storageFull());
  node.setTotalDiskUsage(256 * MiB);
  // Despite the name the result is a fraction: 256 of 1024 gives 0.25, not 25.
  EXPECT_FLOAT_EQ(node.getDiskUsagePercent(), 0.25f);
  // The figures are the node's own report: any value is compared safely.
  node.setTotalDiskUsage(INT64_MAX - 1);
  EXPECT_TRUE(node.storageFull());
  node.setTotalCapacity(INT64_MAX);
  EXPECT_TRUE(node.storageFull());
  // Capacity minus usage would overflow a signed 64-bit value here, so the comparison must not
  // rely on that plain subtraction. A negative usage counts as not full.
  node.setTotalDiskUsage(INT64_MIN);
  EXPECT_FALSE(node.storageFull());
}

// The state is a bit set in which zero means healthy: 1 marks the missing disk and 2 the missing
// nimbo storage. Both together give 3, and clearing one leaves the other in place.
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
  // Returns the counter as it was, the first id of the batch, and then advances it by ten per id:
  // 1 + 3 * 10 = 31.
  EXPECT_EQ(node.getDiskIdAndAdd(3), 1);
  EXPECT_EQ(node.getDiskId(), 31);
  EXPECT_EQ(node.getDiskIdAndAdd(1), 31);
  EXPECT_EQ(node.getDiskId(), 41);
}

TEST(RecordsTest, TransferAddress) {
  YfsxNode node;
  // The port is added to each host of the comma-separated list, and the blank after the comma is
  // dropped.
  node.setTransferAddress(S("h1, h2"), 6101);
  EXPECT_EQ(*node.getTransferAddress(), "h1:6101,h2:6101");
  // A null host is accepted and leaves just the port part.
  node.setTransferAddress(nullptr, 6101);
  EXPECT_EQ(*node.getTransferAddress(), ":6101");
  YfsxManager manager;
  manager.setTransferAddress(S("m1"), 7000);
  EXPECT_EQ(*manager.getTransferAddress(), "m1:7000");
}

}  // namespace

namespace {

TEST(RecordsTest, NodeWireRoundTrip) {
  YfsxNode node;
  node.setStorageId(S("5"));
  node.setTransferAddress(S("h1"), 6101);
  node.setClusterId(S("local"));
  node.setNoNimbo();
  node.setTotalCapacity(1000);
  node.setTotalDiskUsage(10);
  node.setTotalMemCapacity(500);
  node.setTotalMemUsage(5);
  // Moves the disk id counter from 1 to 21, the value expected in the copy.
  node.getDiskIdAndAdd(2);
  node.setVersion(S("4.6.9"));
  // The top bit is set, so a token squeezed through a signed or narrower type would be noticed.
  node.setStartToken(0xfedcba9876543210ULL);
  // Contact time and connection are set here so that their absence in the copy proves they were
  // not encoded.
  node.updateLastContactTime();
  node.setConnected(true);

  YfsxNode copy;
  ASSERT_TRUE(copy.decode(node.toNodeletInfoFbString()));
  EXPECT_EQ(*copy.getStorageId(), "5");
  EXPECT_EQ(*copy.getTransferAddress(), "h1:6101");
  EXPECT_EQ(*copy.getClusterId(), "local");
  EXPECT_EQ(copy.getStorageState(), 2);
  EXPECT_EQ(copy.getTotalCapacity(), 1000);
  EXPECT_EQ(copy.getTotalDiskUsage(), 10);
  EXPECT_EQ(copy.getTotalMemCapacity(), 500);
  EXPECT_EQ(copy.getTotalMemUsage(), 5);
  EXPECT_EQ(copy.getDiskId(), 21);
  EXPECT_EQ(copy.getStartTime(), node.getStartTime());
  EXPECT_EQ(*copy.getStartDateTime(), *node.getStartDateTime());
  EXPECT_EQ(*copy.getVersion(), "4.6.9");
  EXPECT_EQ(copy.getStartToken(), 0xfedcba9876543210ULL);
  EXPECT_FALSE(copy.getGitRev());  // absent stays absent
  EXPECT_FALSE(copy.getOptions());
  // Contact time and connection are not carried.
  EXPECT_FALSE(copy.isHealthy());
  EXPECT_FALSE(copy.isConnected());

  // Bytes that do not verify leave the record unchanged.
  EXPECT_FALSE(copy.decode(S("not a record")));
  EXPECT_FALSE(copy.decode(nullptr));
  // The id from the earlier successful decode is still there after both refusals.
  EXPECT_EQ(*copy.getStorageId(), "5");

  // A record without storage id decodes to an absent id.
  YfsxNode noId;
  noId.setTransferAddress(S("h2"), 1);
  YfsxNode fresh;
  ASSERT_TRUE(fresh.decode(noId.toNodeletInfoFbString()));
  EXPECT_FALSE(fresh.getStorageId());
  EXPECT_EQ(fresh.getStartToken(), 0u);
}

TEST(RecordsTest, ManagerAndServerWire) {
  YfsxManager manager;
  manager.setTransferAddress(S("m1"), 7000);
  manager.setGitRev(S("rev"));
  YfsxManager copy;
  ASSERT_TRUE(copy.decode(manager.toManagerletInfoFbString()));
  EXPECT_EQ(*copy.getTransferAddress(), "m1:7000");
  EXPECT_EQ(*copy.getGitRev(), "rev");
  EXPECT_FALSE(copy.getVersion());
  EXPECT_FALSE(copy.decode(S("xx")));

  YfsxServer server;
  // -1 stands for a server whose id has not been set.
  EXPECT_EQ(server.getServerId(), -1);
  server.setServerId(1);
  server.setOptions(S("{\"metaDir\":\"/m\"}"));
  auto proto = YfsxServerletInfoProto::fromData(server.toServerletFbString());
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->getServerId(), 1);
  // Looks for the path instead of the whole text, so the check does not depend on how the options
  // are formatted.
  EXPECT_NE(proto->getOptions()->find("/m"), std::string::npos);
}

TEST(RecordsTest, JsonFormsAndMaskedOptions) {
  YfsxNode node;
  node.setStorageId(S("5"));
  node.setTransferAddress(S("h1"), 6101);
  node.setTotalCapacity(100);
  node.setOptions(S("{\"storage.access.secret\":\"abc\",\"storage.rpc.port\":\"6101\"}"));
  // The secret's value must be gone when the options are read back, while the harmless port stays.
  EXPECT_EQ(node.getOptions()->find("abc"), std::string::npos) << *node.getOptions();
  EXPECT_NE(node.getOptions()->find("6101"), std::string::npos);
  YcomJsonData json;
  node.toJson(json);
  auto get = [&](const char* k) { return *json.get(S(k)); };
  EXPECT_EQ(get("storageId"), "5");
  EXPECT_EQ(get("httpAddress"), "h1:6101");
  EXPECT_EQ(get("status"), "Offline");
  EXPECT_EQ(get("totalDiskCapacity"), "100");
  EXPECT_EQ(get("usedMemCapacity"), "0");
  // The getters give null for an absent version or revision, but the JSON form writes an empty
  // text.
  EXPECT_EQ(get("version"), "");
  EXPECT_EQ(get("gitRevision"), "");

  // A plain text option is kept as it is.
  YfsxServer server;
  server.setOptions(S("plain text"));
  EXPECT_EQ(*server.getOptions(), "plain text");
  YcomJsonData sjson;
  server.toJson(sjson);
  EXPECT_EQ(*sjson.get(S("serverId")), "-1");
  EXPECT_EQ(*sjson.get(S("_options")), "plain text");

  YfsxManager manager;
  manager.updateLastContactTime();
  YcomJsonData mjson;
  manager.toJson(mjson);
  EXPECT_EQ(*mjson.get(S("status")), "Healthy");
  // This field is the age in seconds and not a time stamp, so it is 0 right after a contact.
  EXPECT_EQ(*mjson.get(S("lastContact")), "0");
}

}  // namespace
