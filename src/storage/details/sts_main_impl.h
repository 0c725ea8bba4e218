// The storage service's life cycle on the process skeleton: doInitImpl
// builds the node record, doRunImpl starts the services in their order,
// stopServices stops them once, destroy removes the service's data.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "filestore/mount_credentials.h"
#include "service/main_base.h"

class YcsCacheStore;
class YfsxFileStoreManager;
class YfsxMountPointletListProto;
class YfsxNode;
class YfsxStsBlockletService;
class YfsxStsClientsManager;
class YfsxStsDoneQueues;
class YfsxStsNamespaceRpcClientService;
class YfsxStsTaskManager;
class YfsxStsTimerService;
class YfsxStsMain;
class YfsxStsMetricsSystem;
class YfsxStsOptions;
class YfsxStsCacheWrites;
class YfsxStsLinkedPlaces;
class YfsxStsRealPaths;
class YfsxStsRpcService;
class YfsxTrackingManager;
class YfsxVersionManager;

class YfsxStsMainImpl : public YfsxMainBase {
 public:
  // Pace of the wait for the first namespace connection.
  static constexpr std::chrono::milliseconds kConnectPollInterval{50};
  // Pause before the destroy thread stops the services.
  static constexpr std::chrono::seconds kDestroyPause{2};

  explicit YfsxStsMainImpl(std::shared_ptr<YfsxStsOptions> options);
  // Joins the destroy thread when one runs.
  ~YfsxStsMainImpl() override;

  // The entry owns the root object; a weak link avoids an ownership cycle.
  void setMain(const std::shared_ptr<YfsxStsMain>& main) { main_ = main; }
  // Stops the services that exist, in order; runs once however many
  // threads call it (a signal's stop and the destroy thread).
  void stopServices();
  // Starts the destroy thread unless one was started before.
  void destroy();
  bool isDestroyFinished() const { return destroyFinished_; }
  bool servicesStopped() const { return servicesStopped_; }
  const std::shared_ptr<YfsxNode>& currentNode() const { return currentNode_; }
  // For tests: the pause of the destroy thread before it stops services.
  void setDestroyPause(std::chrono::milliseconds pause) { destroyPause_ = pause; }

  std::shared_ptr<YfsxMountPointletListProto> getMountPointConf() const;
  void setMountPointConf(std::shared_ptr<YfsxMountPointletListProto> mountPoints);
  void takeMountPoints(const std::shared_ptr<YfsxMountPointletListProto>& received);
  std::shared_ptr<const YfsxMountKeysList> getMountKeys() const;
  std::shared_ptr<YfsxTrackingManager> getTrackingManager() const;
  void setTrackingManager(std::shared_ptr<YfsxTrackingManager> manager);

 protected:
  // Starts the namespace client and the timer thread; true when they run
  // and start-up must wait for the first connection.
  virtual bool startNamespaceLink();

  bool doInitImpl() override;
  bool doRunImpl() override;
  // Stops the services, then waits for a running destroy to finish so that
  // it never logs into a logging that is being shut down.
  void doStopImpl() override;
  bool failureHandlerEnabled() override { return true; }

 private:
  // Polls the node's connected flag; false when a stop ended the wait.
  [[nodiscard]] bool waitForNamespaceConnection();
  // False when the server cannot listen (logged with the reason).
  [[nodiscard]] bool startRpcServer();
  void destroyFunc();
  void joinDestroyThread();
  void removeDataDirs();
  // Creates and initialises the cache store from the options; false when
  // its init failed.
  [[nodiscard]] bool initCacheStore();
  // Partition ids for partitions without one, then start.
  void startCacheStore();

  // The root object's accessors read and replace the service fields.
  friend class YfsxStsMain;

  std::weak_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxStsOptions> options_;
  std::shared_ptr<YfsxNode> currentNode_;
  std::shared_ptr<YfsxStsClientsManager> clientManager_;
  std::shared_ptr<YfsxVersionManager> versionManager_;
  std::shared_ptr<YfsxFileStoreManager> fileStoreManager_;
  // Set at the end of start-up, after the RPC server started: tracking
  // calls may read it meanwhile.
  mutable YcomMutex trackingLock_;
  std::shared_ptr<YfsxTrackingManager> trackingManager_ ABSL_GUARDED_BY(trackingLock_);
  std::shared_ptr<YfsxStsMetricsSystem> metricsSystem_;
  // Owns the cache store (cacheStore_ is its store) and the worker pools.
  std::shared_ptr<YfsxStsBlockletService> blockletService_;
  std::shared_ptr<YcsCacheStore> cacheStore_;
  // StorageService, TransferService and the metrics HTTP service.
  std::shared_ptr<YfsxStsRpcService> rpcService_;
  std::shared_ptr<YfsxStsNamespaceRpcClientService> namespaceClient_;
  std::shared_ptr<YfsxStsTimerService> timerService_;
  std::shared_ptr<YfsxStsTaskManager> taskManager_;
  const std::shared_ptr<YfsxStsDoneQueues> doneQueues_;
  const std::shared_ptr<YfsxStsRealPaths> realPaths_;
  const std::shared_ptr<YfsxStsLinkedPlaces> linkedPlaces_;
  const std::shared_ptr<YfsxStsCacheWrites> cacheWrites_;

  mutable YcomMutex mountLock_;
  std::shared_ptr<YfsxMountPointletListProto> mountPoints_ ABSL_GUARDED_BY(mountLock_);
  std::shared_ptr<const YfsxMountKeysList> mountKeys_ ABSL_GUARDED_BY(mountLock_) =
      std::make_shared<const YfsxMountKeysList>();

  YcomMutex stopLock_;
  std::atomic<bool> servicesStopped_{false};

  YcomMutex destroyLock_;
  // At most one destroy thread is ever started.
  bool destroyStarted_ ABSL_GUARDED_BY(destroyLock_) = false;
  std::thread destroyThread_ ABSL_GUARDED_BY(destroyLock_);
  std::atomic<bool> destroyFinished_{false};
  std::chrono::milliseconds destroyPause_{kDestroyPause};
};
