#include "namespace/rpc/cache_job_calls.h"

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/task/task_rule.h"
#include "namespace/task/task_service.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

namespace {

constexpr int64_t kMaxProgressEntries = 10485760;

void postTo(YfsxNsRpcCallBase* call, bool longRunning) {
  const auto& service = call->getCallContext()->fileletService;
  if (!service || !call->getCallContext()->taskService) {
    return call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
  if (longRunning) {
    service->asyncLongRunningHandle(call->shared_from_this());
  } else {
    service->asyncHandle(call->shared_from_this());
  }
}

void badRequest(YfsxNsRpcCallBase* call) {
  LOG(ERROR) << "Failed to parse argument: " << YfsxNsErrorCode::kBadClientRequest;
  call->finishWith(YfsxNsErrorCode::kBadClientRequest, "Failed to parse argument");
}

const char* statusName(YfsxCacheStatus s) { return EnumNameYfsxCacheStatus(s); }

}  // namespace

void yfsxNsCheckConflictTasks(YfsxNsFileletService& filelets, YfsxNsHandleCtx& ctx, const YdoStringPtr& path) {
  const std::string start = YfsxNsConstants::ASYNC_TASK_FLAG;
  YdoStringListPtr values;
  if (filelets.getTasks(std::make_shared<std::string>(start), std::make_shared<std::string>(start + '\xff'),
                        values) != 0) {
    LOG(WARNING) << "Failed to get all tasks";
    ctx.setErr(YfsxNsErrorCode::kCacheConflict, "Failed to get all task ");
    return;
  }
  for (const auto& value : values ? *values : YdoStringList()) {
    auto record = YfsxTaskInfoProto::fromData(value);
    if (!record) {
      ctx.setErr(YfsxNsErrorCode::kParseFailed, "Failed to decode task ");
      return;
    }
    auto taskPath = TaskRuleManipulator::getPath(record->getRule());
    if (YdoStrUtil::isEmpty(taskPath)) {
      LOG(WARNING) << "Task path is empty for " << YdoStrUtil::toPrint(record->getId());
      continue;
    }
    if (YfsxUtil::isParent(taskPath, path) || YfsxUtil::isParent(path, taskPath)) {
      ctx.setErr(YfsxNsErrorCode::kCacheConflict, YdoStrUtil::concat("Conflict task with ", taskPath));
      return;
    }
  }
}

// ---- 3012 ----

void YfsxNsCacheFileletCall::execute() {
  auto record = getRequestProtoAs<YfsxNssFileletCacheRequestProto>();
  path_ = record->getPath();
  loadMemory_ = record->getLoadMemory();
  shouldPin_ = record->getShouldPin();
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  LOG(INFO) << "Received filelet cache request " << *path_ << ", username=" << YdoStrUtil::toPrint(getUserName());
  postTo(this, false);
}

void YfsxNsCacheFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  if (!YfsxNsUtils::isFinalState(inode->getCacheStatus())) {
    const char* status = statusName(inode->getCacheStatus());
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(inode->getName()) << " is in " << status << " state";
    return finishWith(YfsxNsErrorCode::kCacheConflict,
                      YdoStrUtil::toCStr(YdoStrUtil::concat(
                          YdoStrUtil::concat("Cache is not allow because of file ", inode->getName()),
                          std::make_shared<std::string>(std::string(" is in ") + status))));
  }
  yfsxNsCheckConflictTasks(filelets, *ctx, path_);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxCachePolicy policy = YfsxCachePolicy_DISK;
  if (loadMemory_ && shouldPin_) {
    policy = YfsxCachePolicy_MEM_PIN;
  } else if (loadMemory_) {
    policy = YfsxCachePolicy_MEM;
  } else if (shouldPin_) {
    policy = YfsxCachePolicy_DISK_PIN;
  }
  getCallContext()->taskService->storeTask(*ctx, path_, policy, YfsxTaskType_CACHE_TASK);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to store task for " << *path_;
    return finishWith(ctx->getErrCode(), YdoStrUtil::toCStr(YdoStrUtil::concat("Failed to store task for ", path_)));
  }
  finish();
}

