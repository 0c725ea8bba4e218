// The base of every call object of the storage service and the per-request
// context the calls of one request share.
//
// A call starts with execute(), does its work in handle() (at once or on a
// pool thread), records an error code or a reply record and replies through
// finish(), which reaches the server call that received the request.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "rpc/endpoint.h"
#include "service/server_call.h"

class YfsxRequestHeaderProto;
class YfsxStsMain;

// Where a call's result goes: the server call of the request (storage or
// transfer service). It deletes itself when it has replied.
class YfsxStsReplyTarget {
 public:
  virtual ~YfsxStsReplyTarget() = default;
  // Code 0: |bytes| is the reply record (null: empty reply). Any other code
  // fails the request with |bytes| as its text.
  virtual void onResult(int32_t code, const YdoStringPtr& bytes) = 0;
};

class YfsxStsCallContext {
 public:
  YfsxStsCallContext() = default;
  explicit YfsxStsCallContext(std::shared_ptr<YfsxStsMain> root) : root(std::move(root)) {}
  virtual ~YfsxStsCallContext() = default;

  std::shared_ptr<YfsxStsMain> root;
  // Set once, before any call of the request exists, for requests that
  // arrived over RPC; not valid once it has replied.
  YfsxStsReplyTarget* serverCall = nullptr;
  // The sender of a request that arrived over RPC (unset otherwise).
  yrpc::EndPoint peer;
};

class YfsxStsCallBase : public YcomServerCall, public std::enable_shared_from_this<YfsxStsCallBase> {
 public:
  explicit YfsxStsCallBase(std::shared_ptr<YfsxStsCallContext> context)
      : context_(std::move(context)) {}

  // Replies through the context's server call: the error code and message
  // when the code is not 0, else 0 and the response. Must be reached once
  // per call made by the server; never by calls without a server call.
  void finish() override;
  // Answers 14001 "Storage method <method> is not served: its service is
  // not running" (the service the method needs is not in this process).
  void finishNotServed(int32_t method);

  // Namespace method code of calls sent to the namespace service; 0 else.
  int32_t getRpcRequestId() const { return rpcRequestId_; }
  void setRequestHeader(std::shared_ptr<YfsxRequestHeaderProto> header) {
    requestHeader_ = std::move(header);
  }
  const std::shared_ptr<YfsxRequestHeaderProto>& getRequestHeader() const { return requestHeader_; }

  // Hooks through which the namespace client hands a sent call its reply
  // record or its failure.
  virtual void processReply(const YdoStringPtr& /*reply*/) {}
  virtual void processError(int32_t /*code*/, const YdoStringPtr& /*message*/) {}

 protected:
  int32_t rpcRequestId_ = 0;
  std::shared_ptr<YfsxStsCallContext> context_;

 private:
  std::shared_ptr<YfsxRequestHeaderProto> requestHeader_;
};

using YfsxStsCallBasePtr = std::shared_ptr<YfsxStsCallBase>;

// Default user of the request header of storage -> namespace requests
// (setting storage.namespace.request.user).
inline constexpr const char* kSuperUser = "hadoop";

// A request header naming |user| only (null: kSuperUser).
std::shared_ptr<YfsxRequestHeaderProto> make_request_header(const YdoStringPtr& user = nullptr);
// The encoded bytes of make_request_header(user).
YdoStringPtr make_request_header_data(const YdoStringPtr& user = nullptr);
