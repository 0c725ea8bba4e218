#include "storage/sts_transfer_service.h"

#include <string>

#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "storage/sts_error_codes.h"

YfsxStsTransferServiceImpl::YfsxStsTransferServiceImpl(std::weak_ptr<YfsxStsMain> root)
    : root_(std::move(root)) {}

YfsxStsTransferServiceImpl::~YfsxStsTransferServiceImpl() = default;

void YfsxStsTransferServiceImpl::n4nTransferCall(google::protobuf::RpcController* controller,
                                                 const yelvofsxrpc::TransferRequest* request,
                                                 yelvofsxrpc::TransferReply* /*reply*/,
                                                 google::protobuf::Closure* done) {
  yrpc::ClosureGuard guard(done);
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  cntl->SetFailed(YfsxStsErrorCode::kNotServed,
                  "Transfer method %d is not served: its service is not running",
                  static_cast<int>(request->method()));
}
