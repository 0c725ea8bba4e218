// Helpers of the task tests: a task service over a real filelet service and
// system manager (RocksDB in a temp dir), with storage services registered.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "namespace/blocklet/blocklet_service.h"
#include "namespace/blocklet/details/blocklet_store.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/system_manager.h"
#include "namespace/task/task_service.h"
#include "service/node.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_records.h"
#include "wire/yfsx_storage_link_proto.h"

inline YdoStringPtr TS(const std::string& s) { return std::make_shared<std::string>(s); }

// The namespace is served as stored (no under-storage is loaded).
class TaskServiceEnv {
 public:
  // `loadType`: when a lookup syncs its path with the under-storage.
  explicit TaskServiceEnv(const std::string& extra = "", const std::string& loadType = "never",
                          YfsxNsTaskService::Settings settings = {})
      : filelets_({},
                  "namespace.blocklet.threads = 2\nnamespace.sysmanager.threads = 1\n"
                  "namespace.cache.sync.load-type = " +
                      loadType + "\n" + extra) {
    auto root = filelets_.root();
    nodes_ = std::make_shared<YfsxNsSystemManager>(root->getNsOptions(), root->getStoreBackend());
    EXPECT_TRUE(nodes_->init());
    root->setSystemManager(nodes_);
    root->setFileletService(filelets_.service());
    blocklets_ = std::make_shared<YfsxNsBlockletService>(root);
    EXPECT_TRUE(blocklets_->init());
    blocklets_->start();
    root->setBlockletService(blocklets_);
    service_ = std::make_shared<YfsxNsTaskService>(root, std::move(settings));
    root->setTaskService(service_);
    inited_ = service_->init();
    service_->start();
  }
  ~TaskServiceEnv() {
    service_->stop();
    blocklets_->stop();
    nodes_->stop();
    auto root = filelets_.root();
    root->setTaskService(nullptr);
    root->setBlockletService(nullptr);
    root->setSystemManager(nullptr);
  }

  // Registers a storage service at host:6101; its storage id.
  std::string addNode(const std::string& host, bool online = true) {
    auto n = std::make_shared<YfsxNode>();
    n->setTransferAddress(TS(host), 6101);
    n->setTotalCapacity(1LL << 30);
    n->setClusterId(TS("local"));
    auto id = nodes_->addNode(n);
    EXPECT_NE(id, nullptr);
    if (!online) n->setLastContactTime(1);
    return id ? *id : "";
  }

  // Creates a file of `size` bytes (finalized when asked); its inode id.
  std::string createFile(const std::string& uri, int64_t size, bool finalized = false) {
    YfsxResolvedPathInfo path(uri);
    NsYcomGuardLock guard(filelets_.service().get(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = std::make_shared<YfsxInodeInfo>();
    inode->setOwner(TS("bob"));
    inode->setOwnerGroup(TS("users"));
    inode->setPermission(0644);
    inode->setSize(size);
    if (finalized) inode->setState(YfsxFileState_FINALIZED);
    filelets_.service()->protectedCreate(ctx, path, inode, false, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    return YdoStrUtil::toStrAllowingEmtpy(inode->getId());
  }

  YfsxInodeInfoPtr status(const std::string& uri) {
    YfsxNsHandleCtx ctx;
    return filelets_.svc().getFileletStatus(ctx, TS(uri));
  }

  // The report of the storage service at `host`:6101 that it cached the
  // first `blocklets` blocklets of the file `id` at `path` into `partition`,
  // for an in-memory command when `loadMemory`.
  void reportCached(const std::string& host, const std::string& path, const std::string& id,
                    int32_t partition, int32_t blocklets = 1, bool loadMemory = false) {
    YfsxNsHandleCtx ctx;
    EXPECT_TRUE(tryReportCached(host, path, id, partition, blocklets, loadMemory, ctx));
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // The same report; whether it was applied (false: it must come again),
  // its error in `ctx`.
  bool tryReportCached(const std::string& host, const std::string& path, const std::string& id,
                       int32_t partition, int32_t blocklets, bool loadMemory,
                       YfsxNsHandleCtx& ctx) {
    YfsxCacheCmdletResult r;
    r.setLoadMemory(loadMemory);
    r.setNodeAddress(TS(host + ":6101"));
    r.setStartBlockletId(TS(id + "-0"));
    r.setFullPath(TS(path));
    r.setFileId(TS(id));
    r.setSize(blocklets * 8 * 1048576);
    for (int32_t i = 0; i < blocklets; ++i) {
      r.setBlockletIdx(i);
      r.setPartitionId(partition);
    }
    auto own = std::make_shared<YfsxNsHandleCtx>();
    const bool applied =
        service_->onCacheSucceed(own, YfsxCmdletResultProto::fromData(r.encode()->encode()));
    ctx = *own;
    return applied;
  }

  // Every task record, in key order.
  std::vector<std::shared_ptr<YfsxTaskInfoProto>> tasks() {
    YdoStringListPtr values;
    EXPECT_EQ(filelets_.svc().getTasks(TS("Task_"), TS(std::string("Task_") + '\xff'), values), 0);
    std::vector<std::shared_ptr<YfsxTaskInfoProto>> out;
    if (values) {
      for (const auto& v : *values) out.push_back(YfsxTaskInfoProto::fromData(v));
    }
    return out;
  }

  YfsxNsTaskService& svc() { return *service_; }
  const std::shared_ptr<YfsxNsTaskService>& service() const { return service_; }
  FileletServiceEnv& filelets() { return filelets_; }
  YfsxNsBlockletService& blocklets() { return *blocklets_; }

  // Writes a blocklet record directly into the store.
  void putBlocklet(const std::string& id, const std::string& locations,
                   YfsxCachePolicy state = YfsxCachePolicy_DISK) {
    YfsxBlockletProto r;
    r.setBlockletId(TS(id));
    r.setLocations(TS(locations));
    r.setBlockletSize(8388608);
    r.setState(state);
    ASSERT_EQ(blocklets_->store()->addLocation(TS(id), r.encode()), 0);
  }
  // The stored blocklet record, or null.
  std::shared_ptr<YfsxBlockletProto> blocklet(const std::string& id) {
    YdoStringPtr value;
    EXPECT_EQ(blocklets_->store()->getLocations(TS(id), value), 0);
    return YfsxBlockletProto::fromData(value);
  }
  YfsxNsSystemManager& nodes() { return *nodes_; }
  const std::shared_ptr<YfsxNsSystemManager>& nodesPtr() const { return nodes_; }
  bool inited() const { return inited_; }

 private:
  FileletServiceEnv filelets_;
  std::shared_ptr<YfsxNsSystemManager> nodes_;
  std::shared_ptr<YfsxNsBlockletService> blocklets_;
  std::shared_ptr<YfsxNsTaskService> service_;
  bool inited_ = false;
};
