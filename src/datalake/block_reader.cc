/*
 * Serves sequential and positional reads of one range of a cloud block. A sequential read passes
 * the current position to the preread controller, and the position moves on when the context
 * reports no error. The prefetcher gives that controller two ways to get bytes: fetch reads the
 * block on the calling thread, and doSubmitTask queues a task on a thread pool. Such a task fills
 * its buffer in doRun, and getBuffer waits for the result. On destruction the controller is closed
 * first, then the submitted tasks are drained.
 */
#include "datalake/block_reader.h"

#include <chrono>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "datalake/datalake_error_codes.h"
#include "datalake/session_config.h"

namespace {

std::string textOf(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

}  // namespace

YfsStatusPtr YlkvBlockReader::pread(int64_t, char*, int32_t) {
  return YfsStatus::NotSupported("Random read not supported");
}

YlkvBlockPrefetchTask::YlkvBlockPrefetchTask(const std::shared_ptr<YcomMallocBufferRef>& buffer,
                                             const YdoStringPtr& name, const std::shared_ptr<YfsCloudBlockInter>& block,
                                             int64_t offset, int64_t length)
    : YcomPrefetchTask(buffer, offset, length), block_(block), status_(YfsStatus::OK()), name_(name) {
  // The constructor only logs a bad range. doRun tests it again and ends the task with
  // InvalidArgument, so a waiter still gets an answer.
  if (offset < 0 || length <= 0) {
    LOG(ERROR) << "Bug: invalid input, offset " << offset << ", length " << length;
  }
}

std::string YlkvBlockPrefetchTask::toString() const {
  return "Nimbo Read Task " + textOf(name_) + " range [" + std::to_string(offset) + "~" + std::to_string(length) +
         "]";
}

// Works through the gate that doRun enters before it touches the block and leaves once the outcome
// is stored.
void YlkvBlockPrefetchTask::abortAndWait() { gate_.abortAndWait(*this); }

// Runs on a pool thread. Each branch, refused or read, goes on to store a status, set ready_ and
// notify, so a caller in getBuffer learns of a refusal without sitting out its timeout.
void YlkvBlockPrefetchTask::doRun() {
  VLOG(99) << "Start pre-read task " << toString();
  YfsStatusPtr st;
  const auto& data = buffer ? buffer->getBuffer() : nullptr;
  if (!gate_.enter(*this)) {
    st = YfsStatus::IOError("Prefetch task aborted");
  } else if (!data || offset < 0 || length <= 0 || data->getBufferSize() < length) {
    // A task the controller cannot have made; refused rather than written
    // past its buffer.
    st = YfsStatus::InvalidArgument("Invalid prefetch range, offset " + std::to_string(offset) + ", length " +
                                    std::to_string(length));
  } else {
    // The buffer may be larger than the range: a 4096-byte buffer with a length of 1000 passes the
    // check above and is marked as holding 1000 bytes.
    data->setLength(length);
    // The scope ends with this branch, so it covers the block read alone. getBuffer's wait is
    // extended by the progress counted here.
    YcomProgressCount::Scope noted(progress_);
    st = block_->read(data->getAddress(), offset, length);
  }
  if (st->isOk()) {
    VLOG(99) << "successfully readBackend, size=" << length;
  } else {
    LOG(WARNING) << "failed readBackend";
  }
  {
    // The status must be in place before ready_ is set. The release store pairs with the acquire
    // load in isReady, so a thread that sees true also finds the final status.
    YcomMutexLock g(mu_);
    status_ = st;
  }
  ready_.store(true, std::memory_order_release);
  gate_.leave();
  waiter_.notify();
}

std::shared_ptr<YcomMallocBufferRef> YlkvBlockPrefetchTask::getBuffer(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                                      const std::shared_ptr<YcomPrefetchMetrics>&) {
  // A notification that came before the wait is kept by the waiter.
  if (!progress_.awaitWhileNoted(
          std::chrono::seconds(kWaitSeconds), [this] { return isReady(); },
          [this](std::chrono::milliseconds slice) { waiter_.wait_for(slice); })) {
    // A timeout ends this wait only. The task is not aborted here and may still finish later, into
    // the buffer it shares.
    ctx->setErr(YlkvTaskErrorCode::kReadAheadTimeout,
                "Wait for async read task timeout after 10 seconds without progress");
    return nullptr;
  }
  YfsStatusPtr st;
  {
    // Copies the pointer under the lock, so the code and text are read without holding it.
    YcomMutexLock g(mu_);
    st = status_;
  }
  if (st->isOk()) return buffer;
  ctx->setErr(static_cast<int32_t>(st->code()), st->toString());
  return nullptr;
}

YlkvDeltaBlockPrefetcher::YlkvDeltaBlockPrefetcher(const std::shared_ptr<YlkvSessionConfig>& conf,
                                                   const YdoStringPtr& name,
                                                   const std::shared_ptr<YfsCloudBlockInter>& block)
    : conf_(conf), name_(name), block_(block) {}

// Reads on the caller's thread. A failure is reported through ctx alone, as the numeric code and
// text that Impl::read later turns back into a status.
void YlkvDeltaBlockPrefetcher::fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length,
                                     char* buffer, const std::shared_ptr<YcomPrefetchMetrics>&) {
  YfsStatusPtr st = block_->read(buffer, offset, length);
  if (!st->isOk()) ctx->setErr(static_cast<int32_t>(st->code()), st->toString());
}

