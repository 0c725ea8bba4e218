// The operations the HDFS and data-lake stores share: each one call of the
// client library with a fresh client context, the outcome mapped by the
// library's own rule. Members are defined in remote_file_store_impl.h and
// instantiated once per library in its store's .cc.
//
// `Client` names the library's types, calls and words (details/hdfs_client.h,
// details/lkv_client.h); only the .cc files see it complete. `StoreSystem` is
// the library's store system, made by the concrete store's init.
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_base.h"

template <typename Client, typename StoreSystem>
class YfsxRemoteFileStore : public YfsxFileStoreBase {
 public:
  void cleanup(YcomHandleCtxPtr& ctx) override;
  void isObject(YcomHandleCtxPtr& ctx, bool& isObject) override;
  // Always with parents and permission 0755.
  void mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<MkdirOptions> options) override;
  void exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
              std::shared_ptr<ExistOptions> options) override;
  void remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<RemoveFSOptions> options) override;
  void rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
              std::shared_ptr<RenameFSOptions> options) override;
  void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                 std::shared_ptr<GetStatusOptions> options) override;
  // An empty directory appends nothing and succeeds.
  void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                     std::shared_ptr<ListDirOptions> options) override;
  void create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreOutputStreamPtr& stream,
              std::shared_ptr<CreateFSOptions> options) override;
  void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
            std::shared_ptr<OpenOptions> options) override;
  // A false answer with a clean context leaves ctx clear.
  void truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                bool& truncated) override;
  // Adds the counts to what the summary holds.
  void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetContentSummaryOptions> options) override;
  bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) override;

 protected:
  YfsxRemoteFileStore(const YdoStringPtr& uri, const YdoStringPtr& user);
  ~YfsxRemoteFileStore() override;

  // The store's root from uri_, checked before init reads any setting:
  // null after failing ctx (11001 without conf, 14112 `invalidPathMessage`
  // for an invalid root).
  std::shared_ptr<YfsxPath> initRoot(YcomHandleCtxPtr& ctx,
                                     const std::shared_ptr<YfsxFileStoreConf>& conf,
                                     const char* invalidPathMessage) const;
  // ctx (made when empty) set to `code` and `msg`, which is logged.
  static void failInit(YcomHandleCtxPtr& ctx, int32_t code, const char* msg);

  YdoStringPtr uri_;
  YdoStringPtr user_;
  std::shared_ptr<StoreSystem> storeSystem_;
};
