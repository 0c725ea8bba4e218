#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "metastore/meta_backend.h"

class YfsxNsOptions;
class YfsxServer;
class YfsxNsHaService;
class YfsxNsSystemManager;
class YfsxFileStoreManager;
class YfsxNsMetricsSystem;
class YfsxNsAuditLogService;
class YfsxNsFileletService;
class YfsxNsBlockletService;
class YfsxNsLockService;
class YfsxNsMountService;
class YfsxNsTimerService;
class YfsxNsTaskService;
class YfsxNsRpcSaslServer;
class YauthProvider;

// Composition root of the namespace service. `start` creates every service
// that exists in this build, initialises and starts them in a fixed order,
// and reports whether all went well; every component reaches the others
// through the getters (null for a service that was not created). `stop`
// stops them in the reverse dependency order; `destroy` stops everything and
// removes the databases this service created under the metadata directory
// (never the directory itself or anything else in it) on a thread of its own
// ("ns_destroy"), which the destructor joins.
//
// Start order (services of later work take their place in this order): the
// server record; the default cloud credential provider; the authorization
// provider (init, start); the audit log service; the metadata backend; the
// filelet and blocklet services; the SASL server; the task service; the lock
// service; the system manager (init); the mount service; the file store
// manager; the HA service; the system manager (start); the timer service
// (created); the metrics system; the timer service (started: its ticks read
// the metrics system).
class YfsxNsOfferService : public std::enable_shared_from_this<YfsxNsOfferService> {
 public:
  explicit YfsxNsOfferService(std::shared_ptr<YfsxNsOptions> options);
  // Joins the destroy thread; a destroy still in its opening pause goes on
  // at once.
  ~YfsxNsOfferService();

  // Called once; false means the service must not run.
  [[nodiscard]] bool start();
  // Serialised: a stop racing a destroy or a second stop is safe. Stops the
  // store gate first.
  void stop();
  // Refuses every call of the under-storage from now on and wakes every
  // caller waiting on one (with 13000 "service is stopped"): the first step
  // of a stop, so that no later step waits on a hung place.
  void stopStoreCalls();
  // Starts the destroy thread once and returns at once.
  void destroy();
  bool isStarted() const { return started_; }
  // True once the destroy thread has finished its work.
  bool isDestroyFinished() const { return destroyFinished_; }

  const std::shared_ptr<YfsxNsOptions>& getNsOptions() const { return options_; }
  const std::shared_ptr<YfsxServer>& getThis() const { return server_; }
  const std::shared_ptr<YfsxNsHaService>& getHaService() const { return haService_; }
  // Before the RPC server starts (tests put a role of their own here).
  void setHaService(std::shared_ptr<YfsxNsHaService> ha) { haService_ = std::move(ha); }
  const std::shared_ptr<YfsxNsSystemManager>& getYfsxNsSystemManager() const { return systemManager_; }
  const std::shared_ptr<YfsxFileStoreManager>& getFileStoreManager() const { return fileStoreManager_; }
  // For a root that is not started (tests); start makes its own, whose gate
  // has the bounds of the settings (a root that is not started has one with
  // the gate's defaults).
  void setFileStoreManager(std::shared_ptr<YfsxFileStoreManager> manager) { fileStoreManager_ = std::move(manager); }
  const YdoMetaBackendPtr& getStoreBackend() const { return storeBackend_; }
  const std::shared_ptr<YfsxNsMetricsSystem>& getMetricsSystem() const { return metricsSystem_; }
  // Null unless the audit log is enabled.
  const std::shared_ptr<YfsxNsAuditLogService>& getAuditLogService() const { return auditLogService_; }
  const std::shared_ptr<YfsxNsFileletService>& getFileletService() const { return fileletService_; }
  const std::shared_ptr<YfsxNsBlockletService>& getBlockletService() const { return blockletService_; }
  const std::shared_ptr<YfsxNsLockService>& getLockService() const { return lockService_; }
  const std::shared_ptr<YfsxNsMountService>& getMountService() const { return mountService_; }
  const std::shared_ptr<YfsxNsTimerService>& getTimerService() const { return timerService_; }
  const std::shared_ptr<YfsxNsTaskService>& getTaskService() const { return taskService_; }
  // Always present once started (the allow-all provider unless authorization
  // is configured).
  const std::shared_ptr<YauthProvider>& getAuthProvider() const { return authProvider_; }
  // Null unless the authentication plug-in loaded.
  const std::shared_ptr<YfsxNsRpcSaslServer>& getRpcSaslService() const { return saslServer_; }
  // Before the RPC server starts (tests serve a task service of their own).
  void setTaskService(std::shared_ptr<YfsxNsTaskService> service) { taskService_ = std::move(service); }
  void setStoreBackend(YdoMetaBackendPtr backend) { storeBackend_ = std::move(backend); }
  // Before start (tests): start serves what |wrap| makes of the local
  // backend it opened (not the replicated one), e.g. one whose writes fail.
  using StoreBackendWrapper = std::function<YdoMetaBackendPtr(YdoMetaBackendPtr)>;
  void setStoreBackendWrapper(StoreBackendWrapper wrap) { storeBackendWrapper_ = std::move(wrap); }
  // Before the RPC server starts (tests serve a filelet service of their own).
  void setFileletService(std::shared_ptr<YfsxNsFileletService> service) { fileletService_ = std::move(service); }
  // Before start (tests drive services of their own over an unstarted root).
  void setSystemManager(std::shared_ptr<YfsxNsSystemManager> manager) { systemManager_ = std::move(manager); }
  void setBlockletService(std::shared_ptr<YfsxNsBlockletService> service) { blockletService_ = std::move(service); }
  void setAuthProvider(std::shared_ptr<YauthProvider> provider) { authProvider_ = std::move(provider); }
  void setRpcSaslService(std::shared_ptr<YfsxNsRpcSaslServer> server) { saslServer_ = std::move(server); }

