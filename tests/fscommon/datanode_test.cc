#include "fscommon/datanode_info.h"
#include "common/test_strings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

YfsDatanodeIDPtr makeId(const char* ip, int32_t port, const char* uuid) {
  return std::make_shared<YfsDatanodeID>(S(ip), S("host"), uuid ? S(uuid) : nullptr, port, 50075,
                                         50475, 50020);
}

TEST(YfsNodeBaseTest, NormalizeAndDepth) {
  YdoStringPtr out;
  ASSERT_TRUE(YfsNodeBase::normalize(S(""), out)->isOk());
  EXPECT_EQ(*out, "");
  ASSERT_TRUE(YfsNodeBase::normalize(S("/"), out)->isOk());
  EXPECT_EQ(*out, "");
  ASSERT_TRUE(YfsNodeBase::normalize(S("/r//"), out)->isOk());
  EXPECT_EQ(*out, "/r/");
  ASSERT_TRUE(YfsNodeBase::normalize(S("/d/r"), out)->isOk());
  EXPECT_EQ(*out, "/d/r");

  YdoStringPtr untouched = S("keep");
  auto st = YfsNodeBase::normalize(S("r"), untouched);
  EXPECT_EQ(st->code(), YfsCode::kInvalidArgument);
  EXPECT_EQ(st->message(), "Network Location path does not start with /:r");
  EXPECT_EQ(*untouched, "keep");
  st = YfsNodeBase::normalize(nullptr, untouched);
  EXPECT_EQ(st->message(), "Network Location is null");

  EXPECT_EQ(YfsNodeBase::locationToDepth(S("/d/r")), 2);
  EXPECT_EQ(YfsNodeBase::locationToDepth(S("/r/")), 1);
  EXPECT_EQ(YfsNodeBase::locationToDepth(S("")), 0);
  EXPECT_EQ(YfsNodeBase::locationToDepth(S("bad")), 0);
}

TEST(YfsNodeBaseTest, NamesAndPaths) {
  auto node = std::make_shared<YfsNodeBase>(S("h"), S("/r/"), nullptr, 2);
  EXPECT_EQ(*node->getNetworkLocation(), "/r");
  EXPECT_EQ(*YfsNodeBase::getPath(node), "/r/h");
  EXPECT_EQ(node->toString(), "/r/h");

  auto st = node->set(S("a/b"), S("/x"));
  EXPECT_EQ(st->message(), "Network Location path contains /:a/b");
  EXPECT_EQ(*node->getName(), "h");
  EXPECT_EQ(*node->getNetworkLocation(), "/r");

  // A refused location becomes the root location; a refused name leaves
  // the node nameless but usable.
  auto rootish = std::make_shared<YfsNodeBase>(S("n"), S("no-slash"), nullptr, 1);
  EXPECT_EQ(*rootish->getNetworkLocation(), "");
  auto nameless = std::make_shared<YfsNodeBase>(S("a/b"), S("/r"), nullptr, 1);
  EXPECT_EQ(nameless->getName(), nullptr);
  EXPECT_EQ(*YfsNodeBase::getPath(nameless), "/");
}

