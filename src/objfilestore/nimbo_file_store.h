// The Nimbo object-storage under-store: every call runs on the caller's
// thread with the request's operation context.
#pragma once

#include <functional>
#include <memory>

#include "objfilestore/object_file_store.h"

class YfsxNimboFileStore : public YfsxObjectFileStore {
 public:
  YfsxNimboFileStore();
  ~YfsxNimboFileStore() override;

  // Cannot fail: builds the store system from the "yelvofsx.nimbo" settings.
  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;

  // The light metadata request; the bucket root without a request.
  void getMeta(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
               std::shared_ptr<GetStatusOptions> options) override;
  // Appends at `position` (sent as decimal text); nothing is copied back.
  void append(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<AppendOptions> options) override;

 protected:
  const char* word() const override { return "nimbo"; }
  YobjRequestOptionsPtr requestOptions(const YfsxFileStoreOpContextPtr& opContext) override;
  void runCall(int32_t limitMs, const YobjContextPtr& call,
               const std::function<void(const YobjContextPtr&)>& execute) override;
  const char* partEncodingType() const override { return "url"; }
};
