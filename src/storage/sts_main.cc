#include "storage/sts_main.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cachestore/cache_store.h"
#include "cachestore/partition_manager.h"
#include "cachestore/ram_cache.h"
#include "cachestore/slicelet_store.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/secret_cipher.h"
#include "common/secure_random.h"
#include "common/stop_signal.h"
#include "credential/cloud_auth.h"
#include "filestore/file_store_manager.h"
#include "service/node.h"
#include "service/store_gate_setup.h"
#include "storage/blocklet_service.h"
#include "storage/client.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/sts_linked_places.h"
#include "storage/details/sts_main_impl.h"
#include "storage/details/sts_mount_keys.h"
#include "storage/details/sts_real_paths.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_cmdlet_calls.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_metrics_system.h"
#include "storage/sts_ns_client_service.h"
#include "storage/sts_options.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_task_manager.h"
#include "storage/sts_timer_service.h"
#include "storage/tracking_manager.h"
#include "storage/version_manager.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Command calls of heartbeat replies run on the blocklet service's pools.
class BlockletServiceCmdletRunner : public YfsxStsCmdletRunner {
 public:
  explicit BlockletServiceCmdletRunner(std::weak_ptr<YfsxStsBlockletService> service)
      : service_(std::move(service)) {}
  void handleAsyncTask(const YfsxStsCallBasePtr& call) override {
    if (auto service = service_.lock()) service->handleAsyncTask(call);
  }
  void handleSimpleCmdlet(const YfsxStsCallBasePtr& call) override {
    if (auto service = service_.lock()) service->handleSimpleCmdlet(call);
  }
  void deleteLocalBlocklet(const YfsxStsCallBasePtr& call) override {
    if (auto service = service_.lock()) service->deleteLocalBlocklet(call);
  }

 private:
  std::weak_ptr<YfsxStsBlockletService> service_;
};

}  // namespace

// ------------------------------------------------------------ life cycle

YfsxStsMainImpl::YfsxStsMainImpl(std::shared_ptr<YfsxStsOptions> options)
    : YfsxMainBase(options),
      options_(std::move(options)),
      doneQueues_(std::make_shared<YfsxStsDoneQueues>()),
      realPaths_(std::make_shared<YfsxStsRealPaths>()),
      linkedPlaces_(std::make_shared<YfsxStsLinkedPlaces>()),
      cacheWrites_(std::make_shared<YfsxStsCacheWrites>()) {}

YfsxStsMainImpl::~YfsxStsMainImpl() { joinDestroyThread(); }

void YfsxStsMainImpl::joinDestroyThread() {
  std::thread destroyThread;
  {
    YcomMutexLock lock(destroyLock_);
    destroyThread.swap(destroyThread_);
  }
  if (destroyThread.joinable()) destroyThread.join();
}

void YfsxStsMainImpl::doStopImpl() {
  stopServices();
  joinDestroyThread();
}

std::shared_ptr<YfsxTrackingManager> YfsxStsMainImpl::getTrackingManager() const {
  YcomMutexLock lock(trackingLock_);
  return trackingManager_;
}

void YfsxStsMainImpl::setTrackingManager(std::shared_ptr<YfsxTrackingManager> manager) {
  YcomMutexLock lock(trackingLock_);
  trackingManager_ = std::move(manager);
}

namespace {

// A decoded record fills its fields on first read, unlocked: the list every
// call reads is read whole once before it is shared, so that calls on
// several threads only read it.
void readWhole(const std::shared_ptr<YfsxMountPointletListProto>& list) {
  if (!list) return;
  // Each read for its side effect only.
  (void)list->getVersion();
  auto messages = list->getMessages();
  for (const auto& m : messages ? *messages : std::vector<std::shared_ptr<YfsxMountPointletProto>>{}) {
    if (!m) continue;
    (void)m->getMountPoint();
    (void)m->getUnderPath();
    (void)m->getMountType();
    (void)m->getAccessKey();
    (void)m->getAccessSecret();
    (void)m->getAuthMethod();
  }
}

}  // namespace

std::shared_ptr<YfsxMountPointletListProto> YfsxStsMainImpl::getMountPointConf() const {
  YcomMutexLock lock(mountLock_);
  return mountPoints_;
}

void YfsxStsMainImpl::setMountPointConf(std::shared_ptr<YfsxMountPointletListProto> mountPoints) {
  readWhole(mountPoints);
  YcomMutexLock lock(mountLock_);
  mountPoints_ = std::move(mountPoints);
}

