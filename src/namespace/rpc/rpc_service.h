// The namespace service's RPC endpoint: one server on "0.0.0.0" and the RPC
// port serving the protobuf service NamespaceService (method
// namespaceRpcCall) and the metrics HTTP service.
//
// Every request is admitted by the node's HA state, gets one exchange
// (YfsxNsRpcServerCall), is dispatched by its method code to one call class
// (YfsxNsCallTable) and answered with the call's reply record in the
// response attachment or its error code and text as the RPC's failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "namespace/call/admission.h"
#include "namespace/call/call_context.h"
#include "namespace/ns_error_codes.h"
#include "namespace/rpc/call_table.h"
#include "rpc/server.h"
#include "service/server_call.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_common_proto.h"

class YfsxNsOfferService;
class YfsxNsStorageAllowlist;
class YfsxNsOptions;
class YfsxNsHaService;

// Server settings taken from the options: idle time-out and concurrency
// limit from the process flags, worker threads from
// namespace.rpc.bthread.concurrency when it lies in 3..1000, the backup
// pool, its queue bound, the body limit, the bound on incomplete requests
// and the connection cap from the rpc settings.
yrpc::ServerOptions yfsxNsRpcServerOptions(const YfsxNsOptions& options);

class YfsxNsRpcService {
 public:
  // |listenAddress| is "0.0.0.0:" + the RPC port. |table| null: the
  // standard table.
  YfsxNsRpcService(std::shared_ptr<YfsxNsOfferService> root, YdoStringPtr listenAddress,
                   const YfsxNsCallTable* table = nullptr);
  ~YfsxNsRpcService();
  YfsxNsRpcService(const YfsxNsRpcService&) = delete;
  YfsxNsRpcService& operator=(const YfsxNsRpcService&) = delete;

  // Builds, configures and starts the server. False (logged) when a service
  // cannot be added or the server cannot listen.
  [[nodiscard]] bool start();
  // Stops accepting (grace 5000 ms) and waits for the calls in progress.
  // Safe to call more than once.
  void stop();
  // The bound address (the real port when started on port 0).
  std::string listenAddress() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class YfsxNsRpcPbService : public yelvofsxrpc::NamespaceService {
 public:
  // |storageAllowlist| null: any peer may make a storage service's calls.
  explicit YfsxNsRpcPbService(
      std::shared_ptr<YfsxNsOfferService> root, const YfsxNsCallTable* table = nullptr,
      std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist = nullptr);

  void namespaceRpcCall(google::protobuf::RpcController* controller,
                        const yelvofsxrpc::NamespaceRequest* request,
                        yelvofsxrpc::NamespaceReply* response,
                        google::protobuf::Closure* done) override;

 private:
  std::shared_ptr<YfsxNsOfferService> root_;
  const YfsxNsCallTable* table_;
  std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist_;
};

class YfsxNsRpcServerCall
    : public YcomRpcServerCall<yelvofsxrpc::NamespaceRequest, yelvofsxrpc::NamespaceReply>,
      public YfsxNsReplyTarget {
  using Base = YcomRpcServerCall<yelvofsxrpc::NamespaceRequest, yelvofsxrpc::NamespaceReply>;

 public:
  YfsxNsRpcServerCall(std::shared_ptr<YfsxNsOfferService> root, yrpc::Controller* cntl,
                      const yelvofsxrpc::NamespaceRequest* request,
                      yelvofsxrpc::NamespaceReply* reply, google::protobuf::Closure* done,
                      const YfsxNsCallTable* table,
                      std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist = nullptr);

  const YfsxNsRpcCallContextPtr& getCallContext() const { return context_; }

  using Base::onResult;
  void onResult(int32_t code, const YdoStringPtr& message) override {
    Base::onResult(code, message);
  }
  const YdoStringPtr& getRequestBytes() const override { return Base::getRequestBytes(); }

  // Builds one call of class Call over a request record of class
  // RecordProto: call id, request bytes, decoded record, request name, user
  // and services. Refuses (and completes the exchange) with 13007 for a
  // record that does not decode and 23004 for one without request header or
  // user name; returns null then.
  template <typename Call>
  YfsxNsRpcCallBasePtr createNsCall();
  template <typename Call>
  YfsxNsRpcCallBasePtr createRawCall() {
    return std::make_shared<Call>(context_);
  }

 protected:
  void processRequest() override;

 private:
  // Refuses the call with |code| "Failed to parse argument".
  void refuseCall(const YfsxNsRpcCallBasePtr& call, int32_t code);

  YfsxNsRpcCallContextPtr context_;
  const YfsxNsCallTable* table_;
  std::shared_ptr<const YfsxNsStorageAllowlist> storageAllowlist_;
};

template <typename Call>
YfsxNsRpcCallBasePtr YfsxNsRpcServerCall::createNsCall() {
  using RecordProto = typename Call::Record;
  // The record's table name, also for calls whose record does not decode.
  static const char* const kRequestName = RecordProto().getClassName();
  auto call = std::make_shared<Call>(context_);
  call->setCallId(request()->callid());
  call->setRequest(getRequestBytes());
  std::shared_ptr<RecordProto> record = RecordProto::fromData(getRequestBytes());
  call->setRequestRecord(record);
  call->setRequestName(kRequestName);
  if (!record) {
    refuseCall(call, YfsxNsErrorCode::kParseFailed);
    return nullptr;
  }
  auto header = record->getRequestHeader();
  YdoStringPtr user = header ? header->getUsername() : nullptr;
  if (!user) {
    refuseCall(call, YfsxNsErrorCode::kBadClientRequest);
    return nullptr;
  }
  // Authentication on: the user the connection proved, not the claim.
  call->setUserName(context_->verifiedUser ? context_->verifiedUser : user);
  return call;
}

template <typename Call>
void YfsxNsCallTable::add(yelvofsxrpc::NamespaceMethod code) {
  factories_[code] = [](YfsxNsRpcServerCall* exchange) -> YfsxNsRpcCallBasePtr {
    return exchange->createNsCall<Call>();
  };
}

template <typename Call>
void YfsxNsCallTable::addRaw(yelvofsxrpc::NamespaceMethod code) {
  factories_[code] = [](YfsxNsRpcServerCall* exchange) -> YfsxNsRpcCallBasePtr {
    return exchange->createRawCall<Call>();
  };
}