  // The Raft HA role over the replicated backend; null when the store backend
  // is not the replicated one.
  std::shared_ptr<YfsxNsHaService> makeRaftHaService();

 private:
  [[nodiscard]] bool initStoreBackend();
  [[nodiscard]] bool startFileletService();
  [[nodiscard]] bool startBlockletService();
  [[nodiscard]] bool startTaskService();
  [[nodiscard]] bool startLockService();
  [[nodiscard]] bool initMountService();
  [[nodiscard]] bool startAuthProvider();
  [[nodiscard]] bool startSaslServer();
  [[nodiscard]] bool doDestroy();
  // Names directly under the metadata directory that destroy removes.
  static bool isMetadataEntry(const std::string& name);

  std::shared_ptr<YfsxNsOptions> options_;
  std::shared_ptr<YfsxServer> server_;
  std::shared_ptr<YfsxNsHaService> haService_;
  std::shared_ptr<YfsxNsSystemManager> systemManager_;
  std::shared_ptr<YfsxFileStoreManager> fileStoreManager_;
  std::shared_ptr<YfsxNsMetricsSystem> metricsSystem_;
  std::shared_ptr<YfsxNsAuditLogService> auditLogService_;
  std::shared_ptr<YfsxNsFileletService> fileletService_;
  std::shared_ptr<YfsxNsBlockletService> blockletService_;
  std::shared_ptr<YfsxNsLockService> lockService_;
  std::shared_ptr<YfsxNsMountService> mountService_;
  std::shared_ptr<YfsxNsTimerService> timerService_;
  std::shared_ptr<YfsxNsTaskService> taskService_;
  std::shared_ptr<YauthProvider> authProvider_;
  std::shared_ptr<YfsxNsRpcSaslServer> saslServer_;
  YdoMetaBackendPtr storeBackend_;
  StoreBackendWrapper storeBackendWrapper_;
  YcomMutex destroyMutex_;
  std::thread destroyThread_ ABSL_GUARDED_BY(destroyMutex_);
  // Cuts the destroy thread's opening pause short.
  YcomMutex pauseMutex_;
  std::condition_variable pauseCv_;
  bool hurry_ ABSL_GUARDED_BY(pauseMutex_) = false;
  // Serialises stops (a stop racing a destroy or a second stop).
  YcomMutex stopMutex_;
  std::atomic<bool> started_{false};
  std::atomic<bool> destroyFinished_{false};
};
