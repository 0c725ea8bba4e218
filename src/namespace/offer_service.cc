/*
 * Assembles the namespace server and takes it down again. start() builds the services one after
 * another, later ones using what earlier ones set up, and gives up at the first required step that
 * fails. The services share options_, the store backend and the file store manager. stop() first
 * cuts off under-storage calls, then stops the services and finally the store. destroy() does the
 * same on its own thread and then deletes the metadata files; the destructor waits for that
 * thread.
 */
#include "namespace/offer_service.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <iostream>

#include "auth/auth_provider.h"
#include "auth/jvm_auth_factory.h"
#include "auth/ydo_auth.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "common/str_util.h"
#include "credential/cloud_auth.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_manager.h"
#include "inode/resolved_path.h"
#include "metastore/raft/raft_backend.h"
#include "metastore/rocks_backend.h"
#include "namespace/audit/audit_log_service.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/call/call_base.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ha_service.h"
#include "namespace/lock/lock_service.h"
#include "namespace/mount/mount_service.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_options.h"
#include "namespace/ns_utils.h"
#include "namespace/rpc/sasl_server.h"
#include "namespace/server.h"
#include "namespace/system_manager.h"
#include "namespace/table_naming_service.h"
#include "namespace/task/task_service.h"
#include "namespace/timer/timer_service.h"
#include "service/store_gate_setup.h"
#include "wire/yfsx_inode_proto.h"

YfsxNsOfferService::YfsxNsOfferService(std::shared_ptr<YfsxNsOptions> options)
    : options_(std::move(options)), fileStoreManager_(std::make_shared<YfsxFileStoreManager>("server")) {}

// Shortens the pause of a destroy thread but not its work: the join returns only after the
// services are stopped and the removal has been tried. hurry_ is set under pauseMutex_, so the
// thread can't test it, miss the notification and then sleep on.
YfsxNsOfferService::~YfsxNsOfferService() {
  {
    YcomMutexLock lock(pauseMutex_);
    hurry_ = true;
  }
  pauseCv_.notify_all();
  YcomMutexLock lock(destroyMutex_);
  if (destroyThread_.joinable()) destroyThread_.join();
}

// Assigns storeBackend_ before init(), so stop() can reach the backend even when opening it fails.
// Whether it opened is read from ctx. The lock, system and mount services are handed this backend
// later, so this has to run before they are created.
bool YfsxNsOfferService::initStoreBackend() {
  SAFE_LOG(INFO) << "StoreBackend init";
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  if (options_->isYdoxRaftBackend()) {
    SAFE_LOG(INFO) << "RaftBackend start";
    auto raftOptions = std::make_shared<YdoxRaftBackendOptions>();
    raftOptions->metaDir = options_->getMetaDir();
    raftOptions->columnFamilies = YfsxNsTableNamingService::makeInitialColumnFamilyList();
    raftOptions->processThreads = options_->getRaftBackendProcessThreadNum();
    raftOptions->mergedBatchCount = options_->getRaftMaxBatchPerMergedBatch();
    raftOptions->mergedBatchRequestBytes = options_->getRaftMaxRequestBytesPerMergedBatch();
    raftOptions->snapshotIntervalSecond = options_->getRaftSnapshotInterval();
    raftOptions->electionTimeoutMs = options_->getRaftElectionTimeoutMs();
    raftOptions->initialConf = options_->getRaftInitialConf();
    raftOptions->ownRaftPort = options_->getRaftOwnPort();
    raftOptions->snapshotPort = options_->getRaftSnapshotPort();
    auto raft = std::make_shared<YdoxRaftBackend>();
    // The Raft store stays unwrapped: this branch returns before storeBackendWrapper_ is applied,
    // and makeRaftHaService() needs the concrete type for its cast.
    storeBackend_ = raft;
    raft->init(ctx, raftOptions);
    if (!ctx->isOk()) {
      SAFE_LOG(ERROR) << "Failed to init store backend, due to: " + ctx->getStatus()->toString();
      // A configuration error is the user's to fix: show it on the terminal.
      std::cerr << "Failed to init store backend, due to: " << ctx->getStatus()->toString() << std::endl;
      return false;
    }
    return true;
  }
  SAFE_LOG(INFO) << "RocksBackend start";
  SAFE_LOG(INFO) << "call RocksDbBackend->init(_options)";
  auto backendOptions = std::make_shared<YdoxRocksBackendOptions>();
  backendOptions->parentDir = options_->getMetaDir();
  // isMetadataEntry() matches this name when data is destroyed, so the two literals have to change
  // together.
  backendOptions->dbName = YdoStrUtil::toPtr("local_db");
  auto backend = std::make_shared<YdoxRocksBackend>();
  storeBackend_ = backend;
  backend->init(ctx, backendOptions);
  // A backend that did not open must not serve: start-up ends here.
  if (!ctx->isOk()) {
    SAFE_LOG(ERROR) << "Failed to init store backend, due to: " + ctx->getStatus()->toString();
    return false;
  }
  // Wrapping waits until the open has succeeded; services created afterwards are handed the
  // wrapper instead of the bare database.
  if (storeBackendWrapper_) storeBackend_ = storeBackendWrapper_(storeBackend_);
  return true;
}

