// What the readers move bytes with: ranged GETs, directly or as read-ahead
// tasks on the process-wide download pool (YobjPrefetcher, YobjPrefetchTask),
// and the positional-read backend (YobjReaderContext).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/handle_ctx.h"
#include "common/mutex.h"
#include "common/preread_controller.h"
#include "common/progress_count.h"
#include "common/run_gate.h"
#include "common/safe_queue.h"
#include "objectstore/request_options.h"

// Bucket (host up to its first ".") and key (raw path without its leading
// "/") of a full object path; both empty when the path does not parse.
void yobjSplitObjectPath(const YdoStringPtr& path, YdoStringPtr& bucket, YdoStringPtr& key);

// Ranged GET of exactly length bytes at offset into dst. A body of another
// length fails with 1000 "Failed to read as request length N does not
// equal to result length M" and dst gets at most length bytes.
YcomErrorStatus yobjRangedRead(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                               const YdoStringPtr& key, int64_t offset, int64_t length, char* dst);

class YobjPrefetchTask : public YcomPrefetchTask {
 public:
  YobjPrefetchTask(std::shared_ptr<YcomMallocBufferRef> buffer, YobjRequestOptionsPtr options,
                   YdoStringPtr key, YdoStringPtr bucket, int64_t offset, int64_t length);

  bool isReady() override { return ready_.load(std::memory_order_acquire); }
  // Aborts the task and, when it has started, waits until it has ended, so
  // that no request of it is still under way.
  void abortAndWait();
  // Waits for the read while it makes progress (its notes, common/
  // progress_note.h, passed on to the calling thread's watcher); 10 s
  // without any give 4117. The task's failure, or its buffer.
  std::shared_ptr<YcomMallocBufferRef> getBuffer(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                 const std::shared_ptr<YcomPrefetchMetrics>& metrics) override;

 protected:
  void doRun() override;

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr key_;
  YdoStringPtr bucket_;
  void finishRun();

  YcomSyncWaiter<bool> waiter_;
  std::atomic<bool> ready_{false};
  YcomRunGate gate_;
  // The notes the read takes on the pool's thread.
  YcomProgressCount progress_;
  // Written by doRun before ready_ is set.
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
};

class YobjPrefetcher final : public YcomPrefetcher {
 public:
  // More waiting download tasks than this refuse read-ahead.
  static constexpr int32_t kMaxWaitingTasks = 20;

  YobjPrefetcher(YobjRequestOptionsPtr options, YdoStringPtr path);
  ~YobjPrefetcher() = default;

  void fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* dst,
             const std::shared_ptr<YcomPrefetchMetrics>& metrics) override;
  std::shared_ptr<YcomPrefetchTask> doSubmitTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                 const std::shared_ptr<YcomMallocBufferRef>& buffer,
                                                 int64_t offset, int64_t length) override;
  // Ends every task submitted so far: queued ones never run, running ones
  // are waited for. For the reader's end.
  void drain();

 private:
  YcomGatedTasks<YobjPrefetchTask> submitted_;
  YobjRequestOptionsPtr options_;
  YdoStringPtr path_;
  YdoStringPtr key_;
  YdoStringPtr bucket_;
};

class YobjReaderInnerStream {
 public:
  YobjReaderInnerStream(const YdoStringPtr& url, YobjRequestOptionsPtr options);
  YcomErrorStatus readFully(int64_t offset, char* dst, int64_t length);
  void close() {}

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr key_;
  YdoStringPtr bucket_;
};

// One per reader; pread may be called from several threads.
class YobjReaderContext {
 public:
  YobjReaderContext(const YdoStringPtr& path, YobjRequestOptionsPtr options);
  ~YobjReaderContext();
  YobjReaderContext(const YobjReaderContext&) = delete;
  YobjReaderContext& operator=(const YobjReaderContext&) = delete;

  void openStream();
  YcomErrorStatus preadBackend(char* dst, int64_t offset, int64_t length);

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr path_;
  YdoStringPtr urlText_;
  YcomMutex mu_;
  std::shared_ptr<YobjReaderInnerStream> stream_ ABSL_GUARDED_BY(mu_);
};
