/*
 * Admits a storage request by its peer address, turns its method code into a call object and runs
 * it. processRequest does the steps in that order: the admission checks, then createCall, then
 * execute on what it returned. The call and this object share the context, through which the call
 * finds its way back to answer. A refusal, an unknown code or a record that does not decode is
 * answered on the spot, and that answer deletes this object, so whoever sees false or null must
 * return without touching a member.
 */
#include "storage/details/sts_rpc_server_call.h"

#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_local_peer.h"
#include "storage/details/sts_unserved_call.h"
#include "storage/sts4client_calls.h"
#include "storage/sts_admin_calls.h"
#include "storage/sts_admin_status_calls.h"
#include "storage/sts_batch_cache_call.h"
#include "storage/sts_cache_destroy_call.h"
#include "storage/sts_dynamic_cache_call.h"
#include "storage/sts_p2p_tracking_call.h"
#include "storage/sts_read_lock_calls.h"
#include "storage/sts_register_blocklets_call.h"
#include "storage/sts_write_dir_call.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

using yelvofsxrpc::StorageMethod;

constexpr const char* kIncorrectMethod = "s4c RPC request error with incorrect method type";

}  // namespace

YfsxStsRpcServerCall::YfsxStsRpcServerCall(std::shared_ptr<YfsxStsMain> root,
                                           yrpc::Controller* cntl,
                                           const yelvofsxrpc::StorageRequest* request,
                                           yelvofsxrpc::StorageReply* reply,
                                           google::protobuf::Closure* done,
                                           const YfsxStsAdminHosts* adminHosts)
    : Base(cntl, request, reply, done),
      context_(std::make_shared<YfsxStsCallContext>(std::move(root))),
      adminHosts_(adminHosts) {
  // A plain pointer back: the context may be held by a call that outlives this object, so it must
  // not be used once the reply is given.
  context_->serverCall = this;
  context_->peer = cntl->remote_side();
}

// Matches the peer's IP address alone, so the port does not matter. Without a host list nobody is
// admitted: a null adminHosts_ goes straight to the refusal.
bool YfsxStsRpcServerCall::admitAdmin(int32_t method) {
  const auto& peer = controller()->remote_side();
  if (adminHosts_ != nullptr && adminHosts_->allows(peer.ip)) return true;
  // Logged before the reply, because peer refers into the controller and onResult ends this
  // object.
  LOG(WARNING) << "Refused administrative storage method " << method << " from "
               << peer.ip.to_string() << ": not an admin host";
  onResult(YfsxStsErrorCode::kNotAuthorized, YdoStrUtil::toPtr("not authorized"));
  return false;
}

// Works like admitAdmin but needs no list: the address itself tells whether the client is on this
// host.
bool YfsxStsRpcServerCall::admitLocal(int32_t method) {
  const auto& peer = controller()->remote_side();
  if (yfsx_sts_is_local_peer(peer.ip)) return true;
  LOG(WARNING) << "Refused local-client storage method " << method << " from "
               << peer.ip.to_string() << ": not on this host";
  onResult(YfsxStsErrorCode::kNotAuthorized, YdoStrUtil::toPtr("not authorized"));
  return false;
}

