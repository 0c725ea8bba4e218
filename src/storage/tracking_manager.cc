#include "storage/tracking_manager.h"

#include <functional>

#include "common/mutex.h"
#include "common/logging.h"
#include "common/lru_cache.h"
#include "storage/sts_options.h"

bool P2PObject::operator==(const P2PObject& other) const {
  return YdoStrUtil::equals(path, other.path) && offset == other.offset &&
         fileSize == other.fileSize && mtime == other.mtime && YdoStrUtil::equals(etag, other.etag);
}

size_t P2PObject::hash() const {
  // Built with append: g++ 12 warns falsely (-Wrestrict) on "#" + string.
  std::string text = "#";
  text.append(std::to_string(offset)).append("#").append(std::to_string(fileSize)).append("#");
  text.append(YdoStrUtil::toStrAllowingEmtpy(path));
  return std::hash<std::string>()(text);
}

namespace {

uint64_t trackerCapacity(int32_t configured) {
  if (configured >= 1) return static_cast<uint64_t>(configured);
  LOG(WARNING) << "yelvofsx.p2p.tracker.max.number " << configured << " is below 1, using "
               << YfsxTrackingManager::kDefaultCapacity;
  return YfsxTrackingManager::kDefaultCapacity;
}

}  // namespace

class YfsxTrackingManager::Impl {
 public:
  explicit Impl(const std::shared_ptr<YfsxStsOptions>& options)
      : cache(trackerCapacity(options->getYfsxP2PTrackerMaxNumber())) {}

  YcomLruCache<P2PObject, std::shared_ptr<YfsxP2PTracker>, P2PObjectHash> cache;
  // Taken only on a miss; the cache's own lock is always taken inside it.
  YcomMutex createLock;
};

YfsxTrackingManager::YfsxTrackingManager(const std::shared_ptr<YfsxStsOptions>& options)
    : impl_(std::make_shared<Impl>(options)) {}

YfsxTrackingManager::~YfsxTrackingManager() = default;

void YfsxTrackingManager::stop() { impl_->cache.clear(); }

uint64_t YfsxTrackingManager::capacity() const { return impl_->cache.capacity(); }

std::shared_ptr<YfsxP2PTracker> YfsxTrackingManager::getTracker(const P2PObject& key) {
  std::shared_ptr<YfsxP2PTracker> tracker;
  if (impl_->cache.get(key, tracker)) return tracker;
  YcomMutexLock lock(impl_->createLock);
  if (impl_->cache.get(key, tracker)) return tracker;
  tracker = std::make_shared<YfsxP2PTracker>();
  impl_->cache.put(key, tracker);
  return tracker;
}
