// Calls of blocklet locations and administration: ask blocklets (1005),
// add blocklets (1006) and block locations (3011) on the blocklet service's
// "BlockletHandler" executor; partition ids (1007), write locations (2011)
// and decommission (3037) on "SystemManagerHandler"; cache destroy (1011)
// at once on the receiving RPC thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "namespace/call/call_base.h"

class YfsxNsAskBlockletCall : public YfsxNsRpcCallBase {
 public:
  // Most blocklet records one request is answered with (1 TiB of file).
  static constexpr int64_t kMaxAskBlocklets = 131072;

  explicit YfsxNsAskBlockletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr blobId_;
  int32_t startIndex_ = -1;
  int32_t endIndex_ = -1;
};

class YfsxNsAddBlockletCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsAddBlockletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  std::string peerIp_;
};

class YfsxNsPartitionIdCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsPartitionIdCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNsProxyNodesCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsProxyNodesCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr preferredAddress_;
  YdoStringListPtr excludedAddresses_;
};

class YfsxNsCacheDestroyCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsCacheDestroyCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
};

class YfsxNsDecommissionCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsDecommissionCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNsGetBlockLocationsCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsGetBlockLocationsCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  YdoStringPtr etag_;
  int64_t start_ = 0;
  int64_t length_ = 0;
  int64_t blockSize_ = 0;
};
