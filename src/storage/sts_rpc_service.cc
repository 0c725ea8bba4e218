/*
 * Runs the storage service's RPC server and turns storage requests into calls. start() builds a
 * new yrpc::Server, registers the services and the optional connection listener, and listens last,
 * so a request can't arrive before its service is in place. storageRpcCall() locks the weak root
 * for each request and hands everything to the call object, which answers through done after the
 * method may have returned. stop() stops the server first and then joins it with a time limit.
 */
#include "storage/sts_rpc_service.h"

#include "common/logging.h"
#include "common/safe_log.h"
#include "metrics/metrics_service.h"
#include "rpc/server.h"
#include "service/main_base.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_rpc_server_call.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_transfer_service.h"

YfsxStsRpcServiceImpl::YfsxStsRpcServiceImpl(std::weak_ptr<YfsxStsMain> root,
                                             std::shared_ptr<const YfsxStsAdminHosts> adminHosts)
    : root_(std::move(root)), adminHosts_(std::move(adminHosts)) {}

YfsxStsRpcServiceImpl::~YfsxStsRpcServiceImpl() = default;

void YfsxStsRpcServiceImpl::storageRpcCall(google::protobuf::RpcController* controller,
                                           const yelvofsxrpc::StorageRequest* request,
                                           yelvofsxrpc::StorageReply* reply,
                                           google::protobuf::Closure* done) {
  // Owns itself from here on and deletes itself when it has replied.
  auto* call = new YfsxStsRpcServerCall(root_.lock(), static_cast<yrpc::Controller*>(controller),
                                        request, reply, done, adminHosts_.get());
  // The call must not be touched after this, as it may already have deleted itself. It was given
  // the admin hosts as a raw pointer, which is valid only while this service holds adminHosts_.
  call->proceed();
}

YfsxStsRpcService::YfsxStsRpcService(std::weak_ptr<YfsxStsMain> root, std::string address)
    : root_(std::move(root)), address_(std::move(address)) {}

YfsxStsRpcService::~YfsxStsRpcService() = default;

// server_ is set before the first step that can fail, so after a false return it is not null. That
// is why isRunning() also asks the server itself.
bool YfsxStsRpcService::start() {
  SAFE_LOG(INFO) << "Starting RPC server at " << address_;
  server_ = std::make_unique<yrpc::Server>();
  yrpc::ServerOptions options;
  options.idle_timeout_sec = -1;
  options.max_concurrency = 0;
  // Per server: the framework's process-wide default is left alone.
  options.socket_max_unwritten_bytes = kSocketMaxUnwrittenBytes;
  auto root = root_.lock();
  auto stsOptions = root ? root->getOptions() : nullptr;
  // Only a positive size replaces the framework's own limit; with 0, a negative value or no
  // options, max_body_size stays as ServerOptions set it.
  if (stsOptions && stsOptions->getRpcBodySize() > 0) {
    options.max_body_size = static_cast<uint64_t>(stsOptions->getRpcBodySize());
  }
  auto adminHosts = std::make_shared<const YfsxStsAdminHosts>(
      stsOptions ? stsOptions->getAdminHosts() : YdoStringListPtr());
  if (server_->AddService(new YfsxStsRpcServiceImpl(root_, adminHosts),
                          yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add Node4ClientService to node RPC server";
    return false;
  }
  // The constructor takes a weak_ptr, so passing the locked root here adds no lasting strong
  // reference to the object that owns this server.
  if (server_->AddService(new YfsxStsTransferServiceImpl(root), yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add Node4NodeService to node RPC server";
    return false;
  }
  if (server_->AddService(new YfsxMetricsService(), yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add storage metrics service to server RPC server";
    return false;
  }
  // A client that goes away leaves no transfer session behind.
  auto blocklets = root ? root->getBlockletService() : nullptr;
  // Without a blocklet service there are no sessions to close, and the server starts without the
  // listener.
  if (blocklets && server_->AddConnectionListener(blocklets->sessionCloser()) != 0) {
    LOG(WARNING) << "Failed to add the transfer session closer to node RPC server";
    return false;
  }
  // The server has logged why ("Fail to listen on <address>: <reason>").
  if (server_->Start(address_.c_str(), &options) != 0) {
    LOG(ERROR) << "Failed to start node RPC server at " << address_;
    return false;
  }
  return true;
}

void YfsxStsRpcService::stop() {
  SAFE_LOG(INFO) << "Stopping RPC server at " << address_;
  // A stop() before the first start() logs and ends here.
  if (!server_) return;
  server_->Stop(5000);
  // Join logs the calls it leaves behind (a handler in a hung call).
  (void)server_->Join(YfsxMainBase::kRpcJoinMs);
}

bool YfsxStsRpcService::isRunning() const { return server_ && server_->IsRunning(); }

// Gives 0 until start() has created the server.
int YfsxStsRpcService::port() const {
  return server_ ? server_->listen_address().port : 0;
}
