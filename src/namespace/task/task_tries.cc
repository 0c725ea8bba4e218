// The failed tries of files in their cache jobs, kept in the metadata store
// ("TaskTry_" + file id) through the writes the task records take, so that
// a restarted namespace service or a new Raft leader counts on from where
// the last one stopped and a job still ends within its bound.
#include <algorithm>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "common/logging.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/offer_service.h"
#include "namespace/task/task_service.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// The key holds no job, so successive jobs of one file share a single record. That is why the
// job's name is written into the value and compared in loadTries.
YdoStringPtr triesKey(const YdoStringPtr& fileId) {
  return YdoStrUtil::concat(YfsxNsConstants::FILE_TRIES_FLAG, fileId);
}

}  // namespace

// Gives the name of the job whose task record is found for the path. Without a tracker, a path or
// a record the result is an empty string, which loadTries and storeTries take as a sign to leave
// the store alone.
std::string YfsxNsTaskService::jobOf(const YdoStringPtr& path) {
  auto tracker = getTracker();
  auto record = tracker && !YdoStrUtil::isEmpty(path) ? tracker->getTaskRecordOf(path) : nullptr;
  return record ? YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(*record))
                : std::string();
}

// Falls back to a fresh StoredTries whenever nothing usable is found: no service, no job, a failed
// read, an unreadable value or a record of another job. A retry count from an earlier job must not
// shorten the present one.
YfsxNsTaskService::StoredTries YfsxNsTaskService::loadTries(const YdoStringPtr& fileId,
                                                            const std::string& job) {
  StoredTries out;
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || job.empty() || YdoStrUtil::isEmpty(fileId)) return out;
  YdoStringPtr value;
  if (filelets->getStore().getTask(triesKey(fileId), value) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to read the stored tries of " << *fileId << ", counting from 0";
    return out;
  }
  auto record = YdoStrUtil::isEmpty(value) ? nullptr : YfsxFileTriesProto::fromData(value);
  if (!record || !YdoStrUtil::equals(record->getJob(), job)) return out;
  // A negative stored count would grant extra tries, so it is raised to 0.
  out.tries = std::max(record->getTries(), 0);
  out.code = record->getCode();
  out.message = YdoStrUtil::toStrAllowingEmtpy(record->getMessage());
  return out;
}

// Counts one failed try and returns the entry as it stands afterwards. With fileMaxTries_ at 3 and
// 2 tries stored by an earlier leader, the entry is loaded as 2 and raised to 3, and nothing more
// is written. The file id must not be null, as it is dereferenced unchecked.
YfsxNsTaskService::FileTries YfsxNsTaskService::countTry(const YdoStringPtr& fileId,
                                                         const std::string& job,
                                                         bool& waitsForRoom) {
  // Held across load, count and store, so that two tries of a file cannot write their counts in
  // the wrong order. It is taken before triesMutex_; keep that order.
  YcomMutexLock storing(storedTriesMutex_);
  bool loaded = false;
  {
    // Released again before loadTries, so that users of tries_ do not wait for a read of the
    // store.
    YcomMutexLock lock(triesMutex_);
    auto it = tries_.find(*fileId);
    loaded = it != tries_.end() && it->second.loaded;
  }
  // Met first since this leader started: its job may have counted before.
  const StoredTries stored = loaded ? StoredTries() : loadTries(fileId, job);
  FileTries now;
  {
    YcomMutexLock lock(triesMutex_);
    auto& entry = tries_[*fileId];
    if (!entry.loaded) {
      entry.loaded = true;
      // An entry can exist in memory before it was loaded, so the larger count wins and neither
      // source lowers the other.
      entry.tries = std::max(entry.tries, stored.tries);
      // A failure already noted in memory is newer than the stored one and is kept.
      if (entry.code == 0) {
        entry.code = stored.code;
        entry.message = stored.message;
      }
    }
    // Lack of room costs no try: a file at 2 tries stays at 2, and the store is not written.
    waitsForRoom = entry.code == YfsxNsErrorCode::kStorageNoRoom;
    if (waitsForRoom) {
      // Eviction is making the room: the next scan sends the commands again.
      entry.code = 0;
      entry.message.clear();
    } else {
      ++entry.tries;
    }
    // Copied under the lock, because the entry may change once it is released.
    now = entry;
  }
  // The last try is not stored: the file is given up with it.
  if (!waitsForRoom && now.tries < fileMaxTries_) {
    storeTries(fileId, job, StoredTries{now.tries, now.code, now.message});
  }
  return now;
}

