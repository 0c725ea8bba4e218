// The namespace calls that compare the namespace with the under-storage,
// synchronise it at once, or forget a path's synchronisation. Each runs on
// the filelet executor.
#pragma once

#include "namespace/call/call_base.h"

// 2018: the four difference lists.
class YfsxNsMetaDiffCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsMetaDiffCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 2019: success carries no reply record.
class YfsxNsMetaSyncCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsMetaSyncCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 3036: success carries no reply record.
class YfsxNsInvalidSyncRecordCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsInvalidSyncRecordCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
