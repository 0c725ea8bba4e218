#include "namespace/system_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "common/str_util.h"
#include "common/test_strings.h"
#include "namespace/manager.h"
#include "service/node.h"
#include "namespace/ns_test_util.h"
#include "service/record_util.h"

namespace {

class SystemManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { open("rocksdb"); }
  void TearDown() override { close(); }

  void open(const std::string& backendType, const std::string& meta = "meta") {
    meta_ = meta;
    options_ = loadNsOptions(dir_,
                             "[yelvofsx-namespace]\n"
                             "namespace.meta-dir = " + dir_.sub(meta) + "\n"
                             "namespace.backend.type = " + backendType + "\n"
                             "namespace.sysmanager.threads = 2\n");
    openManager();
    manager_->start();
  }

  void openManager() {
    backend_ = openRocksBackend(dir_.sub(meta_));
    ASSERT_TRUE(backend_);
    manager_ = std::make_shared<YfsxNsSystemManager>(options_, backend_);
    ASSERT_TRUE(manager_->init());
  }

  // Stops the manager and the backend and opens both again over the same
  // metadata, as a restart of the service does.
  void restart() {
    close();
    openManager();
  }

  void close() {
    manager_->stop();
    backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  }

  std::string stored(const std::string& key) {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    YdoStringPtr value;
    backend_->get(ctx, S("yfsx_system"), S(key), value);
    EXPECT_TRUE(ctx->isOk());
    return value ? *value : "<absent>";
  }

  static std::shared_ptr<YfsxNode> node(const std::string& host, const std::string& id = "") {
    auto n = std::make_shared<YfsxNode>();
    n->setTransferAddress(S(host), 6101);
    if (!id.empty()) n->setStorageId(S(id));
    n->setTotalCapacity(1LL << 30);
    n->setClusterId(S("local"));
    return n;
  }

  NsTempDir dir_;
  std::string meta_;
  std::shared_ptr<YfsxNsOptions> options_;
  std::shared_ptr<YdoxRocksBackend> backend_;
  std::shared_ptr<YfsxNsSystemManager> manager_;
};

