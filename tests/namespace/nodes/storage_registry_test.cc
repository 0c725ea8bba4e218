// A connect whose node record cannot be stored hands out no id.
#include <gtest/gtest.h>

#include "namespace/filelet/filelet_test_util.h"
#include "namespace/system_manager.h"
#include "service/node.h"

namespace {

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

}  // namespace