// Passes on shared_from_this(), so the offer service itself must already be owned by a shared_ptr.
// The same holds for the blocklet, task, HA and timer services.
bool YfsxNsOfferService::startFileletService() {
  SAFE_LOG(INFO) << "start fileletService for multi namespace.";
  // The blocklet, task and lock services are created here too, before any
  // of them is initialised, once they exist.
  fileletService_ = std::make_shared<YfsxNsFileletService>(shared_from_this());
  // A bucket's entries at its configured endpoint keep the names they were
  // stored under; those of an allowlisted endpoint stay apart from them.
  if (const auto conf = options_ ? options_->getFileStoreConf() : nullptr) {
    // Installed before init(), so paths resolved during it can already use the lookup. The lambda
    // holds its own reference to conf, which keeps the configuration alive after this function
    // returns.
    YfsxResolvedPathInfo::setHomeEndpointLookup([conf](const std::string& scheme, const std::string& bucket) {
      return conf->getValue(scheme, bucket, "endpoint", "");
    });
  }
  SAFE_LOG(INFO) << "fileletService init";
  if (!fileletService_->init()) {
    SAFE_LOG(ERROR) << "failed fileletService init";
    return false;
  }
  SAFE_LOG(INFO) << "fileletService start";
  fileletService_->start();
  return true;
}

// start() calls this once the filelet service has started and before the task and lock services
// are created. During init() on a first start, fileletService_ is therefore set while taskService_
// and lockService_ are still empty.
bool YfsxNsOfferService::startBlockletService() {
  blockletService_ = std::make_shared<YfsxNsBlockletService>(shared_from_this());
  SAFE_LOG(INFO) << "blockletService init";
  if (!blockletService_->init()) {
    SAFE_LOG(ERROR) << "failed blockletService init";
    return false;
  }
  SAFE_LOG(INFO) << "blockletService start";
  blockletService_->start();
  return true;
}

bool YfsxNsOfferService::startTaskService() {
  taskService_ = std::make_shared<YfsxNsTaskService>(shared_from_this());
  SAFE_LOG(INFO) << "taskService init";
  if (!taskService_->init()) {
    SAFE_LOG(ERROR) << "failed taskService init";
    return false;
  }
  SAFE_LOG(INFO) << "taskService start";
  taskService_->start();
  return true;
}

// Is handed the options and the store directly instead of the owner, so storeBackend_ must already
// be set, wrapper included.
bool YfsxNsOfferService::startLockService() {
  lockService_ = std::make_shared<YfsxNsLockService>(options_, storeBackend_);
  SAFE_LOG(INFO) << "lockService init";
  if (!lockService_->init()) {
    SAFE_LOG(ERROR) << "failed lockService init";
    return false;
  }
  lockService_->start();
  return true;
}

// Needs init() only, with no separate start. It runs after start() has replaced fileStoreManager_,
// so the mount service gets the manager whose gate stopStoreCalls() closes.
bool YfsxNsOfferService::initMountService() {
  mountService_ = std::make_shared<YfsxNsMountService>(options_, storeBackend_, fileStoreManager_);
  SAFE_LOG(INFO) << "mountService init";
  if (!mountService_->init()) {
    SAFE_LOG(ERROR) << "failed mountService init";
    return false;
  }
  return true;
}

namespace {
// The system-table key of the Raft leader's record (ha_service.h).
constexpr const char* kLeaderRecordKey = "raft_leader_rpc_address";
}  // namespace