// ---- 3013 ----

void YfsxNsUncacheFileletCall::execute() {
  path_ = getRequestProtoAs<YfsxNssFileletUncacheRequestProto>()->getPath();
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  LOG(INFO) << "Received filelet uncache request " << *path_ << ", username=" << YdoStrUtil::toPrint(getUserName());
  postTo(this, false);
}

void YfsxNsUncacheFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  if (inode->getState() == YfsxFileState_CREATING) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(inode->getName()) << " is in " << "CREATING" << " state";
    return finishWith(YfsxNsErrorCode::kCacheConflict,
                      YdoStrUtil::toCStr(YdoStrUtil::concat(
                          YdoStrUtil::concat("Uncache is not allow because of file ", inode->getName()),
                          std::make_shared<std::string>(" is in CREATING"))));
  }
  yfsxNsCheckConflictTasks(filelets, *ctx, path_);
  if (ctx->hasErr()) return finishWith(ctx);
  if (inode->getCacheStatus() == YfsxNsUtils::getFinalState(YfsxCachePolicy_NONE)) {
    LOG(INFO) << "Path " << *path_ << " already in " << "NONE";
    return finish();
  }
  getCallContext()->taskService->storeTask(*ctx, path_, YfsxCachePolicy_NONE, YfsxTaskType_UNCACHE_TASK);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to store task for " << *path_;
    return finishWith(ctx->getErrCode(), YdoStrUtil::toCStr(YdoStrUtil::concat("Failed to store task for ", path_)));
  }
  finish();
}

// ---- 3018 ----

void YfsxNsCheckProgressCall::execute() {
  auto record = getRequestProtoAs<YfsxNssCheckProgressRequestProto>();
  path_ = record->getPath();
  detailed_ = record->getDetailed();
  if (YdoStrUtil::isEmpty(path_)) return badRequest(this);
  VLOG(99) << "Received check cache progress request " << *path_ << " detailed " << (detailed_ ? 1 : 0)
           << ", username=" << YdoStrUtil::toPrint(getUserName());
  postTo(this, true);
}

void YfsxNsCheckProgressCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& filelets = *getCallContext()->fileletService;
  auto inode = filelets.getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  auto entries = std::make_shared<YfsxInodeInfoList>();
  if (detailed_) {
    filelets.listStatus(*ctx, path_, true, entries, true);
    if (ctx->hasErr()) return finishWith(ctx);
    if (entries && static_cast<int64_t>(entries->size()) > kMaxProgressEntries) {
      return finishWith(YfsxNsErrorCode::kFailed, "Too many files in list.");
    }
  } else {
    entries->push_back(inode);
  }
  auto* blocklets = getCallContext()->blockletService.get();
  YfsxFileletStatusListProto list;
  for (const auto& entry : entries ? *entries : YfsxInodeInfoList()) {
    if (entry->isDir()) continue;
    ctx->clear();
    auto found = blocklets ? blocklets->getSimpleBlockletsOfFilelet(*ctx, entry->getId()) : nullptr;
    if (ctx->hasErr() || !found) {
      LOG(WARNING) << "Failed to get blocklets of " << YdoStrUtil::toPrint(entry->getId());
      continue;
    }
    auto status = entry->toFileletStatusProto();
    status->setLocationsData(YfsxUtil::convertSimpleBlock(*found)->encode());
    list.addFile(status);
  }
  ctx->clear();
  YfsxNssCheckProgressReplyProto reply;
  reply.setStatusesData(list.encode());
  setResponse(reply.encode());
  VLOG(99) << "Successfully check cache progress with " << (entries ? entries->size() : 0) << " files";
  finish();
}
