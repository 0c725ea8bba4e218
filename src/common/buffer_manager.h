// Process-wide memory budget for the client libraries' I/O buffers, and the
// buffer references that count against it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>


#include "common/mutex.h"
#include "iobuf/iobuf.h"

// A plain view of a block of memory: address, size and valid length. Does
// not own the memory.
class YcomBlockletBuffer {
 public:
  YcomBlockletBuffer(char* address, int64_t bufferSize, int64_t length)
      : address_(address), bufferSize_(bufferSize), length_(length) {}
  YcomBlockletBuffer(const YcomBlockletBuffer&) = delete;
  YcomBlockletBuffer& operator=(const YcomBlockletBuffer&) = delete;
  virtual ~YcomBlockletBuffer() = default;

  char* getAddress() const { return address_; }
  // Valid bytes from the start of the buffer.
  int64_t getLength() const { return length_; }
  void setLength(int64_t length) { length_ = length; }
  int64_t getBufferSize() const { return bufferSize_; }

 protected:
  char* address_;
  int64_t bufferSize_;
  int64_t length_;
};

// Heap-backed buffer of bufferSize bytes (not cleared). When the heap
// refuses, the address is null and the buffer size 0: check valid() before
// use (the budget's allocators never hand such a buffer out).
class YcomMallocBlockletBuffer : public YcomBlockletBuffer {
 public:
  YcomMallocBlockletBuffer(int64_t length, int64_t bufferSize);
  ~YcomMallocBlockletBuffer() override;

  bool valid() const { return address_ != nullptr; }
};

class YcomBlockletBufferFactory {
 public:
  // A heap buffer, or null when the heap refuses.
  static std::shared_ptr<YcomBlockletBuffer> createMallocBlockletBuffer(int64_t length,
                                                                        int64_t bufferSize);
};

class YcomMemoryBufferManager;

// Holds size budgeted bytes and gives them back when destroyed.
class YcomBufferRef {
 public:
  YcomBufferRef(const YcomBufferRef&) = delete;
  YcomBufferRef& operator=(const YcomBufferRef&) = delete;
  virtual ~YcomBufferRef();

  int32_t getSize() const { return size_; }

 protected:
  YcomBufferRef(int32_t size, std::shared_ptr<YcomMemoryBufferManager> manager);

 private:
  int32_t size_;
  std::shared_ptr<YcomMemoryBufferManager> manager_;
};

// A budgeted, initially empty byte queue of the RPC layer.
class YcomIOBufBufferRef : public YcomBufferRef {
 public:
  ~YcomIOBufBufferRef() override;
  const std::shared_ptr<yrpc::IOBuf>& getIOBuf() const { return iobuf_; }

 private:
  friend class YcomMemoryBufferManager;
  YcomIOBufBufferRef(int32_t size, std::shared_ptr<YcomMemoryBufferManager> manager);
  std::shared_ptr<yrpc::IOBuf> iobuf_;
};

// A budgeted heap buffer of the granted size with valid length 0.
class YcomMallocBufferRef : public YcomBufferRef {
 public:
  ~YcomMallocBufferRef() override;
  const std::shared_ptr<YcomBlockletBuffer>& getBuffer() const { return buffer_; }

 private:
  friend class YcomMemoryBufferManager;
  YcomMallocBufferRef(int32_t size, std::shared_ptr<YcomMemoryBufferManager> manager,
                      std::shared_ptr<YcomBlockletBuffer> buffer);
  std::shared_ptr<YcomBlockletBuffer> buffer_;
};

// Budget only.
class YcomBufferTokenRef : public YcomBufferRef {
 private:
  friend class YcomMemoryBufferManager;
  YcomBufferTokenRef(int32_t size, std::shared_ptr<YcomMemoryBufferManager> manager)
      : YcomBufferRef(size, std::move(manager)) {}
};

// Advisory budget with a capacity (at least 64 MiB) and two watermarks. The
// blocking grants never wait or fail but shrink as usage climbs; the try
// grants fail once usage reaches the low watermark. Must be owned by a
// shared pointer (references keep it alive). Thread-safe.
class YcomMemoryBufferManager : public std::enable_shared_from_this<YcomMemoryBufferManager> {
 public:
  static constexpr int64_t kMinCapacity = 67108864;
  static constexpr int32_t kShrinkSizeAboveLow = 262144;
  static constexpr int32_t kShrinkSizeAboveHigh = 65536;

  YcomMemoryBufferManager(int64_t capacity, double watermark);
  YcomMemoryBufferManager(const YcomMemoryBufferManager&) = delete;
  YcomMemoryBufferManager& operator=(const YcomMemoryBufferManager&) = delete;

  // Grants the full size (always true). waitLimit has no effect.
  bool getAllocationToken(int32_t size, int32_t waitLimit);
  // Grants size shrunk by the watermarks into granted (always true).
  bool getAllocationToken(int32_t size, int32_t& granted, int32_t waitLimit);
  // Grants the full size while usage is below the low watermark.
  [[nodiscard]] bool tryGetAllocationToken(int32_t size);

  // Full grant, then a reference of size bytes. The heap-backed kinds return
  // null (and give the grant back, with an error line) when the heap refuses.
  std::shared_ptr<YcomIOBufBufferRef> allocateIOBufBuffer(int32_t size, int32_t waitLimit);
  std::shared_ptr<YcomMallocBufferRef> allocateMallocBuffer(int32_t size, int32_t waitLimit);
  std::shared_ptr<YcomBufferTokenRef> allocateBufferToken(int32_t size, int32_t waitLimit);
  // Shrinking grant; warns when shrunk.
  std::shared_ptr<YcomBufferTokenRef> allocateBufferToken(int32_t size, int32_t& granted,
                                                          int32_t waitLimit);
  // Try grant, then a reference; null when refused (or the heap refuses).
  std::shared_ptr<YcomIOBufBufferRef> tryAllocateIOBufBuffer(int32_t size);
  std::shared_ptr<YcomMallocBufferRef> tryAllocateMallocBuffer(int32_t size);
  std::shared_ptr<YcomBufferTokenRef> tryAllocateBufferToken(int32_t size);

  void returnBuffer(int32_t size);
  // Current usage, read without the lock (reporting and heuristics).
  int64_t getUsage() const { return usage_.load(std::memory_order_relaxed); }

  int64_t getCapacity() const { return capacity_; }
  int64_t getLowWatermark() const { return lowWatermark_; }
  int64_t getHighWatermark() const { return highWatermark_; }

 private:
  std::shared_ptr<YcomMallocBufferRef> newMallocRef(int32_t size);

  int64_t capacity_;
  int64_t lowWatermark_;
  int64_t highWatermark_;
  // Changed only under mu_ (each change is a read-modify-write of the grant
  // rules); read without it by getUsage.
  std::atomic<int64_t> usage_{0};
  YcomMutex mu_;
};
