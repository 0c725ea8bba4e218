#include "storage/sts_done_queues.h"

#include "wire/yfsx_storage_link_proto.h"

YfsxStsDoneQueues::YfsxStsDoneQueues() = default;
YfsxStsDoneQueues::~YfsxStsDoneQueues() = default;

void YfsxStsDoneQueues::joinPartitions(std::string* to, const std::string& more) {
  if (more.empty()) return;
  if (!to->empty()) to->push_back(',');
  to->append(more);
}

void YfsxStsDoneQueues::addDeleteDone(bool isFilelet, const YdoStringPtr& id, int32_t partitionId) {
  if (!id || id->empty()) return;
  YcomMutexLock lock(deleteLock_);
  auto [it, inserted] = deletes_.try_emplace(*id);
  if (inserted) {
    it->second.isFilelet = isFilelet;
    deleteOrder_.push_back(*id);
  }
  joinPartitions(&it->second.partitionIds, std::to_string(partitionId));
}

std::shared_ptr<YfsxStsDoneQueues::DeleteList> YfsxStsDoneQueues::takeDeleteDone() {
  std::deque<std::string> order;
  absl::flat_hash_map<std::string, DeleteEntry> entries;
  {
    YcomMutexLock lock(deleteLock_);
    order.swap(deleteOrder_);
    entries.swap(deletes_);
  }
  auto list = std::make_shared<DeleteList>();
  list->reserve(order.size());
  for (const auto& id : order) {
    const DeleteEntry& entry = entries[id];
    auto info = std::make_shared<YfsxBlockletsDeleteInfoProto>();
    info->setIsFilelet(entry.isFilelet);
    info->setId(YdoStrUtil::toPtr(id.c_str()));
    info->setDeleteLocaton(kLocalDelete);
    info->setPartitionIds(YdoStrUtil::toPtr(entry.partitionIds.c_str()));
    list->push_back(std::move(info));
  }
  return list;
}

void YfsxStsDoneQueues::putBackDeleteDone(const std::shared_ptr<DeleteList>& list) {
  if (!list || list->empty()) return;
  YcomMutexLock lock(deleteLock_);
  // Walk backwards so that pushing to the front keeps the list's order.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (!*it) continue;
    const std::string id = YdoStrUtil::toStrAllowingEmtpy((*it)->getId());
    if (id.empty()) continue;
    DeleteEntry entry;
    entry.isFilelet = (*it)->getIsFilelet();
    entry.partitionIds = YdoStrUtil::toStrAllowingEmtpy((*it)->getPartitionIds());
    auto found = deletes_.find(id);
    if (found != deletes_.end()) {
      // Recorded again since the take: one entry, in front.
      joinPartitions(&entry.partitionIds, found->second.partitionIds);
      for (auto o = deleteOrder_.begin(); o != deleteOrder_.end(); ++o) {
        if (*o == id) {
          deleteOrder_.erase(o);
          break;
        }
      }
      found->second = std::move(entry);
    } else {
      deletes_.emplace(id, std::move(entry));
    }
    deleteOrder_.push_front(id);
  }
}

void YfsxStsDoneQueues::addDoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result) {
  if (!result) return;
  YcomMutexLock lock(resultLock_);
  results_.push_back(std::move(result));
}

std::shared_ptr<YfsxStsDoneQueues::ResultList> YfsxStsDoneQueues::takeDoneAsyncTasks() {
  std::deque<std::shared_ptr<YfsxCmdletResultProto>> taken;
  {
    YcomMutexLock lock(resultLock_);
    taken.swap(results_);
  }
  return std::make_shared<ResultList>(taken.begin(), taken.end());
}

void YfsxStsDoneQueues::putBackDoneAsyncTasks(const std::shared_ptr<ResultList>& list) {
  if (!list || list->empty()) return;
  YcomMutexLock lock(resultLock_);
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (*it) results_.push_front(*it);
  }
}

size_t YfsxStsDoneQueues::deleteCount() const {
  YcomMutexLock lock(deleteLock_);
  return deleteOrder_.size();
}

size_t YfsxStsDoneQueues::resultCount() const {
  YcomMutexLock lock(resultLock_);
  return results_.size();
}
