/*
 * Looks up where a blocklet task's storage service can be reached, fills one wire command per
 * target and appends its encoded form to that service's queue. The cache and uncache overloads
 * follow the same path: transfer address and backend path, then splitTarget, then the setters,
 * then the queue. They differ on failure: a cache task is given up with a warning, while an
 * uncache task skips the one location and goes on with the next.
 */
#include "namespace/task/details/task_info_visitor.h"

#include <string>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/system_manager.h"
#include "wire/cmdlet.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Node address and queue key of `location` with its transfer address: the
// parts before any "#"; the number after a "#" is the partition id.
void splitTarget(const YdoStringPtr& transfer, const std::string& location, YdoStringPtr& nodeAddress,
                 std::string& queueKey, int32_t& partitionId) {
  // A number in the location wins over one in the transfer address because it is parsed last; text
  // that does not parse leaves the earlier value. For transfer "host:70#5" and location "w1#2" the
  // node address is "host:70", the queue key "w1" and the partition id 2. Without any "#" the id
  // stays -1.
  partitionId = -1;
  auto hash = transfer->find('#');
  nodeAddress = YdoStrUtil::toPtr(transfer->substr(0, hash));
  if (hash != std::string::npos) {
    int32_t p = -1;
    if (YdoStrUtil::stoi(YdoStrUtil::toPtr(transfer->substr(hash + 1)), p)) partitionId = p;
  }
  auto keyHash = location.find('#');
  queueKey = location.substr(0, keyHash);
  if (keyHash != std::string::npos) {
    int32_t p = -1;
    if (YdoStrUtil::stoi(YdoStrUtil::toPtr(location.substr(keyHash + 1)), p)) partitionId = p;
  }
}

YdoStringPtr backendPathOf(const YdoStringPtr& path) {
  return path ? YfsxUtil::getBackendFullPath(*path) : nullptr;
}

}  // namespace

void TaskInfoVisitor::operator()(const CacheTaskInfoPtr& task) const {
  if (!task) return;
  auto transfer = nodes_ ? nodes_->getNodeTransferAddr(task->getLocation()) : nullptr;
  // Without a node manager the transfer address stays null. The check has to come before
  // splitTarget, which dereferences the pointer.
  if (YdoStrUtil::isEmpty(transfer)) {
    LOG(WARNING) << "Failed to find storage id " << YdoStrUtil::toPrint(task->getLocation());
    return;
  }
  VLOG(99) << "Cache task Info " << *task;
  // The scan leaves out files without one (YfsxNsTaskService::cacheTaskFunc).
  auto backendPath = backendPathOf(task->getPath());
  if (!backendPath) {
    LOG(WARNING) << "Get backend path error for " << YdoStrUtil::toPrint(task->getPath());
    return;
  }
  YdoStringPtr nodeAddress;
  std::string queueKey;
  int32_t partitionId = -1;
  splitTarget(transfer, YdoStrUtil::toStrAllowingEmtpy(task->getLocation()), nodeAddress, queueKey, partitionId);

  YfsxCacheCmdlet cmdlet;
  cmdlet.setNodeAddress(nodeAddress);
  cmdlet.setPartitionId(partitionId);
  cmdlet.setSize(static_cast<uint64_t>(task->getSize()));
  cmdlet.setLoadMemory(task->getLoadMemory());
  cmdlet.setPin(task->getPin());
  cmdlet.setStartBlockletId(task->getTaskId());
  cmdlet.setFullPath(task->getPath());
  cmdlet.setBackendPath(backendPath);
  cmdlet.setFileId(YfsxUtil::blockletId2BlobId(task->getTaskId()));
  cmdlet.setAttempt(task->getAttempt());
  queues_->append(queueKey, cmdlet.encode());
}

void TaskInfoVisitor::operator()(const UncacheTaskInfoPtr& task) const {
  if (!task) return;
  VLOG(99) << "Uncache task info " << *task;
  // An uncache command only drops blocklets: it needs no store URL.
  auto backendPath = backendPathOf(task->getPath());
  if (!backendPath) {
    LOG(WARNING) << "Get backend path error , uncache " << YdoStrUtil::toPrint(task->getPath()) << " without it";
    backendPath = YdoStrUtil::toPtr();
  }
  for (const auto& location : task->getLocations()) {
    VLOG(99) << "prepare uncache cmdlet " << location << ", task id " << YdoStrUtil::toPrint(task->getTaskId());
    const auto target = YdoStrUtil::toPtr(location);
    // A storage service that is away gets its commands when it registers.
    if (!lasting_ && nodes_ && !nodes_->isOnline(target)) {
      VLOG(99) << "Uncache of " << YdoStrUtil::toPrint(task->getTaskId()) << " waits for "
               << location;
      continue;
    }
    auto transfer = nodes_ ? nodes_->getNodeTransferAddr(target) : nullptr;
    // An unknown storage id costs only its own command.
    if (YdoStrUtil::isEmpty(transfer)) {
      LOG(WARNING) << "Failed to find storage id " << location;
      continue;
    }
    YdoStringPtr nodeAddress;
    std::string queueKey;
    int32_t partitionId = -1;
    splitTarget(transfer, location, nodeAddress, queueKey, partitionId);
    YfsxUncacheCmdlet cmdlet(task->getTaskId(), nodeAddress);
    cmdlet.setFullPath(task->getPath());
    cmdlet.setNodeAddress(nodeAddress);
    cmdlet.setPartitionId(partitionId);
    cmdlet.setBackendPath(backendPath);
    cmdlet.setFileId(YfsxUtil::blockletId2BlobId(task->getTaskId()));
    // Goes with the online check above: a lasting command may be meant for a service that is away,
    // so it takes the lasting queue call.
    if (lasting_) {
      queues_->appendLasting(queueKey, cmdlet.encode());
    } else {
      queues_->append(queueKey, cmdlet.encode());
    }
  }
}

// Accepts an unpin task and queues no command for it.
void TaskInfoVisitor::operator()(const std::shared_ptr<UnpinTaskInfo>& /*task*/) const {}
