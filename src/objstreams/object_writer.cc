/*
 * Gathers written bytes in one buffer and passes them in order to an inner writer. write() cuts
 * its input into chunks no larger than the buffer, partialWrite() stores each one and hands the
 * buffer on when new bytes no longer fit, and flush() and close() push out the rest. position_
 * counts accepted bytes, buffered ones included, so it can run ahead of the inner writer. Inner
 * failures travel up as a status and are copied into the caller's context, except that a failed
 * automatic flush is at most logged.
 */
#include "objstreams/object_writer.h"

#include <algorithm>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "common/timer.h"
#include "objectstore/objectstore_error_codes.h"
#include "objstreams/writers.h"

namespace {
// Replaces any error the context already held, so when two steps fail the caller sees the later
// one.
void setError(const std::shared_ptr<YdoContext>& ctx, const YcomErrorStatus& st) {
  ctx->errorCode = static_cast<uint32_t>(st.code());
  ctx->errorMessage = YdoStrUtil::toPtr(st.getErrMsg());
}
}  // namespace

YobjWriterImpl::YobjWriterImpl(std::shared_ptr<YobjAbstractWriter> inner, int64_t startPosition, int32_t bufferSize,
                               int32_t flushInterval, std::shared_ptr<YcomMemoryBufferManager> budget)
    : bufferSize_(std::max<int32_t>(1, bufferSize)),
      flushInterval_(flushInterval),
      position_(startPosition),
      inner_(std::move(inner)) {
  if (!budget) budget = YcomResourceManager::Instance()->getBufferManager();
  // granted is taken over only when a token comes back. Without one the writer goes on with the
  // full requested size and a warning.
  int32_t granted = bufferSize_;
  token_ = budget->allocateBufferToken(bufferSize_, granted, 30);
  if (token_) {
    bufferSize_ = std::max<int32_t>(1, granted);
  } else {
    LOG(WARNING) << "Failed to allocate buffer for write because memory exhausted. "
                 << "Perhaps too many output streams are created concurrently, try setting fs.sdk.write.buffer.size "
                 << "to a smaller value";
  }
  buffer_.reserve(static_cast<size_t>(bufferSize_));
  lastFlushTime_ = CommonTimer::currentTimeMillis();
}

YobjWriterImpl::~YobjWriterImpl() { cleanUp(); }

void YobjWriterImpl::init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path,
                          const YdoStringPtr& storageClass, const YdoStringPtr& checksum, bool createParent) {
  YcomErrorStatus st = inner_->init(path, storageClass, checksum, createParent);
  if (!st.ok()) setError(ctx, st);
}

// Takes at most one buffer of data. With a buffer of 8 holding 5 bytes, a write of 6 tops it up
// with 3, hands on all 8 and keeps the other 3; a write of 3 fills it exactly and hands on nothing
// yet. If the inner write fails, buffer_ and position_ end as they were before the call.
YcomErrorStatus YobjWriterImpl::partialWrite(const char* data, int64_t n) {
  if (n > bufferSize_) {
    return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "write length exceeds buffer size for partial write.");
  }
  const int64_t buffered = static_cast<int64_t>(buffer_.size());
  if (buffered + n > bufferSize_) {
    const int64_t head = bufferSize_ - buffered;
    buffer_.append(data, static_cast<size_t>(head));
    YcomErrorStatus st = inner_->write(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    if (!st.ok()) {
      // The buffer stays full; the head bytes are not counted.
      buffer_.resize(static_cast<size_t>(buffered));
      return st;
    }
    buffer_.clear();
    buffer_.append(data + head, static_cast<size_t>(n - head));
  } else if (n > 0) {
    buffer_.append(data, static_cast<size_t>(n));
  }
  position_ += n;
  return YcomErrorStatus();
}

void YobjWriterImpl::write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) {
  if (length < 0) {
    setError(ctx, YcomErrorStatus(YobjErrorCode::kInvalidArgument, "write length is negative."));
    return;
  }
  int64_t remaining = length;
  // Runs once even for length 0, which stores nothing but still reaches the interval check below.
  // If a later chunk fails, the earlier ones stay accepted and tell() includes them.
  do {
    const int64_t chunk = std::min<int64_t>(bufferSize_, remaining);
    YcomErrorStatus st = partialWrite(data + (length - remaining), chunk);
    if (!st.ok()) {
      setError(ctx, st);
      return;
    }
    remaining -= chunk;
  } while (remaining > 0);
  // The interval is checked only here, after a successful write, so an idle writer does not flush
  // by itself.
  if (flushInterval_ >= 0 && CommonTimer::currentTimeMillis() - lastFlushTime_ >= flushInterval_) {
    YcomErrorStatus st = flushSteps();
    if (!st.ok() && st.code() != YobjErrorCode::kNotSupported) {
      LOG(WARNING) << "Automatic flush failed: " << st.errMsg();
    }
  }
}