// Connects the HA role to the Raft store through callbacks. The filelet, blocklet, lock and task
// services must exist by now: the weak pointers are taken from the members here, and one taken
// from an empty member would make its callback return -1 for good. The callbacks own a reference
// to the store, so it lives at least as long as they do.
std::shared_ptr<YfsxNsHaService> YfsxNsOfferService::makeRaftHaService() {
  auto raft = std::dynamic_pointer_cast<YdoxRaftBackend>(storeBackend_);
  if (!raft) {
    // The replicated backend's leadership drives this role; without it there
    // is nothing to follow.
    SAFE_LOG(ERROR) << "Raft HA service needs the replicated store backend";
    return nullptr;
  }
  YfsxNsRaftHaProbes probes;
  probes.isLeader = [raft] { return raft->isLeader(); };
  probes.leaderTerm = [raft] { return raft->leaderTerm(); };
  probes.hasQuorum = [raft] { return raft->hasQuorum(); };
  // Standbys name the leader's RPC address from a record the leader keeps in
  // the system table.
  YfsxNsLeaderRecordAccess record;
  record.selfPeer = [raft] { return raft->selfPeer(); };
  record.leaderPeer = [raft] { return raft->leaderPeer(); };
  record.hasQuorum = probes.hasQuorum;
  const auto table = std::make_shared<std::string>(YfsxNsTableNamingService::NS_SYSTEM_TABLE);
  const auto key = std::make_shared<std::string>(kLeaderRecordKey);
  // Each call gets a new context, so an error from an earlier read can't be mistaken for one of
  // this read. The context's status is reduced to 0 or -1.
  record.read = [raft, table, key](YdoStringPtr& value) -> int32_t {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    raft->get(ctx, table, key, value);
    return ctx->isOk() ? 0 : -1;
  };
  record.write = [raft, table, key](const YdoStringPtr& value) -> int32_t {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    raft->put(ctx, table, key, value);
    return ctx->isOk() ? 0 : -1;
  };
  // Has to be filled in before the move below, which gives the whole record away.
  record.rpcPort = options_->getRpcPort();
  probes.leaderRpcAddress = yfsxNsLeaderRecordProbe(std::move(record));
  probes.transferLeadership = [raft](const YdoStringPtr& target) {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    raft->transferLeadership(ctx, target);
    return ctx->isOk();
  };
  // The image-version record is read and written through the filelet
  // service; it drops what it cached as a follower first when this node
  // becomes active (the blocklet, lock and task services follow it).
  std::weak_ptr<YfsxNsFileletService> filelet = fileletService_;
  // lock() makes an owning pointer for the length of the call, so the service can't be destroyed
  // halfway through. Once the service is gone, the probe reports -1.
  probes.getImageVersion = [filelet](YdoStringPtr& version) -> int32_t {
    auto service = filelet.lock();
    return service ? service->getImageVersion(version) : -1;
  };
  probes.storeImageVersion = [filelet](const YdoStringPtr& version) -> int32_t {
    auto service = filelet.lock();
    return service ? service->storeImageVersion(version) : -1;
  };
  probes.initialImageVersion = [] { return YfsxNsUtils::getInitialImageVersion()->encode(); };
  probes.prepareTransitionToActive.push_back([filelet]() -> int32_t {
    auto service = filelet.lock();
    return service ? service->prepareTransitionToActive() : -1;
  });
  std::weak_ptr<YfsxNsBlockletService> blocklet = blockletService_;
  probes.prepareTransitionToActive.push_back([blocklet]() -> int32_t {
    auto service = blocklet.lock();
    return service ? service->prepareTransitionToActive() : -1;
  });
  std::weak_ptr<YfsxNsLockService> lock = lockService_;
  probes.prepareTransitionToActive.push_back([lock]() -> int32_t {
    auto service = lock.lock();
    return service ? service->prepareTransitionToActive() : -1;
  });
  std::weak_ptr<YfsxNsTaskService> task = taskService_;
  probes.prepareTransitionToActive.push_back([task]() -> int32_t {
    auto service = task.lock();
    return service ? service->prepareTransitionToActive() : -1;
  });
  return std::make_shared<YfsxNsRaftHaService>(std::move(probes));
}

