// The server side of one RPC request, shared by the namespace and the
// storage service:
//
// - YcomServerCall: base of every call object; the call id, user, request
//   bytes, error and reply bytes, and a timer started when the call is made.
// - YcomRpcServerCall: the exchange that owns the framework's controller,
//   request, reply and completion until the reply is written. It is created
//   with new when a request is admitted and deletes itself when it is
//   completed; `done` runs right after the deletion. It is completed exactly
//   once, through one of the onResult operations.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <google/protobuf/stubs/callback.h>

#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/str_util.h"
#include "common/timer.h"
#include "iobuf/iobuf.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "wire/reply_framing.h"

class YcomServerCall {
 public:
  YcomServerCall() = default;
  YcomServerCall(const YcomServerCall&) = delete;
  YcomServerCall& operator=(const YcomServerCall&) = delete;
  virtual ~YcomServerCall() = default;

  // Reads the request and either hands the call to a worker pool or does
  // the whole work at once.
  virtual void execute() = 0;
  virtual void handle() = 0;
  // Hands the call's result to whoever waits for it.
  virtual void finish() = 0;

  void setErrCode(int32_t code) { errCode_ = code; }
  void setErrMessage(YdoStringPtr msg) { errMsg_ = std::move(msg); }
  void setErrMessage(const char* msg) { errMsg_ = YdoStrUtil::toPtr(msg); }
  int32_t getErrCode() const { return errCode_; }
  const YdoStringPtr& getErrMessage() const { return errMsg_; }
  // Sets the error code (0 included) and message, then finishes.
  void finishWith(int32_t code, const char* msg) {
    errCode_ = code;
    errMsg_ = YdoStrUtil::toPtr(msg);
    finish();
  }
  void finishWith(int32_t code, YdoStringPtr msg) {
    errCode_ = code;
    errMsg_ = std::move(msg);
    finish();
  }

  void setCallId(uint64_t id) { callId_ = id; }
  uint64_t getCallId() const { return callId_; }
  void setUserName(YdoStringPtr user) { userName_ = std::move(user); }
  const YdoStringPtr& getUserName() const { return userName_; }
  void setRequest(YdoStringPtr bytes) { request_ = std::move(bytes); }
  const YdoStringPtr& getRequest() const { return request_; }
  // The encoded reply record sent on success.
  void setResponse(YdoStringPtr bytes) { response_ = std::move(bytes); }
  const YdoStringPtr& getResponse() const { return response_; }

 protected:
  // Started when the call is made.
  CommonTimer timer_;

 private:
  uint64_t callId_ = 0;
  YdoStringPtr userName_;
  YdoStringPtr request_;
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
  YdoStringPtr response_;
};

template <typename Request, typename Reply>
class YcomRpcServerCall {
 public:
  // Tag of the constructor that leaves the request attachment in place.
  struct InPlace {};

  // Copies the request attachment once into the shared request bytes.
  YcomRpcServerCall(yrpc::Controller* cntl, const Request* request, Reply* reply,
                    google::protobuf::Closure* done)
      : cntl_(cntl),
        request_(request),
        reply_(reply),
        done_(done),
        requestBytes_(std::make_shared<std::string>(cntl->request_attachment().to_string())) {}
  // Copies nothing: the request bytes stay empty and the attachment is
  // read in place by the subclass.
  YcomRpcServerCall(yrpc::Controller* cntl, const Request* request, Reply* reply,
                    google::protobuf::Closure* done, InPlace)
      : cntl_(cntl),
        request_(request),
        reply_(reply),
        done_(done),
        requestBytes_(std::make_shared<std::string>()) {}
  YcomRpcServerCall(const YcomRpcServerCall&) = delete;
  YcomRpcServerCall& operator=(const YcomRpcServerCall&) = delete;
  virtual ~YcomRpcServerCall() = default;

  virtual void proceed() { processRequest(); }

  // Code 0: |message| is the encoded reply record (absent: empty
  // attachment). Any other code fails the RPC with that code and |message|
  // as its text. Deletes the exchange, then runs `done`.
  virtual void onResult(int32_t code, const YdoStringPtr& message) {
    yrpc::ClosureGuard guard(done_);
    if (code != 0) {
      LOG(INFO) << "YcomRpcServerCall setError errorCode: " << code
                << ", errMsg: " << YdoStrUtil::toPrint(message);
      setError(code, message);
    } else {
      replyBytes_ = message;
    }
    finishAndReply();
  }

  // Success with a reply that already sits in a buffer: its blocks are
  // shared into the response attachment, never copied.
  virtual void onResult(const std::shared_ptr<yrpc::IOBuf>& buffer) {
    yrpc::ClosureGuard guard(done_);
    if (buffer) cntl_->response_attachment().append(*buffer);
    delete this;
  }

  // Success with the valid bytes of a blocklet buffer: they are appended by
  // reference, and the attachment keeps the buffer alive until they have
  // been sent. Never compressed.
  virtual void onResult(const std::shared_ptr<YcomBlockletBuffer>& buffer) {
    yrpc::ClosureGuard guard(done_);
    if (buffer && buffer->getAddress() != nullptr && buffer->getLength() > 0) {
      cntl_->response_attachment().append_user_data(
          buffer->getAddress(), static_cast<size_t>(buffer->getLength()),
          [keep = buffer](void*) mutable { keep.reset(); });
    }
    delete this;
  }

  const YdoStringPtr& getRequestBytes() const { return requestBytes_; }
  yrpc::Controller* controller() const { return cntl_; }
  const Request* request() const { return request_; }
  Reply* reply() const { return reply_; }

 protected:
  virtual void processRequest() = 0;

  void setError(int32_t code, const YdoStringPtr& message) {
    cntl_->SetFailed(code, "%s", message ? message->c_str() : "");
  }

  // Appends the reply bytes (zstd-compressed with the tail "g2rpc_zstd"
  // when over 2 MiB) to the response attachment without copying them, and
  // deletes the exchange.
  void finishAndReply() {
    yfsxAppendReplyAttachment(replyBytes_, &cntl_->response_attachment());
    delete this;
  }

 private:
  yrpc::Controller* cntl_;
  const Request* request_;
  Reply* reply_;
  google::protobuf::Closure* done_;
  YdoStringPtr requestBytes_;
  YdoStringPtr replyBytes_;
};
