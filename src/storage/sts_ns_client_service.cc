#include "storage/sts_ns_client_service.h"

#include "common/logging.h"
#include "common/safe_log.h"
#include "service/rpc_client.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace {
constexpr const char* kMethodName = "namespaceRpcCall";
constexpr const char* kProtocol = "baidu_std";
}  // namespace

class YfsxStsNamespaceRpcClientService::Impl {
 public:
  Impl(const std::shared_ptr<YfsxStsOptions>& options, YdoStringPtr addresses)
      : addresses(std::move(addresses)), stub(nullptr) {
    auto rpcOptions = std::make_shared<YcomRpcOptions>();
    if (options) {
      rpcOptions->setMaxBodySize(options->getRpcBodySize());
      rpcOptions->setTimeout(options->getRpcTimeOut());
    }
    rpcOptions->setChannelType(CHANNEL_ACTIVE_STANDBY);
    rpcOptions->setProtocol(kProtocol);
    maxBodySize = static_cast<uint64_t>(rpcOptions->getMaxBodySize());
    client = std::make_shared<YcomRpcClient>(this->addresses, rpcOptions);
    if (client->init() != 0) LOG(WARNING) << "Failed to initialize client";
  }
  virtual ~Impl() = default;

  YdoStringPtr addresses;
  yelvofsxrpc::NamespaceService_Stub stub;
  uint64_t maxBodySize = 0;
  std::shared_ptr<YcomRpcClient> client;
};

YfsxStsNamespaceRpcClientService::YfsxStsNamespaceRpcClientService(
    const std::shared_ptr<YfsxStsMain>& main, YdoStringPtr addresses)
    : impl_(std::make_shared<Impl>(main ? main->getOptions() : nullptr, std::move(addresses))) {}

YfsxStsNamespaceRpcClientService::~YfsxStsNamespaceRpcClientService() = default;

void YfsxStsNamespaceRpcClientService::start() {
  SAFE_LOG(INFO) << "Starting RPC client to namespace " +
                        YdoStrUtil::toStrAllowingEmtpy(impl_->addresses);
}

void YfsxStsNamespaceRpcClientService::stop() {
  SAFE_LOG(INFO) << "Stopping rpc client to namespace";
}

std::shared_ptr<YcomRpcClient> YfsxStsNamespaceRpcClientService::getClient() const {
  return impl_->client;
}

void YfsxStsNamespaceRpcClientService::resetClientForTest() { impl_->client.reset(); }

void YfsxStsNamespaceRpcClientService::doCall(const std::shared_ptr<YfsxStsCallBase>& call) {
  auto client = impl_->client;
  if (!client) {
    call->processError(YfsxStsErrorCode::kNoNamespaceLink,
                       YdoStrUtil::toPtr("Failed to get NamespaceYClient"));
    return;
  }
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(call->getRpcRequestId()));
  request.set_callid(call->getCallId());
  yelvofsxrpc::NamespaceReply reply;
  auto rpcCall = std::make_shared<YcomRpcCall>(&impl_->stub, kMethodName, &request, &reply);
  YfsxStsRpcClientCall bridge(client, rpcCall, call, impl_->maxBodySize);
  bridge.proceed();
}

// ------------------------------------------------------------ bridge

YfsxStsRpcClientCall::YfsxStsRpcClientCall(std::shared_ptr<YcomRpcClient> client,
                                           std::shared_ptr<YcomRpcCall> rpcCall,
                                           std::shared_ptr<YfsxStsCallBase> call,
                                           uint64_t maxBodySize)
    : YfsxRpcClientCall(std::move(client), std::move(rpcCall), maxBodySize),
      call_(std::move(call)) {}

YfsxStsRpcClientCall::~YfsxStsRpcClientCall() = default;

void YfsxStsRpcClientCall::makeRequest() { setRequestAttachment(call_->getRequest()); }

void YfsxStsRpcClientCall::processReply() { call_->processReply(getReplyData()); }

void YfsxStsRpcClientCall::processError() {
  call_->processError(getErrorCode(), getErrorMessage());
}
