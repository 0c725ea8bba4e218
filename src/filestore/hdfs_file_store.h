// The store of HDFS clusters: one per cluster URL and user, each operation
// one call of the HDFS client with a fresh client context.
//
// The user is the one the store was made for (a setting, never a request's
// header): the namenode trusts it as sent, so callers authorise a request
// before it reaches a mutating operation. Request credentials are not read.
// Listed entry names are the namenode's names behind the cluster prefix,
// verbatim. Codes: a client failure c arrives as c + 10000 with c in
// decimal before the client's message; a false answer, and an absent status,
// as 13001 "Hdfs method return false.".
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_base.h"

class YhdfsStoreSystem;

class YfsxHdfsFileStore : public YfsxFileStoreBase,
                          public std::enable_shared_from_this<YfsxHdfsFileStore> {
 public:
  static constexpr const char* kFalseMessage = "Hdfs method return false.";

  // `uri` as YfsxPath::getHdfsUrl gives it; `user` the HDFS user name.
  YfsxHdfsFileStore(const YdoStringPtr& uri, const YdoStringPtr& user);
  ~YfsxHdfsFileStore() override;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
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

 private:
  YdoStringPtr uri_;
  YdoStringPtr user_;
  std::shared_ptr<YhdfsStoreSystem> storeSystem_;
};
