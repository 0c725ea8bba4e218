#include "filestore/hdfs_output_stream.h"

#include <string>

#include "common/logging.h"
#include "common/store_system.h"
#include "filestore/file_store_base.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/store_system.h"
#include "inode/path.h"

struct YfsxHdfsOutputStream::Impl {
  std::shared_ptr<YfsxPath> path;
  std::shared_ptr<YhdfsStoreSystem> _fs;
  std::shared_ptr<YdoWriter> _hdfsWriter;

  YhdfsContextPtr createContext() const { return std::make_shared<YhdfsContext>(_fs, nullptr, nullptr); }

  static void toHandleCtx(YcomHandleCtxPtr& ctx, const YhdfsContext& client) {
    if (ctx == nullptr) {
      ctx = std::make_shared<YcomHandleCtx>();
    }
    ctx->clear();
    if (!client.isOk()) {
      ctx->setErr(YfsxErrorCodeParser::fromDeps(static_cast<int32_t>(client.errorCode)),
                  YdoStrUtil::toPtr(YdoStrUtil::toPrint(client.errorMessage)));
    }
  }
};

YfsxHdfsOutputStream::YfsxHdfsOutputStream(const std::shared_ptr<YfsxPath>& path,
                                           const std::shared_ptr<YhdfsContext>& client)
    : impl_(std::make_shared<Impl>()) {
  impl_->path = path;
  impl_->_fs = client->getStoreSystem();
  impl_->_hdfsWriter = client->handle != nullptr ? client->handle->writer : nullptr;
}

YfsxHdfsOutputStream::~YfsxHdfsOutputStream() = default;

void YfsxHdfsOutputStream::init(YcomHandleCtxPtr& ctx) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  ctx->clear();
  LOG(INFO) << "Success init hdfs output stream for "
            << (impl_->path != nullptr ? impl_->path->toString() : std::string());
}

void YfsxHdfsOutputStream::flush(YcomHandleCtxPtr& ctx) {
  VLOG(99) << "YfsxHdfsOutputStream flush";
  auto client = impl_->createContext();
  impl_->_hdfsWriter->flush(client);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxHdfsOutputStream::write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) {
  VLOG(99) << "YfsxHdfsOutputStream sequential write size " << length;
  auto client = impl_->createContext();
  impl_->_hdfsWriter->write(client, data, length);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxHdfsOutputStream::seek(YcomHandleCtxPtr& ctx, int64_t position) {
  VLOG(99) << "YfsxHdfsOutputStream seek " << position;
  auto client = impl_->createContext();
  impl_->_hdfsWriter->seek(client, position);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxHdfsOutputStream::write(YcomHandleCtxPtr& ctx, int64_t position, const char* data,
                                 int64_t length) {
  VLOG(99) << "YfsxHdfsOutputStream random write pos " << position << " size " << length;
  auto client = impl_->createContext();
  impl_->_hdfsWriter->write(client, position, data, length);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxHdfsOutputStream::close(YcomHandleCtxPtr& ctx) {
  auto client = impl_->createContext();
  impl_->_hdfsWriter->close(client, false);
  Impl::toHandleCtx(ctx, *client);
  LOG(INFO) << "close hdfs output stream.";
}