void YobjWriterImpl::seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) {
  if (position == position_) return;
  setError(ctx, YcomErrorStatus(YobjErrorCode::kNotSupported, "Seek not supported"));
}

void YobjWriterImpl::write(const std::shared_ptr<YdoContext>& ctx, int64_t, const char*, int64_t) {
  setError(ctx, YcomErrorStatus(YobjErrorCode::kNotSupported, "Positional write not supported"));
}

// Goes around the buffer: buffer_ is not flushed first and position_ does not move, so tell()
// leaves these bytes out.
void YobjWriterImpl::directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) {
  YcomErrorStatus st = inner_->directUpload(data, length);
  if (!st.ok()) setError(ctx, st);
}

// The buffer is emptied only after the inner writer has taken it, so a failed write keeps the
// bytes for another try. lastFlushTime_ stays old in that case and the next write tries again; a
// failed inner flush() does move it, so the next automatic try waits a whole interval.
YcomErrorStatus YobjWriterImpl::flushSteps() {
  YcomErrorStatus st = inner_->write(buffer_.data(), static_cast<int64_t>(buffer_.size()));
  if (!st.ok()) return st;
  buffer_.clear();
  st = inner_->flush();
  lastFlushTime_ = CommonTimer::currentTimeMillis();
  return st;
}

void YobjWriterImpl::flush(const std::shared_ptr<YdoContext>& ctx) {
  YcomErrorStatus st = flushSteps();
  // The staged writer has nothing to flush beyond its staging file.
  if (!st.ok() && st.code() != YobjErrorCode::kNotSupported) setError(ctx, st);
}

void YobjWriterImpl::close(const std::shared_ptr<YdoContext>& ctx, bool flag) {
  if (!buffer_.empty()) {
    YcomErrorStatus st = inner_->write(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    if (!st.ok()) {
      setError(ctx, st);
    } else {
      buffer_.clear();
    }
  }
  YcomErrorStatus st = inner_->close(flag);
  if (!st.ok()) setError(ctx, st);
}

// Drops buffered bytes without writing them, so data to be kept needs close() first. The
// destructor calls this again after an explicit call.
void YobjWriterImpl::cleanUp() {
  buffer_.clear();
  if (inner_) (void)inner_->cleanUp();  // always succeeds
}

YobjWriter::YobjWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize, int32_t bufferSize,
                       int32_t maxPendingTasks, const YdoStringListPtr& stagingDirs, int32_t flushInterval)
    : YobjWriter(std::make_shared<YobjCommonWriter>(options, blockletSize, maxPendingTasks, stagingDirs), 0,
                 bufferSize, flushInterval) {}

YobjWriter::YobjWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize, int32_t bufferSize,
                       int32_t maxPendingTasks, const YdoStringListPtr& stagingDirs, const YdoStringPtr&,
                       int32_t flushInterval)
    : YobjWriter(options, blockletSize, bufferSize, maxPendingTasks, stagingDirs, flushInterval) {}

// startPosition goes to both layers, so tell() gives offsets in the whole object, not in this
// session.
YobjWriter::YobjWriter(const YobjRequestOptionsPtr& options, int64_t startPosition, uint64_t startCrc64,
                       int32_t bufferSize, int32_t flushInterval)
    : YobjWriter(std::make_shared<YobjAppendableWriter>(options, startPosition, startCrc64), startPosition,
                 bufferSize, flushInterval) {}

YobjWriter::YobjWriter(std::shared_ptr<YobjAbstractWriter> inner, int64_t startPosition, int32_t bufferSize,
                       int32_t flushInterval, std::shared_ptr<YcomMemoryBufferManager> budget)
    : impl_(std::make_shared<YobjWriterImpl>(std::move(inner), startPosition, bufferSize, flushInterval,
                                             std::move(budget))) {}
