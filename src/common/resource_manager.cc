/*
 * Creates the two thread pools and the buffer manager on demand and hands out shared pointers to
 * them. init() only stores settings, which a getter reads when its resource does not exist yet.
 * Uploads, downloads and buffers have a mutex each, so starting one pool does not block callers of
 * the other getters.
 */
#include "common/resource_manager.h"

#include "common/logging.h"

YcomResourceManager* YcomResourceManager::Instance() {
  // Never destroyed: its pool workers run until the process exits.
  static YcomResourceManager* instance = new YcomResourceManager();
  return instance;
}

// A call made after a getter has created its resource changes the stored numbers but not that
// resource.
void YcomResourceManager::init(YcomResourceManagerConf conf) {
  {
    YcomMutexLock g(uploadMu_);
    uploadThreads_ = conf.uploadThreads;
    uploadQueueSize_ = conf.uploadQueueSize;
  }
  {
    YcomMutexLock g(downloadMu_);
    downloadThreads_ = conf.downloadThreads;
    downloadQueueSize_ = conf.downloadQueueSize;
  }
  YcomMutexLock g(bufferMu_);
  maxBufferSize_ = conf.maxBufferSize;
  bufferSizeWatermark_ = conf.bufferSizeWatermark;
}

std::shared_ptr<YcomFixedThreadPool> YcomResourceManager::getUploadThreadPool() {
  YcomMutexLock g(uploadMu_);
  if (!uploadPool_) {
    VLOG(99) << "Start upload thread pool, threads " << uploadThreads_ << ", queue size "
             << uploadQueueSize_;
    auto pool = std::make_shared<YcomFixedThreadPool>(YdoStrUtil::toPtr("SdkObjectUpload"),
                                                      uploadThreads_, uploadQueueSize_);
    // Started before it is stored, with the lock held, so no caller receives a pool whose start()
    // has not returned.
    pool->start();
    uploadPool_ = std::move(pool);
  }
  return uploadPool_;
}

std::shared_ptr<YcomFixedThreadPool> YcomResourceManager::getDownloadThreadPool() {
  YcomMutexLock g(downloadMu_);
  if (!downloadPool_) {
    VLOG(99) << "Start download thread pool, threads " << downloadThreads_ << ", queue size "
             << downloadQueueSize_;
    auto pool = std::make_shared<YcomFixedThreadPool>(YdoStrUtil::toPtr("SdkObjectDownload"),
                                                      downloadThreads_, downloadQueueSize_);
    pool->start();
    downloadPool_ = std::move(pool);
  }
  return downloadPool_;
}

std::shared_ptr<YcomMemoryBufferManager> YcomResourceManager::getBufferManager() {
  YcomMutexLock g(bufferMu_);
  if (!bufferManager_) {
    bufferManager_ = std::make_shared<YcomMemoryBufferManager>(maxBufferSize_, bufferSizeWatermark_);
  }
  return bufferManager_;
}
