// One exchange through a YcomRpcClient seen from the object that owns the
// request and wants the reply: makeRequest() fills the request attachment,
// the call is sent with the client's retries, and exactly one of
// processReply() (the reply record, unframed when it travelled compressed)
// or processError() (code and message) runs before proceed() returns.
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"

class YcomRpcCall;
class YcomRpcClient;

class YfsxRpcClientCall {
 public:
  // |maxBodySize| bounds a decompressed reply record.
  YfsxRpcClientCall(std::shared_ptr<YcomRpcClient> client, std::shared_ptr<YcomRpcCall> rpcCall,
                    uint64_t maxBodySize);
  virtual ~YfsxRpcClientCall();

  // makeRequest, send (blocking), handleReply.
  void proceed();

 protected:
  virtual void makeRequest() = 0;
  // getReplyData() holds the reply record: null when the reply carried no
  // attachment.
  virtual void processReply() = 0;
  // getErrorCode() / getErrorMessage() hold the failure.
  virtual void processError() = 0;
  // Failed status: processError with its code and text. Success: the reply
  // attachment is unframed ("g2rpc_zstd" tail); a frame that does not
  // decompress becomes -1 "Failed to decompress rpc attachment data.".
  virtual void handleReply(const YdoStatusPtr& status);

  // Null or empty bytes: no attachment.
  void setRequestAttachment(const YdoStringPtr& bytes);
  const YdoStringPtr& getReplyData() const { return replyData_; }
  int32_t getErrorCode() const { return errorCode_; }
  const YdoStringPtr& getErrorMessage() const { return errorMessage_; }
  const std::shared_ptr<YcomRpcClient>& getClient() const { return client_; }

 private:
  std::shared_ptr<YcomRpcClient> client_;
  std::shared_ptr<YcomRpcCall> rpcCall_;
  uint64_t maxBodySize_;
  YdoStringPtr replyData_;
  int32_t errorCode_ = 0;
  YdoStringPtr errorMessage_;
};
