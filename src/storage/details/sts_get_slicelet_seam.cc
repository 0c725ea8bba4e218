/*
 * Copies the fields of a slicelet read request into a call object and starts it, with a reply
 * target that hands the failure or the data back to the transfer server call.
 */
#include "storage/details/sts_transfer_server_call.h"
#include "storage/sts_get_slicelet_call.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

// Answers a slicelet read through the transfer server call.
class TransferSliceletTarget final : public YfsxStsSliceletReplyTarget {
 public:
  explicit TransferSliceletTarget(TransferServerCall* server) : server_(server) {}
  void onFailure(int32_t code, const YdoStringPtr& message) override { server_->onResult(code, message); }
  void onData(const std::shared_ptr<yrpc::IOBuf>& data) override { server_->onResult(data); }

 private:
  // Not owned: the server call must still exist when the answer arrives, as both replies go
  // through this pointer.
  TransferServerCall* server_;
};

}  // namespace

void yfsxStsStartGetSliceletCall(const std::shared_ptr<YfsxStsCallContext>& context, TransferServerCall* server,
                                 const std::shared_ptr<YfsxStsGetSliceletRequestProto>& record) {
  auto call = std::make_shared<YfsxStsGetSliceletCall>(context);
  call->setCallId(server->getCallId());
  call->setCallback(std::make_unique<TransferSliceletTarget>(server));
  call->setPath(record->getPath());
  call->setEtag(record->getEtag());
  call->setOffset(record->getOffset());
  call->setSize(record->getSize());
  // Comes last, as the callback and the request's fields must be in place when the call starts.
  call->execute();
}
