#include "storage/version_manager.h"

#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "common/safe_log.h"
#include "cachestore/local_rocksdb.h"
#include "rocksdb/db.h"
#include "storage/sts_options.h"

class YfsxVersionManager::Impl {
 public:
  explicit Impl(const std::shared_ptr<YfsxStsOptions>& options)
      : dataDirs(options->getDataDirs()) {
    SAFE_LOG(INFO) << "YfsxVersionManager at " + *YdoStrUtil::joinStrings(dataDirs, ",") +
                          ", name " + kDbName;
  }

  int init() {
    std::vector<YfsxRocksdb*> toFill;
    for (const auto& dir : *dataDirs) {
      auto db = std::make_shared<YfsxRocksdb>(dir, kDbName, kBlockCacheBytes);
      if (db->init() != 0) {
        LOG(ERROR) << "Failed to initialize version manager at data dir " << *dir;
        continue;
      }
      dbs.push_back(db);
      YdoStringPtr value;
      // An unreadable id is not "no id yet": taking or writing another id
      // would orphan the directory's cache.
      if (db->get(idKey, value) != 0) {
        LOG(ERROR) << "Failed to read the storage id in data dir " << *dir
                   << ", storage service will shutdown for manual fix";
        return -1;
      }
      YcomMutexLock lock(mu);
      if (!storageId) storageId = value;
      if (!value) {
        toFill.push_back(db.get());
      } else if (*value != *storageId) {
        LOG(ERROR) << "Version manager find two different storage id: " << *storageId << " and "
                   << *value << ", storage service will shutdown for manual fix";
        return -1;
      }
    }
    YdoStringPtr id = getStorageId();
    if (id && !toFill.empty()) {
      LOG(INFO) << "Initialize remaining " << toFill.size() << " dirs with storage id " << *id;
      for (auto* db : toFill) {
        // The directory stays without an id and is filled at the next start.
        if (!db->put(idKey, id)) LOG(WARNING) << "Failed to store storage id " << *id << " in " << db->getDb()->GetName();
      }
    }
    return 0;
  }

  YdoStringPtr getStorageId() const {
    YcomMutexLock lock(mu);
    return storageId;
  }

  bool updateStsId(const YdoStringPtr& id) {
    bool ok = true;
    const YdoStringPtr value = id ? id : YdoStrUtil::toPtr("");
    for (const auto& db : dbs) {
      if (!db->put(idKey, value)) {
        LOG(WARNING) << "update sts id failed in " << db->getDb()->GetName();
        ok = false;
      }
    }
    YcomMutexLock lock(mu);
    storageId = id;
    return ok;
  }

  void destroy() {
    LOG(INFO) << "Start to destroy version manager";
    for (const auto& db : dbs) {
      if (!db->destroyDb()) LOG(WARNING) << "Failed to remove a version manager database";
    }
    dbs.clear();
  }

  static constexpr uint64_t kBlockCacheBytes = 1024;

  YdoStringListPtr dataDirs;
  const YdoStringPtr idKey = YdoStrUtil::toPtr(kIdKey);
  // Written on the main thread at start, then by the namespace link only.
  std::vector<std::shared_ptr<YfsxRocksdb>> dbs;
  mutable YcomMutex mu;
  YdoStringPtr storageId ABSL_GUARDED_BY(mu);
  YdoStringListPtr nodes ABSL_GUARDED_BY(mu);
};

YfsxVersionManager::YfsxVersionManager(const std::shared_ptr<YfsxStsOptions>& options)
    : impl_(std::make_shared<Impl>(options)) {}

YfsxVersionManager::~YfsxVersionManager() = default;

int YfsxVersionManager::init() { return impl_->init(); }
YdoStringPtr YfsxVersionManager::getStorageId() const { return impl_->getStorageId(); }
bool YfsxVersionManager::updateStsId(const YdoStringPtr& id) { return impl_->updateStsId(id); }
void YfsxVersionManager::stop() { LOG(INFO) << "Stop version manager"; }
void YfsxVersionManager::destroy() { impl_->destroy(); }

void YfsxVersionManager::updateNodes(YdoStringListPtr nodes) {
  YcomMutexLock lock(impl_->mu);
  impl_->nodes = std::move(nodes);
}

YdoStringListPtr YfsxVersionManager::getNodes() const {
  YcomMutexLock lock(impl_->mu);
  return impl_->nodes;
}
