#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "metastore/meta_backend.h"
#include "service/main_base.h"

class YcomArguments;
class YfsxNsOptions;
class YfsxNsOfferService;
class YfsxNsMain;
class YfsxServer;
class YfsxNsHaService;
class YfsxNsSystemManager;
class YfsxFileStoreManager;
class YfsxNsRpcService;

// The namespace service's implementation of the process skeleton: checks
// the Kerberos settings, builds and starts the composition root (then the
// RPC server), and stops both on shutdown.
class YfsxNsMainImpl : public YfsxMainBase {
 public:
  explicit YfsxNsMainImpl(std::shared_ptr<YfsxNsOptions> options);
  ~YfsxNsMainImpl() override;

  const std::shared_ptr<YfsxNsOfferService>& getOfferService() const { return offerService_; }
  void setOfferService(std::shared_ptr<YfsxNsOfferService> root) { offerService_ = std::move(root); }
  const std::shared_ptr<YfsxNsOptions>& getNsOptions() const { return nsOptions_; }
  void setMain(std::shared_ptr<YfsxNsMain> main) { main_ = std::move(main); }
  // Hands the destroy of all metadata to the composition root.
  void destroy();
  bool isDestroyFinished() const { return destroyHandedOver_; }

 protected:
  bool doInitImpl() override;
  bool doRunImpl() override;
  void doStopImpl() override;
  bool failureHandlerEnabled() override { return true; }

 private:
  // The entry owns the main object; a weak link avoids an ownership cycle.
  std::weak_ptr<YfsxNsMain> main_;
  std::shared_ptr<YfsxNsOptions> nsOptions_;
  std::shared_ptr<YfsxNsOfferService> offerService_;
  std::shared_ptr<YfsxNsRpcService> rpcService_;
  std::mutex stopMutex_;
  std::atomic<bool> servicesStopped_{false};
  std::atomic<bool> destroyHandedOver_{false};
};

// The main object the program entry owns.
class YfsxNsMain : public std::enable_shared_from_this<YfsxNsMain> {
 public:
  explicit YfsxNsMain(std::shared_ptr<YcomArguments> args);
  virtual ~YfsxNsMain();

  void run();
  int32_t getExitCode() const { return impl_->getExitCode(); }
  void stop() { impl_->stop(); }
  bool isStarted() const { return impl_->isStarted(); }
  bool isStopped() const { return impl_->isStopped(); }
  void destroy() { impl_->destroy(); }
  bool isDestroyFinished() const { return impl_->isDestroyFinished(); }

  const std::shared_ptr<YfsxNsOptions>& getNsOptions() const { return impl_->getNsOptions(); }
  const std::shared_ptr<YfsxNsOfferService>& getOfferService() const { return impl_->getOfferService(); }
  void setOfferService(std::shared_ptr<YfsxNsOfferService> root) { impl_->setOfferService(std::move(root)); }
  // The composition root's services; null before the start created them.
  std::shared_ptr<YfsxServer> getThis() const;
  std::shared_ptr<YfsxNsHaService> getHaService() const;
  std::shared_ptr<YfsxNsSystemManager> getYfsxNsSystemManager() const;
  std::shared_ptr<YfsxFileStoreManager> getFileStoreManager() const;
  YdoMetaBackendPtr getStoreBackend() const;
  // Replaces the root's metadata backend.
  void setStoreBackend(YdoMetaBackendPtr backend);

 private:
  std::shared_ptr<YfsxNsMainImpl> impl_;
};
