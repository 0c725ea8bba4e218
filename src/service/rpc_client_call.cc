/*
 * Drives one blocking exchange as a fixed sequence in which a subclass supplies the request and
 * the outcome handlers. The client and this object share the same call object: handleReply() reads
 * the response attachment that the send left there, so it must run after the send.
 */
#include "service/rpc_client_call.h"

#include <string>

#include "iobuf/iobuf.h"
#include "service/rpc_client.h"
#include "wire/reply_framing.h"

YfsxRpcClientCall::YfsxRpcClientCall(std::shared_ptr<YcomRpcClient> client,
                                     std::shared_ptr<YcomRpcCall> rpcCall, uint64_t maxBodySize)
    : client_(std::move(client)), rpcCall_(std::move(rpcCall)), maxBodySize_(maxBodySize) {}

YfsxRpcClientCall::~YfsxRpcClientCall() = default;

void YfsxRpcClientCall::setRequestAttachment(const YdoStringPtr& bytes) {
  auto buffer = std::make_shared<yrpc::IOBuf>();
  // The new buffer is set even when there are no bytes, so nothing from an earlier request stays
  // on the call.
  if (bytes && !bytes->empty()) buffer->append(*bytes);
  rpcCall_->setRequestAttachment(std::move(buffer));
}

void YfsxRpcClientCall::proceed() {
  makeRequest();
  handleReply(client_->sendRequest(*rpcCall_));
}

void YfsxRpcClientCall::handleReply(const YdoStatusPtr& status) {
  if (status && !status->isOk()) {
    errorCode_ = status->code();
    errorMessage_ = status->getErrMsg();
    processError();
    return;
  }
  const auto& attachment = rpcCall_->getResponseAttachment();
  if (!attachment || attachment->empty()) {
    replyData_ = nullptr;
    processReply();
    return;
  }
  YdoStringPtr record;
  // The record is read into a local, so replyData_ changes only once unframing has succeeded.
  if (yfsxReadReplyAttachment(*attachment, maxBodySize_, &record) != 0) {
    errorCode_ = kYfsxUnframeErrorCode;
    errorMessage_ = YdoStrUtil::toPtr(std::string(kYfsxUnframeErrorMessage).c_str());
    processError();
    return;
  }
  replyData_ = std::move(record);
  processReply();
}
