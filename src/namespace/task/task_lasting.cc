// Uncache commands that no tracked task stands for (lasting commands: the
// copies an ended uncache left on a storage service that was away, and
// copies a late report names that no record holds), kept in the metadata
// store ("TaskUncache_" + location + "/" + blocklet id) until the storage
// service reports them done. A storage service's registration queues them
// from there, so that a restarted namespace service or a new Raft leader
// still tells it what to drop.
//
// The value is the location, the blocklet id and the file's path, each
// ended by '\n' but the path, which may hold any byte.
//
// Such a command is for a copy no record names. A report that records the
// copy voids it: from the start of its record write the command waits in
// its queue, neither handed out nor forgotten (recording_), and once the
// write is done it is forgotten; when the write failed it goes out after
// all. The side that stores a command checks the records again after it
// stored it, so that one of the two always sees the other.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/offer_service.h"
#include "namespace/task/task_service.h"
#include "wire/cmdlet.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

std::string lastingKey(const std::string& location, const std::string& blockletId) {
  return std::string(YfsxNsConstants::LASTING_UNCACHE_FLAG) + location + "/" + blockletId;
}

// The location and id of a stored command; false when it is not one.
bool parseLasting(const std::string& value, UncacheTaskInfoPtr& task, std::string& key) {
  const size_t first = value.find('\n');
  const size_t second = first == std::string::npos ? first : value.find('\n', first + 1);
  if (second == std::string::npos || first == 0 || second == first + 1) return false;
  const std::string location = value.substr(0, first);
  auto blockletId = YdoStrUtil::toPtr(value.substr(first + 1, second - first - 1));
  task = std::make_shared<UncacheTaskInfo>(blockletId);
  task->setPath(YdoStrUtil::toPtr(value.substr(second + 1)));
  task->setFileId(YfsxUtil::blockletId2BlobId(blockletId));
  task->addLocation(location);
  key = lastingKey(location, *blockletId);
  return true;
}

}  // namespace

void YfsxNsTaskService::storeLastingUncaches(const std::vector<UncacheTaskInfoPtr>& tasks) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) return;
  for (const auto& task : tasks) {
    if (!task || YdoStrUtil::isEmpty(task->getTaskId()) || task->getLocations().size() != 1) continue;
    const std::string& location = *task->getLocations().begin();
    const std::string key = lastingKey(location, *task->getTaskId());
    const std::string value =
        location + "\n" + *task->getTaskId() + "\n" + YdoStrUtil::toStrAllowingEmtpy(task->getPath());
    if (filelets->getStore().putTask(YdoStrUtil::toPtr(key), YdoStrUtil::toPtr(value)) !=
        YfsxNsErrorCode::kOk) {
      LOG(WARNING) << "Failed to store the uncache of " << *task->getTaskId() << " at " << location
                   << ": it is lost if this service stops before that storage service returns";
    }
    // Queued all the same: due while the key is known.
    YcomMutexLock lock(lastingMutex_);
    lastingKeys_.insert(key);
  }
}

std::set<std::string> yfsxNsRecordedCopies(const YfsxNsTaskBlocklets::BlockletList& records) {
  std::set<std::string> copies;
  for (const auto& record : records) {
    auto id = record ? record->getBlockletId() : nullptr;
    auto locations = id && !YdoStrUtil::isEmpty(record->getLocations())
                         ? YdoStrUtil::splitString(*record->getLocations(), ";")
                         : nullptr;
    for (const auto& location : locations ? *locations : YdoStringList()) {
      if (location) copies.insert(*id + "@" + *location);
    }
  }
  return copies;
}

void YfsxNsTaskService::keepUnrecorded(std::vector<UncacheTaskInfoPtr>& tasks) {
  auto blocklets = getBlocklets();
  if (tasks.empty() || !blocklets) return;
  // "<blocklet id>@<location>" of every copy the records name, by file.
  std::map<std::string, std::set<std::string>> named;
  for (const auto& task : tasks) {
    const std::string fileId = YdoStrUtil::toStrAllowingEmtpy(task->getFileId());
    if (named.contains(fileId)) continue;
    YfsxNsHandleCtx own;
    auto records = blocklets->getBlockletsStateOfFilelet(own, task->getFileId());
    if (own.hasErr() || !records) {
      LOG(WARNING) << "Failed to read the blocklets of " << fileId << ": " << tasks.size()
                   << " orders to drop copies are not checked against them";
      return;
    }
    named[fileId] = yfsxNsRecordedCopies(*records);
  }
  auto forgotten = std::make_shared<YdoStringList>();
  {
    YcomMutexLock lock(lastingMutex_);
    std::erase_if(tasks, [&](const UncacheTaskInfoPtr& task) {
      if (task->getLocations().size() != 1 || YdoStrUtil::isEmpty(task->getTaskId())) return false;
      const std::string& location = *task->getLocations().begin();
      const std::string key = lastingKey(location, *task->getTaskId());
      // One whose copy a report is recording waits for that record: the
      // report forgets it once the record is written.
      if (!named[YdoStrUtil::toStrAllowingEmtpy(task->getFileId())].contains(*task->getTaskId() +
                                                                             "@" + location)) {
        return false;
      }
      lastingKeys_.erase(key);
      forgotten->push_back(YdoStrUtil::toPtr(key));
      return true;
    });
  }
  if (forgotten->empty()) return;
  LOG(INFO) << "Forgot " << forgotten->size() << " orders to drop copies that a record names now";
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || filelets->getStore().removeKeys(forgotten) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove " << forgotten->size()
                 << " stored orders to drop copies that a record names: they are checked again at their "
                    "storage services' next registration";
  }
}