// The order follows the dependencies: credentials and authentication first, the store before the
// services that receive it, those services before the HA service that may point at them, and the
// timer last because its callbacks use the others. An early return undoes nothing; stop() can take
// down a partial start because it tests each pointer.
bool YfsxNsOfferService::start() {
  server_ = std::make_shared<YfsxServer>();
  server_->setServerId(1);
  server_->setOptions(options_->toString());

  YcomNuboraCloudAuth::getInstance()->setDefaultProvider(options_->getDefaultCredentialProvider(),
                                                         options_->getDefaultCredentialProviderWvnRole(),
                                                         options_->getProviderProperties());

  SAFE_LOG(INFO) << "Start as YelvoFSx Namespace with host id " +
                      std::to_string(static_cast<uint32_t>(options_->getHostId()));

  if (!startAuthProvider()) return false;

  if (options_->isAuditLogEnabled()) {
    // Its outcome is logged; start-up goes on either way.
    SAFE_LOG(INFO) << "YfsxNsAuditLogService start.";
    auditLogService_ = std::make_shared<YfsxNsAuditLogService>(YfsxNsAuditLogOptions::fromNsOptions(*options_));
    (void)auditLogService_->init();
    SAFE_LOG(INFO) << "YfsxNsAuditLogService start finish.";
  }

  if (!initStoreBackend()) return false;

  // Every request for a data-lake or HDFS store gets a new one. Every call
  // of the under-storage goes through the gate, within its settings' bounds.
  fileStoreManager_ = std::make_shared<YfsxFileStoreManager>("server");
  ycomSetUpStoreCalls(*fileStoreManager_, *options_, kYfsxNsServiceStoppedCode,
                      kYfsxNsServiceStoppedMsg);

  if (!startFileletService()) return false;
  if (!startBlockletService()) return false;
  if (!startSaslServer()) return false;
  if (!startTaskService()) return false;
  if (!startLockService()) return false;

  SAFE_LOG(INFO) << "systemManager init.";
  systemManager_ = std::make_shared<YfsxNsSystemManager>(options_, storeBackend_);
  if (!systemManager_->init()) return false;

  if (!initMountService()) return false;

  haService_ = YfsxNsHaService::createHaService(shared_from_this());

  SAFE_LOG(INFO) << "systemManager start";
  // The system manager was initialised before the HA service was created, but is started only now
  // that haService_ has been assigned.
  systemManager_->start();
  SAFE_LOG(INFO) << "systemManager start finish";

  timerService_ = std::make_shared<YfsxNsTimerService>(shared_from_this());
  if (taskService_) {
    // A weak pointer keeps the timer from prolonging the life of the task service. After that
    // service is gone, a scan does nothing and the request check answers false.
    std::weak_ptr<YfsxNsTaskService> tasks = taskService_;
    timerService_->setTaskScan(
        [tasks](const YfsxNsHandleCtxPtr& ctx) {
          if (auto service = tasks.lock()) service->prepareFilelets(ctx);
        },
        [tasks] {
          auto service = tasks.lock();
          return service && service->takeTaskScanRequest();
        });
  }

  metricsSystem_ = std::make_shared<YfsxNsMetricsSystem>();
  // The result only selects the log line; start-up goes on either way.
  if (metricsSystem_->initMetrics(options_->metricReportOn())) {
    SAFE_LOG(INFO) << "NameSpace Service Metrics System Trun On";
  } else {
    SAFE_LOG(INFO) << "NameSpace Service Metrics System Turn Off";
  }
  // Its ticks read the metrics system: started once that exists.
  SAFE_LOG(INFO) << "timerService start";
  timerService_->start();

  started_ = true;
  return true;
}

// Doesn't take stopMutex_, so it can be called while a stop() holds that lock. stop() makes the
// same call itself, so the gate may be told to stop more than once.
void YfsxNsOfferService::stopStoreCalls() {
  if (fileStoreManager_) fileStoreManager_->gate()->stop();
}

