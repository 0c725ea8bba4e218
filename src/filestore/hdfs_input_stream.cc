#include "filestore/hdfs_input_stream.h"

#include <atomic>
#include <mutex>
#include <string>

#include "common/logging.h"
#include "filestore/details/iobuf_read.h"
#include "filestore/file_store_base.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/reader.h"
#include "hdfs/store_system.h"
#include "inode/path.h"

struct YfsxHdfsInputStream::Impl {
  std::shared_ptr<YfsxPath> path;
  std::shared_ptr<YhdfsStoreSystem> _fs;
  std::shared_ptr<YhdfsReader> _hdfsIn;
  std::atomic<bool> closed{false};
  std::mutex readMutex;  // held across the seek and read of a positioned read

  std::string pathText() const { return path != nullptr ? path->toString() : std::string(); }

  YhdfsContextPtr createContext() const { return std::make_shared<YhdfsContext>(_fs, nullptr, nullptr); }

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

  static void toHandleCtx(YcomHandleCtxPtr& ctx, const YhdfsContext& client) {
    ensure(ctx);
    ctx->clear();
    if (!client.isOk()) {
      ctx->setErr(YfsxErrorCodeParser::fromDeps(static_cast<int32_t>(client.errorCode)),
                  YdoStrUtil::toPtr(YdoStrUtil::toPrint(client.errorMessage)));
    }
  }

  void init(YcomHandleCtxPtr& ctx) {
    if (checkClosed(ctx)) {
      return;
    }
    ensure(ctx);
    ctx->clear();
    LOG(INFO) << "Success init hdfs input stream for " << pathText();
  }

  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
    if (checkClosed(ctx)) {
      return;
    }
    auto client = createContext();
    _hdfsIn->readFully(client, length, buffer);
    if (!client->isOk()) {
      toHandleCtx(ctx, *client);
      return;
    }
    LOG(INFO) << "read from hdfs " << pathText() << " size " << length;
  }

  void seek(YcomHandleCtxPtr& ctx, int64_t position) {
    if (checkClosed(ctx)) {
      return;
    }
    auto client = createContext();
    _hdfsIn->seek(client, position);
    toHandleCtx(ctx, *client);
  }

  void pread(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) {
    if (checkClosed(ctx)) {
      return;
    }
    std::lock_guard<std::mutex> lock(readMutex);
    auto client = createContext();
    _hdfsIn->seek(client, position);
    if (!client->isOk()) {
      toHandleCtx(ctx, *client);
      return;
    }
    readFully(ctx, buffer, length);
  }

  void close(YcomHandleCtxPtr& ctx) {
    auto client = createContext();
    _hdfsIn->close(client);
    ensure(ctx);
    ctx->clear();
    closed.store(true);
    LOG(INFO) << "close hdfs input stream.";
  }
};

YfsxHdfsInputStream::YfsxHdfsInputStream(const std::shared_ptr<YfsxPath>& path,
                                         const std::shared_ptr<YhdfsContext>& client)
    : impl_(std::make_shared<Impl>()) {
  impl_->path = path;
  impl_->_fs = client->getStoreSystem();
  impl_->_hdfsIn = client->handle != nullptr
                       ? std::dynamic_pointer_cast<YhdfsReader>(client->handle->reader)
                       : nullptr;
}

YfsxHdfsInputStream::~YfsxHdfsInputStream() = default;

void YfsxHdfsInputStream::init(YcomHandleCtxPtr& ctx) { impl_->init(ctx); }

void YfsxHdfsInputStream::readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
  impl_->readFully(ctx, buffer, length);
}

void YfsxHdfsInputStream::readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                                    int64_t length) {
  yfsxReadIntoIOBuf(ctx, buffer, length,
                [&](char* data, int64_t n) { impl_->readFully(ctx, data, n); });
}

void YfsxHdfsInputStream::seek(YcomHandleCtxPtr& ctx, int64_t position) {
  impl_->seek(ctx, position);
}

void YfsxHdfsInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer,
                                    int64_t length) {
  impl_->pread(ctx, position, buffer, length);
}

void YfsxHdfsInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position,
                                    std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) {
  yfsxReadIntoIOBuf(ctx, buffer, length,
                [&](char* data, int64_t n) { impl_->pread(ctx, position, data, n); });
}

void YfsxHdfsInputStream::close(YcomHandleCtxPtr& ctx) { impl_->close(ctx); }
