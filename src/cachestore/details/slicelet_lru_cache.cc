/*
 * Keeps slicelet buffers in memory against a byte budget, with a list holding the entries and a
 * hash index pointing into it. Puts place entries at the front under the writer lock and evict
 * from the back to make room for new keys. Lookups share the reader lock and leave the order
 * unchanged.
 */
#include "cachestore/slicelet_lru_cache.h"

#include "iobuf/iobuf.h"

namespace {

int64_t sizeOf(const YcsSliceletLruCache::Buffer& buffer) {
  return buffer ? static_cast<int64_t>(buffer->size()) : 0;
}

}  // namespace

void YcsSliceletLruCache::put(const std::string& key, Buffer buffer) {
  if (capacity_ == 0) return;
  const int64_t size = sizeOf(buffer);
  YcomWriterLock lock(mu_);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // Adds the difference in size: replacing 10 bytes with 4 lowers the total by 6.
    usedBytes_ += size - sizeOf(it->second->second);
    it->second->second = std::move(buffer);
    entries_.splice(entries_.begin(), entries_, it->second);
    return;
  }
  while (!entries_.empty() && usedBytes_ + size > capacity_) {
    usedBytes_ -= sizeOf(entries_.back().second);
    // Must precede pop_back, which destroys the node this key is read from.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(key, std::move(buffer));
  index_.emplace(key, entries_.begin());
  usedBytes_ += size;
}

bool YcsSliceletLruCache::get(const std::string& key, Buffer& buffer) const {
  if (capacity_ == 0) return false;
  YcomReaderLock lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  buffer = it->second->second;
  return true;
}

bool YcsSliceletLruCache::exists(const std::string& key) const {
  YcomReaderLock lock(mu_);
  return index_.contains(key);
}

int64_t YcsSliceletLruCache::getUsedBytes() const {
  YcomReaderLock lock(mu_);
  return usedBytes_;
}
