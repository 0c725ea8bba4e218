// The namespace calls that compare the namespace with the under-storage,
// synchronise it at once, or forget a path's synchronisation. Each runs on
// the filelet executor.
#pragma once

#include "namespace/call/call_base.h"

class YfsxNssFileletDiffRequestProto;
class YfsxNssFileletSyncRequestProto;
class YfsxNssInvalidSyncRecordRequestProto;

// 2018: the four difference lists.
class YfsxNsMetaDiffCall : public YfsxNsRecordCall<YfsxNssFileletDiffRequestProto> {
 public:
  explicit YfsxNsMetaDiffCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 2019: success carries no reply record.
class YfsxNsMetaSyncCall : public YfsxNsRecordCall<YfsxNssFileletSyncRequestProto> {
 public:
  explicit YfsxNsMetaSyncCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 3036: success carries no reply record.
class YfsxNsInvalidSyncRecordCall : public YfsxNsRecordCall<YfsxNssInvalidSyncRecordRequestProto> {
 public:
  explicit YfsxNsInvalidSyncRecordCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
