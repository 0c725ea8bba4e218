// The under-store of S3-compatible object stores: the Nimbo store's twin
// with S3-style requests, every call run on a thread of its own under a
// limit of quiet time (executeRemoteCall), no append.
#pragma once

#include <functional>
#include <memory>

#include "objfilestore/object_file_store.h"

class YfsxS3FileStore : public YfsxObjectFileStore {
 public:
  // Code of a call over its limit in the call's context.
  static constexpr int32_t kCallTimeout = YfsxFileStoreErrorCode::kCallTimeout;
  static constexpr const char* kTimeoutText = "request timeout";

  YfsxS3FileStore();
  ~YfsxS3FileStore() override;

  // Cannot fail: builds the store system from every "yelvofsx." setting.
  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;

  // A HEAD request; the version id is never set.
  void getMeta(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
               std::shared_ptr<GetStatusOptions> options) override;
  // Always 14001 "S3 not support append.", nothing sent.
  void append(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<AppendOptions> options) override;

  // Runs (call.*method)(ctx) on a thread of its own and waits for it; the
  // progress it notes there (body bytes, pages of a listing) reaches the
  // calling thread's watcher (common/progress_note.h). A call that has been
  // quiet (no return, no progress) for `limitMs` is waited for to its end
  // (it is not cancelled) and its outcome replaced by 12002 "request
  // timeout"; the real outcome is logged at WARNING. A call that makes
  // progress is never over its limit, however long it takes.
  template <class Call>
  void executeRemoteCall(int32_t limitMs, const YobjContextPtr& ctx, void (Call::*method)(const YobjContextPtr&),
                         Call& call) {
    runLimited(limitMs, ctx, [&call, method](const YobjContextPtr& c) { (call.*method)(c); });
  }

 protected:
  const char* word() const override { return "s3"; }
  // Marks the context S3-style (the mark stays in the shared context).
  YobjRequestOptionsPtr requestOptions(const YfsxFileStoreOpContextPtr& opContext) override;
  void runCall(int32_t limitMs, const YobjContextPtr& call,
               const std::function<void(const YobjContextPtr&)>& execute) override {
    runLimited(limitMs, call, execute);
  }
  bool passesLsExtended() const override { return false; }
  bool passesRenameOptions() const override { return false; }
  const char* removeFailureText() const override { return "Failed to delete path "; }
  bool leavesVersionId() const override { return true; }
  bool copiesPartList() const override { return true; }
  int32_t copyPartSuccessLevel() const override { return 99; }
  YdoStringPtr headChecksum(const YobjHeadObjectResponse& reply) const override;
  void logStatusFinish(const YfsxPath& path, bool extended, const YfsxInodeInfo& inode,
                       const std::string& elapsed) const override;

 private:
  static void runLimited(int32_t limitMs, const YobjContextPtr& call,
                         const std::function<void(const YobjContextPtr&)>& execute);
};
