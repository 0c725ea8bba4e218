// The server side of one StorageService request: picks the call class from
// the envelope's method code, decodes the request record, runs the call and
// replies (reply records over 2 MiB travel zstd-compressed).
#pragma once

#include <cstdint>
#include <memory>

#include "common/logging.h"
#include "service/server_call.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "wire/yelvofsx_rpc_storage.pb.h"

class YfsxStsAdminHosts;

class YfsxStsRpcServerCall
    : public YcomRpcServerCall<yelvofsxrpc::StorageRequest, yelvofsxrpc::StorageReply>,
      public YfsxStsReplyTarget {
 public:
  using Base = YcomRpcServerCall<yelvofsxrpc::StorageRequest, yelvofsxrpc::StorageReply>;

  // |adminHosts| (not owned, outlives the request) decides who may send
  // the administrative methods.
  YfsxStsRpcServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                       const yelvofsxrpc::StorageRequest* request,
                       yelvofsxrpc::StorageReply* reply, google::protobuf::Closure* done,
                       const YfsxStsAdminHosts* adminHosts);

  using Base::onResult;
  void onResult(int32_t code, const YdoStringPtr& bytes) override { Base::onResult(code, bytes); }

  const std::shared_ptr<YfsxStsCallContext>& getCallContext() const { return context_; }

  // A call of class Call over the request, its record checked with
  // RecordProto; null when the record does not decode (then the failure has
  // been replied and this object is gone).
  template <typename Call, typename RecordProto>
  static YfsxStsCallBasePtr createStCall(const std::shared_ptr<YfsxStsCallContext>& context,
                                         uint64_t callId, const YdoStringPtr& requestBytes);

 protected:
  // May reply (and delete this object) before it returns.
  void processRequest() override;

 private:
  // True when the peer may send administrative requests; otherwise replies
  // 23006 and returns false (this object is gone).
  [[nodiscard]] bool admitAdmin(int32_t method);
  // The same for methods only a client on this host may use.
  [[nodiscard]] bool admitLocal(int32_t method);
  YfsxStsCallBasePtr createCall(int32_t method);

  std::shared_ptr<YfsxStsCallContext> context_;
  const YfsxStsAdminHosts* adminHosts_;
};

template <typename Call, typename RecordProto>
YfsxStsCallBasePtr YfsxStsRpcServerCall::createStCall(
    const std::shared_ptr<YfsxStsCallContext>& context, uint64_t callId,
    const YdoStringPtr& requestBytes) {
  auto call = std::make_shared<Call>(context);
  call->setCallId(callId);
  call->setRequest(requestBytes);
  std::shared_ptr<RecordProto> record = RecordProto::fromData(call->getRequest());
  if (!record) {
    LOG(ERROR) << "Failed to parse argument: " << YfsxStsErrorCode::kParseFailed;
    call->setErrCode(YfsxStsErrorCode::kParseFailed);
    call->setErrMessage("Failed to parse argument");
    call->finish();
    return nullptr;
  }
  call->setRequestHeader(record->getRequestHeader());
  return call;
}
