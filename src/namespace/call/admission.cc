#include "namespace/call/admission.h"

#include "common/logging.h"
#include "namespace/ha_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

int32_t yfsxNsAdmitRequest(const YfsxNsOfferService& root, int32_t method, std::string* message,
                           YfsxNsAdmission when) {
  const bool onReceipt = when == YfsxNsAdmission::kReceipt;
  const auto& ha = root.getHaService();
  if (ha) {
    switch (ha->getHaServiceStatus()) {
      case Standby:
        if (onReceipt && method == yelvofsxrpc::nssCacheDestroyRequestId) return YfsxNsErrorCode::kOk;
        *message = onReceipt
                       ? "operation is not supported in state standby."
                       : "NamespaceService is under standby status, this operation is not support.";
        return YfsxNsErrorCode::kStandby;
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
  const int32_t hostId = root.getNsOptions() ? root.getNsOptions()->getHostId() : 1;
  if (hostId == 1) return 0;
  LOG(WARNING) << "Requests can be processed on header-1 in rocksdb backend, current host "
               << hostId;
  *message = "Backend is rocksdb, operation is not supported in state standby.";
  return YfsxNsErrorCode::kStandby;
}
