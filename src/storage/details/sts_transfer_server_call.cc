/*
 * Turns transfer requests into calls and starts them. create picks the class for a method code,
 * its processRequest builds a call around a new context, and that call answers through the server
 * object the context points to. Starting the call comes last in each processRequest, since the
 * object may be deleted by then. The free functions at the end derive session keys and hand calls
 * to the blocklet service's pool.
 */
#include "storage/details/sts_transfer_server_call.h"

#include "common/logging.h"
#include "storage/blocklet_service.h"
#include "storage/brpc_util.h"
#include "storage/sts_download_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_transmit_calls.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

using yelvofsxrpc::TransferMethod;

constexpr const char* kParseAttachmentFailed = "Failed to parse request from attachment";

}  // namespace

// The call id is taken from the envelope here, with 0 standing for an absent one, so a request
// without an id and one with id 0 look the same afterwards.
TransferServerCall::TransferServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                                       const yelvofsxrpc::TransferRequest* request,
                                       yelvofsxrpc::TransferReply* reply,
                                       google::protobuf::Closure* done)
    : Base(cntl, request, reply, done),
      root_(std::move(root)),
      callId_(request->has_callid() ? request->callid() : 0) {}

// Differs from the constructor above in handing the tag on to Base; TransmitServerCall, which
// reads its payload from the attachment, is built this way.
TransferServerCall::TransferServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                                       const yelvofsxrpc::TransferRequest* request,
                                       yelvofsxrpc::TransferReply* reply,
                                       google::protobuf::Closure* done, InPlace tag)
    : Base(cntl, request, reply, done, tag),
      root_(std::move(root)),
      callId_(request->has_callid() ? request->callid() : 0) {}

TransferServerCall* TransferServerCall::create(int32_t method, std::shared_ptr<YfsxStsMain> root,
                                               yrpc::Controller* cntl,
                                               const yelvofsxrpc::TransferRequest* request,
                                               yelvofsxrpc::TransferReply* reply,
                                               google::protobuf::Closure* done) {
  switch (method) {
    case TransferMethod::transmitRequestId:
      return new TransmitServerCall(std::move(root), cntl, request, reply, done);
    case TransferMethod::closeTransmitRequestId:
      return new CloseTransmitServerCall(std::move(root), cntl, request, reply, done);
    case TransferMethod::downloadRequestId:
      return new DownloadServerCall(std::move(root), cntl, request, reply, done);
    case TransferMethod::closeDownloadRequestId:
      return new CloseDownloadServerCall(std::move(root), cntl, request, reply, done);
    case TransferMethod::randomDownloadRequestId:
      return new RandomDownloadServerCall(std::move(root), cntl, request, reply, done);
    case TransferMethod::getSliceletRequestId:
      return new GetSliceletServerCall(std::move(root), cntl, request, reply, done);
    default:
      // No object has been made to answer, so reply and done are still the caller's to finish.
      return nullptr;
  }
}

std::shared_ptr<YfsxStsCallContext> TransferServerCall::newCallContext() {
  auto context = std::make_shared<YfsxStsCallContext>(root_);
  context->serverCall = this;
  // Names the client's sessions together with the call id.
  context->peer = controller()->remote_side();
  return context;
}

void TransmitServerCall::processRequest() {
  std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record;
  yrpc::IOBuf data;
  // A result other than 0 means the attachment could not be split; the request is then answered
  // before a context or call exists.
  if (YfsxBrpcUtil::parseTransmitBuf(controller()->request_attachment(), record, data) != 0) {
    onResult(YfsxStsErrorCode::kParseFailed, YdoStrUtil::toPtr(kParseAttachmentFailed));
    return;
  }
  auto call = std::make_shared<YfsxStsTransmitServerCall>(newCallContext());
  call->setCallId(getCallId());
  // Moved, not copied: the call takes over the record and the data buffers.
  call->setTransmitRequest(std::move(record), std::move(data));
  call->execute();
}

void CloseTransmitServerCall::processRequest() {
  auto call = std::make_shared<YfsxStsCloseTransmitServerCall>(newCallContext());
  call->setCallId(getCallId());
  call->setRequest(getRequestBytes());
  call->execute();
}

void DownloadServerCall::processRequest() {
  auto call = std::make_shared<YfsxStsDownloadServerCall>(newCallContext());
  call->setCallId(getCallId());
  call->setRequest(getRequestBytes());
  // The call reaches this object in two ways, as the context's serverCall and as its callback, and
  // both pointers end with the one answer.
  call->setCallback(this);
  call->execute();
}

void CloseDownloadServerCall::processRequest() {
  auto call = std::make_shared<YfsxStsCloseDownloadServerCall>(newCallContext());
  // The call is given its id and, in the context, the peer, which together name the session; the
  // request bytes are not passed on.
  call->setCallId(getCallId());
  call->execute();
}

void RandomDownloadServerCall::processRequest() {
  // Runs under call id 0 whatever the envelope says: it has no session.
  auto call = std::make_shared<YfsxStsRandomDownloadServerCall>(newCallContext());
  call->setRequest(getRequestBytes());
  call->setCallback(this);
  call->execute();
}

void GetSliceletServerCall::processRequest() {
  auto record = YfsxStsGetSliceletRequestProto::fromData(getRequestBytes());
  if (!record) {
    onResult(YfsxStsErrorCode::kParseFailed, YdoStrUtil::toPtr(kParseAttachmentFailed));
    return;
  }
  yfsxStsStartGetSliceletCall(newCallContext(), this, record);
}

// A peer port of 0 counts as no connection, and the call id alone then tells sessions apart. Over
// RPC the peer's text is part of the key, so call id 7 from ports 5000 and 5001 of one host makes
// two sessions.
YfsxStsSessionKey yfsxStsSessionKey(const std::shared_ptr<YfsxStsCallContext>& context, uint64_t callId) {
  const bool overRpc = context && context->peer.port != 0;
  return YfsxStsSessionKey{overRpc ? context->peer.ToString() : std::string(), callId};
}

std::shared_ptr<YfsxStsBlockletService> yfsxStsBlockletService(
    const std::shared_ptr<YfsxStsCallContext>& context) {
  return context && context->root ? context->root->getBlockletService() : nullptr;
}

void yfsxStsPostTransferCall(const std::shared_ptr<YfsxStsCallBase>& call,
                             const std::shared_ptr<YfsxStsCallContext>& context) {
  auto service = yfsxStsBlockletService(context);
  if (!service) {
    // Finished on the calling thread, so the client gets an error now rather than waiting on a
    // pool that is not there.
    call->finishWith(YfsxStsErrorCode::kFailed, YfsxStsBlockletService::kStoppedMessage);
    return;
  }
  service->handleTransferCall(call);
}
