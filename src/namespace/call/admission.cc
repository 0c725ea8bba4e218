/*
 * Turns the node's HA state into an admission code and, on refusal, a message for the client. The
 * state is read once, so all checks of one request judge the same snapshot, and their order
 * decides which refusal is reported. Without an HA service the host id decides instead, on receipt
 * only.
 */
#include "namespace/call/admission.h"

#include "common/logging.h"
#include "namespace/ha_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace {
constexpr const char* kNoQuorumMessage =
    "no quorum: this member hears from no majority of its Raft group, so nothing can be decided; "
    "the group serves again once a majority of its members is up and connected.";
}  // namespace

int32_t yfsxNsAdmitRequest(const YfsxNsOfferService& root, int32_t method, std::string* message,
                           YfsxNsAdmission when) {
  const bool onReceipt = when == YfsxNsAdmission::kReceipt;
  const auto& ha = root.getHaService();
  if (ha) {
    const HaServiceStatus state = ha->getHaServiceStatus();
    // Must precede the quorum check, so that a standby without a quorum still admits this request.
    if (state == Standby && onReceipt && method == yelvofsxrpc::nssCacheDestroyRequestId) {
      return YfsxNsErrorCode::kOk;
    }
    // Applies to an Active node too; Init is left out so that it gets its own answer below.
    if (state != Init && !ha->hasQuorum()) {
      *message = kNoQuorumMessage;
      return YfsxNsErrorCode::kNoQuorum;
    }
    switch (state) {
      case Standby: {
        *message = onReceipt
                       ? "operation is not supported in state standby."
                       : "NamespaceService is under standby status, this operation is not support.";
        const std::string leader = ha->leaderRpcAddress();
        if (!leader.empty()) *message += "; leader is " + leader;
        return YfsxNsErrorCode::kStandby;
      }
      case Init:
        *message = onReceipt ? "server status is `init`, please wait for a while."
                             : "NamespaceService is under init progress, please wait for a while.";
        return YfsxNsErrorCode::kInitializing;
      case Active:
        return 0;
    }
    return 0;
  }
  if (!onReceipt) return 0;
  // Absent options count as host 1, so the request is admitted.
  const int32_t hostId = root.getNsOptions() ? root.getNsOptions()->getHostId() : 1;
  if (hostId == 1) return 0;
  LOG(WARNING) << "Requests can be processed on header-1 in rocksdb backend, current host "
               << hostId;
  *message = "Backend is rocksdb, operation is not supported in state standby.";
  return YfsxNsErrorCode::kStandby;
}
