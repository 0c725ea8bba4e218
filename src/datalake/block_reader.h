// Block readers of the data-lake input stream: YlkvBlockReader is what the
// stream reads one slice through; YlkvDeltaBlockReader reads a range of a
// delta cloud block, sequential reads through a preread controller whose
// YlkvDeltaBlockPrefetcher runs YlkvBlockPrefetchTask read-aheads on the
// process-wide download pool, positional reads straight from the block.
// All offsets are offsets within the cloud block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "cloudblock/cloud_block.h"
#include "common/fs_status.h"
#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "common/preread_controller.h"
#include "common/progress_count.h"
#include "common/run_gate.h"
#include "common/safe_queue.h"

class YlkvSessionConfig;

class YlkvBlockReader {
 public:
  virtual ~YlkvBlockReader() = default;
  virtual YfsStatusPtr init() { return YfsStatus::OK(); }
  virtual int32_t available() = 0;
  virtual YfsStatusPtr read(char* buffer, int32_t length, int32_t& count) = 0;
  // Not supported unless a reader overrides it.
  virtual YfsStatusPtr pread(int64_t offset, char* buffer, int32_t length);
  virtual YfsStatusPtr skip(int64_t count) = 0;
};

// One read-ahead of [offset, offset + length) of a cloud block into a
// budgeted buffer; it keeps its buffer and block alive until it has run.
// Its prefetcher ends it with abortAndWait when the reader closes.
class YlkvBlockPrefetchTask : public YcomPrefetchTask {
 public:
  static constexpr int64_t kWaitSeconds = 10;

  YlkvBlockPrefetchTask(const std::shared_ptr<YcomMallocBufferRef>& buffer, const YdoStringPtr& name,
                        const std::shared_ptr<YfsCloudBlockInter>& block, int64_t offset, int64_t length);

  bool isReady() override { return ready_.load(std::memory_order_acquire); }
  // Aborts the task and, when it has started, waits until its read has
  // ended.
  void abortAndWait();
  // Waits for the read while it makes progress (the notes its read takes,
  // common/progress_note.h, passed on to the calling thread's watcher); 10 s
  // without any give 4117. Null with the read's code and text in ctx when it
  // failed.
  std::shared_ptr<YcomMallocBufferRef> getBuffer(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                 const std::shared_ptr<YcomPrefetchMetrics>& metrics) override;
  // "Nimbo Read Task " + name + " range [" + offset + "~" + length + "]".
  std::string toString() const;

 protected:
  void doRun() override;

 private:
  std::shared_ptr<YfsCloudBlockInter> block_;
  std::atomic<bool> ready_{false};
  YcomSyncWaiter<bool> waiter_;
  YcomRunGate gate_;
  // The notes the read takes on the pool's thread.
  YcomProgressCount progress_;
  // Written by doRun before ready_ is set and the waiter notified.
  mutable YcomMutex mu_;
  YfsStatusPtr status_ ABSL_GUARDED_BY(mu_);
  YdoStringPtr name_;
};

class YlkvDeltaBlockPrefetcher final : public YcomPrefetcher {
 public:
  // More waiting download tasks than this are only warned about.
  static constexpr int32_t kPendingWarnThreshold = 20;

  YlkvDeltaBlockPrefetcher(const std::shared_ptr<YlkvSessionConfig>& conf, const YdoStringPtr& name,
                           const std::shared_ptr<YfsCloudBlockInter>& block);
  ~YlkvDeltaBlockPrefetcher() = default;

  void fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* buffer,
             const std::shared_ptr<YcomPrefetchMetrics>& metrics) override;
  std::shared_ptr<YcomPrefetchTask> doSubmitTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                 const std::shared_ptr<YcomMallocBufferRef>& buffer, int64_t offset,
                                                 int64_t length) override;

  // The pool tasks go to: the resource manager's download pool unless set.
  void setThreadPool(std::shared_ptr<YcomFixedThreadPool> pool) { pool_ = std::move(pool); }
  // Ends every task submitted so far: queued ones never run, running ones
  // are waited for. For the reader's end.
  void drain() { submitted_.drain(); }

 private:
  std::shared_ptr<YlkvSessionConfig> conf_;
  YdoStringPtr name_;
  std::shared_ptr<YfsCloudBlockInter> block_;
  std::shared_ptr<YcomFixedThreadPool> pool_;
  YcomGatedTasks<YlkvBlockPrefetchTask> submitted_;
};

// Reads [start, start + length) of a delta cloud block. Used by one input
// stream, one call at a time.
class YlkvDeltaBlockReader : public YlkvBlockReader {
 public:
  static constexpr int32_t kAvailable = 131072;
  static constexpr int32_t kSequentialReadsBeforePrefetch = 4;

  YlkvDeltaBlockReader(const YdoStringPtr& path, const YdoStringPtr& name, int64_t start, int64_t length,
                       const YdoStringPtr& clientName, bool flag, const std::shared_ptr<YlkvSessionConfig>& conf,
                       const std::shared_ptr<YfsCloudBlockInter>& block);

  int32_t available() override { return kAvailable; }
  // Exactly length bytes at the position; the position moves only on
  // success.
  YfsStatusPtr read(char* buffer, int32_t length, int32_t& count) override;
  // length bytes at start + offset, without read-ahead; the position stays.
  YfsStatusPtr pread(int64_t offset, char* buffer, int32_t length) override;
  YfsStatusPtr skip(int64_t count) override;

  int64_t getPosition() const;
  // The controller and prefetcher, for tests and diagnostics.
  const std::shared_ptr<YcomPrereadController>& getPrereadController() const;
  const std::shared_ptr<YlkvDeltaBlockPrefetcher>& getPrefetcher() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
