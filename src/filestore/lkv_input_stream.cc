#include "filestore/lkv_input_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

#include "common/logging.h"
#include "datalake/lkv_context.h"
#include "filestore/details/iobuf_read.h"
#include "filestore/file_store_base.h"
#include "inode/path.h"

struct YfsxLkvInputStream::Impl {
  std::shared_ptr<YfsxPath> path;
  std::shared_ptr<YdoReader> _lkvIn;
  std::shared_ptr<YlkvStoreSystem> _fs;
  std::atomic<bool> closed{false};

  std::string pathText() const { return path != nullptr ? path->toString() : std::string(); }

  YlkvContextPtr createContext() const { return std::make_shared<YlkvContext>(_fs, nullptr, nullptr); }

  static void ensure(YcomHandleCtxPtr& ctx) {
    if (ctx == nullptr) {
      ctx = std::make_shared<YcomHandleCtx>();
    }
  }

  // True (with 13005 in ctx) once closed.
  bool checkClosed(YcomHandleCtxPtr& ctx) const {
    if (!closed.load()) {
      return false;
    }
    LOG(ERROR) << kClosedMessage;
    ensure(ctx);
    ctx->setErr(YfsxFileStoreErrorCode::kFailed, kClosedMessage);
    return true;
  }

  static void toHandleCtx(YcomHandleCtxPtr& ctx, const YlkvContext& client) {
    ensure(ctx);
    ctx->clear();
    ctx->setErr(YfsxErrorCodeParser::fromDeps(static_cast<int32_t>(client.errorCode)),
                client.isOk() ? nullptr : client.errorMessage);
  }

  void init(YcomHandleCtxPtr& ctx) {
    if (checkClosed(ctx)) {
      return;
    }
    ensure(ctx);
    ctx->clear();
    LOG(INFO) << "Success init lkv input stream for " << pathText();
  }

  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
    if (checkClosed(ctx)) {
      return;
    }
    auto client = createContext();
    _lkvIn->readFully(client, length, buffer);
    if (!client->isOk()) {
      toHandleCtx(ctx, *client);
      return;
    }
    LOG(INFO) << "read from lkv " << pathText() << " size " << length;
  }

  void pread(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) {
    if (checkClosed(ctx)) {
      return;
    }
    auto client = createContext();
    int64_t count = 0;
    const int64_t asked = std::min<int64_t>(length, std::numeric_limits<int32_t>::max());
    _lkvIn->pread(client, position, asked, buffer, count);
    if (!client->isOk()) {
      toHandleCtx(ctx, *client);
      return;
    }
    if (count == length) {
      LOG(INFO) << "read from lkv " << pathText() << " pos " << position << " size " << length;
      return;
    }
    ensure(ctx);
    ctx->setErr(YfsxFileStoreErrorCode::kFailed, kShortReadMessage);
    LOG(ERROR) << "read from lkv " << pathText() << " pos " << position << " size " << length
               << " actual size " << count;
  }

  void seek(YcomHandleCtxPtr& ctx, int64_t position) {
    if (checkClosed(ctx)) {
      return;
    }
    auto client = createContext();
    _lkvIn->seek(client, position);
    toHandleCtx(ctx, *client);
  }

  void close(YcomHandleCtxPtr& ctx) {
    auto client = createContext();
    _lkvIn->close(client);
    toHandleCtx(ctx, *client);
    closed.store(true);
    LOG(INFO) << "close lkv input stream.";
  }
};

YfsxLkvInputStream::YfsxLkvInputStream(const std::shared_ptr<YfsxPath>& path,
                                       const std::shared_ptr<YlkvContext>& client)
    : impl_(std::make_shared<Impl>()) {
  impl_->path = path;
  impl_->_fs = ylkvStoreOf(client);
  impl_->_lkvIn = client->handle != nullptr ? client->handle->reader : nullptr;
}

YfsxLkvInputStream::~YfsxLkvInputStream() = default;

void YfsxLkvInputStream::init(YcomHandleCtxPtr& ctx) { impl_->init(ctx); }

void YfsxLkvInputStream::readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
  impl_->readFully(ctx, buffer, length);
}

void YfsxLkvInputStream::readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                                   int64_t length) {
  yfsxReadIntoIOBuf(ctx, buffer, length,
                    [&](char* data, int64_t n) { impl_->readFully(ctx, data, n); });
}

void YfsxLkvInputStream::seek(YcomHandleCtxPtr& ctx, int64_t position) { impl_->seek(ctx, position); }

void YfsxLkvInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer,
                                   int64_t length) {
  impl_->pread(ctx, position, buffer, length);
}

void YfsxLkvInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position,
                                   std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) {
  yfsxReadIntoIOBuf(ctx, buffer, length,
                    [&](char* data, int64_t n) { impl_->pread(ctx, position, data, n); });
}

void YfsxLkvInputStream::close(YcomHandleCtxPtr& ctx) { impl_->close(ctx); }
