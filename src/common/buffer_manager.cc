/*
 * Counts the bytes granted for I/O buffers in one running total and ties each grant to a reference
 * object that gives it back. An allocation first takes a token, which raises usage_, and then
 * builds the reference; the reference's destructor calls returnBuffer with the same size. Blocking
 * calls grant even past capacity and only log it, while the try calls refuse. Buffers made through
 * YcomBlockletBufferFactory bypass this count.
 */
#include "common/buffer_manager.h"

#include <algorithm>
#include <cstdlib>

#include "common/logging.h"

YcomMallocBlockletBuffer::YcomMallocBlockletBuffer(int64_t length, int64_t bufferSize)
    : YcomBlockletBuffer(nullptr, 0, 0) {
  if (bufferSize > 0) address_ = static_cast<char*>(std::malloc(static_cast<size_t>(bufferSize)));
  // On a refused or zero-size request the base constructor's null address and zero sizes stay in
  // place.
  if (address_ != nullptr) {
    bufferSize_ = bufferSize;
    length_ = length;
  }
  VLOG(99) << "Malloc a new blocklet " << bufferSize << " at " << static_cast<void*>(address_);
}

YcomMallocBlockletBuffer::~YcomMallocBlockletBuffer() {
  VLOG(99) << "Free a blocklet at " << static_cast<void*>(address_);
  std::free(address_);
}

std::shared_ptr<YcomBlockletBuffer> YcomBlockletBufferFactory::createMallocBlockletBuffer(
    int64_t length, int64_t bufferSize) {
  auto buf = std::make_shared<YcomMallocBlockletBuffer>(length, bufferSize);
  // A size of 0 or less is not a refusal: the caller gets a buffer object whose address is null.
  if (!buf->valid() && bufferSize > 0) return nullptr;
  return buf;
}

// Charges nothing itself: the caller must already hold a grant of exactly size bytes, since the
// destructor returns that amount.
YcomBufferRef::YcomBufferRef(int32_t size, std::shared_ptr<YcomMemoryBufferManager> manager)
    : size_(size), manager_(std::move(manager)) {
  VLOG(99) << "Allocate buffer ref with size = " << size_;
}

YcomBufferRef::~YcomBufferRef() {
  VLOG(99) << "Release buffer ref with size = " << size_;
  manager_->returnBuffer(size_);
}

YcomIOBufBufferRef::YcomIOBufBufferRef(int32_t size,
                                       std::shared_ptr<YcomMemoryBufferManager> manager)
    : YcomBufferRef(size, std::move(manager)), iobuf_(std::make_shared<yrpc::IOBuf>()) {}

YcomIOBufBufferRef::~YcomIOBufBufferRef() { iobuf_.reset(); }

YcomMallocBufferRef::YcomMallocBufferRef(int32_t size,
                                         std::shared_ptr<YcomMemoryBufferManager> manager,
                                         std::shared_ptr<YcomBlockletBuffer> buffer)
    : YcomBufferRef(size, std::move(manager)), buffer_(std::move(buffer)) {}

// Runs before the base destructor, so this reference lets go of the memory before its bytes leave
// the budget. Whoever copied the pointer from getBuffer keeps the memory alive, no longer counted.
YcomMallocBufferRef::~YcomMallocBufferRef() { buffer_.reset(); }

YcomMemoryBufferManager::YcomMemoryBufferManager(int64_t capacity, double watermark)
    : capacity_(capacity) {
  if (capacity < kMinCapacity) {
    LOG(WARNING) << "Configured memory buffer capacity " << capacity
                 << " is too small, will set as minimal value 64MB";
    capacity_ = kMinCapacity;
  }
  // Written as a negation so that NaN, which fails every comparison, also gets the default.
  if (!(watermark > 0)) {
    LOG(WARNING) << "Configured memory buffer watermark " << watermark
                 << " is not positive, will set as default 0.3";
    watermark = 0.3;
  } else if (watermark > 1) {
    LOG(WARNING) << "Configured memory buffer watermark " << watermark
                 << " is larger than 1, will set as maximum value 1";
    watermark = 1;
  }
  // From the requested capacity, not the raised one.
  lowWatermark_ = static_cast<int64_t>(static_cast<double>(capacity) * watermark);
  if (lowWatermark_ < 0) lowWatermark_ = 0;
  // The midpoint keeps low <= high <= capacity_: 128 MiB with watermark 0.5 gives 64 MiB low and
  // 96 MiB high.
  highWatermark_ = (capacity_ + lowWatermark_) / 2;
  LOG(INFO) << "Memory buffer capacity " << capacity_ << ", low watermark " << lowWatermark_
            << ", high watermark " << highWatermark_;
}

bool YcomMemoryBufferManager::getAllocationToken(int32_t size, int32_t /*waitLimit*/) {
  // Kept outside the locked block so that the warning can be logged after the mutex is released.
  int64_t before;
  {
    YcomMutexLock g(mu_);
    before = usage_.load(std::memory_order_relaxed);
    usage_.store(before + size, std::memory_order_relaxed);
  }
  if (before >= capacity_) {
    LOG(WARNING) << "Memory buffer overflow, currentUsage " << before + size;
  }
  return true;
}

