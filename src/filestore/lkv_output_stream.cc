#include "filestore/lkv_output_stream.h"

#include <string>

#include "common/logging.h"
#include "common/store_system.h"
#include "datalake/lkv_context.h"
#include "filestore/file_store_base.h"
#include "inode/path.h"

struct YfsxLkvOutputStream::Impl {
  std::shared_ptr<YfsxPath> path;
  std::shared_ptr<YlkvStoreSystem> _fs;
  std::shared_ptr<YdoWriter> _lkvWriter;

  YlkvContextPtr createContext() const { return std::make_shared<YlkvContext>(_fs, nullptr, nullptr); }

  static void toHandleCtx(YcomHandleCtxPtr& ctx, const YlkvContext& client) {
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

YfsxLkvOutputStream::YfsxLkvOutputStream(const std::shared_ptr<YfsxPath>& path,
                                         const std::shared_ptr<YlkvContext>& client)
    : impl_(std::make_shared<Impl>()) {
  impl_->path = path;
  impl_->_fs = ylkvStoreOf(client);
  impl_->_lkvWriter = client->handle != nullptr ? client->handle->writer : nullptr;
}

YfsxLkvOutputStream::~YfsxLkvOutputStream() = default;

void YfsxLkvOutputStream::init(YcomHandleCtxPtr& ctx) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  ctx->clear();
  LOG(INFO) << "Success init lkv output stream for "
            << (impl_->path != nullptr ? impl_->path->toString() : std::string());
}

void YfsxLkvOutputStream::flush(YcomHandleCtxPtr& ctx) {
  VLOG(99) << "YfsxLkvOutputStream flush";
  auto client = impl_->createContext();
  impl_->_lkvWriter->flush(client);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxLkvOutputStream::write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) {
  VLOG(99) << "YfsxLkvOutputStream sequential write size " << length;
  auto client = impl_->createContext();
  impl_->_lkvWriter->write(client, data, length);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxLkvOutputStream::seek(YcomHandleCtxPtr& ctx, int64_t position) {
  VLOG(99) << "YfsxLkvOutputStream seek " << position;
  auto client = impl_->createContext();
  impl_->_lkvWriter->seek(client, position);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxLkvOutputStream::write(YcomHandleCtxPtr& ctx, int64_t position, const char* data,
                                 int64_t length) {
  VLOG(99) << "YfsxLkvOutputStream random write pos " << position << " size " << length;
  auto client = impl_->createContext();
  impl_->_lkvWriter->write(client, position, data, length);
  Impl::toHandleCtx(ctx, *client);
}

void YfsxLkvOutputStream::close(YcomHandleCtxPtr& ctx) {
  auto client = impl_->createContext();
  impl_->_lkvWriter->close(client, false);
  Impl::toHandleCtx(ctx, *client);
  LOG(INFO) << "close lkv output stream.";
}
