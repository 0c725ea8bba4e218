/*
 * Reads byte ranges of one object with ranged GETs, either on the caller's thread or ahead of time
 * on the shared download pool. Direct reads and positional reads both end in yobjRangedRead(),
 * while a read-ahead task fetches into its own buffer and publishes the result through ready_. The
 * submitter gets the task back at once and collects data or failure later with getBuffer(). A body
 * whose size differs from the requested length counts as a failure on either path. Submitted tasks
 * are also recorded, so that drain() can end them before the reader goes away.
 */
#include "objstreams/prefetcher.h"

#include <chrono>
#include <cstring>
#include <string>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "objcalls/read_calls.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"

// Host "b1.store" with raw path "/a/b" gives bucket "b1" and key "a/b". Only one leading slash is
// removed, so "//a" gives the key "/a". The raw path is used, so escapes in it are not decoded
// here.
void yobjSplitObjectPath(const YdoStringPtr& path, YdoStringPtr& bucket, YdoStringPtr& key) {
  YobjUrl url(YdoStrUtil::toStrAllowingEmtpy(path));
  std::string host = url.getHost();
  const size_t dot = host.find('.');
  if (dot != std::string::npos) host.resize(dot);
  bucket = YdoStrUtil::toPtr(host);
  std::string raw = url.getRawPath();
  if (!raw.empty() && raw[0] == '/') raw.erase(0, 1);
  key = YdoStrUtil::toPtr(raw);
}

namespace {

// One ranged GET; the body or the failure.
YcomErrorStatus rangedGet(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                          const YdoStringPtr& key, int64_t offset, int64_t length,
                          std::shared_ptr<yrpc::IOBuf>& body) {
  YobjGetObjectCall call(options);
  call.setBucket(bucket);
  call.setObject(key);
  call.setOffset(offset, length);
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  if (!ctx->isOk()) return YcomErrorStatus(static_cast<int32_t>(ctx->errorCode), ctx->errorMessage);
  // A call that succeeds without a response leaves body null; bodySize() counts that as 0 bytes,
  // so callers reject it by length.
  body = call.getResponse() ? call.getResponse()->getObjectData() : nullptr;
  return YcomErrorStatus();
}

size_t bodySize(const std::shared_ptr<yrpc::IOBuf>& body) { return body ? body->size() : 0; }

std::string lengthMismatch(const char* what, int64_t length, size_t got) {
  return std::string(what) + " as request length " + std::to_string(length) + " does not equal to result length " +
         std::to_string(got);
}

}  // namespace

YcomErrorStatus yobjRangedRead(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                               const YdoStringPtr& key, int64_t offset, int64_t length, char* dst) {
  // (offset, 0) would read the whole object.
  if (length == 0) return YcomErrorStatus();
  std::shared_ptr<yrpc::IOBuf> body;
  YcomErrorStatus st = rangedGet(options, bucket, key, offset, length, body);
  if (!st.ok()) return st;
  const size_t got = bodySize(body);
  // Checked before the copy, so a short body never reaches dst: asking for 100 bytes where 60 come
  // back fails and leaves dst untouched.
  if (got != static_cast<size_t>(length)) {
    const std::string msg = lengthMismatch("Failed to read", length, got);
    LOG(WARNING) << msg;
    return YcomErrorStatus(YobjErrorCode::kReadFailed, msg);
  }
  if (length > 0) body->copy_to(dst, static_cast<size_t>(length));
  return YcomErrorStatus();
}

YobjPrefetchTask::YobjPrefetchTask(std::shared_ptr<YcomMallocBufferRef> buffer, YobjRequestOptionsPtr options,
                                   YdoStringPtr key, YdoStringPtr bucket, int64_t offset, int64_t length)
    : YcomPrefetchTask(std::move(buffer), offset, length),
      options_(std::move(options)),
      key_(std::move(key)),
      bucket_(std::move(bucket)) {}

// Every path through doRun() ends here, after the error fields or the buffer are written. The
// release store pairs with the acquire load in isReady(), so a thread that sees ready_ also sees
// those results. The notification comes after the store; a waiter woken earlier could find the
// task still unfinished.
void YobjPrefetchTask::finishRun() {
  ready_.store(true, std::memory_order_release);
  gate_.leave();
  waiter_.notify();
}

void YobjPrefetchTask::abortAndWait() { gate_.abortAndWait(*this); }

