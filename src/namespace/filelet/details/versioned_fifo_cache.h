// A bounded map from metadata key to value in front of the metadata store.
//
// The keys are spread over 256 segments by the standard string hash, each
// with its own reader/writer lock. A segment evicts in first-in-first-out
// order of stores (reads never refresh an entry). Every entry carries a
// version drawn from one counter shared by all segments; a store whose
// version is not greater than the entry's present version is ignored, so a
// fill computed from a read made before a write never replaces the written
// entry. A capacity of 0 disables the cache: every operation returns at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"

template <class V>
class YfsxFineGrainedVersionedFifoCacheSegment {
 public:
  YfsxFineGrainedVersionedFifoCacheSegment(uint64_t capacity, std::atomic<uint64_t>& version)
      : capacity_(capacity), version_(version) {}
  virtual ~YfsxFineGrainedVersionedFifoCacheSegment() = default;

  bool get(const std::string& key, V& out) const ABSL_LOCKS_EXCLUDED(mu_) {
    YcomReaderLock l(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    out = it->second->value;
    return true;
  }

  void put(const std::string& key, const V& value, uint64_t version) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomWriterLock l(mu_);
    store(key, value, version);
  }

  // The version is drawn while the lock is held.
  void put(const std::string& key, const V& value) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomWriterLock l(mu_);
    store(key, value, version_.fetch_add(1));
  }

  void remove(const std::string& key) ABSL_LOCKS_EXCLUDED(mu_) {
    YcomWriterLock l(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  void clear() ABSL_LOCKS_EXCLUDED(mu_) {
    YcomWriterLock l(mu_);
    index_.clear();
    order_.clear();
  }

  uint64_t count() const ABSL_LOCKS_EXCLUDED(mu_) {
    YcomReaderLock l(mu_);
    return index_.size();
  }

 private:
  struct Node {
    std::string key;
    V value;
    uint64_t version;
  };
  using Order = std::list<Node>;

  void store(const std::string& key, const V& value, uint64_t version)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      auto node = it->second;
      if (version <= node->version) return;
      node->value = value;
      node->version = version;
      order_.splice(order_.begin(), order_, node);
      return;
    }
    if (index_.size() + 1 > capacity_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Node{key, value, version});
    index_.emplace(order_.front().key, order_.begin());
  }

  const uint64_t capacity_;
  std::atomic<uint64_t>& version_;
  mutable YcomSharedMutex mu_;
  // Newest store at the front; the next victim at the back.
  Order order_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, typename Order::iterator> index_ ABSL_GUARDED_BY(mu_);
};

template <class V>
class YfsxNsFineGrainedVersionedFifoCache {
 public:
  static constexpr int32_t kSegments = 256;

  explicit YfsxNsFineGrainedVersionedFifoCache(uint64_t capacity)
      : capacity_(capacity), segmentCount_(capacity > 0 ? kSegments : 1) {
    const uint64_t each = capacity > 0 ? capacity / kSegments + 1 : 0;
    segments_.reserve(segmentCount_);
    for (int32_t i = 0; i < segmentCount_; ++i) {
      segments_.push_back(std::make_unique<Segment>(each, version_));
    }
  }
  YfsxNsFineGrainedVersionedFifoCache(const YfsxNsFineGrainedVersionedFifoCache&) = delete;
  YfsxNsFineGrainedVersionedFifoCache& operator=(const YfsxNsFineGrainedVersionedFifoCache&) = delete;
  virtual ~YfsxNsFineGrainedVersionedFifoCache() = default;

  uint64_t capacity() const { return capacity_; }

  // False when disabled or absent; true with the stored value (which may
  // itself be empty) otherwise.
  bool get(const std::string& key, V& out) const {
    if (capacity_ == 0) return false;
    return segmentOf(key).get(key, out);
  }
  // The counter before an atomic increment (0 on a new cache).
  uint64_t nextVersion() { return version_.fetch_add(1); }
  void put(const std::string& key, const V& value, uint64_t version) {
    if (capacity_ == 0) return;
    segmentOf(key).put(key, value, version);
  }
  void put(const std::string& key, const V& value) {
    if (capacity_ == 0) return;
    segmentOf(key).put(key, value);
  }
  void remove(const std::string& key) {
    if (capacity_ == 0) return;
    segmentOf(key).remove(key);
  }
  // Removes every listed key, then stores every pair with a fresh version.
  // Segments are locked one at a time.
  void batchUpdate(const std::vector<std::string>* removals,
                   const std::vector<std::pair<std::string, V>>* puts) {
    if (capacity_ == 0) return;
    if (removals != nullptr) {
      for (const auto& key : *removals) segmentOf(key).remove(key);
    }
    if (puts != nullptr) {
      for (const auto& [key, value] : *puts) segmentOf(key).put(key, value);
    }
  }
  void clear() {
    for (auto& s : segments_) s->clear();
  }
  // Sum of the segments' sizes, each read under its own lock.
  uint64_t count() const {
    uint64_t n = 0;
    for (const auto& s : segments_) n += s->count();
    return n;
  }

 private:
  using Segment = YfsxFineGrainedVersionedFifoCacheSegment<V>;

  Segment& segmentOf(const std::string& key) const {
    return *segments_[std::hash<std::string>{}(key) % static_cast<size_t>(segmentCount_)];
  }

  const uint64_t capacity_;
  const int32_t segmentCount_;
  std::atomic<uint64_t> version_{0};
  std::vector<std::unique_ptr<Segment>> segments_;
};
