/*
 * Forwards the namespace jobs' blocklet calls to the blocklet service, which is reached through a
 * weak pointer to the composition root. Every method resolves the service through one helper; when
 * the root or its service is gone, the helper records error -1 in the context and the method
 * returns null, false or -1, or does nothing.
 */
#include "namespace/task/details/blocklet_service_access.h"

#include "common/logging.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/offer_service.h"

namespace {

std::shared_ptr<YfsxNsBlockletService> serviceOf(const std::weak_ptr<YfsxNsOfferService>& offer,
                                                 YfsxNsHandleCtx& ctx) {
  auto root = offer.lock();
  // The root is held only until this function returns, so callers keep the returned pointer in a
  // local for the length of their call.
  auto service = root ? root->getBlockletService() : nullptr;
  if (!service) ctx.setErr(-1, "Blocklet service is empty");
  return service;
}

}  // namespace

std::shared_ptr<YfsxBlockletGroupProto> YfsxNsBlockletServiceAccess::getBlockGroupStorageId(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId, int64_t offset, int64_t length, int64_t logicBlockSize) {
  auto service = serviceOf(offer_, ctx);
  return service ? service->getBlockGroupStorageId(ctx, fileId, offset, length, logicBlockSize) : nullptr;
}

YfsxNsTaskBlocklets::BlockletListPtr YfsxNsBlockletServiceAccess::getBlockletsStateOfFilelet(
    YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId) {
  auto service = serviceOf(offer_, ctx);
  return service ? service->getBlockletsStateOfFilelet(ctx, fileId) : nullptr;
}

bool YfsxNsBlockletServiceAccess::everyBlockletLocated(YfsxNsHandleCtx& ctx,
                                                       const YdoStringPtr& fileId, int64_t bytes,
                                                       bool inRam) {
  auto service = serviceOf(offer_, ctx);
  // False means either that some blocklet is not located or that there was no service; only the
  // error in the context tells the two apart.
  return service && service->everyBlockletLocated(fileId, bytes, inRam);
}

int32_t YfsxNsBlockletServiceAccess::updateBlocklet(YfsxNsHandleCtx& ctx,
                                                    const std::shared_ptr<YfsxBlockletProto>& blocklet) {
  auto service = serviceOf(offer_, ctx);
  return service ? service->updateBlocklet(ctx, blocklet) : -1;
}

void YfsxNsBlockletServiceAccess::removeBlockletLocation(YfsxNsHandleCtx& ctx, const YdoStringPtr& nodeAddress,
                                                         const YdoStringPtr& blockletId,
                                                         const YdoStringPtr& partitionIds) {
  auto service = serviceOf(offer_, ctx);
  if (!service) return;
  // The service takes a list, so the single removal is wrapped as a list of one request.
  auto requests = std::make_shared<YfsxNsDeleteRequestList>();
  requests->push_back(std::make_shared<YfsxNsDeleteRequest>(nodeAddress, blockletId,
                                                            YfsxNsDeleteRequest::kStripPartitions, partitionIds));
  // Failures are reported through the context.
  (void)service->removeBlockletsLocation(ctx, requests);
}

void YfsxNsBlockletServiceAccess::removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                                                         std::set<std::string>& fileIds) {
  // Without a service, fileIds is left as it came, so an unchanged set does not prove that the
  // storage id had no locations.
  auto service = serviceOf(offer_, ctx);
  // Failures are reported through the context.
  if (service) (void)service->removeStorageLocations(ctx, storageId, fileIds);
}