TEST_F(SystemManagerTest, StorageIdsStepByFiveAndSurviveReconnect) {
  auto first = manager_->addNode(node("h1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "0");
  EXPECT_EQ(stored("current_id"), "5");
  auto second = manager_->addNode(node("h2"));
  EXPECT_EQ(*second, "5");
  EXPECT_EQ(stored("current_id"), "10");

  // The stored disk-id counter wins over the one the node sends.
  EXPECT_EQ(manager_->assignDiskIds(S("5"), 3), 1);
  auto again = node("h2", "5");
  again->setDiskId(1);
  EXPECT_EQ(*manager_->addNode(again), "5");
  EXPECT_EQ(again->getDiskId(), 31);
  EXPECT_EQ(stored("current_id"), "10");

  YfsxNode persisted;
  ASSERT_TRUE(persisted.decode(S(stored("node_5"))));
  EXPECT_EQ(*persisted.getTransferAddress(), "h2:6101");
  EXPECT_EQ(persisted.getDiskId(), 31);
}

TEST_F(SystemManagerTest, RaftBackendStartsAtTwo) {
  close();
  open("raft", "raft-meta");
  EXPECT_EQ(*manager_->addNode(node("h1")), "2");
  EXPECT_EQ(*manager_->addNode(node("h2")), "7");
}

TEST_F(SystemManagerTest, UnregisteredBroughtIdIsReplaced) {
  ASSERT_TRUE(manager_->addNode(node("h1")));  // "0"
  // Never handed out here: the node gets a fresh id instead of taking over.
  auto stranger = node("h9", "500");
  EXPECT_EQ(*manager_->addNode(stranger), "5");
  EXPECT_EQ(*stranger->getStorageId(), "5");
  EXPECT_EQ(stored("node_500"), "<absent>");
  // Not a number, or not an id of this counter.
  EXPECT_EQ(*manager_->addNode(node("h8", "abc")), "10");
  EXPECT_EQ(*manager_->addNode(node("h7", "3")), "15");
}

TEST_F(SystemManagerTest, HeartbeatNeedsRegisteredIdAndAddress) {
  ASSERT_TRUE(manager_->addNode(node("h1")));
  auto beat = node("h1", "0");
  beat->setTotalDiskUsage(123);
  beat->setTotalMemCapacity(456);
  EXPECT_TRUE(manager_->updateNode(beat));
  YfsxNode persisted;
  ASSERT_TRUE(persisted.decode(S(stored("node_0"))));
  EXPECT_EQ(persisted.getTotalDiskUsage(), 123);
  EXPECT_EQ(persisted.getTotalMemCapacity(), 456);

  EXPECT_FALSE(manager_->updateNode(node("h1", "5")));    // not registered
  EXPECT_FALSE(manager_->updateNode(node("evil", "0")));  // another address
  EXPECT_FALSE(manager_->updateNode(node("h1")));         // no id
  EXPECT_FALSE(manager_->updateNode(node("h1", "#")));
  EXPECT_FALSE(manager_->updateNode(node("h1", "0#ab")));
}

TEST_F(SystemManagerTest, LocationConversions) {
  ASSERT_TRUE(manager_->addNode(node("h0")));  // "0"
  ASSERT_TRUE(manager_->addNode(node("h1")));  // "5"
  EXPECT_EQ(*manager_->getNodeTransferAddr(S("5#3")), "h1:6101#3");
  EXPECT_EQ(*manager_->getNodeStorageId(S("h1:6101#3")), "5#3");
  EXPECT_EQ(*manager_->getNodeTransferAddr(S("5")), "h1:6101");
  EXPECT_TRUE(manager_->checkHealthy(S("h1:6101#3")));
  for (const char* bad : {"", "#", " # ", "5#ab", "42#1"}) {
    EXPECT_FALSE(manager_->getNodeTransferAddr(S(bad))) << bad;
    EXPECT_FALSE(manager_->checkHealthy(S(bad))) << bad;
    EXPECT_FALSE(manager_->isOnline(S(bad))) << bad;
  }
  EXPECT_FALSE(manager_->getNodeTransferAddr(nullptr));
  EXPECT_TRUE(manager_->isOnline(S("5#1")));
  EXPECT_TRUE(manager_->isStorageHealthy(S("5")));
  EXPECT_TRUE(manager_->isValidStorage(S("5")));
}

TEST_F(SystemManagerTest, RegistryIsReloadedLazilyAfterRestart) {
  auto other = node("h0");
  other->setClusterId(S("elsewhere"));
  ASSERT_TRUE(manager_->addNode(node("h1")));  // 0
  ASSERT_TRUE(manager_->addNode(other));       // 5
  restart();

  EXPECT_EQ(manager_->getNodes()->size(), 0u);
  // A heartbeat before the node connects again is refused.
  EXPECT_FALSE(manager_->updateNode(node("h1", "0")));
  // Loaded from the store, offline until it connects.
  EXPECT_TRUE(manager_->isValidStorage(S("0#1")));
  EXPECT_FALSE(manager_->isOnline(S("0")));
  EXPECT_EQ(*manager_->getNodeTransferAddr(S("0")), "h1:6101");
  EXPECT_FALSE(manager_->isValidStorage(S("5")));
  // The next new node continues the counter.
  EXPECT_EQ(*manager_->addNode(node("h2")), "10");
}

TEST_F(SystemManagerTest, PartitionIds) {
  ASSERT_TRUE(manager_->addNode(node("h1")));
  EXPECT_EQ(manager_->assignDiskIds(S("0"), 3), 1);
  EXPECT_EQ(manager_->assignDiskIds(S("0"), 1), 31);
  EXPECT_EQ(manager_->assignDiskIds(S("0"), 0), 41);
  EXPECT_EQ(manager_->assignDiskIds(S("99"), 1), -1);
  // A negative or overflowing count never moves the counter.
  EXPECT_EQ(manager_->assignDiskIds(S("0"), -5), -1);
  EXPECT_EQ(manager_->assignDiskIds(S("0"), INT32_MAX / 10), -1);
  EXPECT_EQ(manager_->assignDiskIds(S("0"), 1), 41);
  YfsxNode persisted;
  ASSERT_TRUE(persisted.decode(S(stored("node_0"))));
  EXPECT_EQ(persisted.getDiskId(), 51);

  // Ids whose advance cannot be stored are not handed out.
  backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  EXPECT_EQ(manager_->assignDiskIds(S("0"), 1), -1);
}

TEST_F(SystemManagerTest, ConcurrentAssignmentsAndHeartbeatsNeverReuseIds) {
  ASSERT_TRUE(manager_->addNode(node("h1")));
  constexpr int kAssigners = 4;
  constexpr int kPerAssigner = 100;
  std::vector<std::vector<int32_t>> firsts(kAssigners);
  std::atomic<bool> assigning{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAssigners; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerAssigner; ++i) firsts[t].push_back(manager_->assignDiskIds(S("0"), 1));
    });
  }
  std::thread heartbeats([&] {
    while (assigning.load()) EXPECT_TRUE(manager_->updateNode(node("h1", "0")));
  });
  for (auto& t : threads) t.join();
  assigning = false;
  heartbeats.join();

  std::set<int32_t> distinct;
  for (const auto& list : firsts) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{kAssigners * kPerAssigner});
  EXPECT_EQ(*distinct.begin(), 1);
  YfsxNode persisted;
  ASSERT_TRUE(persisted.decode(S(stored("node_0"))));
  EXPECT_EQ(persisted.getDiskId(), 1 + kAssigners * kPerAssigner * 10);
}

