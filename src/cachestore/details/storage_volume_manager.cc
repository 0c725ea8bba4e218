/*
 * Keeps at most one cached storage volume per data directory for the whole process. The public
 * create forwards to a function-local singleton, which strips slashes from the directory, looks it
 * up in a map under a mutex and builds a volume only when no entry of the same type is there.
 */
#include "cachestore/storage_volume_manager.h"

#include <strings.h>

#include <absl/container/flat_hash_map.h>

#include <string>

#include "cachestore/cachestore_errors.h"
#include "common/mutex.h"
#include "inode/util.h"

namespace {

class YfsxStorageVolumeManagerImpl {
 public:
  static YfsxStorageVolumeManagerImpl& getInstance() {
    static YfsxStorageVolumeManagerImpl instance;
    return instance;
  }

  std::shared_ptr<YfsxStorageVolume> create(YcomHandleCtxPtr& ctx, const YdoStringPtr& dataDir,
                                            const YdoStringPtr& volumeType) {
    if (!dataDir || dataDir->empty()) {
      ctx->setErr(ycs::kErrEmptyPath, "dataDir cannot be empty.");
      return nullptr;
    }
    YdoStringPtr dir = YfsxUtil::stripSlashDeep(dataDir);
    // Held while a new volume initialises: openers build them one at a time.
    YcomMutexLock lock(mu_);
    auto it = volumes_.find(*dir);
    // With another type the entry is replaced below; callers that hold the old volume keep it
    // alive through their own shared pointer.
    if (it != volumes_.end() && it->second && sameType(it->second->getType(), volumeType)) return it->second;
    auto volume = createStorageVolume(ctx, dir, volumeType);
    // A failure is not stored, so the next call for this directory tries again.
    if (!volume) return nullptr;
    volumes_[*dir] = volume;
    return volume;
  }

 private:
  static bool sameType(const YdoStringPtr& a, const YdoStringPtr& b) {
    // Two null types match and null never matches a set one, so strcasecmp gets two real strings.
    if (!a || !b) return !a && !b;
    return strcasecmp(a->c_str(), b->c_str()) == 0;
  }

  YcomMutex mu_;
  absl::flat_hash_map<std::string, std::shared_ptr<YfsxStorageVolume>> volumes_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

std::shared_ptr<YfsxStorageVolume> YfsxStorageVolumeManager::create(YcomHandleCtxPtr& ctx,
                                                                    const YdoStringPtr& dataDir,
                                                                    const YdoStringPtr& volumeType) {
  return YfsxStorageVolumeManagerImpl::getInstance().create(ctx, dataDir, volumeType);
}
