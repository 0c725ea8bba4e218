#include "namespace/server.h"

class YfsxServer::Impl {
 public:
  int32_t serverId = -1;
  Str options;
};

YfsxServer::YfsxServer() : impl_(std::make_shared<Impl>()) {}
YfsxServer::~YfsxServer() = default;

void YfsxServer::setServerId(int32_t id) { impl_->serverId = id; }
int32_t YfsxServer::getServerId() const { return impl_->serverId; }
void YfsxServer::setOptions(const Str& options) { impl_->options = options; }
YfsxServer::Str YfsxServer::getOptions() const { return impl_->options; }
