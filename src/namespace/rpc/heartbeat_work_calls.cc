/*
 * Applies removals of cached locations and results of finished commands inside the namespace,
 * without replying on the wire. The heartbeat's call runs its nested calls through handle() on its
 * own thread, deletes before results, and folds their applied() answers into one. Those nested
 * calls can also be posted to the blocklet service through execute(). The outcome is read from
 * applied_, which starts false, so a call whose doHandle never ran reads as not applied.
 */
#include "namespace/rpc/heartbeat_work_calls.h"

#include <set>
#include <string>

#include "common/logging.h"
#include "inode/util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/offer_service.h"
#include "namespace/task/task_service.h"
#include "wire/yfsx_storage_link_proto.h"

// A null root still gives a usable context with its services left null, and the calls below check
// for that. Without withTaskService, a YfsxNsTaskResultCall built on this context leaves cache and
// uncache results unapplied.
YfsxNsRpcCallContextPtr yfsxNsInternalCallContext(const std::shared_ptr<YfsxNsOfferService>& root,
                                                  bool withTaskService) {
  auto context = std::make_shared<YfsxNsRpcCallContext>();
  if (root) {
    context->options = root->getNsOptions();
    context->blockletService = root->getBlockletService();
    context->fileletService = root->getFileletService();
    if (withTaskService) context->taskService = root->getTaskService();
  }
  context->offerService = root;
  return context;
}

YfsxNsDeleteBlockletsCall::YfsxNsDeleteBlockletsCall(YfsxNsRpcCallContextPtr context)
    : YfsxNsRpcCallBase(std::move(context)) {
  setRequestName("YfsxNsDeleteBlockletsCall");
}

void YfsxNsDeleteBlockletsCall::execute() {
  const auto& service = getCallContext()->blockletService;
  if (!service) {
    LOG(WARNING) << "Failed to delete locations: no blocklet service";
    // applied_ keeps its initial false here, so the caller sees that the removal did not happen.
    return finish();
  }
  service->asyncHandle(shared_from_this());
}

// The return value counts chunks, not ids: 450 requests with a chunk size of 200 go out as 200,
// 200 and 50, and if only the second is refused the result is 1.
size_t YfsxNsDeleteBlockletsCall::removeInChunks(const YfsxNsDeleteRequestList& requests, size_t chunkSize,
                                                 const Remover& remove) {
  std::vector<YfsxNsDeleteRequestListPtr> chunks;
  YcomCollectionUtil::partition(requests, chunks, chunkSize);
  size_t failed = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    YfsxNsHandleCtx ctx;
    const int32_t rc = remove(ctx, chunks[i]);
    // Either sign is enough: a remover that returns 0 but leaves an error in its context still
    // counts as failed.
    if (rc != 0 || ctx.hasErr()) {
      ++failed;
      LOG(WARNING) << "Failed to delete locations: chunk " << i + 1 << " of " << chunks.size() << " ("
                   << chunks[i]->size() << " ids from " << YdoStrUtil::toPrint(chunks[i]->front()->nodeAddress)
                   << "), result " << rc << ", " << ctx.getErrCode() << " " << YdoStrUtil::toPrint(ctx.getErrMsg());
    }
  }
  return failed;
}

void YfsxNsDeleteBlockletsCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto service = getCallContext()->blockletService;
  if (!service) {
    // Without a service, a call that carries no removals still counts as applied, because there
    // was nothing to do.
    applied_ = blocklets_.empty() && filelets_.empty();
    if (!applied_) LOG(WARNING) << "Failed to delete locations: no blocklet service";
  } else {
    size_t failed =
        removeInChunks(blocklets_, kChunkSize, [&](YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& chunk) {
          return service->removeBlockletsLocation(ctx, chunk);
        });
    failed += removeInChunks(filelets_, kChunkSize, [&](YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& chunk) {
      return service->removeFileletsLocation(ctx, chunk);
    });
    // One failed chunk marks the whole call as not applied. The work then comes again with the
    // chunks that did succeed, so removing the same location twice has to be harmless.
    applied_ = failed == 0;
    // The files whose blocklets went no longer read as cached.
    const auto& root = getCallContext()->offerService;
    // Taken from the root rather than from the context's taskService, which an internal context
    // leaves null unless it was asked for.
    if (auto tasks = root ? root->getTaskService() : nullptr) {
      // A set, so that three removed blocklets of one file name that file once.
      std::set<std::string> fileIds;
      for (const auto& r : blocklets_) {
        if (auto id = r ? YfsxUtil::blockletId2BlobId(r->id) : nullptr) fileIds.insert(*id);
      }
      for (const auto& r : filelets_) {
        if (r && !YdoStrUtil::isEmpty(r->id)) fileIds.insert(*r->id);
      }
      tasks->onBlockletsRemoved(fileIds);
    }
  }
  // Nobody waits for an internal call.
  finish();
}

void YfsxNsTaskResultCall::execute() {
  const auto& service = getCallContext()->blockletService;
  if (!service) {
    LOG(WARNING) << "Failed to apply a command result: no blocklet service";
    return finish();
  }
  service->asyncHandle(shared_from_this());
}

void YfsxNsTaskResultCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  const auto& tasks = getCallContext()->taskService;
  // A missing result is given the Delete type, which is neither Cache nor Uncache, so it falls to
  // the last branch and counts as applied instead of being sent again forever.
  const YfsxCmdletType type = result_ ? result_->getCmd() : YfsxCmdletType_Delete;
  if (result_ && tasks && type == YfsxCmdletType_Cache) {
    applied_ = tasks->onCacheSucceed(ctx, result_);
  } else if (result_ && tasks && type == YfsxCmdletType_Uncache) {
    applied_ = tasks->onUncacheSucceed(ctx, result_);
  } else if (!tasks && (type == YfsxCmdletType_Cache || type == YfsxCmdletType_Uncache)) {
    LOG(WARNING) << "Failed to apply a command result: no task service";
    applied_ = false;
  } else {
    // Nothing to apply: it must not come again.
    applied_ = true;
    const int value = static_cast<int>(type);
    // The range check keeps unknown numbers away from the name lookup; they are printed as digits.
    // The temporary string behind c_str() lives until the end of this statement, so the pointer
    // must not be kept beyond it.
    LOG(WARNING) << "Invalid cmdlet type "
                 << (value >= YfsxCmdletType_MIN && value <= YfsxCmdletType_MAX ? EnumNameYfsxCmdletType(type)
                                                                               : std::to_string(value).c_str());
  }
  // Whether it must come again is in applied_; the task service's other
  // errors (a file removed meanwhile) stay in the context.
  finish();
}

YfsxNsHeartbeatWorkCall::YfsxNsHeartbeatWorkCall(YfsxNsRpcCallContextPtr context)
    : YfsxNsRpcCallBase(std::move(context)) {
  setRequestName("YfsxNsHeartbeatWorkCall");
}

// Runs in place instead of posting, so applied() is final when this returns and the heartbeat can
// choose its reply from it.
void YfsxNsHeartbeatWorkCall::execute() { handle(); }

void YfsxNsHeartbeatWorkCall::doHandle(const YfsxNsHandleCtxPtr&) {
  // Deletes first: a blocklet deleted and cached again since the last
  // heartbeat comes in both lists and is held; a result names only what
  // was held when the heartbeat was sent.
  size_t failed = 0;
  if (deletes_) {
    deletes_->handle();
    if (!deletes_->applied()) ++failed;
  }
  // A failed result does not stop those after it. With the deletes applied and one of three
  // results failing, failed is 1 and applied_ becomes false; with no deletes and no results it
  // becomes true.
  for (const auto& call : results_) {
    call->handle();
    if (!call->applied()) ++failed;
  }
  applied_ = failed == 0;
  // The heartbeat answers for it; nobody waits for the internal call.
  finish();
}
