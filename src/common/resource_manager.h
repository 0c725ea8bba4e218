// Process-wide resources the client libraries share: the upload and download
// thread pools and the I/O buffer budget, each created on first request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/buffer_manager.h"
#include "common/thread_pool.h"

struct YcomResourceManagerConf {
  int32_t uploadThreads = 5;
  int32_t uploadQueueSize = 5;
  int32_t downloadThreads = 5;
  int32_t downloadQueueSize = 5;
  int64_t maxBufferSize = 6442450944LL;  // 6 GiB
  double bufferSizeWatermark = 0.3;
};

class YcomResourceManager {
 public:
  // The process-wide manager.
  static YcomResourceManager* Instance();

  // Separate instances are for tests; programs use Instance().
  YcomResourceManager() = default;
  YcomResourceManager(const YcomResourceManager&) = delete;
  YcomResourceManager& operator=(const YcomResourceManager&) = delete;

  // Settings for resources not created yet; call during store-system
  // initialisation, before the getters.
  void init(YcomResourceManagerConf conf);

  // "SdkObjectUpload", started on the first call; stopped and joined when
  // the manager and every caller have let it go.
  std::shared_ptr<YcomFixedThreadPool> getUploadThreadPool();
  // "SdkObjectDownload", the same.
  std::shared_ptr<YcomFixedThreadPool> getDownloadThreadPool();
  std::shared_ptr<YcomMemoryBufferManager> getBufferManager();

 private:
  std::mutex uploadMu_;
  int32_t uploadThreads_ = 5;
  int32_t uploadQueueSize_ = 5;
  std::shared_ptr<YcomFixedThreadPool> uploadPool_;

  std::mutex downloadMu_;
  int32_t downloadThreads_ = 5;
  int32_t downloadQueueSize_ = 5;
  std::shared_ptr<YcomFixedThreadPool> downloadPool_;

  std::mutex bufferMu_;
  int64_t maxBufferSize_ = 6442450944LL;
  double bufferSizeWatermark_ = 0.3;
  std::shared_ptr<YcomMemoryBufferManager> bufferManager_;
};
