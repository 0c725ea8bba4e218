#include "storage/sts_get_slicelet_call.h"

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "common/logging.h"
#include "common/timer.h"
#include "iobuf/iobuf.h"
#include "rpc/vars/latency_recorder.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/sts_mount_check.h"
#include "storage/details/sts_transfer_server_call.h"
#include "storage/details/sts_under_storage_read.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"

namespace {

// The slicelet store's miss.
constexpr int32_t kCacheMiss = ycs::kErrNotFound;
constexpr const char* kInitFailed = "Failed to init filestore.";

}  // namespace

YfsxStsGetSliceletCall::YfsxStsGetSliceletCall(std::shared_ptr<YfsxStsCallContext> context)
    : YfsxStsCallBase(std::move(context)) {}

yrpc::vars::LatencyRecorder& YfsxStsGetSliceletCall::latencyRecorder() {
  static auto* recorder = new yrpc::vars::LatencyRecorder(kLatencyName);
  return *recorder;
}

void YfsxStsGetSliceletCall::execute() {
  auto service = yfsxStsBlockletService(context_);
  if (!service) {
    finishWith(YfsxStsErrorCode::kFailed, YfsxStsBlockletService::kStoppedMessage);
    return;
  }
  service->handleSliceletCall(shared_from_this());
}

bool YfsxStsGetSliceletCall::admit() {
  const auto& root = context_ ? context_->root : nullptr;
  auto options = root ? root->getOptions() : nullptr;
  auto ctx = std::make_shared<YcomHandleCtx>();
  const int64_t maxSize = options ? options->getSliceletReadMaxSize() : 0;
  if (!yfsx_sts_check_slicelet_range(ctx, path_, offset_, size_, maxSize)) {
    setErrCode(ctx->getErrCode());
    setErrMessage(ctx->getErrMsg());
    return false;
  }
  // A path found inside when last checked whose place is hung, and that
  // passes the node's mount table and the path form as every read does, is
  // served from what the slicelet store holds, at once: no call of that
  // place.
  std::string hung;
  if (yfsx_sts_path_held_while_hung(root, path_, &hung)) {
    VLOG(1) << "Slicelet read of " << YdoStrUtil::toPrint(path_) << ": " << hung
            << "; inside as last checked, cached slicelets only";
    hitsOnly_ = true;
    missCode_ = YfsxStsErrorCode::kPlaceNotAnswering;
    missMessage_ = "Slicelet read of " + YdoStrUtil::toStrAllowingEmtpy(path_) + ": " + hung;
    return true;
  }
  // The under-storage is read with the service's own credentials.
  auto check = yfsx_sts_check_client_path(root, path_);
  if (!check.allowed) {
    if (!check.formRefusal.empty()) {
      setErrCode(YfsxStsErrorCode::kInvalidPath);
      setErrMessage(YdoStrUtil::toPtr(check.formRefusal));
      return false;
    }
    if (check.code == YfsxStsErrorCode::kPlaceNotAnswering &&
        yfsx_sts_path_admitted_before(root, path_)) {
      // Its place does not answer (a refusal with a code comes only past
      // the checks by text): what it holds of a path found inside when
      // last checked is served, nothing is read.
      VLOG(1) << "Slicelet read of " << YdoStrUtil::toPrint(path_) << ": " << check.message
              << "; inside as last checked, cached slicelets only";
      hitsOnly_ = true;
      missCode_ = check.code;
      missMessage_ = check.message;
      return true;
    }
    if (check.code != 0) {
      // A place the check needs did not answer: named in the message.
      setErrCode(check.code);
      setErrMessage(YdoStrUtil::toPtr(check.message));
      return false;
    }
    LOG(WARNING) << kInitFailed;
    setErrCode(YfsxStsErrorCode::kFailed);
    setErrMessage(kInitFailed);
    return false;
  }
  admitsOpened_ = std::move(check.opened);
  return true;
}

void YfsxStsGetSliceletCall::handle() {
  CommonTimer timer;
  VLOG(99) << "do YfsxStsGetSliceletCall " << YdoStrUtil::toPrint(path_) << ", offset " << offset_ << ", size "
           << size_;
  auto logDuration = [&] {
    LOG(INFO) << "YfsxStsGetSliceletCall handle dur " << timer.elapsed2() << ", total dur " << timer_.elapsed2();
  };
  if (!admit()) {
    logDuration();
    finish();
    return;
  }
  auto service = context_->root->getBlockletService();
  auto store = service ? service->getCacheStore() : nullptr;
  if (!store) {
    setErrCode(YfsxStsErrorCode::kFailed);
    setErrMessage("Cache store not initialized.");
    logDuration();
    finish();
    return;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<const yrpc::IOBuf> cached;
  store->getSlicelet(ctx, path_, etag_, offset_, size_, cached);
  if (ctx->isOk()) {
    // Shares the cached blocks; nothing is copied.
    data_ = std::make_shared<yrpc::IOBuf>(cached ? *cached : yrpc::IOBuf());
    finish();
    return;
  }
  if (ctx->getErrCode() == kCacheMiss && hitsOnly_) {
    ctx = std::make_shared<YcomHandleCtx>(missCode_, YdoStrUtil::toPtr(missMessage_));
  } else if (ctx->getErrCode() == kCacheMiss) {
    ctx = std::make_shared<YcomHandleCtx>();
    auto data = std::make_shared<yrpc::IOBuf>();
    readFromStore(ctx, path_, offset_, size_, data);
    if (ctx->isOk()) {
      data_ = data;
      // A thread its pool let go of writes nothing once the store stopped.
      if (!data->empty()) {
        (void)YfsxStsCacheWrites::run(context_->root, std::string("Slicelet of ") + YdoStrUtil::toPrint(path_), [&] {
          store->asyncPutSlicelet(path_, etag_, offset_, size_,
                                  std::make_shared<const yrpc::IOBuf>(*data));
        });
      }
    }
  }
  if (ctx->hasErr()) {
    setErrCode(ctx->getErrCode());
    setErrMessage(ctx->getErrMsg());
  }
  logDuration();
  finish();
}

void YfsxStsGetSliceletCall::readFromStore(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, int64_t offset,
                                           int64_t size, std::shared_ptr<yrpc::IOBuf>& data) {
  // The context carries the outcome.
  (void)yfsx_sts_read_store_range(ctx, context_ ? context_->root : nullptr, path, offset, size,
                                  data, admitsOpened_);
}

void YfsxStsGetSliceletCall::finish() {
  if (!target_) {
    LOG(ERROR) << "A slicelet read without a callback cannot reply (call id " << getCallId() << ")";
    return;
  }
  if (getErrCode() != 0) {
    target_->onFailure(getErrCode(), getErrMessage());
    return;
  }
  target_->onData(data_ ? data_ : std::make_shared<yrpc::IOBuf>());
  latencyRecorder() << timer_.elapsedMicro();
}