TEST(YfsDatanodeIDTest, AddressAndEquality) {
  auto id = makeId("10.0.0.1", 50010, "");
  EXPECT_EQ(*id->getXferAddr(), "10.0.0.1:50010");
  EXPECT_EQ(id->toString(), "10.0.0.1:50010");
  EXPECT_EQ(id->getDatanodeUuid(), nullptr);
  EXPECT_EQ(*id->getXferAddr(true), "host:50010");
  id->setIpAddr(S("10.0.0.2"));
  EXPECT_EQ(*id->getXferAddr(), "10.0.0.2:50010");

  EXPECT_TRUE(*makeId("1.1.1.1", 1, nullptr) == *makeId("1.1.1.1", 1, ""));
  EXPECT_TRUE(*makeId("1.1.1.1", 1, "u1") != *makeId("1.1.1.1", 1, "u2"));
  EXPECT_TRUE(*makeId("1.1.1.1", 1, "u1") != *makeId("1.1.1.1", 2, "u1"));
  EXPECT_TRUE(*makeId("1.1.1.1", 1, "u1") == *makeId("1.1.1.1", 1, "u1"));

  auto other = std::make_shared<YfsDatanodeID>(S("9.9.9.9"), S("h9"), S("u9"), 9, 8, 7, 6);
  other->setPeerHostName(S("peer"));
  auto mine = makeId("1.1.1.1", 1, "u1");
  mine->updateRegInfo(other);
  EXPECT_EQ(*mine->getXferAddr(), "9.9.9.9:9");
  EXPECT_EQ(*mine->getHostName(), "h9");
  EXPECT_EQ(*mine->getPeerHostName(), "peer");
  EXPECT_EQ(mine->getInfoPort(), 8);
  EXPECT_EQ(mine->getInfoSecurePort(), 7);
  EXPECT_EQ(mine->getIpcPort(), 6);
  EXPECT_EQ(*mine->getDatanodeUuid(), "u1");

  YfsDatanodeID withUuid(S("u5"), other);
  EXPECT_EQ(*withUuid.getDatanodeUuid(), "u5");
  EXPECT_EQ(*withUuid.getPeerHostName(), "peer");
  YfsDatanodeID sameUuid(other);
  EXPECT_EQ(*sameUuid.getDatanodeUuid(), "u9");
}

TEST(YfsDatanodeInfoTest, ReportFiguresAndState) {
  auto info = std::make_shared<YfsDatanodeInfo>(makeId("10.0.0.1", 50010, "u"));
  EXPECT_EQ(info->getNetworkLocation(), YfsDefaultRack());
  EXPECT_EQ(*info->getNetworkLocation(), "/default-rack");
  EXPECT_EQ(info->getAdminState(), YFS_ADMIN_NORMAL);
  EXPECT_EQ(*info->getName(), "10.0.0.1:50010");
  EXPECT_FLOAT_EQ(info->getDfsUsedPercent(), 100.0f);
  EXPECT_FLOAT_EQ(info->getRemainingPercent(), 0.0f);
  info->setCapacity(200);
  info->setDfsUsed(50);
  info->setRemaining(150);
  info->setCacheCapacity(10);
  info->setCacheUsed(4);
  EXPECT_FLOAT_EQ(info->getDfsUsedPercent(), 25.0f);
  EXPECT_FLOAT_EQ(info->getRemainingPercent(), 75.0f);
  EXPECT_EQ(info->getCacheRemaining(), 6);
  EXPECT_FLOAT_EQ(info->getCacheUsedPercent(), 40.0f);
  EXPECT_FLOAT_EQ(info->getCacheRemainingPercent(), 60.0f);

  info->startDecommission();
  EXPECT_TRUE(info->isDecommissionInProgress());
  EXPECT_FALSE(info->isDecommissioned());
  info->setDecommissioned();
  EXPECT_TRUE(info->isDecommissioned());
  info->stopDecommission();
  EXPECT_EQ(info->getAdminState(), YFS_ADMIN_NORMAL);

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  info->setLastUpdateMonotonic(now - 5000);
  EXPECT_TRUE(info->isStale(5000));
  EXPECT_FALSE(info->isStale(3600 * 1000));

  info->setNetworkLocation(S("rack-without-slash"));
  EXPECT_EQ(*info->getNetworkLocation(), "");
  info->setNetworkLocation(S("/r1/"));
  EXPECT_EQ(*info->getNetworkLocation(), "/r1");

  info->addDependentHostName(S("dep"));
  ASSERT_EQ(info->getDependentHostNames()->size(), 1u);
}

