// The registry's records against failing and racing store access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/test_wait.h"
#include "common/thread_waits.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/system_manager.h"
#include "service/node.h"

namespace {

// A connect whose node record cannot be stored hands out no id.
TEST(StorageRegistryTest, ConnectFailsWhenTheNodeRecordIsNotStored) {
  NsTempDir dir;
  auto backend = std::make_shared<FlakyBackend>(openRocksBackend(dir.sub("meta")));
  auto manager = std::make_shared<YfsxNsSystemManager>(fileletOptions(dir), backend);
  auto node = std::make_shared<YfsxNode>();
  node->setTransferAddress(YdoStrUtil::toPtr("127.0.0.1"), 6101);
  auto id = manager->addNode(node);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "0");
  backend->failWrites = true;
  EXPECT_FALSE(manager->addNode(node));
  backend->failWrites = false;
  manager->stop();
  backend->stop(std::make_shared<YdoMetaBackendHandleCtx>());
}

// What looked a storage id up before a decommission took it out, and reads
// or writes its record after, brings neither the record nor the
// registration back: a heartbeat, a partition-id assignment, a lookup that
// loads the stored record (after a restart).
TEST(StorageRegistryTest, WorkRacingADecommissionNeverBringsTheIdBack) {
  using Manager = std::shared_ptr<YfsxNsSystemManager>;
  struct Case {
    const char* what;
    bool restartFirst;
    std::function<void(YfsxNsSystemManager&, const std::shared_ptr<YfsxNode>&)> work;
  } cases[] = {
      {"a heartbeat", false,
       [](YfsxNsSystemManager& m, const auto& node) { (void)m.updateNode(node); }},
      {"a partition-id assignment", false,
       [](YfsxNsSystemManager& m, const auto&) {
         (void)m.assignDiskIds(YdoStrUtil::toPtr("0"), 1);
       }},
      {"a lookup of the stored id", true,
       [](YfsxNsSystemManager& m, const auto&) { (void)m.isOnline(YdoStrUtil::toPtr("0#1")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NsTempDir dir;
    auto options = fileletOptions(dir);
    auto backend = std::make_shared<FlakyBackend>(openRocksBackend(dir.sub("meta")));
    Manager manager = std::make_shared<YfsxNsSystemManager>(options, backend);
    auto node = std::make_shared<YfsxNode>();
    node->setTransferAddress(YdoStrUtil::toPtr("127.0.0.1"), 6101);
    ASSERT_EQ(*manager->addNode(node), "0");
    if (c.restartFirst) manager = std::make_shared<YfsxNsSystemManager>(options, backend);

    // The work's first access of the record waits until the decommission is
    // done, or waits itself for the work.
    std::thread remover;
    std::atomic<pid_t> removerTid{0};
    std::atomic<bool> removed{false};
    backend->onNext("yfsx_system", "node_0", [&] {
      remover = std::thread([&] {
        removerTid = ::gettid();
        auto hosts = std::make_shared<std::vector<YdoStringPtr>>(1, YdoStrUtil::toPtr("127.0.0.1"));
        EXPECT_TRUE(manager->decommission(hosts));
        removed = true;
      });
      EXPECT_TRUE(
          waitFor([&] { return removed || (removerTid != 0 && threadSleepsOnFutex(removerTid)); }));
    });
    c.work(*manager, node);
    ASSERT_TRUE(remover.joinable());
    remover.join();

    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    YdoStringPtr record;
    backend->get(ctx, YdoStrUtil::toPtr("yfsx_system"), YdoStrUtil::toPtr("node_0"), record);
    EXPECT_FALSE(record);
    EXPECT_FALSE(manager->getRegisteredNode(YdoStrUtil::toPtr("0")));
    EXPECT_TRUE(manager->getNodes()->empty());
    manager->stop();
    backend->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  }
}

}  // namespace
