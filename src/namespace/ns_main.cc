/*
 * Takes the namespace process from its settings to a listening RPC server and back down again. The
 * implementation class first checks what authentication needs, then starts the composition root
 * and, on top of it, the RPC server; stopping ends the root's store calls, then the server, then
 * the root. The outer main object owns the implementation and forwards to it, and its getters
 * reach the services through the root, which exists only once the start has created it or a caller
 * has set one.
 */
#include "namespace/ns_main.h"

#include "auth/dynamic_lib.h"
#include "auth/ydo_auth.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/stop_signal.h"
#include "common/options.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"

// The base gets a copy and the member takes the original; bases are initialised before members, so
// the pointer is still set when it is copied.
YfsxNsMainImpl::YfsxNsMainImpl(std::shared_ptr<YfsxNsOptions> options)
    : YfsxMainBase(options), nsOptions_(std::move(options)) {}

YfsxNsMainImpl::~YfsxNsMainImpl() = default;

// With authentication off none of these settings is looked at. With it on, the first one that is
// missing is logged and ends the check with false.
bool YfsxNsMainImpl::doInitImpl() {
  if (!nsOptions_->isAuthenticationEnabled()) return true;
  const auto& principal = nsOptions_->getPrincipal();
  if (YdoStrUtil::isEmpty(principal)) {
    SAFE_LOG(ERROR) << "authentication is enabled, failed to get the principal.";
    return false;
  }
  const auto& keytab = nsOptions_->getKeytabFilePath();
  if (YdoStrUtil::isEmpty(keytab)) {
    SAFE_LOG(ERROR) << "authentication is enabled, failed to get the keytab..";
    return false;
  }
  if (!YcomFileUtil::exist(keytab->c_str())) {
    SAFE_LOG(ERROR) << "authentication is enabled, the keytab file " + *keytab + " does not exist.";
    return false;
  }
  // Without the plug-in nobody could authenticate: every call would be refused.
  const auto& pluginDir = nsOptions_->getPluginDir();
  if (YdoStrUtil::isEmpty(pluginDir)) {
    SAFE_LOG(ERROR) << "authentication is enabled, namespace.plugin.dir is not set.";
    return false;
  }
  // The lookup may return null, so that is tested before the path is used; the log then names the
  // directory searched instead of a file.
  const auto plugin = YcomDynamicLib::find(pluginDir->c_str(), YdoAuth::kLibName);
  if (!plugin || !YcomFileUtil::exist(plugin->path().c_str())) {
    SAFE_LOG(ERROR) << "authentication is enabled, the authentication plug-in "
                    << (plugin ? plugin->path() : *pluginDir)
                    << " (namespace.plugin.dir) does not exist.";
    return false;
  }
  return true;
}

// The port is checked before anything is built, so a bad one, 0 included, leaves nothing to undo.
// The root comes up before the server that is handed it.
bool YfsxNsMainImpl::doRunImpl() {
  int32_t port = nsOptions_->getRpcPort();
  if (port <= 0) {
    LOG(ERROR) << "Invalid RPC Server port" << port;
    return false;
  }
  offerService_ = std::make_shared<YfsxNsOfferService>(nsOptions_);
  if (!offerService_->start()) return false;
  // A server that cannot listen ends start-up: a namespace service without
  // its endpoint must not look healthy.
  const YdoStringPtr address = YcomUtil::makeAddress("0.0.0.0", port);
  LOG(INFO) << "Start RPC Server at " << *address;
  rpcService_ = std::make_shared<YfsxNsRpcService>(offerService_, address);
  if (!rpcService_->start()) {
    SAFE_LOG(ERROR) << "Failed to start the namespace RPC server on port " + std::to_string(port);
    // The root is already running at this point, and a start that reports failure must not leave
    // it so.
    offerService_->stop();
    return false;
  }
  LOG(INFO) << "Finish start RPC Server at " << *address;
  return true;
}

// The lock is held for the whole stop, so a second caller waits for the first and then returns on
// the flag without raising the stop signal again. The null checks cover a stop before or midway
// through the start.
void YfsxNsMainImpl::doStopImpl() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  if (servicesStopped_) return;
  // Under-store calls waiting to try again give up; lowered again once all
  // is stopped.
  YcomStopSignal::raise();
  // Calls of the under-storage first: every caller waiting on one returns,
  // so that nothing below waits on a hung place.
  if (offerService_) offerService_->stopStoreCalls();
  // The RPC server next: calls in progress complete on running services.
  if (rpcService_) {
    LOG(INFO) << "server stop";
    rpcService_->stop();
  }
  if (offerService_) offerService_->stop();
  servicesStopped_ = true;
  YcomStopSignal::clear();
}

// The flag tells that the root's destroy call has returned; without a root it is set at once.
void YfsxNsMainImpl::destroy() {
  if (offerService_) offerService_->destroy();
  destroyHandedOver_ = true;
}

YfsxNsMain::YfsxNsMain(std::shared_ptr<YcomArguments> args)
    : impl_(std::make_shared<YfsxNsMainImpl>(std::make_shared<YfsxNsOptions>(std::move(args)))) {}

YfsxNsMain::~YfsxNsMain() = default;

// The link is set here because shared_from_this() does not work in a constructor; it needs a
// shared_ptr that already owns this object.
void YfsxNsMain::run() {
  impl_->setMain(shared_from_this());
  impl_->run();
}

// The local copy keeps the root alive for the length of the call; the getters below do the same.
std::shared_ptr<YfsxServer> YfsxNsMain::getThis() const {
  auto root = getOfferService();
  return root ? root->getThis() : nullptr;
}

std::shared_ptr<YfsxNsHaService> YfsxNsMain::getHaService() const {
  auto root = getOfferService();
  return root ? root->getHaService() : nullptr;
}

std::shared_ptr<YfsxNsSystemManager> YfsxNsMain::getYfsxNsSystemManager() const {
  auto root = getOfferService();
  return root ? root->getYfsxNsSystemManager() : nullptr;
}

std::shared_ptr<YfsxFileStoreManager> YfsxNsMain::getFileStoreManager() const {
  auto root = getOfferService();
  return root ? root->getFileStoreManager() : nullptr;
}

YdoMetaBackendPtr YfsxNsMain::getStoreBackend() const {
  auto root = getOfferService();
  return root ? root->getStoreBackend() : nullptr;
}

// Without a root the backend is dropped, so call this once there is one.
void YfsxNsMain::setStoreBackend(YdoMetaBackendPtr backend) {
  if (auto root = getOfferService()) root->setStoreBackend(std::move(backend));
}