YfsxNsCommandQueues::Fate YfsxNsTaskService::lastingUncacheDue(
    const std::string& storageId, const YfsxNsCommandQueues::Command& command) {
  using Fate = YfsxNsCommandQueues::Fate;
  YfsxUncacheCmdlet uncache;
  if (!command || !uncache.decode(command) || YdoStrUtil::isEmpty(uncache.getId()))
    return Fate::kGo;
  const std::string location =
      uncache.getPartitionId() < 0
          ? storageId
          : *YfsxUtil::generateBlockletLocation(YdoStrUtil::toPtr(storageId), uncache.getPartitionId());
  const std::string key = lastingKey(location, *uncache.getId());
  YcomMutexLock lock(lastingMutex_);
  if (!lastingKeys_.contains(key)) return Fate::kVoid;
  return recording_.contains(key) ? Fate::kWait : Fate::kGo;
}

YfsxNsCommandQueues::Due YfsxNsTaskService::lastingDueAt(const std::string& storageId) {
  return [this, storageId](const YfsxNsCommandQueues::Command& command) {
    return lastingUncacheDue(storageId, command);
  };
}

void YfsxNsTaskService::beginRecording(const std::string& location, const YdoStringPtr& blockletId) {
  if (YdoStrUtil::isEmpty(blockletId)) return;
  YcomMutexLock lock(lastingMutex_);
  ++recording_[lastingKey(location, *blockletId)];
}

void YfsxNsTaskService::endRecording(const std::string& location, const YdoStringPtr& blockletId,
                                     bool recorded) {
  if (YdoStrUtil::isEmpty(blockletId)) return;
  const std::string key = lastingKey(location, *blockletId);
  bool known = false;
  {
    YcomMutexLock lock(lastingMutex_);
    auto it = recording_.find(key);
    if (it != recording_.end() && --it->second <= 0) recording_.erase(it);
    // A stored order to drop this copy (one no record named) is void now
    // that a record names it: no hand-out may meet it due in between. One
    // sent before the record was written lowers the file when done. When
    // the record was not written, the order goes out as it waited.
    known = recorded && lastingKeys_.erase(key) > 0;
  }
  if (known) removeStoredLasting(key, location, blockletId);
}

namespace {

// The key prefix of every lasting uncache of the storage id: its locations
// are "<id>#<partition>".
std::string lastingPrefixOf(const std::string& storageId) {
  return std::string(YfsxNsConstants::LASTING_UNCACHE_FLAG) + storageId + "#";
}

}  // namespace

bool YfsxNsTaskService::loadLastingUncaches(const YdoStringPtr& storageId,
                                            std::vector<UncacheTaskInfoPtr>& out) {
  out.clear();
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || YdoStrUtil::isEmpty(storageId)) return false;
  const std::string prefix = lastingPrefixOf(*storageId);
  YdoStringListPtr values;
  if (filelets->getTasks(YdoStrUtil::toPtr(prefix), nullptr, values) != 0) {
    LOG(WARNING) << "Failed to read the stored uncaches of storage " << *storageId;
    return false;
  }
  YcomMutexLock lock(lastingMutex_);
  for (const auto& value : values ? *values : YdoStringList()) {
    UncacheTaskInfoPtr task;
    std::string key;
    if (!value || !parseLasting(*value, task, key)) {
      LOG(WARNING) << "Skip a stored uncache of storage " << *storageId << " that does not parse";
      continue;
    }
    lastingKeys_.insert(key);
    out.push_back(std::move(task));
  }
  return true;
}

void YfsxNsTaskService::forgetLastingUncache(const std::string& location,
                                             const YdoStringPtr& blockletId) {
  if (YdoStrUtil::isEmpty(blockletId)) return;
  const std::string key = lastingKey(location, *blockletId);
  {
    YcomMutexLock lock(lastingMutex_);
    if (lastingKeys_.erase(key) == 0) return;
  }
  removeStoredLasting(key, location, blockletId);
}

void YfsxNsTaskService::removeStoredLasting(const std::string& key, const std::string& location,
                                            const YdoStringPtr& blockletId) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  auto keys = std::make_shared<YdoStringList>(YdoStringList{YdoStrUtil::toPtr(key)});
  if (!filelets || filelets->getStore().removeKeys(keys) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove the stored uncache of " << *blockletId << " at " << location
                 << ": it is sent again at that storage service's next registration";
  }
}

bool YfsxNsTaskService::forgetLastingUncachesOf(const YdoStringPtr& storageId) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || YdoStrUtil::isEmpty(storageId)) return false;
  const std::string prefix = lastingPrefixOf(*storageId);
  {
    YcomMutexLock lock(lastingMutex_);
    absl::erase_if(lastingKeys_, [&](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; });
  }
  YdoStringListPtr values;
  if (filelets->getTasks(YdoStrUtil::toPtr(prefix), nullptr, values) != 0) {
    LOG(WARNING) << "Failed to read the stored uncaches of storage " << *storageId;
    return false;
  }
  auto keys = std::make_shared<YdoStringList>();
  for (const auto& value : values ? *values : YdoStringList()) {
    UncacheTaskInfoPtr task;
    std::string key;
    if (value && parseLasting(*value, task, key)) keys->push_back(YdoStrUtil::toPtr(key));
  }
  if (keys->empty()) return true;
  if (filelets->getStore().removeKeys(keys) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove the " << keys->size() << " stored uncaches of storage " << *storageId;
    return false;
  }
  LOG(INFO) << "Removed the " << keys->size() << " stored uncaches of storage " << *storageId;
  return true;
}
