/*
 * Runs the namespace RPC server and takes each request from the wire to its call object. start()
 * builds a server with three services, hooks the SASL server up to connection closes and begins
 * listening; stop() ends it again. A request passes the HA admission check in namespaceRpcCall,
 * then gets its own exchange, whose context gathers the services, the peer's address and the
 * connection id. processRequest then checks in a fixed order: known method, storage allowlist,
 * authentication. What passes is built by the call table's factory and executed, and a refusal at
 * any of these steps completes the request with an error code and text.
 */
#include "namespace/rpc/rpc_service.h"

#include <algorithm>

#include <gflags/gflags.h>

#include "common/logging.h"
#include "metrics/metrics_service.h"
#include "namespace/rpc/raft_status_service.h"
#include "namespace/ha_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/peer_check.h"
#include "namespace/rpc/sasl_server.h"
#include "namespace/system_manager.h"
#include "service/main_base.h"
#include "service/node.h"
#include "rpc/endpoint.h"
#include "wire/namespace_methods.h"

DEFINE_int32(namenode_idle_timeout_s, -1,
             "Connection will be closed if there is no read/write operations during the last "
             "`idle_timeout_s'");
DEFINE_int32(max_namespace_concurrency, 0, "Limit of request processing in parallel");

namespace {

// These texts go to the client as the failure message as well as to the log, so changing one
// changes what clients see.
constexpr const char* kMethodTypeErrorMsg = "n4c RPC request error with incorrect method type";
constexpr const char* kParseArgumentMsg = "Failed to parse argument";
constexpr const char* kNotAuthenticatedMsg = "Authentication required: the connection has not authenticated";

// With authentication on, what a connection may call before it has
// authenticated: the SASL exchange itself, and the storage services'
// registration, heartbeats and reports, which are bound to the storage
// service's address instead (peer_check.h).
bool admitsUnauthenticated(int32_t method) {
  return method == yelvofsxrpc::nssSaslAuthRequestId || yfsxNsIsStorageServiceMethod(method);
}

// A storage service's lookup of a file by its id (3031), which checks what
// a local client registers: admitted without authentication from the host
// of a registered storage service only.
bool admitsStorageLookup(int32_t method, const YfsxNsRpcCallContext& context) {
  // Without an offer service there is no node list to compare with, so the lookup counts as not
  // admitted and needs an authenticated connection.
  if (method != yelvofsxrpc::nssCacheGetBackendPathRequestId || !context.offerService) return false;
  const auto& manager = context.offerService->getYfsxNsSystemManager();
  auto nodes = manager ? manager->getNodes() : nullptr;
  // A missing manager or list is walked as an empty list, which ends in a refusal. Null entries
  // are skipped, and the first node that lists the peer's address decides.
  for (const auto& node : nodes ? *nodes : YfsxNsSystemManager::NodeList()) {
    if (node && yfsxNsPeerIsRegisteredHost(context.peerIp, node->getHostAddresses())) return true;
  }
  return false;
}

}  // namespace

yrpc::ServerOptions yfsxNsRpcServerOptions(const YfsxNsOptions& options) {
  yrpc::ServerOptions server;
  server.idle_timeout_sec = FLAGS_namenode_idle_timeout_s;
  server.max_concurrency = FLAGS_max_namespace_concurrency;
  const int32_t concurrency = options.getBthreadConcurrency();
  // Outside the range num_threads is left alone and the server's own default applies: 3 and 1000
  // are taken over, 2 and 1001 are not.
  if (concurrency >= 3 && concurrency <= 1000) server.num_threads = concurrency;
  server.usercode_in_pthread = options.usePthread();
  server.usercode_backup_threads = static_cast<int32_t>(options.getBackupThreadNum());
  server.max_pending_in_each_backup_thread = static_cast<int32_t>(options.getMaxPendingRequests());
  server.max_body_size = static_cast<uint64_t>(options.getRpcBodySize());
  server.request_read_timeout_ms = options.getRpcRequestReadTimeoutMs();
  // A negative setting is raised to 0, so -5 and 0 configure the same thing.
  server.max_connections = std::max(0, options.getRpcMaxConnections());
  return server;
}

// ---- YfsxNsRpcService ----

class YfsxNsRpcService::Impl {
 public:
  std::shared_ptr<YfsxNsOfferService> root;
  YdoStringPtr address;
  const YfsxNsCallTable* table = nullptr;
  std::unique_ptr<yrpc::Server> server;
  // Guards server, which start(), stop() and listenAddress() may reach from different threads. The
  // other fields are set in the constructor and only read afterwards.
  std::mutex mu;
};

YfsxNsRpcService::YfsxNsRpcService(std::shared_ptr<YfsxNsOfferService> root,
                                   YdoStringPtr listenAddress, const YfsxNsCallTable* table)
    : impl_(std::make_shared<Impl>()) {
  impl_->root = std::move(root);
  impl_->address = std::move(listenAddress);
  impl_->table = table != nullptr ? table : &YfsxNsCallTable::standard();
}