void YfsxStsMainImpl::takeMountPoints(const std::shared_ptr<YfsxMountPointletListProto>& received) {
  const auto cipher =
      YcomSecretCipher::fromHexKey(YdoStrUtil::toStrAllowingEmtpy(options_->getMountSecretKey()));
  auto taken = yfsx_sts_take_mount_points(received, cipher.get());
  readWhole(taken.list);
  YcomMutexLock lock(mountLock_);
  mountPoints_ = std::move(taken.list);
  mountKeys_ = std::move(taken.keys);
}

std::shared_ptr<const YfsxMountKeysList> YfsxStsMainImpl::getMountKeys() const {
  YcomMutexLock lock(mountLock_);
  return mountKeys_;
}

bool YfsxStsMainImpl::doInitImpl() {
  if (!YdoStrUtil::isEmpty(options_->getMountSecretKey()) &&
      !YcomSecretCipher::fromHexKey(*options_->getMountSecretKey())) {
    SAFE_LOG(ERROR) << "storage.mount.secret.key must be 64 hex digits";
    return false;
  }
  auto node = std::make_shared<YfsxNode>();
  node->setTransferAddress(options_->getNodeAddress(), options_->getNodePort());
  // The namespace tells a connect repeated within this run (its reply
  // lost or late) from one of a new run at this address.
  uint64_t token = 0;
  while (token == 0) token = ycomSecureRandomUint64();
  node->setStartToken(token);
  node->setOptions(options_->toString());
  node->setClusterId(options_->getClusterId());
  node->setVersion(YdoStrUtil::toPtr(YfsxStsOptions::kVersion));
  node->setGitRev(YdoStrUtil::toPtr(YfsxStsOptions::kGitRevision));
  if (options_->cacheEnable() || options_->getRamCacheSize() != 0) {
    int64_t capacity = 0;
    for (int64_t c : *options_->getDataDirCapacities()) capacity += c;
    node->setTotalCapacity(capacity);
    node->setTotalMemCapacity(options_->getRamCacheSize());
  } else {
    node->setNoDisk();
  }
  currentNode_ = node;
  // Encoded before it is shared: readers on RPC threads then never encode.
  auto mountPoints = std::make_shared<YfsxMountPointletListProto>();
  (void)mountPoints->encode();
  setMountPointConf(mountPoints);
  fileStoreManager_ = std::make_shared<YfsxFileStoreManager>("server");
  // Every call of the under-storage waits within the settings' bound.
  ycomSetUpStoreCalls(*fileStoreManager_, *options_, YfsxStsErrorCode::kFailed,
                      YfsxStsBlockletService::kStoppingMessage);
  YcomNuboraCloudAuth::getInstance()->setDefaultProvider(
      options_->getDefaultCredentialProvider(), options_->getDefaultCredentialProviderWvnRole(),
      options_->getProviderProperties());
  return true;
}

bool YfsxStsMainImpl::doRunImpl() {
  SAFE_LOG(INFO) << "Start as YelvoFSx Sts Service";
  metricsSystem_ = std::make_shared<YfsxStsMetricsSystem>();
  if (metricsSystem_->initMetrics(options_->metricReportOn())) {
    SAFE_LOG(INFO) << "Sts Service Metrics System Turn On";
  } else {
    SAFE_LOG(INFO) << "Sts Service Metrics System Turn Off";
  }

  versionManager_ = std::make_shared<YfsxVersionManager>(options_);
  if (versionManager_->init() != 0) {
    SAFE_LOG(ERROR) << "YfsxVersionManager init failed.";
    return false;
  }
  currentNode_->setStorageId(versionManager_->getStorageId());

  // The blocklet service (init: the cache store) and the task manager
  // (start) are created here, in this order.
  if (!initCacheStore()) return false;
  taskManager_ = std::make_shared<YfsxStsTaskManager>(main_.lock());
  if (!taskManager_->start()) {
    SAFE_LOG(ERROR) << "YfsxStsTaskManager init failed.";
    return false;
  }
  if (!yfsx_sts_register_cmdlet_calls(
          *taskManager_, std::make_shared<BlockletServiceCmdletRunner>(blockletService_),
          blockletService_->getCacheFills())) {
    SAFE_LOG(ERROR) << "Failed to register the command calls.";
    return false;
  }

  if (startNamespaceLink()) {
    if (!waitForNamespaceConnection()) return false;
    SAFE_LOG(INFO) << "Sts service succesfully connected to namespace service, will start "
                      "offering service";
  }

  // The blocklet service's pools run before anything can post to them:
  // heartbeats (whose replies carry commands) and the periodic steps begin
  // after it started, the RPC server after that.
  startCacheStore();
  if (timerService_) timerService_->startServing();

  if (options_->getNodePort() > 0) {
    clientManager_ = std::make_shared<YfsxStsClientsManager>();
    if (!startRpcServer()) {
      // A storage service no client can reach must not look started: its
      // heartbeats stop with the services and start-up ends.
      SAFE_LOG(ERROR) << "Failed to start the storage RPC server on port " +
                             std::to_string(options_->getNodePort());
      stopServices();
      return false;
    }
  }
  SAFE_LOG(INFO) << "Sts service successfully started";

  auto trackingManager = std::make_shared<YfsxTrackingManager>(options_);
  trackingManager->start();
  setTrackingManager(std::move(trackingManager));
  SAFE_LOG(INFO) << "P2P Tracking manager successfully started";
  return true;
}

