/*
 * Copies one range of a file from the under-storage into the slicelet cache unless it is there
 * already. The constructor picks up the options and the cache store from the root; doCache then
 * checks the range, looks in the cache, reads and stores, and stops at the first step that fails.
 * Failures are reported through ctx, so a caller has to look there after doCache returns.
 */
#include "storage/slicelet_cache_executor.h"

#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "inode/inode_info.h"
#include "iobuf/iobuf.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/sts_under_storage_read.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"

YfsxSliceletCacheExecutor::YfsxSliceletCacheExecutor(
    std::shared_ptr<YfsxStsMain> main, std::shared_ptr<YfsxInodeInfo> file, int64_t offset,
    int64_t length, std::function<bool(const std::string&)> admitsOpened)
    : main_(std::move(main)),
      file_(std::move(file)),
      offset_(offset),
      length_(length),
      admitsOpened_(std::move(admitsOpened)) {
  // Without a root or its blocklet service the store stays null; doCache turns that into an error,
  // so construction itself need not fail.
  if (main_) {
    options_ = main_->getOptions();
    if (auto service = main_->getBlockletService()) cacheStore_ = service->getCacheStore();
  }
}

void YfsxSliceletCacheExecutor::doCache(YcomHandleCtxPtr& ctx) {
  const YdoStringPtr name = file_ ? file_->getName() : nullptr;
  const YdoStringPtr etag = file_ ? file_->getEtag() : nullptr;
  VLOG(99) << "Start to cache slicelet for path " << YdoStrUtil::toPrint(name) << ", etag "
           << YdoStrUtil::toPrint(etag);
  if (!cacheStore_ || !options_) {
    LOG(WARNING) << "No cache store to cache slicelet " << YdoStrUtil::toPrint(name);
    ctx->setErr(YfsxStsErrorCode::kFailed, "Cache store not initialized.");
    return;
  }
  // The whole range is held in memory: bounded like a slicelet read.
  if (!yfsx_sts_check_slicelet_range(ctx, name, offset_, length_, options_->getSliceletReadMaxSize())) return;
  // The ETag is part of the lookup, so a file whose ETag has changed misses here and is read
  // again.
  if (cacheStore_->existsSlicelet(name, etag, offset_, length_)) {
    LOG(INFO) << "Slicelet " << YdoStrUtil::toPrint(name) << " already hit slicelet cache, no need to do cache";
    return;
  }
  LOG(INFO) << "Slicelet " << YdoStrUtil::toPrint(name) << " miss cache, do cache from filestore";
  std::shared_ptr<yrpc::IOBuf> buffer = std::make_shared<yrpc::IOBuf>();
  // The context carries the read's outcome.
  (void)readFromStore(ctx, name, offset_, length_, buffer);
  // The read takes buffer by reference and could leave it null, hence that test before empty(). A
  // failed read already has its error in ctx.
  if (ctx->hasErr() || !buffer || buffer->empty()) return;
  bool put = false;
  // Two failures are kept apart: run returning false means the write was refused, while put still
  // false after a successful run means the store did not take the slicelet.
  if (!YfsxStsCacheWrites::run(main_, std::string("Slicelet of ") + YdoStrUtil::toPrint(name), [&] {
        put = cacheStore_->putSlicelet(name, etag, offset_, length_, buffer);
      })) {
    ctx->setErr(YfsxStsErrorCode::kFailed, YfsxStsCacheWrites::kClosedMessage);
    return;
  }
  if (!put) {
    LOG(WARNING) << "Failed to store slicelet " << YdoStrUtil::toPrint(name);
    ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to store slicelet.");
  }
}

int32_t YfsxSliceletCacheExecutor::readFromStore(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, int64_t offset,
                                                 int64_t length, std::shared_ptr<yrpc::IOBuf>& buffer) {
  return yfsx_sts_read_store_range(ctx, main_, path, offset, length, buffer, admitsOpened_);
}
