#include "common/details/log_batch_sink.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace {

// The target's formatter: a batch is already formatted text.
class PassThroughFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg,
              spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<PassThroughFormatter>();
  }
};

// A batch buffer that grew past this is given back after its write.
constexpr size_t kKeptBufferBytes = 4 << 20;

}  // namespace

YcomBatchFileSink::YcomBatchFileSink(
    std::shared_ptr<spdlog::sinks::sink> target, Options options)
    : target_(std::move(target)),
      options_(std::move(options)),
      formatter_(std::make_unique<spdlog::pattern_formatter>()) {
  target_->set_formatter(std::make_unique<PassThroughFormatter>());
  writer_ = std::thread([this] { writerLoop(); });
}

YcomBatchFileSink::~YcomBatchFileSink() {
  stop();
  if (writer_.joinable()) {
    // Only when destroyed on the writer thread itself, which cannot join
    // itself: the thread object is left to the process.
    new std::thread(std::move(writer_));
  }
}

void YcomBatchFileSink::log(const spdlog::details::log_msg& msg) {
  if (!should_log(msg.level)) return;
  bool stopped;
  {
    YcomMutexLock lock(mu_);
    while (pendingLines_ >= options_.maxLines && !stop_) {
      wakeWriterLocked(WriterState::kBusy);
      ++spaceWaiters_;
      // The writer frees the whole queue at once; the timeout only
      // re-checks.
      spaceCv_.wait_for(lock.native(), std::chrono::milliseconds(100));
      --spaceWaiters_;
    }
    formatter_->format(msg, pending_);
    ++pendingLines_;
    queuedLines_.fetch_add(1, std::memory_order_release);
    stopped = stop_;
    if (!stopped) {
      if (writerState_ == WriterState::kIdle) {
        wakeWriterLocked(WriterState::kGathering);
      } else if (writerState_ == WriterState::kGathering &&
                 pendingLines_ >= options_.wakeLines) {
        wakeWriterLocked(WriterState::kBusy);
      }
    }
  }
  // No writer any more: the caller writes its line.
  if (stopped) flush();
}

void YcomBatchFileSink::wakeWriterLocked(WriterState next) {
  if (writerState_ == WriterState::kBusy) return;
  writerState_ = next;
  // Notified under the lock: the writer cannot miss it, and the sink
  // cannot be destroyed between the state change and the notification.
  writerCv_.notify_one();
}

void YcomBatchFileSink::flush() {
  const uint64_t target = queuedLines_.load(std::memory_order_acquire);
  if (writtenLines_.load(std::memory_order_acquire) >= target) return;
  YcomMutexLock io(ioMu_);
  // Another caller or the writer may have written our lines meanwhile.
  if (writtenLines_.load(std::memory_order_acquire) >= target) return;
  writeQueued();
}

void YcomBatchFileSink::writeQueued() {
  uint64_t upTo;
  {
    YcomMutexLock lock(mu_);
    upTo = queuedLines_.load(std::memory_order_relaxed);
    if (pendingLines_ == 0) return;
    std::swap(pending_, writing_);
    pendingLines_ = 0;
    if (spaceWaiters_ > 0) spaceCv_.notify_all();
  }
  try {
    const spdlog::details::log_msg batch(
        spdlog::source_loc{}, spdlog::string_view_t(), spdlog::level::info,
        spdlog::string_view_t(writing_.data(), writing_.size()));
    target_->log(batch);
    target_->flush();
  } catch (const std::exception& e) {
    // The lines are lost; say so on stderr once in a while.
    if (writeErrors_++ % 1000 == 0) {
      std::fprintf(stderr, "log write failed (%llu times): %s\n",
                   static_cast<unsigned long long>(writeErrors_), e.what());
    }
  }
  if (writing_.capacity() > kKeptBufferBytes) {
    writing_ = spdlog::memory_buf_t();
  } else {
    writing_.clear();
  }
  writtenLines_.store(upTo, std::memory_order_release);
}

void YcomBatchFileSink::writerLoop() {
  writerId_.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), "log_writer");
  if (options_.onWriterStart) options_.onWriterStart();
  for (;;) {
    bool stopping;
    {
      YcomMutexLock lock(mu_);
      auto requested = [this]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
        return stop_ || drainRequested_.load(std::memory_order_acquire);
      };
      // Nothing queued: sleep until the first line (or a second passes).
      if (pendingLines_ == 0 && !requested()) {
        writerState_ = WriterState::kIdle;
        writerCv_.wait_for(lock.native(), std::chrono::seconds(1),
                           [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
                             return pendingLines_ > 0 || requested();
                           });
      }
      // Let a batch gather for an interval, unless it fills first.
      if (pendingLines_ > 0 && pendingLines_ < options_.wakeLines &&
          !requested()) {
        writerState_ = WriterState::kGathering;
        writerCv_.wait_for(lock.native(), options_.interval,
                           [&]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
          return pendingLines_ >= options_.wakeLines || requested();
        });
      }
      writerState_ = WriterState::kBusy;
      drainRequested_.store(false, std::memory_order_relaxed);
      stopping = stop_;
    }
    {
      YcomMutexLock io(ioMu_);
      writeQueued();
    }
    if (stopping) break;
  }
}

void YcomBatchFileSink::stop() {
  {
    YcomMutexLock lock(mu_);
    stop_ = true;
    writerCv_.notify_one();
    spaceCv_.notify_all();
  }
  if (writer_.joinable() && writerId_.load() != std::this_thread::get_id()) {
    writer_.join();
  }
  // Lines queued after the writer's last batch.
  flush();
}

bool YcomBatchFileSink::drainFor(std::chrono::milliseconds timeout) {
  const uint64_t target = queuedLines_.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  drainRequested_.store(true, std::memory_order_release);
  // Without the lock a notification can be missed; the writer's own
  // interval bounds the wait then.
  writerCv_.notify_one();
  while (writtenLines_.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void YcomBatchFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void YcomBatchFileSink::set_formatter(
    std::unique_ptr<spdlog::formatter> formatter) {
  YcomMutexLock lock(mu_);
  formatter_ = std::move(formatter);
}
