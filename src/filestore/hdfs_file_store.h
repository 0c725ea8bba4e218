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

#include <memory>

#include "filestore/details/remote_file_store.h"

class YhdfsStoreSystem;
struct YfsxHdfsClient;

extern template class YfsxRemoteFileStore<YfsxHdfsClient, YhdfsStoreSystem>;

class YfsxHdfsFileStore : public YfsxRemoteFileStore<YfsxHdfsClient, YhdfsStoreSystem>,
                          public std::enable_shared_from_this<YfsxHdfsFileStore> {
 public:
  static constexpr const char* kFalseMessage = "Hdfs method return false.";

  // `uri` as YfsxPath::getHdfsUrl gives it; `user` the HDFS user name.
  YfsxHdfsFileStore(const YdoStringPtr& uri, const YdoStringPtr& user);
  ~YfsxHdfsFileStore() override;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
};
