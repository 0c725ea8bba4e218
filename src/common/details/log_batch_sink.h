// Asynchronous writer of the file back end: an spdlog sink that formats each
// line on the calling thread into a shared buffer and lets one writer thread
// write the buffer in batches, one write call per batch.
//
// Contracts:
//  - Lines reach the target in the order they were logged (one queue), so
//    each thread's lines keep their order.
//  - flush() returns once every line logged before it (by any thread) has
//    been written to the target and the target flushed. A caller that finds
//    its lines already written by someone else returns without writing; a
//    caller that does not writes the whole queue itself (its own and others'
//    lines), so concurrent flushes share one write.
//  - The writer is woken only when it sleeps with nothing queued (once per
//    batch), or when a batch has grown to wakeLines; otherwise it writes what
//    has gathered every interval.
//  - At most maxLines lines wait; a caller that finds the queue full waits
//    for room (nothing is dropped).
//  - stop() writes every queued line and joins the writer; lines logged
//    after it are written by their callers.

#ifndef YELVO_COMMON_DETAILS_LOG_BATCH_SINK_H_
#define YELVO_COMMON_DETAILS_LOG_BATCH_SINK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "common/mutex.h"

class YcomBatchFileSink final : public spdlog::sinks::sink {
 public:
  struct Options {
    size_t maxLines = 10000;
    size_t wakeLines = 1024;
    std::chrono::milliseconds interval{50};
    // Runs first on the writer thread.
    std::function<void()> onWriterStart;
  };

  // Writes formatted batches to target, whose formatter is replaced by one
  // that passes the batch through unchanged. Starts the writer thread.
  YcomBatchFileSink(std::shared_ptr<spdlog::sinks::sink> target,
                    Options options);
  // Stops the writer (see stop()).
  ~YcomBatchFileSink() override;
  YcomBatchFileSink(const YcomBatchFileSink&) = delete;
  YcomBatchFileSink& operator=(const YcomBatchFileSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  // Writes every queued line and joins the writer. From the writer thread
  // itself it only tells the writer to end. Safe to call more than once.
  void stop();

  // For a crash: asks the writer to write every line queued so far and
  // waits up to timeout for it. Takes no lock and never writes itself.
  // True when the lines were written.
  bool drainFor(std::chrono::milliseconds timeout);

 private:
  enum class WriterState { kIdle, kGathering, kBusy };

  void writerLoop();
  // Takes the queue and writes it to the target.
  void writeQueued() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ioMu_);
  void wakeWriterLocked(WriterState next) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::shared_ptr<spdlog::sinks::sink> target_;
  const Options options_;

  YcomMutex ioMu_ ABSL_ACQUIRED_BEFORE(mu_);
  // The batch being written; kept to reuse its memory.
  spdlog::memory_buf_t writing_ ABSL_GUARDED_BY(ioMu_);
  uint64_t writeErrors_ ABSL_GUARDED_BY(ioMu_) = 0;

  YcomMutex mu_;
  std::condition_variable writerCv_;
  std::condition_variable spaceCv_;
  std::unique_ptr<spdlog::formatter> formatter_ ABSL_GUARDED_BY(mu_);
  spdlog::memory_buf_t pending_ ABSL_GUARDED_BY(mu_);
  size_t pendingLines_ ABSL_GUARDED_BY(mu_) = 0;
  size_t spaceWaiters_ ABSL_GUARDED_BY(mu_) = 0;
  WriterState writerState_ ABSL_GUARDED_BY(mu_) = WriterState::kBusy;
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  // Set without the lock by drainFor.
  std::atomic<bool> drainRequested_{false};

  // Lines logged (in pending_ or written) and lines written, since start.
  std::atomic<uint64_t> queuedLines_{0};
  std::atomic<uint64_t> writtenLines_{0};

  std::thread writer_;
  std::atomic<std::thread::id> writerId_{};
};

#endif  // YELVO_COMMON_DETAILS_LOG_BATCH_SINK_H_
