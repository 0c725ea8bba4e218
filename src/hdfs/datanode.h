// DatanodeImpl: the two questions the client asks a datanode's IPC port
// (ClientDatanodeProtocol): the visible length of a block being written
// and the local paths of a replica. One proxy per datanode and call.
#pragma once

#include <cstdint>
#include <memory>

#include "fscommon/block.h"
#include "fscommon/token.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/rpc_channel.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"

class YfsBlockLocalPathInfo {
 public:
  YfsBlockLocalPathInfo(const YfsExtendedBlockPtr& block, const YdoStringPtr& blockPath, const YdoStringPtr& metaPath)
      : block_(block), blockPath_(blockPath), metaPath_(metaPath) {}
  const YfsExtendedBlockPtr& getBlock() const { return block_; }
  const YdoStringPtr& getBlockPath() const { return blockPath_; }
  const YdoStringPtr& getMetaPath() const { return metaPath_; }

 private:
  YfsExtendedBlockPtr block_;
  YdoStringPtr blockPath_;
  YdoStringPtr metaPath_;
};

using YfsBlockLocalPathInfoPtr = std::shared_ptr<YfsBlockLocalPathInfo>;

class YhdfsDatanode {
 public:
  virtual ~YhdfsDatanode() = default;
  // The caller's ctx must be OK; on failure the out value is untouched.
  virtual void getReplicaVisibleLength(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                                       int64_t& length) = 0;
  virtual void getBlockLocalPathInfo(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                                     const YfsTokenPtr& token, YfsBlockLocalPathInfoPtr& info) = 0;
};

class DatanodeImpl : public YhdfsDatanode {
 public:
  DatanodeImpl(const YdoStringPtr& host, uint32_t port, const YhdfsSessionConfigPtr& conf,
               const YhdfsRpcAuthPtr& auth);
  void getReplicaVisibleLength(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                               int64_t& length) override;
  void getBlockLocalPathInfo(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                             YfsBlockLocalPathInfoPtr& info) override;

 private:
  void invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call);

  YhdfsRpcAuthPtr auth_;
  std::shared_ptr<YhdfsBrpcClient> client_;
  YhdfsRpcConfigPtr conf_;
  YhdfsRpcProtocolInfoPtr protocol_;
  YhdfsRpcServerInfoPtr server_;
};
