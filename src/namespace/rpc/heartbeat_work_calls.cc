#include "namespace/rpc/heartbeat_work_calls.h"

#include "common/logging.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/offer_service.h"

YfsxNsRpcCallContextPtr yfsxNsInternalCallContext(const std::shared_ptr<YfsxNsOfferService>& root) {
  auto context = std::make_shared<YfsxNsRpcCallContext>();
  if (root) {
    context->options = root->getNsOptions();
    context->blockletService = root->getBlockletService();
    context->fileletService = root->getFileletService();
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
    return finish();
  }
  service->asyncHandle(shared_from_this());
}

size_t YfsxNsDeleteBlockletsCall::removeInChunks(const YfsxNsDeleteRequestList& requests, size_t chunkSize,
                                                 const Remover& remove) {
  std::vector<YfsxNsDeleteRequestListPtr> chunks;
  YcomCollectionUtil::partition(requests, chunks, chunkSize);
  size_t failed = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    YfsxNsHandleCtx ctx;
    const int32_t rc = remove(ctx, chunks[i]);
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
  if (service) {
    removeInChunks(blocklets_, kChunkSize, [&](YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& chunk) {
      return service->removeBlockletsLocation(ctx, chunk);
    });
    removeInChunks(filelets_, kChunkSize, [&](YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& chunk) {
      return service->removeFileletsLocation(ctx, chunk);
    });
  }
  // Nobody waits for an internal call.
  finish();
}
