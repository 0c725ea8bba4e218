/*
 * Holds one server's id and options and renders them as an encoded YfsxServerletInfoProto or as
 * JSON; the fields have no lock, so set them before other threads read.
 */
#include "namespace/server.h"

#include "common/json.h"
#include "service/record_util.h"
#include "wire/yfsx_client_link_proto.h"

class YfsxServer::Impl {
 public:
  int32_t serverId = -1;
  Str options;
};

// A copied YfsxServer shares this Impl, so a setter called on one copy shows in the other.
YfsxServer::YfsxServer() : impl_(std::make_shared<Impl>()) {}
YfsxServer::~YfsxServer() = default;

void YfsxServer::setServerId(int32_t id) { impl_->serverId = id; }
int32_t YfsxServer::getServerId() const { return impl_->serverId; }
void YfsxServer::setOptions(const Str& options) {
  // Only the result of maskOptions is stored, so the getter, the encoded record and the JSON all
  // give that form.
  impl_->options = YfsxRecordUtil::maskOptions(options);
}
YfsxServer::Str YfsxServer::getOptions() const { return impl_->options; }

YfsxServer::Str YfsxServer::toServerletFbString() const {
  YfsxServerletInfoProto proto;
  proto.setServerId(impl_->serverId);
  // Null options leave the field unset, while an empty string is still set.
  if (impl_->options) proto.setOptions(impl_->options);
  return proto.encode();
}

void YfsxServer::toJson(YcomJsonData& json) const {
  json.put("serverId", std::to_string(impl_->serverId));
  json.put("_options", impl_->options);
}

YfsxServer::Str YfsxServer::toString() const {
  YcomJsonData json;
  toJson(json);
  return json.toString();
}