void YfsxNsTaskService::storeTries(const YdoStringPtr& fileId, const std::string& job,
                                   const StoredTries& tries) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || job.empty() || YdoStrUtil::isEmpty(fileId)) return;
  YfsxFileTriesProto record;
  // sweepStoredTries gets values without their keys and rebuilds each key from this id.
  record.setFileId(fileId);
  record.setJob(YdoStrUtil::toPtr(job));
  record.setTries(tries.tries);
  record.setCode(tries.code);
  record.setMessage(YdoStrUtil::toPtr(tries.message));
  if (filelets->getStore().putTask(triesKey(fileId), record.encode()) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to store try " << tries.tries << " of " << *fileId << " in job " << job;
  }
}

void YfsxNsTaskService::removeStoredTries(const YdoStringPtr& fileId) {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets || YdoStrUtil::isEmpty(fileId)) return;
  auto keys = std::make_shared<YdoStringList>(YdoStringList{triesKey(fileId)});
  if (filelets->getStore().removeKeys(keys) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove the stored tries of " << *fileId;
  }
}

// Removes the records whose job name is no longer among the task records. If either listing fails
// it stops before removing anything, since an incomplete job list would make running jobs look
// ended. A null job list with a result of 0 counts as no jobs.
void YfsxNsTaskService::sweepStoredTries() {
  auto offer = getOfferService();
  auto filelets = offer ? offer->getFileletService() : nullptr;
  if (!filelets) return;
  YdoStringListPtr jobs;
  YdoStringListPtr stored;
  if (filelets->getTasks(YdoStrUtil::toPtr(YfsxNsConstants::ASYNC_TASK_FLAG), nullptr, jobs) != 0 ||
      filelets->getTasks(YdoStrUtil::toPtr(YfsxNsConstants::FILE_TRIES_FLAG), nullptr, stored) !=
          0) {
    return;
  }
  if (!stored || stored->empty()) return;
  absl::flat_hash_set<std::string> names;
  for (const auto& value : jobs ? *jobs : YdoStringList()) {
    auto record = YfsxTaskInfoProto::fromData(value);
    if (record) names.insert(YdoStrUtil::toStrAllowingEmtpy(TaskRuleManipulator::jobName(*record)));
  }
  auto removals = std::make_shared<YdoStringList>();
  for (const auto& value : *stored) {
    auto record = YfsxFileTriesProto::fromData(value);
    if (record && !names.contains(YdoStrUtil::toStrAllowingEmtpy(record->getJob()))) {
      removals->push_back(triesKey(record->getFileId()));
    }
  }
  if (removals->empty()) return;
  // Keeps the removal from falling between the load and the store of a countTry.
  YcomMutexLock lock(storedTriesMutex_);
  if (filelets->getStore().removeKeys(removals) != YfsxNsErrorCode::kOk) {
    LOG(WARNING) << "Failed to remove the stored tries of " << removals->size()
                 << " files of ended jobs";
    return;
  }
  LOG(INFO) << "Removed the stored tries of " << removals->size() << " files of ended jobs";
}

void YfsxNsTaskService::onEntryUnreachable(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& path,
                                           const YfsxInodeInfoPtr& entry, int32_t code,
                                           const YdoStringPtr& message) {
  if (!entry || YdoStrUtil::isEmpty(entry->getId()) || YdoStrUtil::isEmpty(path)) return;
  noteFileFailure(entry->getId(), code, message);
  onFileTryFailed(ctx, path, entry->getId());
}