// Holds stopMutex_ throughout, so concurrent callers run one after the other. No pointer is reset,
// so a second stop(), such as the one destroy() makes after an earlier stop, calls each service
// again. The pointers are tested because a start() that ended early leaves the later ones empty.
void YfsxNsOfferService::stop() {
  YcomMutexLock lock(stopMutex_);
  SAFE_LOG(INFO) << "YfsxNsOfferService doStopImpl stop";
  // First: no stop step waits on the under-storage.
  stopStoreCalls();
  // The timer service stops first.
  if (timerService_) {
    SAFE_LOG(INFO) << "timerService stop";
    timerService_->stop();
  }
  // Its forgetting runs on the blocklet service and the store.
  if (taskService_) {
    SAFE_LOG(INFO) << "taskService stop";
    taskService_->stop();
  }
  if (fileletService_) {
    SAFE_LOG(INFO) << "fileletServiceMap stop";
    fileletService_->stop();
  }
  if (blockletService_) {
    SAFE_LOG(INFO) << "blockletService stop";
    blockletService_->stop();
  }
  if (lockService_) {
    SAFE_LOG(INFO) << "lockService stop";
    lockService_->stop();
  }
  if (haService_) {
    SAFE_LOG(INFO) << "haService stop";
    haService_->stop();
  }
  if (systemManager_) {
    SAFE_LOG(INFO) << "systemManager stop";
    systemManager_->stop();
  }
  if (authProvider_) {
    SAFE_LOG(INFO) << "authProvider stop";
    authProvider_->stop();
  }
  // The store goes last, so the services stopped above can still use it while they finish.
  if (storeBackend_) {
    SAFE_LOG(INFO) << "storeBackend stop";
    storeBackend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  }
}

// Returns without waiting for the work. A finished thread stays joinable until it is joined, so a
// second request, even a late one, doesn't begin another teardown.
void YfsxNsOfferService::destroy() {
  YcomMutexLock lock(destroyMutex_);
  if (destroyThread_.joinable()) return;
  // The destructor joins the thread, so it works on this object directly.
  destroyThread_ = std::thread([this] {
    YcomUtil::setThreadName("ns_destroy");
    SAFE_LOG(INFO) << "!!!!! Received destroy request !!!!!";
    {
      YcomMutexLock pause(pauseMutex_);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      // The deadline is fixed beforehand, so a spurious wake-up after 0.5 seconds leaves 1.5
      // seconds to wait rather than a fresh 2. hurry_ is tested before each wait, so a destructor
      // that has already set it ends the loop without sleeping.
      while (!hurry_ && pauseCv_.wait_until(pause.native(), until) != std::cv_status::timeout) {
      }
    }
    SAFE_LOG(INFO) << "Start to stop all services in this namespace service";
    // Has to come before doDestroy(), so that the store is told to stop before its files are
    // removed.
    stop();
    SAFE_LOG(INFO) << "Start to destroy all data in this namespace service";
    (void)doDestroy();  // its failures are logged; destroy still finishes
    if (authProvider_) {
      SAFE_LOG(INFO) << "authProvider destroy";
      authProvider_->destroy();
    }
    SAFE_LOG(INFO) << "!!!!! All data has been destroyed in this namespace service !!!!!";
    destroyFinished_ = true;
  });
}

// The JVM-backed provider is used only when the options ask for a JVM; otherwise a dummy one fills
// authProvider_, so the steps below and stop() need no special case. init() and start() share one
// ctx, from which the error text is read on failure.
bool YfsxNsOfferService::startAuthProvider() {
  if (options_->getBootupJvm()) {
    authProvider_ = yauthMakeJvmAuthProvider(options_->getAuthProviderOptions(), options_->dumpToJsonString(),
                                             options_->getObjectAuthMethods());
  } else {
    authProvider_ = std::make_shared<YauthDummyAuthProvider>();
  }
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  SAFE_LOG(INFO) << "authProvider init";
  if (!authProvider_->init(ctx)) {
    SAFE_LOG(ERROR) << "Failed to initialize auth provider, " + std::string(YdoStrUtil::toPrint(ctx->getErrMsg()));
    return false;
  }
  SAFE_LOG(INFO) << "authProvider start";
  if (!authProvider_->start(ctx)) {
    SAFE_LOG(ERROR) << "Failed to start auth provider, " + std::string(YdoStrUtil::toPrint(ctx->getErrMsg()));
    return false;
  }
  return true;
}