// Each case names the call class and the record its request must hold.
YfsxStsCallBasePtr YfsxStsRpcServerCall::createCall(int32_t method) {
  // Copies: a refused record replies, and this object is gone afterwards.
  const auto context = context_;
  const uint64_t callId = request()->callid();
  const YdoStringPtr bytes = getRequestBytes();
  // No case checks the peer; that is done in processRequest, so a new method meant for admin hosts
  // or local clients has to be added to the conditions there as well as here.
  switch (method) {
#define YFSX_STS_CALL(code, Record) \
  case StorageMethod::code:         \
    return createStCall<YfsxStsUnservedCall<StorageMethod::code>, Record>(context, callId, bytes);
#undef YFSX_STS_CALL
    case StorageMethod::stsDynamicCacheRequestId:
      // Should the bytes not decode as the record named here, createStCall finishes the call with
      // kParseFailed and returns null, and processRequest then executes nothing. The other
      // createStCall cases behave alike.
      return createStCall<YfsxStsDynamicCacheCall, YfsxStsDynamicCacheRequestProto>(context, callId, bytes);
    case StorageMethod::stsConnectRequestId:
      return createStCall<YfsxSts4ClientConnectCall, YfsxStsConnectRequestProto>(context, callId,
                                                                                 bytes);
    case StorageMethod::stsBlockletsStatusRequestId:
      return createStCall<YfsxAdminGetBlockletsStatusCall, YfsxStsBlockletsStatusRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsContainerStatusRequestId:
      return createStCall<YfsxAdminContainerStatusCall, YfsxStsContainerStatusRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsHeartbeatRequestId:
      return createStCall<YfsxSts4ClientHeartbeatCall, YfsxStsHeartbeatRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsCacheDestroyRequestId:
      // Made directly, with no record to decode: the call gets neither the call id nor the request
      // bytes, so a bad payload cannot fail here.
      return std::make_shared<YfsxStsCacheDestroyCall>(context);
    case StorageMethod::stsP2PTrackingRequestId:
      return createStCall<YfsxStsP2PTrackingCall, YfsxStsP2PTrackingRequestProto>(context, callId,
                                                                                   bytes);
    case StorageMethod::stsBatchCacheFileletRequestId:
      return createStCall<YfsxStsBatchCacheFileletCall, YfsxStsBatchCacheFileletRequestProto>(context, callId,
                                                                                              bytes);
    case StorageMethod::stsGetWriteDirRequestId:
      return createStCall<YfsxStsWriteDirCall, YfsxStsWriteDirRequestProto>(context, callId, bytes);
    case StorageMethod::stsShortCircuitReadRequestId:
      return createStCall<YfsxStsShortCircuitReadCall, YfsxStsShortCircuitReadRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsRenewReadLockRequestId:
      return createStCall<YfsxStsRenewReadLockCall, YfsxStsRenewReadLockRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsReleaseReadLockRequestId:
      return createStCall<YfsxStsReleaseReadLockCall, YfsxStsReleaseReadLockRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsBlockletsRegisterRequestId:
      return createStCall<YfsxStsRegisterBlockletsCall, YfsxStsRegisterBlockletsRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsAddBlacklistPathRequestId:
      return createStCall<YfsxStsAddBlacklistCall, YfsxStsAddBlacklistPathRequestProto>(
          context, callId, bytes);
    case StorageMethod::stsFlushLocalReplicaRequestId:
      return createStCall<YfsxStsFlushLocalReplicaCall, YfsxStsFlushLocalReplicaRequestProto>(
          context, callId, bytes);
    default:
      LOG(WARNING) << kIncorrectMethod << ": " << method;
      // The reply is complete here, and the null after it keeps processRequest from running
      // anything for this request.
      onResult(YfsxStsErrorCode::kNotServed, YdoStrUtil::toPtr(kIncorrectMethod));
      return nullptr;
  }
}

void YfsxStsRpcServerCall::processRequest() {
  const int32_t method = request()->method();
  // Checked before createCall, so a refused request is neither decoded nor turned into a call.
  if (method == StorageMethod::stsCacheDestroyRequestId ||
      method == StorageMethod::stsAddBlacklistPathRequestId) {
    if (!admitAdmin(method)) return;
  }
  // Calls that name local files or hold or free container slots: this host
  // only. A remote release could free the slot a local reader still reads.
  if ((method == StorageMethod::stsGetWriteDirRequestId ||
       method == StorageMethod::stsBlockletsRegisterRequestId ||
       method == StorageMethod::stsShortCircuitReadRequestId ||
       method == StorageMethod::stsRenewReadLockRequestId ||
       method == StorageMethod::stsReleaseReadLockRequestId) &&
      !admitLocal(method)) {
    // admitLocal has replied already. A read lock renewal from another host, for example, skips
    // the admin check, is refused here and does not reach createCall.
    return;
  }
  // Nothing of this object is touched from here on: the call may reply at
  // once.
  if (YfsxStsCallBasePtr call = createCall(method)) call->execute();
}
