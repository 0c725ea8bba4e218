/*
 * Gives call objects their shared steps: prepare takes the connection from the context,
 * validatePath standardises a path, and invoke sends the request. prepare must succeed first,
 * because validatePath uses system_ unchecked.
 */
#include "hdfs/base_call.h"

bool YhdfsBaseCall::isRpcError(const YhdfsContextPtr& ctx) {
  // The cast wraps negative codes to large values: -1 becomes 65535 and is not an RPC error.
  return static_cast<uint16_t>(ctx->getStatus()->code()) < 30000;
}

void YhdfsBaseCall::initCtx(const YhdfsContextPtr& ctx) {
  system_ = ctx->getStoreSystem();
  client_ = system_ ? system_->getNamenodeClient() : nullptr;
}

void YhdfsBaseCall::checkConnect(const YhdfsContextPtr& ctx) {
  if (!system_ || !system_->isConnected() || !client_) {
    ctx->setStatus(YfsStatus::IOError("HdfsFileSystem: not connected."));
  }
}

bool YhdfsBaseCall::prepare(const YhdfsContextPtr& ctx) {
  initCtx(ctx);
  checkConnect(ctx);
  return ctx->isOk();
}

YdoStringPtr YhdfsBaseCall::validatePath(const YhdfsContextPtr& ctx, const YdoStringPtr& path) {
  YdoStringPtr out;
  YfsStatusPtr s = system_->getStandardPath(path, out);
  if (!s->isOk()) {
    ctx->setStatus(s);
    return nullptr;
  }
  return out;
}

void YhdfsBaseCall::invoke(const YhdfsContextPtr& ctx, const char* method, const google::protobuf::Message& request,
                           google::protobuf::Message* response, bool idempotent) {
  if (!client_) {
    ctx->setStatus(YfsStatus::IOError("HdfsFileSystem: not connected."));
    return;
  }
  // The call gets pointers to request and response, so both must outlive it.
  client_->invoke(ctx, std::make_shared<YfsRpcCall>(idempotent, method, &request, response));
}