std::shared_ptr<YcomPrefetchTask> YlkvDeltaBlockPrefetcher::doSubmitTask(
    const std::shared_ptr<YcomHandleCtx>&, const std::shared_ptr<YcomMallocBufferRef>& buffer, int64_t offset,
    int64_t length) {
  // The pool is chosen at each submission, so setThreadPool affects the tasks submitted after it.
  std::shared_ptr<YcomFixedThreadPool> pool = pool_ ? pool_ : YcomResourceManager::Instance()->getDownloadThreadPool();
  const int32_t pending = pool->getQueueSize();
  // With 20 pending tasks nothing is logged, with 21 there is a warning; the task is submitted
  // either way.
  if (pending > kPendingWarnThreshold) LOG(WARNING) << "Too many pending download tasks, pending " << pending;
  auto task = std::make_shared<YlkvBlockPrefetchTask>(buffer, name_, block_, offset, length);
  VLOG(99) << "Submit cloud block download task " << task->toString();
  // Recorded before the pool can run it. In the other order a task could already be reading while
  // drain did not know of it.
  submitted_.add(task);
  pool->submit(task);
  return task;
}

class YlkvDeltaBlockReader::Impl {
 public:
  Impl(const YdoStringPtr& path, const YdoStringPtr& name, int64_t start, int64_t length, const YdoStringPtr& clientName,
       bool flag, const std::shared_ptr<YlkvSessionConfig>& conf, const std::shared_ptr<YfsCloudBlockInter>& block)
      : flag_(flag),
        name_(name),
        start_(start),
        position_(start),
        end_(start + length),
        path_(path),
        clientName_(clientName),
        conf_(conf),
        block_(block) {
    VLOG(1) << "Init YfsDeltaCloudBlockReader " << textOf(name_) << " range " << start_ << "~" << end_;
    // These settings are taken once; a later change in the session configuration does not reach
    // this reader.
    prereadBlockSize_ = conf_->getPreReadBlockSize();
    maxPrefetchCount_ = conf_->getMaxPrefetchCount();
    sequenceReadRange_ = conf_->getSequenceReadRange();
    prefetcher_ = std::make_shared<YlkvDeltaBlockPrefetcher>(conf_, name_, block_);
    controller_ = std::make_shared<YcomPrereadController>(prefetcher_, end_, prereadBlockSize_,
                                                         kSequentialReadsBeforePrefetch, maxPrefetchCount_,
                                                         sequenceReadRange_);
  }
  ~Impl() {
    // No read-ahead read outlives the reader.
    if (controller_) controller_->close();
    // Comes after the controller's close, because drain covers only the tasks submitted so far.
    if (prefetcher_) prefetcher_->drain();
  }

  // With position 1000 and length 200, success gives count 200 and position 1200. On failure count
  // and position are left as they were, so the same range can be asked for again.
  YfsStatusPtr read(char* buffer, int32_t length, int32_t& count) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    controller_->read(ctx, position_, length, buffer, nullptr);
    VLOG(99) << "_prereadController->read " << position_ << ", " << length;
    if (ctx->isOk()) {
      position_ += length;
      count = length;
      return YfsStatus::OK();
    }
    LOG(WARNING) << "Failed to read from NIMBO for blockId " << textOf(name_);
    // The code passes through 16 bits on its way to YfsCode; the read-ahead timeout, 4117, fits
    // unchanged.
    return std::make_shared<YfsStatus>(static_cast<YfsCode>(static_cast<uint16_t>(ctx->getErrCode())),
                                       textOf(ctx->getErrMsg()));
  }

  // The offset counts from the start of the range: with start 1000, offset 20 reads the block at
  // 1020. Neither the position nor the controller is involved.
  YfsStatusPtr pread(int64_t offset, char* buffer, int32_t length) { return block_->read(buffer, start_ + offset, length); }

  YfsStatusPtr skip(int64_t count) {
    position_ += count;
    return YfsStatus::OK();
  }

  bool flag_;
  YdoStringPtr name_;
  int64_t start_;
  // Offset within the block, not within the range, of the next sequential read; it begins at
  // start_.
  int64_t position_;
  // Exclusive end: start 1000 and length 500 give 1500.
  int64_t end_;
  std::shared_ptr<YcomPrereadController> controller_;
  int32_t prereadBlockSize_ = 0;
  int32_t maxPrefetchCount_ = 0;
  int32_t sequenceReadRange_ = 0;
  YdoStringPtr path_;
  YdoStringPtr clientName_;
  std::shared_ptr<YlkvSessionConfig> conf_;
  std::shared_ptr<YfsCloudBlockInter> block_;
  std::shared_ptr<YlkvDeltaBlockPrefetcher> prefetcher_;
};

// The state sits behind a shared pointer, so a copy of the reader would share its position and
// read-ahead.
YlkvDeltaBlockReader::YlkvDeltaBlockReader(const YdoStringPtr& path, const YdoStringPtr& name, int64_t start,
                                           int64_t length, const YdoStringPtr& clientName, bool flag,
                                           const std::shared_ptr<YlkvSessionConfig>& conf,
                                           const std::shared_ptr<YfsCloudBlockInter>& block)
    : impl_(std::make_shared<Impl>(path, name, start, length, clientName, flag, conf, block)) {}

YfsStatusPtr YlkvDeltaBlockReader::read(char* buffer, int32_t length, int32_t& count) {
  return impl_->read(buffer, length, count);
}

YfsStatusPtr YlkvDeltaBlockReader::pread(int64_t offset, char* buffer, int32_t length) {
  return impl_->pread(offset, buffer, length);
}

YfsStatusPtr YlkvDeltaBlockReader::skip(int64_t count) { return impl_->skip(count); }

int64_t YlkvDeltaBlockReader::getPosition() const { return impl_->position_; }

const std::shared_ptr<YcomPrereadController>& YlkvDeltaBlockReader::getPrereadController() const {
  return impl_->controller_;
}

const std::shared_ptr<YlkvDeltaBlockPrefetcher>& YlkvDeltaBlockReader::getPrefetcher() const {
  return impl_->prefetcher_;
}
