/*
 * Sends one lease renewal for a client name and supplies that function to the renewal object
 * behind the process-wide renewer.
 */
#include "hdfs/lease_renewer.h"

#include "common/logging.h"
#include "hdfs/namenode_calls.h"

namespace {

void renewOne(const std::string& name, const YhdfsStoreSystemPtr& system) {
  auto ctx = std::make_shared<YhdfsContext>(system, nullptr, nullptr);
  YhdfsRenewLeaseCall call;
  call.setClientName(system->getClientName());
  call.execute(ctx);
  // The call resets the context after sending, so a failed request shows up only in
  // getRequestStatus(); the context itself reports failures from before that.
  const YfsStatusPtr failure = !ctx->isOk() ? ctx->getStatus() : call.getRequestStatus();
  if (failure) {
    LOG(ERROR) << "Failed to renew lease for filesystem which client name is " << name << ", since:\n"
               << failure->toString();
  }
}

}  // namespace

YhdfsLeaseRenewer& YhdfsLeaseRenewer::GetLeaseRenewer() {
  static LeaseRenewerImpl renewer;
  return renewer;
}

LeaseRenewerImpl::LeaseRenewerImpl() : renewal_("hdfs-lease", &renewOne) {}

LeaseRenewerImpl::~LeaseRenewerImpl() = default;
