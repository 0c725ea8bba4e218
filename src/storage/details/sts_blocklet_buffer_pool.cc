/*
 * Hands out blocks that return to a mutex-guarded idle list when their buffer is destroyed; get()
 * reuses the latest returned first. Buffers hold the pool weakly and may outlive it. Pooled blocks
 * come from malloc, so each path that drops one uses free.
 */
#include "storage/details/sts_blocklet_buffer_pool.h"

#include <cstdlib>

// Gives its block back to the pool (or frees it when the pool is gone).
class YfsxStsBlockletBufferPool::PooledBuffer : public YcomBlockletBuffer {
 public:
  PooledBuffer(char* block, int64_t length, std::weak_ptr<YfsxStsBlockletBufferPool> pool)
      : YcomBlockletBuffer(block, kBufferSize, length), pool_(std::move(pool)) {}
  ~PooledBuffer() override {
    if (auto pool = pool_.lock()) {
      pool->put(address_);
    } else {
      std::free(address_);
    }
  }

 private:
  std::weak_ptr<YfsxStsBlockletBufferPool> pool_;
};

const std::shared_ptr<YfsxStsBlockletBufferPool>& YfsxStsBlockletBufferPool::shared() {
  // Never deleted, so buffers released during process exit still find a live pool.
  static const auto* pool = new std::shared_ptr<YfsxStsBlockletBufferPool>(
      std::make_shared<YfsxStsBlockletBufferPool>());
  return *pool;
}

YfsxStsBlockletBufferPool::~YfsxStsBlockletBufferPool() {
  YcomMutexLock lock(mu_);
  for (char* block : idle_) std::free(block);
  idle_.clear();
}

std::shared_ptr<YcomBlockletBuffer> YfsxStsBlockletBufferPool::get(int64_t length) {
  if (length < kMinPooledLength || length > kBufferSize) {
    return YcomBlockletBufferFactory::createMallocBlockletBuffer(length, length);
  }
  char* block = nullptr;
  {
    YcomMutexLock lock(mu_);
    if (!idle_.empty()) {
      block = idle_.back();
      idle_.pop_back();
    }
  }
  if (block == nullptr) block = static_cast<char*>(std::malloc(static_cast<size_t>(kBufferSize)));
  if (block == nullptr) return nullptr;
  // The pool must be owned by a shared_ptr: otherwise weak_from_this() is empty and the block is
  // freed instead of reused.
  return std::make_shared<PooledBuffer>(block, length, weak_from_this());
}

void YfsxStsBlockletBufferPool::put(char* block) {
  {
    YcomMutexLock lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(block);
      return;
    }
  }
  // Reached only when kMaxIdle blocks already wait: a 17th is freed, after the lock is dropped.
  std::free(block);
}

size_t YfsxStsBlockletBufferPool::idleCount() const {
  YcomMutexLock lock(mu_);
  return idle_.size();
}