// Heartbeats of one node racing (a link sending again while the first is
// still handled): the stored record holds the numbers of one heartbeat,
// never some of each.
TEST_F(SystemManagerTest, RacingHeartbeatsStoreTheNumbersOfOne) {
  ASSERT_TRUE(manager_->addNode(node("h1")));
  constexpr int kBeats = 400;
  std::atomic<int> beating{2};
  std::atomic<int> mixed{0};
  auto beat = [&](int64_t base) {
    for (int i = 0; i < kBeats; ++i) {
      auto n = node("h1", "0");
      const int64_t v = base + i;
      n->setTotalCapacity(v);
      n->setTotalDiskUsage(v);
      n->setTotalMemCapacity(v);
      n->setTotalMemUsage(v);
      EXPECT_TRUE(manager_->updateNode(n));
    }
    --beating;
  };
  std::thread a(beat, 1000000);
  std::thread b(beat, 2000000);
  while (beating.load() > 0) {
    YfsxNode r;
    ASSERT_TRUE(r.decode(S(stored("node_0"))));
    const int64_t v = r.getTotalCapacity();
    if (v == 1LL << 30) continue;  // the registration's record
    if (r.getTotalDiskUsage() != v || r.getTotalMemCapacity() != v || r.getTotalMemUsage() != v)
      ++mixed;
  }
  a.join();
  b.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(SystemManagerTest, DecommissionMatchesWholeHosts) {
  ASSERT_TRUE(manager_->addNode(node("h1")));   // 0
  ASSERT_TRUE(manager_->addNode(node("h10")));  // 5
  auto hosts = std::make_shared<std::vector<YdoStringPtr>>(std::vector<YdoStringPtr>{S("h1")});
  EXPECT_TRUE(manager_->decommission(hosts));
  EXPECT_FALSE(manager_->getNodeTransferAddr(S("0")));
  EXPECT_EQ(*manager_->getNodeTransferAddr(S("5")), "h10:6101");
  EXPECT_EQ(stored("node_0"), "<absent>");
  EXPECT_NE(stored("node_5"), "<absent>");
  ASSERT_EQ(manager_->getDecommissionNodes()->size(), 1u);

  // An address given in full also matches; an unknown host is no error.
  hosts->assign({S("h10:6101"), S("h2")});
  EXPECT_TRUE(manager_->decommission(hosts));
  EXPECT_EQ(manager_->getNodes()->size(), 0u);
  EXPECT_EQ(manager_->getDecommissionNodes()->size(), 2u);
  hosts->assign({S("nowhere")});
  EXPECT_TRUE(manager_->decommission(hosts));
  EXPECT_FALSE(manager_->decommission(nullptr));
}

// A storage service back on its address without its storage id (an
// emptied data folder) draws a new one; the id that held the address is
// retired, also when it is only stored (not connected since a restart).
TEST_F(SystemManagerTest, ANewIdAtAnAddressRetiresTheIdThatHeldIt) {
  ASSERT_TRUE(manager_->addNode(node("h1")));  // 0
  ASSERT_TRUE(manager_->addNode(node("h2")));  // 5
  YfsxNsSystemManager::Admission admission;
  EXPECT_EQ(*manager_->addNode(node("h1"), &admission), "10");
  EXPECT_EQ(admission.retired, std::vector<std::string>{"0"});
  EXPECT_EQ(stored("node_0"), "<absent>");
  EXPECT_EQ(manager_->getNodes()->size(), 2u);
  EXPECT_EQ(*manager_->getNodeStorageId(S("h1:6101#1")), "10#1");
  EXPECT_FALSE(manager_->getNodeTransferAddr(S("0#1")));
  EXPECT_FALSE(manager_->isOnline(S("0")));

  restart();
  admission = {};
  EXPECT_EQ(*manager_->addNode(node("h2"), &admission), "15");
  EXPECT_EQ(admission.retired, std::vector<std::string>{"5"});
  EXPECT_EQ(stored("node_5"), "<absent>");
  // Its own id again retires nothing.
  admission = {};
  EXPECT_EQ(*manager_->addNode(node("h2", "15"), &admission), "15");
  EXPECT_TRUE(admission.retired.empty());

  // A decommission finds a service that did not connect since a restart.
  restart();
  std::vector<std::string> removed;
  EXPECT_TRUE(manager_->decommission(std::make_shared<std::vector<YdoStringPtr>>(1, S("h1")), &removed));
  EXPECT_EQ(removed, std::vector<std::string>{"10"});
  EXPECT_EQ(stored("node_10"), "<absent>");
  EXPECT_EQ(manager_->getDecommissionNodes()->size(), 1u);
}

// A registration repeated within one run of a storage service (its start
// token at its address; the first reply was lost or came late) gets the id
// the first one got and retires nothing, also from the stored record after
// a restart. Another run at the address (another token, or none) draws a
// new id and retires the old one.
TEST_F(SystemManagerTest, ARegistrationRepeatedWithinOneRunGetsTheSameId) {
  const struct Step {
    const char* what;
    const char* host;
    uint64_t token;
    bool restartFirst;
    const char* id;
    std::vector<std::string> retired;
  } steps[] = {
      {"a new run", "h1", 7, false, "0", {}},
      {"repeated", "h1", 7, false, "0", {}},
      {"the token at another address", "h2", 7, false, "5", {}},
      {"repeated after a restart", "h1", 7, true, "0", {}},
      {"another run", "h1", 8, false, "10", {"0"}},
      {"a run without a token", "h1", 0, false, "15", {"10"}},
      {"and again", "h1", 0, false, "20", {"15"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.restartFirst) restart();
    auto n = node(step.host);
    n->setStartToken(step.token);
    YfsxNsSystemManager::Admission admission;
    auto id = manager_->addNode(n, &admission);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, step.id);
    EXPECT_EQ(admission.retired, step.retired);
    EXPECT_NE(stored("node_" + *id), "<absent>");
  }
  EXPECT_EQ(stored("current_id"), "25");
}

// An id that left the registry registers again under its id only once
// every hold naming it was dropped (a 3037 repeated holds it once more);
// refused before. Registered again, it is no longer handed out as
// decommissioned. A retired id likewise.
TEST_F(SystemManagerTest, AnIdThatLeftRegistersAgainOnceEveryHoldIsDropped) {
  ASSERT_EQ(*manager_->addNode(node("h1")), "0");
  auto hosts = std::make_shared<std::vector<YdoStringPtr>>(1, S("h1"));
  std::vector<std::string> removed;
  YfsxNsSystemManager::LeavingPtr first;
  ASSERT_TRUE(manager_->decommission(hosts, &removed, &first));
  EXPECT_EQ(removed, std::vector<std::string>{"0"});
  YfsxNsSystemManager::LeavingPtr second;
  EXPECT_EQ(manager_->getDecommissionedIds(hosts, &second), std::vector<std::string>{"0"});
  for (auto* hold : {&first, &second}) {
    YfsxNsSystemManager::Admission refused;
    EXPECT_FALSE(manager_->addNode(node("h2", "0"), &refused));
    EXPECT_NE(refused.refusal.find("Storage 0 left the registry"), std::string::npos)
        << refused.refusal;
    EXPECT_EQ(stored("node_0"), "<absent>");
    hold->reset();
  }
  EXPECT_EQ(*manager_->addNode(node("h2", "0")), "0");
  EXPECT_TRUE(manager_->getDecommissionedIds(hosts).empty());

  YfsxNsSystemManager::Admission retiring;
  EXPECT_EQ(*manager_->addNode(node("h2"), &retiring), "5");
  EXPECT_EQ(retiring.retired, std::vector<std::string>{"0"});
  EXPECT_FALSE(manager_->addNode(node("h3", "0")));
  retiring.leaving.reset();
  EXPECT_EQ(*manager_->addNode(node("h3", "0")), "0");
}

TEST_F(SystemManagerTest, NodeChoices) {
  auto a = node("a");
  auto b = node("b");
  auto noDisk = node("c");
  noDisk->setTotalCapacity(0);
  ASSERT_TRUE(manager_->addNode(a));       // 0
  ASSERT_TRUE(manager_->addNode(b));       // 5
  ASSERT_TRUE(manager_->addNode(noDisk));  // 10
  auto strings = manager_->getNodeStrings();
  std::vector<std::string> addrs;
  for (auto& s : *strings) addrs.push_back(*s);
  std::sort(addrs.begin(), addrs.end());
  EXPECT_EQ(addrs, (std::vector<std::string>{"a:6101", "b:6101"}));

  auto proxies = manager_->assignProxyNodes(S("0#1"));
  EXPECT_EQ(proxies->size(), 2u);
  for (auto& p : *proxies) EXPECT_NE(*p, "a:6101");

  EXPECT_TRUE(manager_->chooseRandomNode());
  int64_t old = YfsxRecordUtil::nowSeconds() - 400;
  a->setLastContactTime(old);
  b->setLastContactTime(old);
  noDisk->setLastContactTime(old);
  EXPECT_FALSE(manager_->chooseRandomNode());
  EXPECT_TRUE(manager_->assignProxyNodes(S("0"))->empty());
  manager_->scanHealthyStatus();
}

// A storage service that registers again comes back as a new node object
// under its old id: picks see that object at once, not the one it replaced
// (which no heartbeat updates any more).
TEST_F(SystemManagerTest, NodeRegisteredAgainIsChosenAtOnce) {
  auto a = node("a");
  auto b = node("b");
  ASSERT_TRUE(manager_->addNode(a));  // 0
  ASSERT_TRUE(manager_->addNode(b));  // 5
  ASSERT_TRUE(manager_->chooseRandomNode());
  ASSERT_TRUE(manager_->getWriteLocations(nullptr, nullptr));
  const int64_t old = YfsxRecordUtil::nowSeconds() - 400;
  a->setLastContactTime(old);
  auto again = node("b", "5");
  ASSERT_TRUE(manager_->addNode(again));
  b->setLastContactTime(old);
  for (int i = 0; i < 20; ++i) {
    auto chosen = manager_->chooseRandomNode();
    ASSERT_TRUE(chosen) << "pick " << i;
    EXPECT_EQ(chosen, again);
  }
  auto writes = manager_->getWriteLocations(nullptr, nullptr);
  ASSERT_TRUE(writes);
  ASSERT_EQ(writes->size(), 1u);
  EXPECT_EQ(*writes->front(), "b:6101");
}

TEST_F(SystemManagerTest, OneManagerAtATime) {
  auto first = std::make_shared<YfsxManager>();
  first->setTransferAddress(S("m1"), 7000);
  auto second = std::make_shared<YfsxManager>();
  second->setTransferAddress(S("m2"), 7000);
  EXPECT_TRUE(manager_->addManager(first));
  EXPECT_FALSE(manager_->addManager(second));
  EXPECT_TRUE(manager_->addManager(first));  // the registered one reconnects

  // Heartbeats keep the registered manager alive.
  first->setLastContactTime(YfsxRecordUtil::nowSeconds() - 400);
  EXPECT_TRUE(manager_->updateManager(first));
  EXPECT_TRUE(first->isHealthy());
  EXPECT_FALSE(manager_->addManager(second));
  EXPECT_FALSE(manager_->updateManager(second));

  // Once the first is offline the second replaces it.
  first->setLastContactTime(YfsxRecordUtil::nowSeconds() - 300);
  EXPECT_TRUE(manager_->addManager(second));
  EXPECT_FALSE(manager_->updateManager(first));
}

TEST_F(SystemManagerTest, PoolLifeCycle) {
  ASSERT_TRUE(manager_->getPool());
  manager_->stop();
  EXPECT_FALSE(manager_->getPool());
  manager_->stop();
  EXPECT_TRUE(manager_->compaction());
}

}  // namespace
