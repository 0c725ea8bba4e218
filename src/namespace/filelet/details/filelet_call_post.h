// Hand-off of filelet calls to the filelet service's executors.
#pragma once

#include "namespace/call/call_base.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"

namespace yfsx_filelet_calls {

// Posts `call` to the filelet executor (or its long-running executor), or
// ends it with the service-stopped error when there is no filelet service.
inline void post(YfsxNsRpcCallBase* call, bool longRunning = false) {
  const auto& service = call->getCallContext()->fileletService;
  if (!service) return call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  if (longRunning) {
    service->asyncLongRunningHandle(call->shared_from_this());
  } else {
    service->asyncHandle(call->shared_from_this());
  }
}

// The filelet service of a call that `post` accepted.
inline YfsxNsFileletService& fileletOf(const YfsxNsRpcCallBase& call) {
  return *call.getCallContext()->fileletService;
}

}  // namespace yfsx_filelet_calls