bool YfsxStsMainImpl::initCacheStore() {
  blockletService_ = std::make_shared<YfsxStsBlockletService>(main_.lock(), options_, metricsSystem_);
  if (blockletService_->init() != 0) {
    SAFE_LOG(ERROR) << "YfsxStsBlockletService init failed.";
    return false;
  }
  cacheStore_ = blockletService_->getCacheStore();
  return true;
}

void YfsxStsMainImpl::startCacheStore() {
  // Partition ids (when the namespace link gives a requester), the cache
  // store, then the worker pools.
  blockletService_->start();
}

bool YfsxStsMainImpl::startNamespaceLink() {
  const YdoStringPtr& addresses = options_->getNsServerAddresses();
  if (!addresses || addresses->empty()) return false;
  auto main = main_.lock();
  namespaceClient_ = std::make_shared<YfsxStsNamespaceRpcClientService>(main, addresses);
  namespaceClient_->start();
  // The timer thread sets the node's connected flag once a connect call
  // succeeded.
  YfsxStsTimerService::Periods periods;
  periods.heartbeatTicks =
      YfsxStsTimerService::Periods::ticksFor(options_->getHeartbeatIntervalMs(), periods.connected);
  // Twice within the shorter session timeout, so an idle writer's room
  // comes back soon after its timeout.
  const int64_t shortestTimeout = std::min<int64_t>(options_->getWriteSessionTimeoutSeconds(),
                                                    YfsxStsBlockletService::kSessionTimeoutSeconds);
  periods.sessionScanTicks =
      std::min(periods.sessionScanTicks,
               YfsxStsTimerService::Periods::ticksFor(shortestTimeout * 500, periods.connected));
  timerService_ = std::make_shared<YfsxStsTimerService>(main, periods);
  YfsxStsTimerService::StatusHooks hooks;
  if (auto blocklets = blockletService_) {
    // Partitions without an id ask the namespace for a range when the
    // blocklet service starts (after the first connection).
    std::weak_ptr<YfsxStsMain> weakMain = main;
    blocklets->setPartitionIdRequester(
        [weakMain](int32_t count) -> std::shared_ptr<YfsxNssPartitionIdReplyProto> {
          auto root = weakMain.lock();
          if (!root) return nullptr;
          auto call = std::make_shared<YfsxStsPartitonIdCall>(std::make_shared<YfsxStsCallContext>(root), count);
          call->execute();
          return call->getReply();
        });
    hooks.scanExpiredSessions = [blocklets] { blocklets->scanExpiredSessions(); };
    hooks.statusReport = [blocklets] { blocklets->statusReport(); };
    hooks.checkStuckFills = [blocklets] { blocklets->checkStuckFills(); };
  }
  if (auto store = cacheStore_) {
    hooks.readUsage = [store](YfsxStsTimerService::Usage* usage) {
      if (const auto& partitions = store->getPartitionManager()) {
        usage->blockBytes = partitions->getTotalUsedCapacity();
        usage->slots = partitions->getSlotsCount();
      }
      if (const auto& slicelets = store->getSliceletManager()) {
        usage->sliceBytes = slicelets->getSliceletUsedSize();
      }
      if (const auto& ram = store->getRamCache()) usage->memBytes = ram->getCurrentSize();
      return true;
    };
  }
  timerService_->setStatusHooks(std::move(hooks));
  // Connect only until the blocklet service has started (doRunImpl).
  timerService_->holdUntilServing();
  timerService_->start();
  return true;
}

