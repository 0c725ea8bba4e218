// The namespace jobs' view of the blocklet records, served by the blocklet
// service of the composition root (looked up on every call, so a service
// set after this object was made is used).
#pragma once

#include <memory>

#include "namespace/task/task_blocklets.h"

class YfsxNsOfferService;

class YfsxNsBlockletServiceAccess : public YfsxNsTaskBlocklets {
 public:
  explicit YfsxNsBlockletServiceAccess(std::weak_ptr<YfsxNsOfferService> offer) : offer_(std::move(offer)) {}

  std::shared_ptr<YfsxBlockletGroupProto> getBlockGroupStorageId(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId,
                                                                 int64_t offset, int64_t length,
                                                                 int64_t logicBlockSize) override;
  BlockletListPtr getBlockletsStateOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId) override;
  bool everyBlockletLocated(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId, int64_t bytes,
                            bool inRam) override;
  int32_t updateBlocklet(YfsxNsHandleCtx& ctx, const std::shared_ptr<YfsxBlockletProto>& blocklet) override;
  void removeBlockletLocation(YfsxNsHandleCtx& ctx, const YdoStringPtr& nodeAddress, const YdoStringPtr& blockletId,
                              const YdoStringPtr& partitionIds) override;
  void removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                              std::set<std::string>& fileIds) override;

 private:
  std::weak_ptr<YfsxNsOfferService> offer_;
};
