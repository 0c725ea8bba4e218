/*
 * Turns each transfer request into a server call chosen by its method code and starts it. The call
 * object then answers through done on its own; only a code for which create() returns null is
 * answered here.
 */
#include "storage/sts_transfer_service.h"

#include "common/logging.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "storage/details/sts_transfer_server_call.h"
#include "storage/sts_error_codes.h"

namespace {

constexpr const char* kIncorrectMethod = "n4n RPC request error with incorrect method type";

}  // namespace

YfsxStsTransferServiceImpl::YfsxStsTransferServiceImpl(std::weak_ptr<YfsxStsMain> root)
    : root_(std::move(root)) {}

YfsxStsTransferServiceImpl::~YfsxStsTransferServiceImpl() = default;

void YfsxStsTransferServiceImpl::n4nTransferCall(google::protobuf::RpcController* controller,
                                                 const yelvofsxrpc::TransferRequest* request,
                                                 yelvofsxrpc::TransferReply* reply,
                                                 google::protobuf::Closure* done) {
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  // Owns itself from here on and deletes itself when it has replied.
  TransferServerCall* call = TransferServerCall::create(static_cast<int32_t>(request->method()),
                                                        root_.lock(), cntl, request, reply, done);
  if (call == nullptr) {
    // No call took over done, so the guard runs it when this block is left. The failure has to be
    // set before that, because running done sends the reply.
    yrpc::ClosureGuard guard(done);
    LOG(WARNING) << kIncorrectMethod;
    cntl->SetFailed(YfsxStsErrorCode::kNotServed, "%s", kIncorrectMethod);
    return;
  }
  call->proceed();
}
