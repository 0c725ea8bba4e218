#include "storage/details/sts_transfer_server_call.h"
#include "storage/sts_error_codes.h"
#include "wire/yfsx_transmit_proto.h"

// Slicelet reads are not served by this build yet.
void yfsxStsStartGetSliceletCall(const std::shared_ptr<YfsxStsCallContext>& /*context*/,
                                 TransferServerCall* server,
                                 const std::shared_ptr<YfsxStsGetSliceletRequestProto>& /*record*/) {
  server->onResult(YfsxStsErrorCode::kFailed, YdoStrUtil::toPtr("Slicelet read is not served"));
}
