// YhdfsStoreSystem: the store system of one HDFS under-storage. Built with
// the store's options and URI, connected once by init(ctx, user); then it
// serves every operation on the store, from any thread.
//
// The user name passed to init is trusted by the namenode as sent (SIMPLE
// authentication): callers must pass an identity they authenticated
// themselves (or a configured service user), never a name taken from an
// unauthenticated request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/fs_status.h"
#include "common/store_system.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/namenode_rpc_client.h"
#include "hdfs/peer_cache.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"

class YhdfsStoreSystem : public YdoStoreSystem {
 public:
  // Loads the settings; a bad value is kept as the failure of every init.
  YhdfsStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri);
  ~YhdfsStoreSystem() override = default;
  const char* type() override { return "hdfs"; }

  // Outcome in ctx (a YhdfsContext).
  void init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& user);
  // The canonical absolute form of path, or invalid argument.
  YfsStatusPtr getStandardPath(const YdoStringPtr& path, YdoStringPtr& out);

  bool isConnected() const { return connected_.load(); }
  const YhdfsNamenodeRpcClientPtr& getNamenodeClient() const { return namenodeClient_; }
  const YdoStringPtr& getClientName() const { return clientName_; }
  const YhdfsSessionConfigPtr& getConf() const { return config_; }
  const YhdfsUserInfoPtr& getUserInfo() const { return userInfo_; }
  const YdoStringPtr& getTokenService() const { return tokenService_; }
  // Idle datanode connections for the readers of this store; set by init.
  const YhdfsPeerCachePtr& getPeerCache() const { return peerCache_; }

  void registerOpenedOutputStream() { ++openOutputStreams_; }
  // True when the count is then zero (never goes below zero).
  bool unregisterOpenedOutputStream();
  int32_t getOpenedOutputStream() const { return openOutputStreams_.load(); }

  // Registers "hadoop_rpc" once per process, before any store system.
  static int32_t registerHook;

 private:
  YfsStatusPtr connect(YfsAuthMethod method);

  YdoStringPtr uri_;
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> openOutputStreams_{0};
  std::mutex mu_;  // guards workingDir_
  YhdfsSessionConfigPtr config_;
  std::string loadError_;
  YdoStringPtr clientName_;
  YdoStringPtr tokenService_;
  YdoStringPtr workingDir_;
  YhdfsUserInfoPtr userInfo_;
  YhdfsNamenodeRpcClientPtr namenodeClient_;
  YhdfsPeerCachePtr peerCache_;
};

using YhdfsStoreSystemPtr = std::shared_ptr<YhdfsStoreSystem>;
