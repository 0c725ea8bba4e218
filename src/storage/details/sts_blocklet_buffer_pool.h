// Recycled blocklet-sized buffers for transmitted pieces and download
// replies. A fresh 8 MiB heap block faults in each of its pages on first
// touch, for every request; a recycled one is already mapped. At most
// kMaxIdle blocks wait for reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/buffer_manager.h"
#include "common/mutex.h"

class YfsxStsBlockletBufferPool : public std::enable_shared_from_this<YfsxStsBlockletBufferPool> {
 public:
  static constexpr int64_t kBufferSize = 8388608;
  // Smaller buffers come from the heap directly.
  static constexpr int64_t kMinPooledLength = 1048576;
  static constexpr size_t kMaxIdle = 16;

  // The process's pool.
  static const std::shared_ptr<YfsxStsBlockletBufferPool>& shared();

  YfsxStsBlockletBufferPool() = default;
  ~YfsxStsBlockletBufferPool();
  YfsxStsBlockletBufferPool(const YfsxStsBlockletBufferPool&) = delete;
  YfsxStsBlockletBufferPool& operator=(const YfsxStsBlockletBufferPool&) = delete;

  // A buffer of |length| valid bytes (contents undefined): a pooled block
  // of kBufferSize bytes for lengths from kMinPooledLength to kBufferSize,
  // else a heap buffer of exactly |length|. Null when the heap refuses.
  std::shared_ptr<YcomBlockletBuffer> get(int64_t length);

  size_t idleCount() const;

 private:
  class PooledBuffer;
  void put(char* block);

  mutable YcomMutex mu_;
  std::vector<char*> idle_ ABSL_GUARDED_BY(mu_);
};
