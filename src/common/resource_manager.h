// Process-wide resources the client libraries share: the upload and download
// thread pools and the I/O buffer budget, each created on first request.
#pragma once

#include <cstdint>
#include <memory>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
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
  YcomMutex uploadMu_;
  int32_t uploadThreads_ ABSL_GUARDED_BY(uploadMu_) = 5;
  int32_t uploadQueueSize_ ABSL_GUARDED_BY(uploadMu_) = 5;
  std::shared_ptr<YcomFixedThreadPool> uploadPool_ ABSL_GUARDED_BY(uploadMu_);

  YcomMutex downloadMu_;
  int32_t downloadThreads_ ABSL_GUARDED_BY(downloadMu_) = 5;
  int32_t downloadQueueSize_ ABSL_GUARDED_BY(downloadMu_) = 5;
  std::shared_ptr<YcomFixedThreadPool> downloadPool_ ABSL_GUARDED_BY(downloadMu_);

  YcomMutex bufferMu_;
  int64_t maxBufferSize_ ABSL_GUARDED_BY(bufferMu_) = 6442450944LL;
  double bufferSizeWatermark_ ABSL_GUARDED_BY(bufferMu_) = 0.3;
  std::shared_ptr<YcomMemoryBufferManager> bufferManager_ ABSL_GUARDED_BY(bufferMu_);
};