void YobjPrefetchTask::doRun() {
  // A task refused by the gate sends no request but still finishes with an error, so a thread
  // waiting in getBuffer() is released.
  if (!gate_.enter(*this)) {
    errCode_ = YobjErrorCode::kReadFailed;
    errMsg_ = YdoStrUtil::toPtr("Prefetch task aborted");
    finishRun();
    return;
  }
  VLOG(99) << "Start pre-read task for offset " << offset << " length " << length;
  std::shared_ptr<yrpc::IOBuf> body;
  YcomErrorStatus st;
  {
    YcomProgressCount::Scope noted(progress_);
    st = rangedGet(options_, bucket_, key_, offset, length, body);
  }
  if (!st.ok()) {
    errCode_ = st.code();
    // The buffer is checked before copying because copy_to() below writes length bytes at its
    // address.
    errMsg_ = st.getErrMsg();
  } else if (bodySize(body) != static_cast<size_t>(length) || buffer == nullptr ||
             buffer->getBuffer()->getBufferSize() < length) {
    const std::string msg = lengthMismatch("Prefetch task failed", length, bodySize(body));
    LOG(WARNING) << msg;
    errCode_ = YobjErrorCode::kReadFailed;
    errMsg_ = YdoStrUtil::toPtr(msg);
  } else {
    if (length > 0) body->copy_to(buffer->getBuffer()->getAddress(), static_cast<size_t>(length));
    buffer->getBuffer()->setLength(length);
  }
  finishRun();
}

// The 10 seconds limit the time without progress, not the whole read, so a slow download that
// keeps moving is waited for. A timeout does not abort the task. errCode_ and errMsg_ are read
// only after isReady() has held, since doRun() writes them on another thread without a lock.
std::shared_ptr<YcomMallocBufferRef> YobjPrefetchTask::getBuffer(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                                 const std::shared_ptr<YcomPrefetchMetrics>&) {
  // The notification is kept until a wait takes it, so it is not lost when
  // doRun ends first.
  if (!progress_.awaitWhileNoted(
          std::chrono::seconds(10), [this] { return isReady(); },
          [this](std::chrono::milliseconds slice) { waiter_.wait_for(slice); })) {
    ctx->setErr(YobjErrorCode::kReadAheadTimeout,
                "Wait for async read task timeout after 10 seconds without progress");
    return nullptr;
  }
  if (errCode_ != 0) {
    ctx->setErr(errCode_, errMsg_);
    return nullptr;
  }
  return buffer;
}

YobjPrefetcher::YobjPrefetcher(YobjRequestOptionsPtr options, YdoStringPtr path)
    : options_(std::move(options)), path_(std::move(path)) {
  yobjSplitObjectPath(path_, bucket_, key_);
}

void YobjPrefetcher::fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* dst,
                           const std::shared_ptr<YcomPrefetchMetrics>&) {
  YcomErrorStatus st = yobjRangedRead(options_, bucket_, key_, offset, length, dst);
  if (!st.ok()) ctx->setErr(st.code(), st.getErrMsg());
}

std::shared_ptr<YcomPrefetchTask> YobjPrefetcher::doSubmitTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                               const std::shared_ptr<YcomMallocBufferRef>& buffer,
                                                               int64_t offset, int64_t length) {
  auto pool = YcomResourceManager::Instance()->getDownloadThreadPool();
  // With 20 tasks waiting one more is accepted; with 21 the request is refused with an error and
  // no task.
  if (pool->getQueueSize() > kMaxWaitingTasks) {
    ctx->setErr(YobjErrorCode::kReadFailed, "Too many pending download tasks");
    return nullptr;
  }
  auto task = std::make_shared<YobjPrefetchTask>(buffer, options_, key_, bucket_, offset, length);
  // Recorded before it is submitted, so a task that can already run is known to drain().
  submitted_.add(task);
  pool->submit(task);
  return task;
}

void YobjPrefetcher::drain() { submitted_.drain(); }

YobjReaderInnerStream::YobjReaderInnerStream(const YdoStringPtr& url, YobjRequestOptionsPtr options)
    : options_(std::move(options)) {
  yobjSplitObjectPath(url, bucket_, key_);
}

YcomErrorStatus YobjReaderInnerStream::readFully(int64_t offset, char* dst, int64_t length) {
  return yobjRangedRead(options_, bucket_, key_, offset, length, dst);
}

YobjReaderContext::YobjReaderContext(const YdoStringPtr& path, YobjRequestOptionsPtr options)
    : options_(std::move(options)), path_(path) {
  YobjUrl url(YdoStrUtil::toStrAllowingEmtpy(path));
  urlText_ = YdoStrUtil::toPtr(url.toString());
}

YobjReaderContext::~YobjReaderContext() {
  YcomMutexLock g(mu_);
  if (stream_) stream_->close();
}

void YobjReaderContext::openStream() {
  YcomMutexLock g(mu_);
  if (!stream_) stream_ = std::make_shared<YobjReaderInnerStream>(urlText_, options_);
}

YcomErrorStatus YobjReaderContext::preadBackend(char* dst, int64_t offset, int64_t length) {
  openStream();
  // The pointer is copied under the lock and the request runs without it, so parallel reads do not
  // wait for each other's downloads.
  std::shared_ptr<YobjReaderInnerStream> stream;
  {
    YcomMutexLock g(mu_);
    stream = stream_;
  }
  return stream->readFully(offset, dst, length);
}
