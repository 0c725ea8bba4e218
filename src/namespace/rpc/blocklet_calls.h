// Calls of blocklet locations and administration: ask blocklets (1005),
// add blocklets (1006) and block locations (3011) on the blocklet service's
// "BlockletHandler" executor; partition ids (1007), write locations (2011)
// and decommission (3037) on "SystemManagerHandler"; cache destroy (1011)
// at once on the receiving RPC thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "namespace/call/call_base.h"

// Only declared here: a source that reads a request's fields must also include the header that
// defines its proto.
class YfsxNssAddBlockletRequestProto;
class YfsxNssDecommissionRequestProto;
class YfsxNssGetBlockletRequestProto;
class YfsxNssGetCacheBlockLocationsRequestProto;
class YfsxNssPartitionIdRequestProto;
class YfsxNssProxyNodesRequestProto;

class YfsxNsAskBlockletCall : public YfsxNsRecordCall<YfsxNssGetBlockletRequestProto> {
 public:
  // The context is moved on to the base, so the caller's own pointer no longer holds it
  // afterwards.
  explicit YfsxNsAskBlockletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr blobId_;
  // Both indexes start at -1, which cannot be mistaken for a position: 0 is a valid first index,
  // so it could not mark a range that was not set.
  int32_t startIndex_ = -1;
  int32_t endIndex_ = -1;
};

class YfsxNsAddBlockletCall : public YfsxNsRecordCall<YfsxNssAddBlockletRequestProto> {
 public:
  explicit YfsxNsAddBlockletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  // Signed 64 bits: a size of 2147483648 bytes (2 GiB) would already overflow an int32_t.
  int64_t fileSizeOf(const std::string& blobId) const;

  // Held by value, so the text lives as long as the call does and depends on no buffer of the
  // connection.
  std::string peerIp_;
};

class YfsxNsPartitionIdCall : public YfsxNsRecordCall<YfsxNssPartitionIdRequestProto> {
 public:
  explicit YfsxNsPartitionIdCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  std::string peerIp_;
};

class YfsxNsProxyNodesCall : public YfsxNsRecordCall<YfsxNssProxyNodesRequestProto> {
 public:
  explicit YfsxNsProxyNodesCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr preferredAddress_;
  YdoStringListPtr excludedAddresses_;
};

// Built on the plain call base and without a doHandle(): no request record type is bound to it,
// and all of its work is done inside execute(), which holds the RPC thread until it returns.
class YfsxNsCacheDestroyCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsCacheDestroyCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
};

class YfsxNsDecommissionCall : public YfsxNsRecordCall<YfsxNssDecommissionRequestProto> {
 public:
  explicit YfsxNsDecommissionCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  // `done`: the registry removal; `kept`: ids whose records were not all
  // removed.
  void finishDecommission(bool done, const std::vector<std::string>& kept);
};

class YfsxNsGetBlockLocationsCall : public YfsxNsRecordCall<YfsxNssGetCacheBlockLocationsRequestProto> {
 public:
  explicit YfsxNsGetBlockLocationsCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  YdoStringPtr etag_;
  // All three are 0 until they are set. blockSize_ must not be used as a divisor before that,
  // since dividing an integer by 0 is undefined.
  int64_t start_ = 0;
  int64_t length_ = 0;
  int64_t blockSize_ = 0;
};