bool YfsxStsMainImpl::waitForNamespaceConnection() {
  auto node = currentNode_;
  if (waitForStartCondition([&node] { return node->isConnected(); }, kConnectPollInterval)) {
    return true;
  }
  SAFE_LOG(INFO) << "Stopped while waiting for the first namespace connection";
  return false;
}

bool YfsxStsMainImpl::startRpcServer() {
  rpcService_ = std::make_shared<YfsxStsRpcService>(
      main_.lock(), "0.0.0.0:" + std::to_string(options_->getNodePort()));
  return rpcService_->start();
}

void YfsxStsMainImpl::stopServices() {
  YcomMutexLock lock(stopLock_);
  if (servicesStopped_) return;
  SAFE_LOG(INFO) << "Stopping YelvoFSx Sts Service";
  // Under-store calls waiting to try again give up, so the cache workers
  // end without their remaining tries; lowered again once all is stopped.
  YcomStopSignal::raise();
  // Every caller waiting on the under-storage returns now, so that no stop
  // below waits for a call that hangs (the calls themselves are left).
  if (fileStoreManager_) fileStoreManager_->gate()->stop();
  if (timerService_) timerService_->stop();
  if (rpcService_) rpcService_->stop();
  if (namespaceClient_) namespaceClient_->stop();
  if (blockletService_) blockletService_->stop();
  if (taskManager_) (void)taskManager_->stop();  // always true
  if (auto trackingManager = getTrackingManager()) trackingManager->stop();
  if (versionManager_) versionManager_->stop();
  servicesStopped_ = true;
  YcomStopSignal::clear();
}

void YfsxStsMainImpl::destroy() {
  YcomMutexLock lock(destroyLock_);
  if (destroyStarted_) return;
  destroyStarted_ = true;
  destroyThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "StsDestroy");
    destroyFunc();
  });
}

void YfsxStsMainImpl::destroyFunc() {
  LOG(INFO) << "!!!!! Received destroy request !!!!!";
  std::this_thread::sleep_for(destroyPause_);
  LOG(INFO) << "Start to stop all services in this storage service";
  // Runs once; a concurrent stop holds the lock until it has finished.
  stopServices();
  LOG(INFO) << "Start to destroy all data in this storage service";
  if (versionManager_) versionManager_->destroy();
  if (blockletService_) blockletService_->destroy();
  cacheStore_.reset();
  removeDataDirs();
  destroyFinished_ = true;
  LOG(INFO) << "!!!!! All data has been destroyed in this storage service !!!!!";
}

void YfsxStsMainImpl::removeDataDirs() {
  LOG(INFO) << "Start to remove data dirs forcely";
  for (const auto& dirPtr : *options_->getDataDirs()) {
    const std::string dir = YdoStrUtil::toStrAllowingEmtpy(dirPtr);
    std::error_code ec;
    const std::filesystem::path path(dir);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      LOG(INFO) << dir << " not exsits!";
      continue;
    }
    // A misconfigured "/" must never be wiped.
    if (std::filesystem::weakly_canonical(path, ec) == std::filesystem::path("/")) {
      LOG(WARNING) << "Refusing to remove the root directory " << dir;
      continue;
    }
    LOG(INFO) << "Start to remove " << dir << " forcely";
    const std::uintmax_t removed = std::filesystem::remove_all(path, ec);
    if (ec) {
      LOG(INFO) << "Remove_all errorCode" << ec.category().name() << ":" << ec.value()
                << " msg: " << ec.message();
      continue;
    }
    LOG(INFO) << "Removed " << removed << " files/dirs";
  }
}

// ------------------------------------------------------------ root object

YfsxStsMain::YfsxStsMain(std::shared_ptr<YcomArguments> args)
    : impl_(std::make_shared<YfsxStsMainImpl>(std::make_shared<YfsxStsOptions>(std::move(args)))) {}

YfsxStsMain::~YfsxStsMain() = default;

void YfsxStsMain::run() {
  impl_->setMain(shared_from_this());
  impl_->run();
}

int32_t YfsxStsMain::getExitCode() const { return impl_->getExitCode(); }
void YfsxStsMain::stop() { impl_->stop(); }
void YfsxStsMain::destroy() { impl_->destroy(); }
bool YfsxStsMain::isStarted() const { return impl_->isStarted(); }
bool YfsxStsMain::isStopped() const { return impl_->isStopped(); }
bool YfsxStsMain::isDestroyFinished() const { return impl_->isDestroyFinished(); }