TEST(YfsDatanodeInfoTest, CopiesAndStorage) {
  auto src = std::make_shared<YfsDatanodeInfo>(makeId("10.0.0.1", 50010, "u"), S("/r1"), 100, 10,
                                               80, 5, 4, 3, 11, 12, 7, YFS_ADMIN_DECOMMISSIONED,
                                               S("ud"));
  auto parent = std::make_shared<YfsNodeBase>(S("r1"), S(""), nullptr, 1);
  src->setParent(parent);
  src->setLevel(2);
  src->setSoftwareVersion(S("3.3"));
  src->addDependentHostName(S("d"));

  auto copy = std::make_shared<YfsDatanodeInfo>(src);
  EXPECT_EQ(copy->getCapacity(), 100);
  EXPECT_EQ(copy->getRemaining(), 80);
  EXPECT_EQ(copy->getXceiverCount(), 7);
  EXPECT_EQ(copy->getLastUpdateMonotonic(), 12);
  EXPECT_EQ(*copy->getNetworkLocation(), "/r1");
  EXPECT_EQ(*copy->getUpgradeDomain(), "ud");
  EXPECT_EQ(*copy->getDatanodeUuid(), "u");
  EXPECT_TRUE(copy->isDecommissioned());
  EXPECT_EQ(copy->getSoftwareVersion(), nullptr);
  EXPECT_EQ(copy->getParent(), nullptr);
  EXPECT_EQ(copy->getLevel(), 0);
  EXPECT_EQ(copy->getDependentHostNames(), nullptr);

  YfsDatanodeInfoWithStorage ws(src, S("DS-1"), 1);
  EXPECT_EQ(*ws.getStorageID(), "DS-1");
  EXPECT_EQ(ws.getStorageType(), 1);
  EXPECT_EQ(*ws.getSoftwareVersion(), "3.3");
  EXPECT_EQ(ws.getParent(), parent);
  EXPECT_EQ(ws.getLevel(), 2);
  EXPECT_EQ(ws.getDependentHostNames(), src->getDependentHostNames());
}

TEST(YfsDfsUtilClientTest, HelpersAndNodeEquality) {
  EXPECT_FLOAT_EQ(YfsDfsUtilClient::getPercentUsed(50, 200), 25.0f);
  EXPECT_FLOAT_EQ(YfsDfsUtilClient::getPercentUsed(5, 0), 100.0f);
  EXPECT_FLOAT_EQ(YfsDfsUtilClient::getPercentRemaining(5, 0), 0.0f);
  EXPECT_EQ(YfsDfsUtilClient::getFsAction(S("read")), 0);
  EXPECT_EQ(YfsDfsUtilClient::getFsAction(S("READ_WRITE")), 6);
  EXPECT_EQ(YfsDfsUtilClient::getFsAction(S("ALL")), 7);
  EXPECT_EQ(YfsDfsUtilClient::getFsAction(nullptr), 0);
  EXPECT_EQ(YfsDfsUtilClient::parseAclEntryTypeFromString(S("MASK")), 2);
  EXPECT_EQ(YfsDfsUtilClient::parseAclEntryTypeFromString(S("mask")), 0);

  YfsNodePtr a = std::make_shared<YfsDatanodeInfo>(makeId("1.1.1.1", 1, "u1"));
  YfsNodePtr b = std::make_shared<YfsDatanodeInfo>(makeId("1.1.1.1", 1, "u2"));
  YfsNodePtr c = std::make_shared<YfsDatanodeInfo>(makeId("1.1.1.1", 1, "u1"));
  EXPECT_FALSE(YfsDfsUtilClient::nodeEquals(a, b));
  EXPECT_TRUE(YfsDfsUtilClient::nodeEquals(a, c));
  YfsNodePtr r1 = std::make_shared<YfsNodeBase>(S("r1"), S(""), nullptr, 1);
  YfsNodePtr r1b = std::make_shared<YfsNodeBase>(S("r1"), S(""), nullptr, 1);
  YfsNodePtr r2 = std::make_shared<YfsNodeBase>(S("r2"), S(""), nullptr, 1);
  EXPECT_TRUE(YfsDfsUtilClient::nodeEquals(r1, r1b));
  EXPECT_FALSE(YfsDfsUtilClient::nodeEquals(r1, r2));
  EXPECT_FALSE(YfsDfsUtilClient::nodeEquals(r1, nullptr));
}

}  // namespace
