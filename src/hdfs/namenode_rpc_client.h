// YhdfsNamenodeInfo (one namenode's addresses) and YhdfsNamenodeRpcClient:
// sends namenode calls to the active namenode and fails over along the
// list on transport errors (codes below 30000) and standby replies (30008).
//
// Every attempt of one invoke goes out under the same call id, so a
// namenode's retry cache recognises a non-idempotent call (delete, rename,
// mkdirs, truncate) that timed out on one attempt and is sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/fs_status.h"
#include "common/str_util.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/rpc_channel.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"

class YhdfsNamenodeInfo;
using YhdfsNamenodeInfoPtr = std::shared_ptr<YhdfsNamenodeInfo>;
using YhdfsNamenodeInfoList = std::vector<YhdfsNamenodeInfoPtr>;

class YhdfsNamenodeInfo {
 public:
  const YdoStringPtr& getRpcAddr() const { return rpcAddr_; }
  void setRpcAddr(const YdoStringPtr& a) { rpcAddr_ = a; }
  const YdoStringPtr& getHttpAddr() const { return httpAddr_; }
  void setHttpAddr(const YdoStringPtr& a) { httpAddr_ = a; }

  // The namenodes of nameservice ns from the settings; out is replaced by
  // a new list. Invalid argument when no names are configured, a name
  // lacks its rpc address, or the list yields no names.
  static YfsStatusPtr GetHANamenodeInfo(const std::string& ns, const YhdfsSessionConfig& conf,
                                        std::shared_ptr<YhdfsNamenodeInfoList>& out);

 private:
  YdoStringPtr rpcAddr_;
  YdoStringPtr httpAddr_;
};

class YhdfsNamenodeRpcClient {
 public:
  YhdfsNamenodeRpcClient(const std::shared_ptr<YhdfsNamenodeInfoList>& namenodes, const YdoStringPtr& tokenService,
                         const YhdfsSessionConfigPtr& conf, const YhdfsRpcAuthPtr& auth);
  // Builds the server list; invalid argument "Namenode info does not
  // contain host or port" for an address that is not host:port.
  YfsStatusPtr init();
  void invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call);

  YhdfsRpcServerInfoPtr getActiveNamenode(int32_t& index);
  void setActiveNamenode(int32_t index);
  static bool isHAError(const YfsStatusPtr& status);
  int32_t getMaxHaRetry() const { return maxHaRetry_; }
  const YhdfsRpcAuthPtr& getAuth() const { return auth_; }

 private:
  YhdfsRpcAuthPtr auth_;
  std::shared_ptr<YhdfsBrpcClient> brpcClient_;
  YhdfsSessionConfigPtr conf_;
  YhdfsRpcConfigPtr rpcConf_;
  YhdfsRpcProtocolInfoPtr protocol_;
  std::vector<YhdfsRpcServerInfoPtr> servers_;
  YdoStringPtr tokenService_;
  std::shared_ptr<YhdfsNamenodeInfoList> namenodes_;
  std::mutex mu_;  // guards active_
  int32_t active_ = 0;
  int32_t maxHaRetry_ = 0;
};

using YhdfsNamenodeRpcClientPtr = std::shared_ptr<YhdfsNamenodeRpcClient>;
