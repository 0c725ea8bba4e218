// The server side of one TransferService request. n4nTransferCall creates
// one object per request with new; it decodes what its call needs, creates
// and starts the call, and deletes itself once it has answered (exactly
// one onResult). After the call was started the receiving thread must not
// touch the object again: a worker may already have answered.
#pragma once

#include <cstdint>
#include <memory>

#include "service/server_call.h"
#include "storage/sts_call_base.h"
#include "wire/transfer_file.pb.h"

class YfsxStsBlockletService;
struct YfsxStsSessionKey;
class YfsxStsGetSliceletRequestProto;
class YfsxStsMain;

class TransferServerCall
    : public YcomRpcServerCall<yelvofsxrpc::TransferRequest, yelvofsxrpc::TransferReply>,
      public YfsxStsReplyTarget {
 public:
  using Base = YcomRpcServerCall<yelvofsxrpc::TransferRequest, yelvofsxrpc::TransferReply>;

  TransferServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                     const yelvofsxrpc::TransferRequest* request, yelvofsxrpc::TransferReply* reply,
                     google::protobuf::Closure* done);
  TransferServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                     const yelvofsxrpc::TransferRequest* request, yelvofsxrpc::TransferReply* reply,
                     google::protobuf::Closure* done, InPlace);

  // The server call of |method| (3..8), or null for any other code.
  static TransferServerCall* create(int32_t method, std::shared_ptr<YfsxStsMain> root,
                                    yrpc::Controller* cntl,
                                    const yelvofsxrpc::TransferRequest* request,
                                    yelvofsxrpc::TransferReply* reply,
                                    google::protobuf::Closure* done);

  using Base::onResult;
  void onResult(int32_t code, const YdoStringPtr& bytes) override { Base::onResult(code, bytes); }

  // The envelope's call id; 0 when absent.
  uint64_t getCallId() const { return callId_; }

 protected:
  // A fresh call context that answers through this object.
  std::shared_ptr<YfsxStsCallContext> newCallContext();

 private:
  std::shared_ptr<YfsxStsMain> root_;
  const uint64_t callId_;
};

// Method 3: the attachment is split in place (data, record, footer).
class TransmitServerCall final : public TransferServerCall {
 public:
  TransmitServerCall(std::shared_ptr<YfsxStsMain> root, yrpc::Controller* cntl,
                     const yelvofsxrpc::TransferRequest* request, yelvofsxrpc::TransferReply* reply,
                     google::protobuf::Closure* done)
      : TransferServerCall(std::move(root), cntl, request, reply, done, InPlace{}) {}

 protected:
  void processRequest() override;
};

#define YFSX_TRANSFER_SERVER_CALL(Name)          \
  class Name final : public TransferServerCall { \
   public:                                       \
    using TransferServerCall::TransferServerCall; \
                                                 \
   protected:                                    \
    void processRequest() override;              \
  };
// Method 4.
YFSX_TRANSFER_SERVER_CALL(CloseTransmitServerCall)
// Method 5.
YFSX_TRANSFER_SERVER_CALL(DownloadServerCall)
// Method 6.
YFSX_TRANSFER_SERVER_CALL(CloseDownloadServerCall)
// Method 7.
YFSX_TRANSFER_SERVER_CALL(RandomDownloadServerCall)
// Method 8.
YFSX_TRANSFER_SERVER_CALL(GetSliceletServerCall)
#undef YFSX_TRANSFER_SERVER_CALL

// The slicelet read seam: creates the slicelet read call for a decoded
// request, hands it |context|, |server| as its callback, the call id and the
// record's path, ETag, offset and size, and starts it. It answers through
// |server| exactly once. Defined in sts_get_slicelet_seam.cc.
void yfsxStsStartGetSliceletCall(const std::shared_ptr<YfsxStsCallContext>& context,
                                 TransferServerCall* server,
                                 const std::shared_ptr<YfsxStsGetSliceletRequestProto>& record);

// The session a transfer call of |context| under |callId| works in: the
// connection the request came over and the call id.
YfsxStsSessionKey yfsxStsSessionKey(const std::shared_ptr<YfsxStsCallContext>& context, uint64_t callId);

// The blocklet service of the context's root; null when there is none.
std::shared_ptr<YfsxStsBlockletService> yfsxStsBlockletService(
    const std::shared_ptr<YfsxStsCallContext>& context);

// Hands |call| to the blocklet service's transfer pool; without a running
// blocklet service the call is answered 13005 at once.
void yfsxStsPostTransferCall(const std::shared_ptr<YfsxStsCallBase>& call,
                             const std::shared_ptr<YfsxStsCallContext>& context);
