// Sequential read-ahead for readers of remote data: the reader reads through
// a YcomPrereadController, which serves reads from fixed-size preread blocks
// and, once it sees sequential reading, keeps a window of following blocks
// being fetched by background tasks of a YcomPrefetcher.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/buffer_manager.h"
#include "common/handle_ctx.h"
#include "common/thread_pool.h"

// Named metric texts that fetchers fill and the controller copies to its
// caller. Thread-safe.
class YcomPrefetchMetrics {
 public:
  void put(const std::string& key, const std::string& value);
  // A copy of the value, or null when absent.
  std::shared_ptr<std::string> get(const std::string& key) const;
  // Makes this map a copy of other (entries it had are dropped).
  void putAll(const YcomPrefetchMetrics& other);
  size_t size() const;

 private:
  mutable YcomMutex mu_;
  std::unordered_map<std::string, std::string> map_ ABSL_GUARDED_BY(mu_);
};

// A background fetch of one block into a budgeted buffer; runs on a pool.
class YcomPrefetchTask : public YcomRunnable {
 public:
  YcomPrefetchTask(std::shared_ptr<YcomMallocBufferRef> buffer, int64_t offset, int64_t length)
      : buffer(std::move(buffer)), offset(offset), length(length) {}

  // The fetch has finished.
  virtual bool isReady() = 0;
  // Waits for the fetch when needed and returns the buffer holding the
  // block's bytes (valid length set); errors go into ctx.
  virtual std::shared_ptr<YcomMallocBufferRef> getBuffer(
      const std::shared_ptr<YcomHandleCtx>& ctx,
      const std::shared_ptr<YcomPrefetchMetrics>& metrics) = 0;

 protected:
  std::shared_ptr<YcomMallocBufferRef> buffer;
  int64_t offset;
  int64_t length;
};

// The fetcher a client library implements. Owned and destroyed through its
// own type.
class YcomPrefetcher {
 public:
  static constexpr int32_t kErrNoBuffer = 1000;

  // Reads [offset, offset+length) into dst synchronously; errors in ctx.
  virtual void fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length,
                     char* dst, const std::shared_ptr<YcomPrefetchMetrics>& metrics) = 0;
  // Queues a task that reads the range into buffer and returns it; on
  // refusal sets an error in ctx and returns null.
  virtual std::shared_ptr<YcomPrefetchTask> doSubmitTask(
      const std::shared_ptr<YcomHandleCtx>& ctx, const std::shared_ptr<YcomMallocBufferRef>& buffer,
      int64_t offset, int64_t length) = 0;

  // Takes a buffer from the budget without waiting ("Memory buffer usage
  // high", code 1000, when refused) and submits the task.
  std::shared_ptr<YcomPrefetchTask> submitPrefetchTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                       int64_t offset, int64_t length);

  // The budget buffers come from: the resource manager's unless set.
  std::shared_ptr<YcomMemoryBufferManager> getBufferManager() const;
  void setBufferManager(std::shared_ptr<YcomMemoryBufferManager> manager) {
    bufferManager_ = std::move(manager);
  }

 protected:
  ~YcomPrefetcher() = default;

 private:
  std::shared_ptr<YcomMemoryBufferManager> bufferManager_;
};

// Serves one reader; read and close must not run concurrently.
class YcomPrereadController {
 public:
  // Reads outside [0, content length) are refused with this code.
  static constexpr int32_t kErrOutOfRange = 30038;

  YcomPrereadController(std::shared_ptr<YcomPrefetcher> prefetcher, int64_t contentLength,
                        int64_t prereadBlockSize, int32_t startThreshold, int32_t maxPrereadCount,
                        int64_t seekIgnoreRange);
  YcomPrereadController(const YcomPrereadController&) = delete;
  YcomPrereadController& operator=(const YcomPrereadController&) = delete;
  ~YcomPrereadController();

  // Copies [offset, offset+length) into dst. Errors go into ctx; bytes
  // delivered before an error stay in dst. A range past the content length
  // is refused (kErrOutOfRange) before anything is read.
  void read(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* dst,
            const std::shared_ptr<YcomPrefetchMetrics>& callerMetrics);
  // Aborts every read-ahead task and drops the current buffer.
  void close();

  // Read-ahead state, for tests and diagnostics.
  int32_t getPrereadCount() const { return prereadCount_; }
  int32_t getRealPrereadCount() const { return realPrereadCount_; }
  int32_t getReadCount() const { return readCount_; }
  int64_t getNextCheckOffset() const { return nextCheckOffset_; }
  size_t getTaskCount() const { return tasks_.size(); }
  bool hasTaskAt(int64_t offset) const { return tasks_.count(offset) != 0; }

 private:
  void bufferMore(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t block);
  void directRead(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length);
  std::shared_ptr<YcomPrefetchTask> locatePrefetchTask(int64_t offset);
  void prefetch(int64_t start);
  void updateHitRate(bool hit, int64_t end);
  void increaseHitRate(int64_t end);
  void decreaseHitRate(int64_t end);
  void resetHitRate();
  void resetPreread();
  void abortAllTasks();

  std::shared_ptr<YcomPrefetcher> prefetcher_;
  int64_t contentLength_;
  int64_t prereadBlockSize_;
  int32_t startThreshold_;
  int32_t maxPrereadCount_;
  int64_t seekIgnoreRange_;
  int64_t bufferOffset_ = -1;
  std::shared_ptr<YcomMallocBufferRef> currentBuffer_;
  std::shared_ptr<YcomPrefetchMetrics> metrics_;
  std::map<int64_t, std::shared_ptr<YcomPrefetchTask>> tasks_;
  int64_t lastOffset_ = 0;
  int32_t prereadCount_ = 0;
  int32_t realPrereadCount_ = 0;
  int32_t readCount_ = 0;
  int32_t hitCount_ = 0;
  int32_t sampleCount_ = 0;
  int64_t hitRateStart_ = 0;
  int32_t sampleWindow_ = 4;
  int64_t nextCheckOffset_ = -1;
  double growthFactor_ = 1.0;
};
