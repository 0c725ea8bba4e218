#include "namespace/rpc/call_table.h"

#include "namespace/rpc/rpc_service.h"

const YfsxNsCallTable& YfsxNsCallTable::standard() {
  static const YfsxNsCallTable* table = [] {
    auto* t = new YfsxNsCallTable();
    // One line per call class, e.g.
    //   t->add<YfsxNs4StsConnectCall, YfsxNssConnectRequestProto>(
    //       yelvofsxrpc::nssConnectRequestId);
    //   t->addRaw<YfsxNsCacheDestroyCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    return t;
  }();
  return *table;
}