void YfsxStsMain::deconstruct() {
  impl_->timerService_.reset();
  impl_->rpcService_.reset();
  impl_->namespaceClient_.reset();
  impl_->taskManager_.reset();
  impl_->setTrackingManager(nullptr);
  impl_->versionManager_.reset();
  impl_->cacheStore_.reset();
  impl_->blockletService_.reset();
}

std::shared_ptr<YfsxStsOptions> YfsxStsMain::getOptions() const { return impl_->options_; }
void YfsxStsMain::setYfsxStsOptions(std::shared_ptr<YfsxStsOptions> options) {
  impl_->options_ = std::move(options);
}
std::shared_ptr<YfsxNode> YfsxStsMain::getCurrentNode() const { return impl_->currentNode_; }
void YfsxStsMain::setThis(std::shared_ptr<YfsxNode> node) { impl_->currentNode_ = std::move(node); }
std::shared_ptr<YfsxStsClientsManager> YfsxStsMain::getClientManager() const {
  return impl_->clientManager_;
}
std::shared_ptr<YfsxVersionManager> YfsxStsMain::getYfsxVersionManager() const {
  return impl_->versionManager_;
}
void YfsxStsMain::setYfsxVersionManager(std::shared_ptr<YfsxVersionManager> manager) {
  impl_->versionManager_ = std::move(manager);
}
std::shared_ptr<YfsxMountPointletListProto> YfsxStsMain::getMountPointConf() const {
  return impl_->getMountPointConf();
}
void YfsxStsMain::setMountPointConf(std::shared_ptr<YfsxMountPointletListProto> mountPoints) {
  impl_->setMountPointConf(std::move(mountPoints));
}
void YfsxStsMain::takeMountPoints(const std::shared_ptr<YfsxMountPointletListProto>& received) {
  impl_->takeMountPoints(received);
}
std::shared_ptr<const YfsxMountKeysList> YfsxStsMain::getMountKeys() const {
  return impl_->getMountKeys();
}
std::shared_ptr<YfsxFileStoreManager> YfsxStsMain::getFileStoreManager() const {
  return impl_->fileStoreManager_;
}
void YfsxStsMain::setFileStoreManager(std::shared_ptr<YfsxFileStoreManager> manager) {
  impl_->fileStoreManager_ = std::move(manager);
}
std::shared_ptr<YfsxTrackingManager> YfsxStsMain::getYfsxTrackingManager() const {
  return impl_->getTrackingManager();
}
std::shared_ptr<YfsxStsMetricsSystem> YfsxStsMain::getMetricsSystem() const {
  return impl_->metricsSystem_;
}
std::shared_ptr<YcsCacheStore> YfsxStsMain::getCacheStore() const { return impl_->cacheStore_; }
void YfsxStsMain::setCacheStore(std::shared_ptr<YcsCacheStore> store) {
  impl_->cacheStore_ = std::move(store);
}
void YfsxStsMain::setMetricsSystem(std::shared_ptr<YfsxStsMetricsSystem> metrics) {
  impl_->metricsSystem_ = std::move(metrics);
}
std::shared_ptr<YfsxStsNamespaceRpcClientService> YfsxStsMain::getNamespaceClient() const {
  return impl_->namespaceClient_;
}
void YfsxStsMain::setNamespaceClient(std::shared_ptr<YfsxStsNamespaceRpcClientService> client) {
  impl_->namespaceClient_ = std::move(client);
}
std::shared_ptr<YfsxStsTaskManager> YfsxStsMain::getTaskManager() const {
  return impl_->taskManager_;
}
void YfsxStsMain::setTaskManager(std::shared_ptr<YfsxStsTaskManager> manager) {
  impl_->taskManager_ = std::move(manager);
}
std::shared_ptr<YfsxStsDoneQueues> YfsxStsMain::getDoneQueues() const { return impl_->doneQueues_; }
std::shared_ptr<YfsxStsRealPaths> YfsxStsMain::getRealPaths() const { return impl_->realPaths_; }
std::shared_ptr<YfsxStsLinkedPlaces> YfsxStsMain::getLinkedPlaces() const {
  return impl_->linkedPlaces_;
}
std::shared_ptr<YfsxStsCacheWrites> YfsxStsMain::getCacheWrites() const {
  return impl_->cacheWrites_;
}
std::shared_ptr<YfsxStsBlockletService> YfsxStsMain::getBlockletService() const {
  return impl_->blockletService_;
}
void YfsxStsMain::setBlockletService(std::shared_ptr<YfsxStsBlockletService> service) {
  impl_->blockletService_ = std::move(service);
}
