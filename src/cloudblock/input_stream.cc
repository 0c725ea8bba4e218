/*
 * Reads one object through GET requests, with a current position for sequential reads. The
 * constructor splits the URL into bucket and key once, and afterwards only the position changes.
 * Sequential reads take the lock, fetch at the position and advance it on success, while
 * positional reads go straight to the same fetch with their own offset. get is where a failed call
 * or a short body becomes an IOError.
 */
#include "cloudblock/input_stream.h"

#include <string>

#include "cloudblock/nimbo_url.h"
#include "common/mutex.h"
#include "common/url.h"
#include "iobuf/iobuf.h"
#include "objcalls/read_calls.h"

class YfsNimboFileInputStream::Impl {
 public:
  Impl(const YdoStringPtr& url, const YfsRequestOptionsPtr& options) {
    YcomFastUrl parsed(url ? *url : std::string());
    key = YfsNimboUrlParser::pathToNimboPath(std::make_shared<std::string>(parsed.getRawPath()));
    bucket = std::make_shared<std::string>(parsed.getBucket());
    objectOptions = options ? options->getObjectRequestOptions() : std::make_shared<YobjRequestOptions>();
    // The premature-EOF message uses this form, so user info in the URL stays out of it.
    shownUrl = YfsNimboUrlParser::withoutUserInfo(url);
  }

  // One ranged GET; (0, 0) is the whole object. want > 0 requires that many
  // bytes in the body.
  YfsStatusPtr get(int64_t offset, int64_t length, std::shared_ptr<yrpc::IOBuf>& out) const {
    YobjGetObjectCall call(objectOptions);
    call.setBucket(bucket);
    call.setObject(key);
    call.setOffset(offset, length);
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    const auto& status = ctx->getStatus();
    if (!status->isOk()) {
      auto msg = status->getErrMsg();
      return YfsStatus::IOError(msg && !msg->empty() ? *msg : std::string("<null>"));
    }
    out = call.getResponse()->getObjectData();
    if (!out) out = std::make_shared<yrpc::IOBuf>();
    // Asking for 100 bytes at offset 950 of a 1000-byte object leaves at most 50 to return, which
    // fails here; length 0 skips the test because a whole-object read has no expected size.
    if (length > 0 && static_cast<int64_t>(out->size()) < length) {
      return YfsStatus::IOError("Premature EOF reading " + shownUrl + " at " + std::to_string(offset) + ": got " +
                                std::to_string(out->size()) + " of " + std::to_string(length) + " bytes");
    }
    return YfsStatus::OK();
  }

  YfsStatusPtr getInto(int64_t offset, char* buffer, int32_t length) const {
    if (length < 0) return YfsStatus::InvalidArgument("Negative read length " + std::to_string(length));
    if (length == 0) return YfsStatus::OK();
    std::shared_ptr<yrpc::IOBuf> data;
    auto st = get(offset, length, data);
    if (!st->isOk()) return st;
    // get has already made sure that data holds at least length bytes, so the copy fills the
    // buffer.
    data->copy_to(buffer, static_cast<size_t>(length));
    return st;
  }

  YobjRequestOptionsPtr objectOptions;
  YdoStringPtr key;
  YdoStringPtr bucket;
  std::string shownUrl;
  // Serialises seek and the sequential reads.
  mutable YcomMutex lock;
  int64_t position ABSL_GUARDED_BY(lock) = 0;
};

YfsNimboFileInputStream::YfsNimboFileInputStream(const YdoStringPtr& url, const YfsRequestOptionsPtr& options)
    : impl_(std::make_shared<Impl>(url, options)) {}

YfsNimboFileInputStream::~YfsNimboFileInputStream() = default;

YfsStatusPtr YfsNimboFileInputStream::init() { return YfsStatus::OK(); }

YfsStatusPtr YfsNimboFileInputStream::seek(int64_t position) {
  YcomMutexLock l(impl_->lock);
  // No request is sent, so a position past the end shows up only at the next read.
  impl_->position = position;
  return YfsStatus::OK();
}

int64_t YfsNimboFileInputStream::getPosition() const {
  YcomMutexLock l(impl_->lock);
  return impl_->position;
}

YfsStatusPtr YfsNimboFileInputStream::readFully(char* buffer, int32_t length) {
  YcomMutexLock l(impl_->lock);
  auto st = impl_->getInto(impl_->position, buffer, length);
  // A failed read leaves the position alone, so the same read can be repeated.
  if (st->isOk()) impl_->position += length;
  return st;
}

YfsStatusPtr YfsNimboFileInputStream::readFully(std::shared_ptr<yrpc::IOBuf>& out, int32_t length) {
  YcomMutexLock l(impl_->lock);
  if (length < 0) return YfsStatus::InvalidArgument("Negative read length " + std::to_string(length));
  std::shared_ptr<yrpc::IOBuf> data;
  // Length 0 sends no request and leaves data null, which becomes an empty buffer below; at
  // position 0, passing it on to get would ask for the whole object.
  auto st = length == 0 ? YfsStatus::OK() : impl_->get(impl_->position, length, data);
  if (!st->isOk()) return st;
  out = data ? data : std::make_shared<yrpc::IOBuf>();
  impl_->position += length;
  return st;
}

YfsStatusPtr YfsNimboFileInputStream::readFully(int64_t position, char* buffer, int32_t length) {
  // No lock is needed because getInto reads only members set in the constructor.
  return impl_->getInto(position, buffer, length);
}

YfsStatusPtr YfsNimboFileInputStream::readFully(int64_t position, std::shared_ptr<yrpc::IOBuf>& out,
                                                int32_t length) {
  if (length < 0) return YfsStatus::InvalidArgument("Negative read length " + std::to_string(length));
  if (length == 0) {
    out = std::make_shared<yrpc::IOBuf>();
    return YfsStatus::OK();
  }
  std::shared_ptr<yrpc::IOBuf> data;
  auto st = impl_->get(position, length, data);
  if (st->isOk()) out = data;
  return st;
}

YfsStatusPtr YfsNimboFileInputStream::readFully(std::shared_ptr<yrpc::IOBuf>& out) {
  std::shared_ptr<yrpc::IOBuf> data;
  auto st = impl_->get(0, 0, data);
  if (st->isOk()) out = data;
  return st;
}
