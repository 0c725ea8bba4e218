// Helpers of the task tests: a task service over a real filelet service and
// system manager (RocksDB in a temp dir), with storage services registered.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "namespace/filelet/filelet_test_util.h"
#include "namespace/system_manager.h"
#include "namespace/task/task_service.h"
#include "service/node.h"
#include "wire/yfsx_records.h"

inline YdoStringPtr TS(const std::string& s) { return std::make_shared<std::string>(s); }

// Blocklet records played in memory: a location is added once and removed
// when present, as the blocklet service does.
class MemoryTaskBlocklets : public YfsxNsTaskBlocklets {
 public:
  struct Record {
    std::vector<std::string> locations;
    YfsxCachePolicy state = YfsxCachePolicy_NONE;
  };

  explicit MemoryTaskBlocklets(std::shared_ptr<YfsxNsSystemManager> nodes) : nodes_(std::move(nodes)) {}

  std::shared_ptr<YfsxBlockletGroupProto> getBlockGroupStorageId(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId,
                                                                 int64_t offset, int64_t length,
                                                                 int64_t logicBlockSize) override {
    ctx.clear();
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    int64_t index = offset / logicBlockSize;
    group->setStart(index * logicBlockSize);
    group->setLength(length);
    group->setLogicBlockSize(logicBlockSize);
    YfsxStringListProto locations;
    auto it = groupHolders.find(*fileId + "-" + std::to_string(index));
    if (it != groupHolders.end()) locations.addString(TS(it->second));
    group->setLocationsData(locations.encode());
    return group;
  }
  BlockletListPtr getBlockletsStateOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId) override {
    ctx.clear();
    auto list = std::make_shared<BlockletList>();
    for (const auto& [id, record] : records) {
      if (id.rfind(*fileId + "-", 0) != 0) continue;
      auto b = std::make_shared<YfsxBlockletProto>();
      b->setBlockletId(TS(id));
      std::string joined;
      for (const auto& l : record.locations) joined += (joined.empty() ? "" : ";") + l;
      b->setLocations(TS(joined));
      b->setState(record.state);
      list->push_back(b);
    }
    return list;
  }
  int32_t updateBlocklet(YfsxNsHandleCtx& /*ctx*/, const std::shared_ptr<YfsxBlockletProto>& blocklet) override {
    auto& record = records[*blocklet->getBlockletId()];
    std::string location = *blocklet->getLocations();
    bool present = false;
    for (const auto& l : record.locations) present = present || l == location;
    if (!present) record.locations.push_back(location);
    record.state = blocklet->getState();
    ++updates;
    return 0;
  }
  void removeBlockletLocation(YfsxNsHandleCtx& ctx, const YdoStringPtr& nodeAddress, const YdoStringPtr& blockletId,
                              const YdoStringPtr& partitionIds) override {
    auto storageId = nodes_->getNodeStorageId(nodeAddress);
    if (!storageId) {
      ctx.setErr(13005, "Failed to get storage id.");
      return;
    }
    auto it = records.find(*blockletId);
    if (it == records.end()) return;
    auto& locations = it->second.locations;
    std::erase(locations, *storageId + "#" + *partitionIds);
    if (locations.empty()) records.erase(it);
    ++removals;
  }

  // Group id -> location holding most of its blocklets.
  std::map<std::string, std::string> groupHolders;
  std::map<std::string, Record> records;
  int updates = 0;
  int removals = 0;

 private:
  std::shared_ptr<YfsxNsSystemManager> nodes_;
};

class TaskServiceEnv {
 public:
  explicit TaskServiceEnv(const std::string& extra = "") : filelets_({}, extra) {
    auto root = filelets_.root();
    nodes_ = std::make_shared<YfsxNsSystemManager>(root->getNsOptions(), root->getStoreBackend());
    EXPECT_TRUE(nodes_->init());
    root->setYfsxNsSystemManager(nodes_);
    root->setFileletService(filelets_.service());
    blocklets_ = std::make_shared<MemoryTaskBlocklets>(nodes_);
    YfsxNsTaskService::Settings settings;
    settings.blocklets = blocklets_;
    service_ = std::make_shared<YfsxNsTaskService>(root, settings);
    root->setTaskService(service_);
    inited_ = service_->init();
  }
  ~TaskServiceEnv() {
    nodes_->stop();
    auto root = filelets_.root();
    root->setTaskService(nullptr);
    root->setYfsxNsSystemManager(nullptr);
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

  // Creates a file of `size` bytes; its inode id.
  std::string createFile(const std::string& uri, int64_t size) {
    YfsxResolvedPathInfo path(uri);
    NsYcomGuardLock guard(filelets_.service().get(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = std::make_shared<YfsxInodeInfo>();
    inode->setOwner(TS("bob"));
    inode->setOwnerGroup(TS("users"));
    inode->setPermission(0644);
    inode->setSize(size);
    filelets_.service()->protectedCreate(ctx, path, inode, false, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    return YdoStrUtil::toStrAllowingEmtpy(inode->getId());
  }

  YfsxInodeInfoPtr status(const std::string& uri) {
    YfsxNsHandleCtx ctx;
    return filelets_.svc().getFileletStatus(ctx, TS(uri));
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
  MemoryTaskBlocklets& blocklets() { return *blocklets_; }
  YfsxNsSystemManager& nodes() { return *nodes_; }
  bool inited() const { return inited_; }

 private:
  FileletServiceEnv filelets_;
  std::shared_ptr<YfsxNsSystemManager> nodes_;
  std::shared_ptr<MemoryTaskBlocklets> blocklets_;
  std::shared_ptr<YfsxNsTaskService> service_;
  bool inited_ = false;
};
