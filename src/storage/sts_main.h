// YfsxStsMain: the root object of the storage service. Every storage-side
// component reaches the options, the node record and the services through
// its accessors. It owns one implementation (details/sts_main_impl.h), the
// program's life cycle on the process skeleton: start, stop and destroy of
// every service in a fixed order.
//
// Accessors hand out shared references, empty before the life cycle created
// the service. Every service is in place before the RPC server starts and
// is not replaced afterwards; the mount-point list is the one field replaced
// while the service runs (atomically with respect to readers).
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/mount_credentials.h"

class YcomArguments;
class YcsCacheStore;
class YfsxFileStoreManager;
class YfsxMountPointletListProto;
class YfsxNode;
class YfsxStsDoneQueues;
class YfsxStsNamespaceRpcClientService;
class YfsxStsTaskManager;
class YfsxStsTimerService;
class YfsxStsBlockletService;
class YfsxStsCacheWrites;
class YfsxStsClientsManager;
class YfsxStsMainImpl;
class YfsxStsMetricsSystem;
class YfsxStsOptions;
class YfsxStsLinkedPlaces;
class YfsxStsRealPaths;
class YfsxTrackingManager;
class YfsxVersionManager;

class YfsxStsMain : public std::enable_shared_from_this<YfsxStsMain> {
 public:
  // Creates the options over the arguments (nothing parsed yet) and the
  // implementation over them.
  explicit YfsxStsMain(std::shared_ptr<YcomArguments> args);
  virtual ~YfsxStsMain();

  // Runs the start sequence and the event loop; returns when the loop has
  // ended or start-up failed. Never throws.
  void run();
  int32_t getExitCode() const;
  void stop();
  // Starts the destroy sequence on its own thread (at most one ever) and
  // returns at once: stop every service, remove the storage id databases
  // and every data directory. The process keeps running.
  void destroy();
  bool isStarted() const;
  bool isStopped() const;
  bool isDestroyFinished() const;
  // Drops the service references (timer, RPC, namespace client, blocklet
  // service, task manager, tracking manager, version manager).
  void deconstruct();

  std::shared_ptr<YfsxStsOptions> getOptions() const;
  void setYfsxStsOptions(std::shared_ptr<YfsxStsOptions> options);
  std::shared_ptr<YfsxNode> getCurrentNode() const;
  void setThis(std::shared_ptr<YfsxNode> node);
  std::shared_ptr<YfsxStsClientsManager> getClientManager() const;
  std::shared_ptr<YfsxVersionManager> getYfsxVersionManager() const;
  void setYfsxVersionManager(std::shared_ptr<YfsxVersionManager> manager);
  std::shared_ptr<YfsxMountPointletListProto> getMountPointConf() const;
  void setMountPointConf(std::shared_ptr<YfsxMountPointletListProto> mountPoints);
  // Replaces the mount points with those of a namespace reply: their
  // secrets are opened with the options' mount key into the mount keys,
  // the kept list carries none (details/sts_mount_keys.h).
  void takeMountPoints(const std::shared_ptr<YfsxMountPointletListProto>& received);
  // The under paths and key pairs of the current mount points (never null),
  // for choosing under-storage credentials only.
  std::shared_ptr<const YfsxMountKeysList> getMountKeys() const;
  std::shared_ptr<YfsxFileStoreManager> getFileStoreManager() const;
  // For tests that run the calls without the life cycle.
  void setFileStoreManager(std::shared_ptr<YfsxFileStoreManager> manager);
  std::shared_ptr<YfsxTrackingManager> getYfsxTrackingManager() const;
  std::shared_ptr<YfsxStsMetricsSystem> getMetricsSystem() const;
  // Null before start-up created it.
  std::shared_ptr<YcsCacheStore> getCacheStore() const;
  // For tests that run the services without the life cycle.
  void setCacheStore(std::shared_ptr<YcsCacheStore> store);
  void setMetricsSystem(std::shared_ptr<YfsxStsMetricsSystem> metrics);
  // Absent when no namespace address is configured or before start-up
  // created it.
  std::shared_ptr<YfsxStsNamespaceRpcClientService> getNamespaceClient() const;
  void setNamespaceClient(std::shared_ptr<YfsxStsNamespaceRpcClientService> client);
  std::shared_ptr<YfsxStsTaskManager> getTaskManager() const;
  void setTaskManager(std::shared_ptr<YfsxStsTaskManager> manager);
  // The finished deletes and command results the next heartbeat reports;
  // present for the whole life of the root object.
  std::shared_ptr<YfsxStsDoneQueues> getDoneQueues() const;
  // The real paths of local directories the path checks keep a while;
  // present for the whole life of the root object.
  std::shared_ptr<YfsxStsRealPaths> getRealPaths() const;
  // Where local paths through symbolic links are read, as opens found it;
  // present for the whole life of the root object.
  std::shared_ptr<YfsxStsLinkedPlaces> getLinkedPlaces() const;
  // Whether the cache store takes writes from reads of the under-storage
  // outside the cache fills (closed by the blocklet service's stop);
  // present for the whole life of the root object.
  std::shared_ptr<YfsxStsCacheWrites> getCacheWrites() const;
  // The worker pools and sessions; null before start-up created it.
  std::shared_ptr<YfsxStsBlockletService> getBlockletService() const;
  // For tests that run the services without the life cycle.
  void setBlockletService(std::shared_ptr<YfsxStsBlockletService> service);

  // The life-cycle object, for tests and the storage-side services.
  const std::shared_ptr<YfsxStsMainImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<YfsxStsMainImpl> impl_;
};