// True means that start-up may go on, not that a SASL server runs. Without a plug-in directory the
// result is true and no server is made. A plug-in that fails to load gives false when
// authentication is enabled and true when it is off. A server that fails to start gives false in
// both cases.
bool YfsxNsOfferService::startSaslServer() {
  if (YdoStrUtil::isEmpty(options_->getPluginDir())) {
    SAFE_LOG(INFO) << "plugin dir is null, rpcSaslService will not be inited.";
    return true;
  }
  auto auth = YdoAuth::getInstance();
  SAFE_LOG(INFO) << "start init YdoAuth";
  VLOG(99) << "start init YdoAuth";
  auto pluginOptions = std::make_shared<YdoOptions>();
  // The log directory and the SASL database path are optional: each is tested before it is
  // dereferenced, and an empty one is left out of the plug-in options.
  if (!YdoStrUtil::isEmpty(options_->getAuthPluginLogDir())) {
    pluginOptions->setString("logger.dir", *options_->getAuthPluginLogDir());
  }
  pluginOptions->setString("logger.program", "yelvo-auth-server");
  pluginOptions->setString("logger.verbose", std::to_string(options_->getAuthLogVerbose()));
  if (!YdoStrUtil::isEmpty(options_->getAuthSasldbPath())) {
    pluginOptions->setString("sasl.sasldb.path", *options_->getAuthSasldbPath());
  }
  auto status = auth->init(options_->getPluginDir(), pluginOptions);
  if (!status->isOk()) {
    // Authentication on needs the plug-in: without it every call would be refused.
    if (options_->isAuthenticationEnabled()) {
      SAFE_LOG(ERROR)
          << "authentication is enabled, the authentication plug-in in namespace.plugin.dir "
             "does not load: " +
                 status->toString();
      return false;
    }
    SAFE_LOG(INFO) << status->toString();
    return true;
  }
  SAFE_LOG(INFO) << "finish init YdoAuth";
  if (options_->allowClientSelfAuth()) {
    SAFE_LOG(WARNING) << "namespace.authentication.allow_client_self_auth is on: clients that claim "
                         "KERBEROS or TOKEN get credentials without proving who they are";
  }
  auto server = std::make_shared<YfsxNsRpcSaslServer>(options_, auth);
  if (!server->initAndStart()) {
    SAFE_LOG(ERROR) << "failed rpcSaslService init.";
    return false;
  }
  // Stored only after initAndStart() succeeded, so a server that failed to start is released on
  // return and never reaches the member.
  saslServer_ = std::move(server);
  return true;
}

// Returns true when there is no directory, as nothing is left to remove, and false when listing it
// or removing an entry failed. The store should be stopped beforehand, which destroy() sees to.
bool YfsxNsOfferService::doDestroy() {
  std::string dir = YdoStrUtil::toStrAllowingEmtpy(options_->getMetaDir());
  SAFE_LOG(INFO) << "Begin remove metaDir " + dir;
  boost::system::error_code ec;
  if (dir.empty() || !boost::filesystem::is_directory(dir, ec)) {
    SAFE_LOG(INFO) << dir + " not exsits!";
    return true;
  }
  // Only what this service created there: the single-node database (and a
  // half-created one), the replicated store's data. The directory itself and
  // anything else in it stay.
  uint64_t removed = 0;
  bool ok = true;
  // Opening and advancing report through ec instead of throwing. An error in either ends the loop
  // and is logged after it.
  for (boost::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isMetadataEntry(name)) continue;
    SAFE_LOG(INFO) << "Start to remove " + it->path().string() + " forcely";
    // Kept apart from ec, which the loop condition tests: an entry that can't be removed turns the
    // result false, but the entries after it are still tried.
    boost::system::error_code removeEc;
    removed += boost::filesystem::remove_all(it->path(), removeEc);
    if (removeEc) {
      SAFE_LOG(INFO) << "Remove_all errorCode" + std::to_string(removeEc.value()) + " msg: " + removeEc.message();
      ok = false;
    }
  }
  if (ec) {
    SAFE_LOG(INFO) << "Remove_all errorCode" + std::to_string(ec.value()) + " msg: " + ec.message();
    ok = false;
  }
  SAFE_LOG(INFO) << "Removed " + std::to_string(removed) + " files/dirs";
  return ok;
}

// Decides what doDestroy() deletes, so widening it widens the deletion. Names must match exactly,
// except that "local_db.new_" is a prefix: "local_db.new_7" and "raft_data" are removed, while
// "local_db2" and "local_db.bak" stay. rfind() with position 0 can match only at the start, which
// makes it a prefix test.
bool YfsxNsOfferService::isMetadataEntry(const std::string& name) {
  static const std::string kLocalDb = "local_db";
  return name == kLocalDb || name.rfind(kLocalDb + ".new_", 0) == 0 || name == "raft_data";
}
