// Download (method 5, a session per call id), close download (6) and
// random download (7, a reader of its own) of the transfer service. Bytes
// come from the local cache only; a successful reply is exactly the range
// asked for, appended by reference from the call's buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "cachestore/blocklet_io.h"
#include "common/buffer_manager.h"
#include "storage/sts_call_base.h"

class TransferServerCall;

// State of one blocklet read, filled from a YfsxStsDownloadBlockletRequest.
class YfsxStsReadCall : public YfsxStsCallBase {
 public:
  // Largest range one request may ask for: one blocklet.
  static constexpr int64_t kMaxReadLength = 8388608;

  using YfsxStsCallBase::YfsxStsCallBase;

  // Keeps the bytes and decodes them; undecodable bytes leave the state at
  // its defaults and mark the call.
  void setRequest(YdoStringPtr bytes);
  void setCallback(TransferServerCall* server) { server_ = server; }

  // Hands the call to the blocklet service's transfer pool.
  void execute() override;
  void handle() override {}
  // Through the transfer server call: the failure, or the reply buffer.
  void finish() override;

 protected:
  // A reply buffer for a range that may be valid: 0 <= offset and
  // 0 < length <= kMaxReadLength. Nothing is allocated otherwise; the
  // reader's range check then refuses the read.
  void allocateReplyBuffer();
  YcsBlockletReadContextPtr makeReadContext() const;
  // Takes the context's failure, or success.
  void takeResult(const YcomHandleCtxPtr& ctx);
  std::string describe() const;

  YdoStringPtr blockletId_;
  int32_t partitionId_ = -1;
  std::shared_ptr<YcomBlockletBuffer> buffer_;
  int64_t offset_ = -1;
  int64_t length_ = -1;
  int32_t readLocation_ = 0;
  bool dataVerify_ = true;
  bool decoded_ = false;

 private:
  TransferServerCall* server_ = nullptr;
};

// Reads through the call id's session.
class YfsxStsDownloadServerCall : public YfsxStsReadCall {
 public:
  using YfsxStsReadCall::YfsxStsReadCall;

  void handle() override;

 private:
  // Reads into the reply buffer; failures land in |ctx|.
  void readLocal(YcomHandleCtxPtr& ctx);
};

// Reads with a reader of its own, closed before the reply.
class YfsxStsRandomDownloadServerCall : public YfsxStsReadCall {
 public:
  using YfsxStsReadCall::YfsxStsReadCall;

  void handle() override;

 private:
  // Reads into the reply buffer; failures land in |ctx|.
  void readLocal(YcomHandleCtxPtr& ctx);
};

// Ends the call id's download session; succeeds also without one.
class YfsxStsCloseDownloadServerCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override;
};