YfsxNsRpcService::~YfsxNsRpcService() { stop(); }

bool YfsxNsRpcService::start() {
  std::lock_guard<std::mutex> l(impl_->mu);
  const auto& options = impl_->root->getNsOptions();
  yrpc::ServerOptions serverOptions = yfsxNsRpcServerOptions(*options);
  LOG(INFO) << "Start server " << options->getMaxPendingRequests() << " "
            << options->getBackupThreadNum();
  // Without a SASL server nothing verifies the user name a request header
  // declares; say so once, loudly.
  if (!impl_->root->getRpcSaslService()) {
    LOG(WARNING) << "No SASL authentication is configured: request user names are not verified";
  }

  std::string allowlistError;
  // An allowlist that cannot be resolved fails the start. Going on would pass a null allowlist,
  // which lets every peer make storage service calls. Null without an error text means none is
  // configured.
  auto allowlist = YfsxNsStorageAllowlist::resolve(options->getStorageAllowlist(), &allowlistError);
  if (!allowlistError.empty()) {
    LOG(ERROR) << "Failed to start the namespace RPC server: " << allowlistError;
    return false;
  }
  if (allowlist) {
    std::string listed;
    for (const auto& address : allowlist->addresses())
      listed += (listed.empty() ? "" : ",") + address;
    LOG(INFO) << "Only peers at " << listed << " (" << YfsxNsStorageAllowlist::kKey
              << ") may act as storage services";
  }

  // The server stays in a local until it listens. Each early return destroys it together with the
  // services it owns and leaves impl_->server as it was, so listenAddress() does not report a
  // server that failed to start.
  auto server = std::make_unique<yrpc::Server>();
  // The service shares ownership of the root and takes over the allowlist, so both last at least
  // as long as the service, whatever happens to this object.
  if (server->AddService(new YfsxNsRpcPbService(impl_->root, impl_->table, std::move(allowlist)),
                         yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add service to server RPC server";
    return false;
  }
  if (server->AddService(new YfsxMetricsService(), yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add service to server RPC server";
    return false;
  }
  if (server->AddService(new YfsxNsRaftStatusService(impl_->root), yrpc::SERVER_OWNS_SERVICE) != 0) {
    LOG(WARNING) << "Failed to add service to server RPC server";
    return false;
  }
  // Added before Start, so that no connection can open and close unnoticed. The listener is what
  // tells the SASL server to drop a closed connection's user and unfinished exchanges; without it
  // they would outlive the connection.
  if (const auto& sasl = impl_->root->getRpcSaslService()) {
    if (server->AddConnectionListener(sasl->connectionCloser()) != 0) {
      LOG(WARNING) << "Failed to add the SASL connection listener to the RPC server";
      return false;
    }
  }
  const std::string address = YdoStrUtil::toStrAllowingEmtpy(impl_->address);
  if (server->Start(address.c_str(), &serverOptions) != 0) {
    LOG(ERROR) << "Failed to start namespace metrics server RPC server";
    return false;
  }
  LOG(INFO) << "Namespace RPC server listens on " << server->listen_address().ToString();
  impl_->server = std::move(server);
  return true;
}

void YfsxNsRpcService::stop() {
  // Held through Stop and Join, so start() and listenAddress() in other threads wait until the
  // shutdown is over. A second stop(), such as the destructor's after an explicit one, finds no
  // server and returns.
  std::lock_guard<std::mutex> l(impl_->mu);
  if (!impl_->server) return;
  impl_->server->Stop(5000);
  // Join logs the calls it leaves behind (a handler in a hung call).
  (void)impl_->server->Join(YfsxMainBase::kRpcJoinMs);
  impl_->server.reset();
}

std::string YfsxNsRpcService::listenAddress() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  // Empty before a successful start and again after stop().
  return impl_->server ? impl_->server->listen_address().ToString() : std::string();
}

// ---- YfsxNsRpcPbService ----

YfsxNsRpcPbService::YfsxNsRpcPbService(
    std::shared_ptr<YfsxNsOfferService> root, const YfsxNsCallTable* table,
    std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist)
    : root_(std::move(root)),
      table_(table != nullptr ? table : &YfsxNsCallTable::standard()),
      storageAllowlist_(std::move(storageAllowlist)) {}

void YfsxNsRpcPbService::namespaceRpcCall(google::protobuf::RpcController* controller,
                                          const yelvofsxrpc::NamespaceRequest* request,
                                          yelvofsxrpc::NamespaceReply* response,
                                          google::protobuf::Closure* done) {
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  std::string message;
  // Checked before an exchange exists, so a refusal has to run done here itself. On the other path
  // the exchange takes over done and the answer.
  const int32_t code = yfsxNsAdmitRequest(*root_, request->method(), &message);
  if (code != 0) {
    cntl->SetFailed(code, "%s", message.c_str());
    done->Run();
    return;
  }
  // Kept as a raw pointer and not used after proceed(): the request may be answered inside that
  // call, and the exchange may be finished with by then.
  auto* exchange =
      new YfsxNsRpcServerCall(root_, cntl, request, response, done, table_, storageAllowlist_);
  exchange->proceed();
}

// ---- YfsxNsRpcServerCall ----

YfsxNsRpcServerCall::YfsxNsRpcServerCall(
    std::shared_ptr<YfsxNsOfferService> root, yrpc::Controller* cntl,
    const yelvofsxrpc::NamespaceRequest* request, yelvofsxrpc::NamespaceReply* reply,
    google::protobuf::Closure* done, const YfsxNsCallTable* table,
    std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist)
    : YcomRpcServerCall(cntl, request, reply, done),
      context_(std::make_shared<YfsxNsRpcCallContext>()),
      table_(table),
      storageAllowlist_(std::move(storageAllowlist)) {
  context_->options = root->getNsOptions();
  context_->fileletService = root->getFileletService();
  context_->lockService = root->getLockService();
  context_->blockletService = root->getBlockletService();
  context_->taskService = root->getTaskService();
  context_->saslServer = root->getRpcSaslService();
  // Moved last, because the getters above still need root; moving it earlier would leave them
  // calling through a null pointer.
  context_->offerService = std::move(root);
  // A plain back pointer. Calls share the context and may hold it longer than the exchange lasts,
  // so it must not be followed once the exchange is complete.
  context_->serverCall = this;
  const auto& peer = cntl->remote_side().ip;
  // For an unspecified peer both strings keep their initial value. peerIp is what the allowlist
  // and the registered-host check compare, while peerAddress is used here for log lines.
  if (!peer.is_unspecified()) {
    context_->peerIp = yrpc::UnmapAddress(peer).to_string();
    context_->peerAddress = yfsxNsConnectionName(cntl->remote_side());
  }
  context_->connectionId = cntl->connection_id();
}

void YfsxNsRpcServerCall::processRequest() {
  const int32_t code = request()->method();
  VLOG(99) << "Receive request " << code;
  // Looked up first, so an unknown code is answered as not served whether or not the peer has
  // authenticated.
  YfsxNsCallTable::Factory factory = table_->find(code);
  if (factory == nullptr) {
    LOG(WARNING) << kMethodTypeErrorMsg << ": " << code;
    onResult(YfsxNsErrorCode::kNotServed, YdoStrUtil::toPtr(kMethodTypeErrorMsg));
    return;
  }
  // With an allowlist, only the peers it names may act as storage services.
  if (storageAllowlist_ && yfsxNsIsStorageServiceMethod(code) &&
      !storageAllowlist_->admits(context_->peerIp)) {
    LOG(WARNING) << "Refused storage service request " << code << " from " << context_->peerAddress
                 << ": its address is not on " << YfsxNsStorageAllowlist::kKey;
    onResult(YfsxNsErrorCode::kNotStorageService,
             YdoStrUtil::toPtr(YfsxNsStorageAllowlist::kRefusedMessage));
    return;
  }
  // Authentication on: the connection's proven user replaces the name the
  // request header claims, and a connection that proved none may only
  // authenticate (or speak for a storage service).
  if (context_->options && context_->options->isAuthenticationEnabled()) {
    // Connection id 0 is not looked up, so verifiedUser stays unset and the request is treated as
    // unauthenticated. With authentication off this block is skipped, and createNsCall falls back
    // to the name in the request header.
    if (context_->saslServer && context_->connectionId != 0) {
      context_->verifiedUser = context_->saslServer->verifiedUser(context_->connectionId);
    }
    // One of three things lets a request through: a proven user, a method open to everyone, or a
    // file lookup from a registered storage host. The last is tested at the end because it walks
    // the node list.
    if (!context_->verifiedUser && !admitsUnauthenticated(code) && !admitsStorageLookup(code, *context_)) {
      LOG(WARNING) << "Refused request " << code << " from " << context_->peerAddress
                   << ": the connection has not authenticated";
      onResult(YfsxNsErrorCode::kNotAuthenticated, YdoStrUtil::toPtr(kNotAuthenticatedMsg));
      return;
    }
  }
  // Building may refuse the request and complete the exchange; so may
  // execute. Nothing of the exchange is touched after either.
  YfsxNsRpcCallBasePtr call = factory(this);
  if (call) call->execute();
}

// Reached from createNsCall when a record does not decode or names no user. Both cases send the
// same text, so only the code tells them apart. Code and text must be set before finish(), which
// completes the exchange with them.
void YfsxNsRpcServerCall::refuseCall(const YfsxNsRpcCallBasePtr& call, int32_t code) {
  LOG(ERROR) << kParseArgumentMsg << ": " << code;
  call->setErrCode(code);
  call->setErrMessage(kParseArgumentMsg);
  call->finish();
}
