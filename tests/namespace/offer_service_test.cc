#include "namespace/offer_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json.h"
#include "common/test_wait.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ha_service.h"
#include "service/node.h"
#include "namespace/ns_test_util.h"
#include "namespace/server.h"
#include "namespace/system_manager.h"

namespace {

std::shared_ptr<YfsxNsOfferService> makeRoot(const NsTempDir& dir, const std::string& backendType) {
  auto options = loadNsOptions(dir,
                               "[yelvofsx-namespace]\n"
                               "namespace.meta-dir = " + dir.sub("meta") + "\n"
                               "namespace.backend.type = " + backendType + "\n"
                               "namespace.sysmanager.threads = 2\n");
  EXPECT_TRUE(options->validate());
  return std::make_shared<YfsxNsOfferService>(options);
}

TEST(OfferServiceTest, StartsSingleNodeBackendAndActiveRole) {
  NsTempDir dir;
  auto root = makeRoot(dir, "rocksdb");
  ASSERT_TRUE(root->start());
  EXPECT_TRUE(root->isStarted());
  EXPECT_TRUE(std::filesystem::is_directory(dir.sub("meta/local_db")));
  ASSERT_TRUE(root->getHaService());
  EXPECT_TRUE(root->getHaService()->isActive());
  ASSERT_TRUE(root->getThis());
  EXPECT_EQ(root->getThis()->getServerId(), 1);
  YcomJsonData json;
  ASSERT_TRUE(json.fromString(*root->getThis()->getOptions()));
  EXPECT_EQ(*json.get(YdoStrUtil::toPtr("metaDir")), dir.sub("meta"));
  ASSERT_TRUE(root->getYfsxNsSystemManager());
  EXPECT_TRUE(root->getFileStoreManager());
  ASSERT_TRUE(root->getFileletService());
  EXPECT_TRUE(root->getFileletService()->getFileletExecutor());
  auto node = std::make_shared<YfsxNode>();
  node->setTransferAddress(YdoStrUtil::toPtr("h1"), 6101);
  EXPECT_EQ(*root->getYfsxNsSystemManager()->addNode(node), "0");

  // Stops racing from two threads, then once more.
  std::thread other([&] { root->stop(); });
  root->stop();
  other.join();
  root->stop();
  EXPECT_FALSE(root->getYfsxNsSystemManager()->getPool());
}

TEST(OfferServiceTest, BackendTypes) {
  {
    NsTempDir dir;
    auto root = makeRoot(dir, "xyz");
    ASSERT_TRUE(root->start());
    EXPECT_FALSE(root->getHaService());
    EXPECT_TRUE(std::filesystem::is_directory(dir.sub("meta/local_db")));
    root->stop();
  }
  {
    NsTempDir dir;
    auto root = makeRoot(dir, "raft");
    EXPECT_FALSE(root->start());
    EXPECT_FALSE(root->isStarted());
    EXPECT_FALSE(root->getYfsxNsSystemManager());
    root->stop();  // skips what was not created
  }
}

TEST(OfferServiceTest, BackendThatCannotOpenFailsTheStart) {
  NsTempDir dir;
  auto root = makeRoot(dir, "rocksdb");
  // A regular file where the database directory must go.
  writeFile(dir.sub("meta/local_db"), "not a database");
  EXPECT_FALSE(root->start());
  EXPECT_FALSE(root->getYfsxNsSystemManager());
  root->stop();
}

TEST(OfferServiceTest, DestroyStopsEverythingAndRemovesTheMetadataOnce) {
  NsTempDir dir;
  auto root = makeRoot(dir, "rocksdb");
  ASSERT_TRUE(root->start());
  // Something of the operator's beside the databases.
  writeFile(dir.sub("meta/notes.txt"), "keep");
  std::filesystem::create_directories(dir.sub("meta/local_db.new_123"));
  root->destroy();
  root->destroy();  // one destroy thread only
  ASSERT_TRUE(waitFor([&] { return root->isDestroyFinished(); }, 20000));
  // Only what the service created goes; the directory and the rest stay.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("meta/local_db")));
  EXPECT_FALSE(std::filesystem::exists(dir.sub("meta/local_db.new_123")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.sub("meta")));
  EXPECT_EQ(readFile(dir.sub("meta/notes.txt")), "keep");
  EXPECT_FALSE(root->getYfsxNsSystemManager()->getPool());
  // The shutdown that follows stops the services once more.
  root->stop();
}

TEST(OfferServiceTest, DroppingTheRootFinishesAPendingDestroy) {
  NsTempDir dir;
  auto root = makeRoot(dir, "rocksdb");
  ASSERT_TRUE(root->start());
  root->destroy();
  // The destroy thread works on the root: the destructor skips the opening
  // pause and joins it, so the data is gone when reset() returns.
  root.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.sub("meta/local_db")));
}

}  // namespace
