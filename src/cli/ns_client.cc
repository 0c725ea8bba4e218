#include "cli/ns_client.h"

#include <algorithm>
#include <cerrno>

#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "wire/reply_framing.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_common_proto.h"

namespace {
// Largest reply accepted: a detailed progress check of a large tree.
constexpr uint64_t kMaxReplyBytes = 1ull << 30;
}  // namespace

YfsxCliNsClient::YfsxCliNsClient() = default;
YfsxCliNsClient::~YfsxCliNsClient() = default;

bool YfsxCliNsClient::init(const std::string& address, int32_t connectTimeoutMs) {
  yrpc::ChannelOptions options;
  options.connect_timeout_ms = connectTimeoutMs;
  options.max_retry = 1;
  options.max_body_size = kMaxReplyBytes;
  channel_ = std::make_unique<yrpc::Channel>();
  if (channel_->Init(address.c_str(), &options) != 0) {
    channel_.reset();
    return false;
  }
  return true;
}

YfsxCliReply YfsxCliNsClient::call(int32_t method, const YdoStringPtr& record, int64_t timeoutMs) {
  YfsxCliReply out;
  if (!channel_) {
    out.code = EHOSTDOWN;
    out.text = "no address to call";
    return out;
  }
  yelvofsxrpc::NamespaceService_Stub stub(channel_.get());
  yrpc::Controller cntl;
  cntl.set_timeout_ms(std::max<int64_t>(timeoutMs, 1));
  if (record) cntl.request_attachment().append(*record);
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(method));
  request.set_callid(1);
  yelvofsxrpc::NamespaceReply reply;
  stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
  if (cntl.Failed()) {
    out.code = cntl.ErrorCode();
    out.text = cntl.ErrorText();
    return out;
  }
  if (yfsxReadReplyAttachment(cntl.response_attachment(), kMaxReplyBytes, &out.record) != 0) {
    out.code = yrpc::ERESPONSE;
    out.text = "reply record does not unframe";
  }
  return out;
}

YdoStringPtr YfsxCliNsClient::header(const std::string& user) {
  YfsxRequestHeaderProto h;
  h.setUsername(std::make_shared<std::string>(user));
  return h.encode();
}
