/*
 * Sends storage-side calls to the namespace service over one RPC client that is built with the
 * service object and shared by its calls. doCall wraps a call in a bridge, which takes the request
 * bytes from the call and hands the reply or the error back to it. Afterwards the channel's error
 * code decides whether to warn about a lone Raft member that refuses. Separately, a mutex-guarded
 * record of connection failures lets callers tell a new failure from a repeated one.
 */
#include "storage/sts_ns_client_service.h"

#include <atomic>

#include "common/logging.h"
#include "common/mutex.h"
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
    // Without options the defaults of YcomRpcOptions stay in force. The values are read once here,
    // so later changes to the storage options don't reach this client.
    auto rpcOptions = std::make_shared<YcomRpcOptions>();
    if (options) {
      rpcOptions->setMaxBodySize(options->getRpcBodySize());
      rpcOptions->setTimeout(options->getRpcTimeOut());
      rpcOptions->setMemberTimeout(options->getNamespaceMemberTimeOut());
    }
    rpcOptions->setChannelType(CHANNEL_ACTIVE_STANDBY);
    rpcOptions->setProtocol(kProtocol);
    // Read back from the RPC options rather than from the storage options, so it also holds when
    // no options were given.
    maxBodySize = static_cast<uint64_t>(rpcOptions->getMaxBodySize());
    // this-> is needed: the parameter of the same name has already been moved from and would be
    // empty.
    client = std::make_shared<YcomRpcClient>(this->addresses, rpcOptions);
    // A failed init is only logged and the client is kept, so doCall still goes through it instead
    // of reporting a missing link.
    if (client->init() != 0) LOG(WARNING) << "Failed to initialize client";
  }
  virtual ~Impl() = default;

  // Warns once per refusing streak when the one configured address is a
  // member of a Raft group that does not serve.
  void noteRefusal(int channelCode, const YdoStringPtr& message) {
    // Only a success ends the streak. Other errors leave the flag alone: refusal, timeout, refusal
    // warns once, while refusal, success, refusal warns twice.
    if (channelCode == 0) {
      warnedOneMember = false;
      return;
    }
    if (!client || client->getAddressCount() != 1 || !YcomRpcClient::isHaRefusal(channelCode))
      return;
    // The exchange lets a single thread log when several calls are refused at the same time.
    if (warnedOneMember.exchange(true)) return;
    LOG(WARNING)
        << "The namespace service at " << YdoStrUtil::toStrAllowingEmtpy(addresses)
        << " refuses as a Raft member that does not serve ("
        << YdoStrUtil::toStrAllowingEmtpy(message)
        << "); given only this one member, this storage service waits until it leads. "
           "List every member of the group in storage.namespace.rpc.address (comma-separated)";
  }

  YdoStringPtr addresses;
  yelvofsxrpc::NamespaceService_Stub stub;
  uint64_t maxBodySize = 0;
  std::shared_ptr<YcomRpcClient> client;
  std::atomic<bool> warnedOneMember{false};
  mutable YcomMutex connectMutex;
  bool connectFailing ABSL_GUARDED_BY(connectMutex) = false;
  std::string lastConnectFailure ABSL_GUARDED_BY(connectMutex);
};

// A null main is accepted and gives a client with default RPC options.
YfsxStsNamespaceRpcClientService::YfsxStsNamespaceRpcClientService(
    const std::shared_ptr<YfsxStsMain>& main, YdoStringPtr addresses)
    : impl_(std::make_shared<Impl>(main ? main->getOptions() : nullptr, std::move(addresses))) {}

YfsxStsNamespaceRpcClientService::~YfsxStsNamespaceRpcClientService() = default;

// Only logs: the client already exists from construction, so doCall does not depend on start.
void YfsxStsNamespaceRpcClientService::start() {
  SAFE_LOG(INFO) << "Starting RPC client to namespace " +
                        YdoStrUtil::toStrAllowingEmtpy(impl_->addresses);
}

// Only logs as well; the client stays in place and doCall would still use it.
void YfsxStsNamespaceRpcClientService::stop() {
  SAFE_LOG(INFO) << "Stopping rpc client to namespace";
}

std::shared_ptr<YcomRpcClient> YfsxStsNamespaceRpcClientService::getClient() const {
  return impl_->client;
}

// Afterwards doCall takes its no-client path. The pointer has no lock, so no call may be running
// at the same time.
void YfsxStsNamespaceRpcClientService::resetClientForTest() { impl_->client.reset(); }

void YfsxStsNamespaceRpcClientService::doCall(const std::shared_ptr<YfsxStsCallBase>& call) {
  // The local copy keeps the client alive until this call is done.
  auto client = impl_->client;
  if (!client) {
    // The call is told of the failure here, since no bridge will exist to do it.
    call->processError(YfsxStsErrorCode::kNoNamespaceLink,
                       YdoStrUtil::toPtr("Failed to get NamespaceYClient"));
    return;
  }
  // Carries just the method and call id; the payload travels as an attachment. Request and reply
  // live on this stack frame while rpcCall holds their addresses, so rpcCall must not be used
  // after doCall returns.
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(call->getRpcRequestId()));
  request.set_callid(call->getCallId());
  yelvofsxrpc::NamespaceReply reply;
  auto rpcCall = std::make_shared<YcomRpcCall>(&impl_->stub, kMethodName, &request, &reply);
  YfsxStsRpcClientCall bridge(client, rpcCall, call, impl_->maxBodySize);
  bridge.proceed();
  // Must follow proceed, which produces the error code and message read here.
  impl_->noteRefusal(rpcCall->getChannelErrorCode(), bridge.errorMessage());
}

bool YfsxStsNamespaceRpcClientService::noteConnectFailure(const std::string& failure) {
  YcomMutexLock lock(impl_->connectMutex);
  // The flag is tested along with the text so that a first failure with an empty message still
  // counts as new. "refused", "refused", "timeout" return true, false, true; after noteConnected,
  // "timeout" returns true again.
  const bool repeated = impl_->connectFailing && impl_->lastConnectFailure == failure;
  impl_->connectFailing = true;
  impl_->lastConnectFailure = failure;
  return !repeated;
}

void YfsxStsNamespaceRpcClientService::noteConnected() {
  YcomMutexLock lock(impl_->connectMutex);
  impl_->connectFailing = false;
  impl_->lastConnectFailure.clear();
}

bool YfsxStsNamespaceRpcClientService::connectFailing() const {
  YcomMutexLock lock(impl_->connectMutex);
  return impl_->connectFailing;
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

// Hands over the raw reply data; decoding it is up to the call.
void YfsxStsRpcClientCall::processReply() { call_->processReply(getReplyData()); }

void YfsxStsRpcClientCall::processError() {
  call_->processError(getErrorCode(), getErrorMessage());
}
