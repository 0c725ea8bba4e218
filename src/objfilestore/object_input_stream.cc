/*
 * Turns the reads of an input stream into ranged reads on a store. Both kinds of read, sequential
 * and positioned, go through Impl::readInto, which fetches into a local buffer with
 * readFullyInternal and passes the bytes on only after success. The sequential ones take their
 * offset from pos and advance it, both under the mutex. The store reports through ctx, and a
 * failure found here replaces ctx with a new kFailed context.
 */
#include "objfilestore/object_input_stream.h"

#include <absl/base/thread_annotations.h>

#include <string>
#include <utility>

#include "common/logging.h"
#include "common/mutex.h"
#include "filestore/file_store_errors.h"
#include "filestore/file_store_options.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"

class YfsxObjectInputStream::Impl {
 public:
  Impl(const YfsxPathPtr& p, const YfsxFileStoreOpContextPtr& c, std::shared_ptr<YfsxFileStore> s)
      : path(p), opContext(c), store(std::move(s)) {}

  // One ranged read of exactly `length` bytes at `position` into `buffer`.
  void readFullyInternal(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                         int64_t length) {
    // Checked before the casts below, because a negative value turned into uint64_t would become a
    // huge offset or size. Zero is accepted for both.
    if (position < 0 || length < 0) {
      fail(ctx, "read from " + path->toString() + " pos " + std::to_string(position) + " size " +
                    std::to_string(length) + " is not a valid range");
      return;
    }
    auto options = std::make_shared<ReadOptions>(static_cast<uint64_t>(position), static_cast<uint64_t>(length),
                                                 buffer);
    options->opContext = opContext;
    store->read(ctx, path, options);
    // A context left null by the store counts as no error. The new one lets the checks below and
    // in the callers dereference ctx.
    if (ctx == nullptr) ctx = std::make_shared<YcomHandleCtx>();
    if (ctx->hasErr()) return;
    // A short read is a failure, not a partial result: asking for 4096 bytes and getting 1000 ends
    // here, and a sequential reader keeps its old position.
    if (options->bytesRead != length) {
      fail(ctx, "read from " + path->toString() + " pos " + std::to_string(position) + " size " +
                    std::to_string(length) + " not equal to real size " + std::to_string(options->bytesRead));
    }
  }

  // Reads into caller memory through a local buffer; the memory is written
  // only on success.
  void readInto(YcomHandleCtxPtr& ctx, int64_t position, char* out, int64_t length) {
    std::shared_ptr<yrpc::IOBuf> local;
    readFullyInternal(ctx, position, local, length);
    // The length test also keeps a zero-length read from dereferencing local, which starts out
    // null.
    if (ctx->isOk() && length > 0) local->copy_to(out, static_cast<size_t>(length));
  }

  // Reads into a local buffer and hands it over only on success.
  void readInto(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& out, int64_t length) {
    std::shared_ptr<yrpc::IOBuf> local;
    readFullyInternal(ctx, position, local, length);
    if (!ctx->isOk()) return;
    // After a successful read of zero bytes local may still be null, and the caller is to get a
    // usable buffer even then.
    if (local == nullptr) local = std::make_shared<yrpc::IOBuf>();
    if (out == nullptr || out->empty()) {
      out = std::move(local);
    } else {
      out->append(std::move(*local));
    }
  }

  static void fail(YcomHandleCtxPtr& ctx, const std::string& text) {
    LOG(ERROR) << text;
    ctx = std::make_shared<YcomHandleCtx>(YfsxFileStoreErrorCode::kFailed, std::make_shared<std::string>(text));
  }

  const YfsxPathPtr path;
  const YfsxFileStoreOpContextPtr opContext;
  const std::shared_ptr<YfsxFileStore> store;
  YcomMutex mutex;
  int64_t pos ABSL_GUARDED_BY(mutex) = 0;
};

YfsxObjectInputStream::YfsxObjectInputStream(const YfsxPathPtr& path, const YfsxFileStoreOpContextPtr& opContext,
                                             std::shared_ptr<YfsxFileStore> store)
    : impl_(std::make_shared<Impl>(path, opContext, std::move(store))) {}

YfsxObjectInputStream::~YfsxObjectInputStream() = default;

void YfsxObjectInputStream::init(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

void YfsxObjectInputStream::readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
  // Held from reading pos to advancing it, so that two threads reading 100 bytes each from
  // position 0 get bytes 0-99 and 100-199, not the same range twice.
  YcomMutexLock lock(impl_->mutex);
  impl_->readInto(ctx, impl_->pos, buffer, length);
  if (ctx->isOk()) impl_->pos += length;
}

void YfsxObjectInputStream::readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) {
  YcomMutexLock lock(impl_->mutex);
  impl_->readInto(ctx, impl_->pos, buffer, length);
  if (ctx->isOk()) impl_->pos += length;
}

void YfsxObjectInputStream::seek(YcomHandleCtxPtr&, int64_t position) {
  YcomMutexLock lock(impl_->mutex);
  // A negative position is stored as it is and makes the next sequential read fail in
  // readFullyInternal.
  impl_->pos = position;
}

void YfsxObjectInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) {
  impl_->readInto(ctx, position, buffer, length);
}

void YfsxObjectInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                                      int64_t length) {
  impl_->readInto(ctx, position, buffer, length);
}

// Nothing marks the stream as closed: the position stays, and later reads still go to the store.
void YfsxObjectInputStream::close(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

int64_t YfsxObjectInputStream::position() const {
  YcomMutexLock lock(impl_->mutex);
  return impl_->pos;
}
