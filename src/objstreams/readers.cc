/*
 * Two readers over a stored object: one with read-ahead for objects of fixed length, one for
 * appendable objects that may grow. The first sends sequential reads through a controller that
 * fetches blocks ahead, and positional reads straight to the backend. The second has no
 * read-ahead; both kinds of read take the same positional path, which asks the store for the size
 * again when a range ends past the known length. init() must come before any read, since it
 * creates the objects the reads use.
 */
#include "objstreams/readers.h"

#include <string>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "common/timer.h"
#include "objcalls/read_calls.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"
#include "objstreams/prefetcher.h"

namespace {
constexpr int32_t kReadAheadStartThreshold = 4;

YcomErrorStatus pastLength() {
  return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "Request length exceeds file length");
}
}  // namespace

class YobjCommonReader::Impl {
 public:
  Impl(YobjRequestOptionsPtr options, int32_t maxReadAhead, int32_t sequenceRange)
      : options_(std::move(options)), maxReadAhead_(maxReadAhead), sequenceRange_(sequenceRange) {}
  ~Impl() {
    // No read-ahead request outlives the reader.
    if (controller_) controller_->close();
    // drain() ends only the tasks submitted so far, so the controller, which works through this
    // prefetcher, is closed first. The null checks cover a reader destroyed without init().
    if (prefetcher_) prefetcher_->drain();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Sends no request: the length is taken from the caller and the positional stream is opened by
  // the first pread(). A buffer size of 0 or less becomes 1. The prefetcher must exist before the
  // controller that is built on it.
  YcomErrorStatus init(const YdoStringPtr& path, int64_t length, int32_t bufferSize) {
    path_ = path;
    fileLength_ = length;
    bufferSize_ = bufferSize < 1 ? 1 : bufferSize;
    readerContext_ = std::make_shared<YobjReaderContext>(path, options_);
    prefetcher_ = std::make_shared<YobjPrefetcher>(options_, path);
    controller_ = std::make_shared<YcomPrereadController>(prefetcher_, fileLength_, bufferSize_,
                                                          kReadAheadStartThreshold, maxReadAhead_, sequenceRange_);
    return YcomErrorStatus();
  }

  YcomErrorStatus read(int64_t offset, int64_t length, char* dst) {
    CommonTimer timer;
    const std::string shown = YobjUrl::forLog(YdoStrUtil::toStrAllowingEmtpy(path_));
    VLOG(99) << "Cache mode blocklet reader starts to read path " << shown << ", offset " << offset << ", length "
             << length;
    auto ctx = std::make_shared<YcomHandleCtx>();
    controller_->read(ctx, offset, length, dst, nullptr);
    if (VLOG_IS_ON(99)) {
      LOG(INFO) << "Current buffer usage " << YcomResourceManager::Instance()->getBufferManager()->getUsage();
      LOG(INFO) << "Successfully read path " << shown << ", offset " << offset << ", length " << length << ", dur "
                << timer.elapsed2();
    }
    if (ctx->isOk()) return YcomErrorStatus();
    // Only the message of the failure survives. A read-ahead timeout, for instance, reaches the
    // caller as kReadFailed, with its own text.
    return YcomErrorStatus(YobjErrorCode::kReadFailed, ctx->getErrMsg());
  }

  // Bypasses the controller, so it neither uses nor disturbs read-ahead. A range may end exactly
  // at the length: with 100 bytes, offset 90 and length 10 pass, while length 11 is refused
  // without a request.
  YcomErrorStatus pread(int64_t offset, int64_t length, char* dst) {
    if (offset + length > fileLength_) return pastLength();
    return readerContext_->preadBackend(dst, offset, length);
  }

  // Does not wait for running tasks itself; the destructor does that through drain(), and closes
  // the controller again.
  void close() {
    if (controller_) controller_->close();
  }

  int64_t fileLength() const { return fileLength_; }

 private:
  YobjRequestOptionsPtr options_;
  int32_t maxReadAhead_;
  int32_t sequenceRange_;
  YdoStringPtr path_;
  int64_t fileLength_ = 0;
  int32_t bufferSize_ = 1;
  std::shared_ptr<YobjReaderContext> readerContext_;
  std::shared_ptr<YobjPrefetcher> prefetcher_;
  std::shared_ptr<YcomPrereadController> controller_;
};

YobjCommonReader::YobjCommonReader(const YobjRequestOptionsPtr& options, int32_t maxReadAhead, int32_t sequenceRange)
    : impl_(std::make_shared<Impl>(options, maxReadAhead, sequenceRange)) {}
YcomErrorStatus YobjCommonReader::init(const YdoStringPtr& path, int64_t length, int32_t bufferSize) {
  return impl_->init(path, length, bufferSize);
}
YcomErrorStatus YobjCommonReader::read(int64_t offset, int64_t length, char* dst) {
  return impl_->read(offset, length, dst);
}
YcomErrorStatus YobjCommonReader::pread(int64_t offset, int64_t length, char* dst) {
  return impl_->pread(offset, length, dst);
}
void YobjCommonReader::close() { impl_->close(); }
// The length given to init() is final for this reader, so the range is ignored and no request is
// made.
int64_t YobjCommonReader::updateFileSizeIfNeed(int64_t, int64_t) { return impl_->fileLength(); }

class YobjAppendableReader::Impl {
 public:
  explicit Impl(YobjRequestOptionsPtr options) : options_(std::move(options)) {}

  YcomErrorStatus init(const YdoStringPtr& path, int64_t length) {
    path_ = path;
    fileLength_ = length;
    yobjSplitObjectPath(path, bucket_, key_);
    readerContext_ = std::make_shared<YobjReaderContext>(path, options_);
    return YcomErrorStatus();
  }

  // Asks the store only when the range ends past the known length. With 100 known, offset 90 and
  // length 20 need 110: if the object has grown to 150, that is remembered and ranges up to 150
  // need no further probe. If it has grown to just 105, pread() still refuses the range.
  int64_t updateFileSizeIfNeed(int64_t offset, int64_t length) {
    if (offset + length <= fileLength_) return fileLength_;
    YobjHeadObjectCall call(options_);
    call.setBucket(bucket_);
    call.setObject(key_);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    // A failed probe keeps the known length.
    if (ctx->isOk() && call.getResponse()) fileLength_ = call.getResponse()->getSize();
    return fileLength_;
  }

  YcomErrorStatus pread(int64_t offset, int64_t length, char* dst) {
    updateFileSizeIfNeed(offset, length);
    if (offset + length > fileLength_) return pastLength();
    return readerContext_->preadBackend(dst, offset, length);
  }

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr path_;
  YdoStringPtr bucket_;
  YdoStringPtr key_;
  int64_t fileLength_ = 0;
  std::shared_ptr<YobjReaderContext> readerContext_;
};

YobjAppendableReader::YobjAppendableReader(const YobjRequestOptionsPtr& options)
    : impl_(std::make_shared<Impl>(options)) {}
YcomErrorStatus YobjAppendableReader::init(const YdoStringPtr& path, int64_t length, int32_t) {
  return impl_->init(path, length);
}
// Shares the positional path, so each read is its own ranged GET and may trigger a size probe
// first.
YcomErrorStatus YobjAppendableReader::read(int64_t offset, int64_t length, char* dst) {
  return impl_->pread(offset, length, dst);
}
YcomErrorStatus YobjAppendableReader::pread(int64_t offset, int64_t length, char* dst) {
  return impl_->pread(offset, length, dst);
}
int64_t YobjAppendableReader::updateFileSizeIfNeed(int64_t offset, int64_t length) {
  return impl_->updateFileSizeIfNeed(offset, length);
}