bool YcomMemoryBufferManager::getAllocationToken(int32_t size, int32_t& granted,
                                                 int32_t /*waitLimit*/) {
  int64_t before;
  {
    YcomMutexLock g(mu_);
    before = usage_.load(std::memory_order_relaxed);
    // The tier depends on usage before this grant. A request for 1048576 bytes gets all of it
    // below the low mark, 262144 between the marks and 65536 from the high mark up; a request for
    // 4096 is never cut.
    if (before < lowWatermark_) {
      granted = size;
    } else if (before < highWatermark_) {
      granted = std::min(size, kShrinkSizeAboveLow);
    } else {
      granted = std::min(size, kShrinkSizeAboveHigh);
    }
    usage_.store(before + granted, std::memory_order_relaxed);
  }
  if (before >= capacity_) {
    LOG(WARNING) << "Memory buffer overflow, currentUsage " << before + granted;
  }
  return true;
}

bool YcomMemoryBufferManager::tryGetAllocationToken(int32_t size) {
  // One lock covers both check and update, otherwise two threads could pass on the same reading.
  // The size is not part of the check, so a grant may carry usage beyond the low watermark.
  YcomMutexLock g(mu_);
  int64_t before = usage_.load(std::memory_order_relaxed);
  if (before >= lowWatermark_) return false;
  usage_.store(before + size, std::memory_order_relaxed);
  return true;
}

void YcomMemoryBufferManager::returnBuffer(int32_t size) {
  YcomMutexLock g(mu_);
  // Load and store are two separate atomic steps, so without the mutex a concurrent grant could be
  // lost between them.
  usage_.store(usage_.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
}

// Expects the token for size to be taken already. On success the reference takes over the duty to
// return it; on failure it is returned here, as no reference exists to do so.
std::shared_ptr<YcomMallocBufferRef> YcomMemoryBufferManager::newMallocRef(int32_t size) {
  auto buffer = std::make_shared<YcomMallocBlockletBuffer>(0, size);
  if (!buffer->valid() && size > 0) {
    // A refused heap allocation is a refused grant, never a null address
    // handed on.
    returnBuffer(size);
    LOG(ERROR) << "Failed to allocate memory buffer of size " << size;
    return nullptr;
  }
  // Uses new because the constructor is private and open to this class as a friend, which
  // std::make_shared is not.
  return std::shared_ptr<YcomMallocBufferRef>(
      new YcomMallocBufferRef(size, shared_from_this(), std::move(buffer)));
}

// The size is only a charge against the budget; nothing here reserves it in the queue or limits
// the queue to it.
std::shared_ptr<YcomIOBufBufferRef> YcomMemoryBufferManager::allocateIOBufBuffer(
    int32_t size, int32_t waitLimit) {
  getAllocationToken(size, waitLimit);
  return std::shared_ptr<YcomIOBufBufferRef>(new YcomIOBufBufferRef(size, shared_from_this()));
}

std::shared_ptr<YcomMallocBufferRef> YcomMemoryBufferManager::allocateMallocBuffer(
    int32_t size, int32_t waitLimit) {
  if (size < 0) return nullptr;
  getAllocationToken(size, waitLimit);
  return newMallocRef(size);
}

std::shared_ptr<YcomBufferTokenRef> YcomMemoryBufferManager::allocateBufferToken(
    int32_t size, int32_t waitLimit) {
  getAllocationToken(size, waitLimit);
  return std::shared_ptr<YcomBufferTokenRef>(new YcomBufferTokenRef(size, shared_from_this()));
}

std::shared_ptr<YcomBufferTokenRef> YcomMemoryBufferManager::allocateBufferToken(
    int32_t size, int32_t& granted, int32_t waitLimit) {
  getAllocationToken(size, granted, waitLimit);
  if (granted < size) {
    LOG(WARNING) << "Memory usage hit watermark, will auto shrink buffer size from " << size
                 << " to " << granted;
  }
  // Must carry granted, not size: if 1048576 was cut to 262144, returning the full size would take
  // 786432 bytes too many off usage_.
  return std::shared_ptr<YcomBufferTokenRef>(new YcomBufferTokenRef(granted, shared_from_this()));
}

std::shared_ptr<YcomIOBufBufferRef> YcomMemoryBufferManager::tryAllocateIOBufBuffer(int32_t size) {
  if (!tryGetAllocationToken(size)) return nullptr;
  return std::shared_ptr<YcomIOBufBufferRef>(new YcomIOBufBufferRef(size, shared_from_this()));
}

std::shared_ptr<YcomMallocBufferRef> YcomMemoryBufferManager::tryAllocateMallocBuffer(
    int32_t size) {
  // The sign test comes first so that a negative size never reaches the counter.
  if (size < 0 || !tryGetAllocationToken(size)) return nullptr;
  return newMallocRef(size);
}

std::shared_ptr<YcomBufferTokenRef> YcomMemoryBufferManager::tryAllocateBufferToken(int32_t size) {
  if (!tryGetAllocationToken(size)) return nullptr;
  return std::shared_ptr<YcomBufferTokenRef>(new YcomBufferTokenRef(size, shared_from_this()));
}
