// Which blocklets of a fill a cache writer has made durable, and in which
// partition. A blocklet written into the writer's open temp container is
// pending until the container is registered (when full, or at commit);
// an abort discards the pending ones.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cachestore/blocklet_io.h"

template <class T>
class YfsxStsWrittenBlocklets {
 public:
  // After a successful write of `item` through `writer`.
  void written(T item, const YcsBlockletOutputWriter& writer) {
    pending_.push_back(std::move(item));
    if (!writer.hasOpenContainer()) settle(writer.getParititonId());
  }
  // After a successful commit of `writer`.
  void committed(const YcsBlockletOutputWriter& writer) { settle(writer.getParititonId()); }
  // After an abort: the pending blocklets are gone; how many.
  size_t discardPending() {
    size_t n = pending_.size();
    pending_.clear();
    return n;
  }
  // Registered blocklets with their partition, in write order.
  const std::vector<std::pair<T, int32_t>>& settled() const { return settled_; }

 private:
  void settle(int32_t partitionId) {
    for (auto& item : pending_) settled_.emplace_back(std::move(item), partitionId);
    pending_.clear();
  }

  std::vector<T> pending_;
  std::vector<std::pair<T, int32_t>> settled_;
};
