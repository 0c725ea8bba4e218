// YlkvCloudBlockStore: the checksum call's block store over a cloud-block
// backend service: block layouts come from YfsCloudBlock, object bytes
// from the service's block backend.
#pragma once

#include <memory>
#include <string>

#include "cloudblock/backend_service.h"
#include "datalake/lkv_context.h"

class YlkvCloudBlockStore : public YlkvBlockStore {
 public:
  explicit YlkvCloudBlockStore(const YfsCloudBackendServicePtr& service) : service_(service) {}

  // A composed block whose slices are not numbered 0 .. n - 1 fails here
  // (the cloud block refuses it) rather than reporting missing slices.
  YfsStatusPtr getBlock(const YfsExtendedBlockPtr& block, const YfsRequestOptionsPtr& options,
                        Block& out) override;
  YfsStatusPtr readFully(const std::string& name, int64_t offset, int64_t length,
                         const YfsRequestOptionsPtr& options, std::string& out) override;
  YfsRequestOptionsPtr getRequestOptions() override { return service_->getRequestOptions(); }

  const YfsCloudBackendServicePtr& getService() const { return service_; }

 private:
  YfsCloudBackendServicePtr service_;
};
