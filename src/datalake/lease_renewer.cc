#include "datalake/lease_renewer.h"

#include "common/logging.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"

namespace {

void renewOne(const std::string& name, const YlkvStoreSystemPtr& system) {
  auto ctx = std::make_shared<YlkvContext>(system, nullptr, nullptr);
  YlkvRenewLeaseCall call;
  call.setClientName(system->getClientName());
  call.execute(ctx);
  if (!ctx->isOk()) {
    LOG(ERROR) << "Failed to renew lease for filesystem which client name is " << name << ", since:\n"
               << ctx->getStatus()->toString();
  } else if (!call.getResult()) {
    LOG(WARNING) << "Lease renewal for client name " << name << " was refused, will retry while files are open";
  }
}

}  // namespace

YlkvLeaseRenewer& YlkvLeaseRenewer::GetLeaseRenewer() {
  static LkvLeaseRenewerImpl renewer;
  return renewer;
}

LkvLeaseRenewerImpl::LkvLeaseRenewerImpl() : renewal_("lkv-lease", &renewOne) {}

LkvLeaseRenewerImpl::~LkvLeaseRenewerImpl() = default;
