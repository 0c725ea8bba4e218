/*
 * Builds the one table that maps a namespace method code to the factory of the call class that
 * answers it. The table is filled once, on the first call of standard(), and is read-only from
 * then on, so threads that look codes up share it without a lock. A lookup goes through find(),
 * whose factory makes the call for the exchange, or which yields null for a code not registered
 * here. Nothing here runs a call: the code ties codes to classes, and the type of the request
 * record comes along with the class.
 */
#include "namespace/rpc/call_table.h"

#include "namespace/filelet/filelet_calls.h"
#include "namespace/rpc/auth_calls.h"
#include "namespace/filelet/sync_calls.h"
#include "namespace/rpc/blocklet_calls.h"
#include "namespace/rpc/cache_job_calls.h"
#include "namespace/rpc/client_link_calls.h"
#include "namespace/rpc/lock_mount_calls.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/rpc/storage_link_calls.h"
#include "namespace/rpc/summary_calls.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_security_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_summary_proto.h"

// The initialiser of a function-local static runs once even when several threads arrive first
// together; the others wait until the table is full, so no caller sees it half filled. The
// returned reference stays good for the life of the process.
const YfsxNsCallTable& YfsxNsCallTable::standard() {
  static const YfsxNsCallTable* table = [] {
    // Allocated here and not deleted, so no destructor runs at exit and a thread still looking up
    // a code then finds the table intact.
    auto* t = new YfsxNsCallTable();
    // One line per call class, e.g.
    //   t->add<YfsxNs4StsConnectCall>(yelvofsxrpc::nssConnectRequestId);
    //   t->addRaw<YfsxNsCacheDestroyCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    t->add<YfsxNs4StsConnectCall>(yelvofsxrpc::nssConnectRequestId);
    // The order of these lines has no effect, since find() goes by the code alone. A code has room
    // for one factory, so each class needs a code of its own.
    t->add<YfsxNs4StsHeartbeatCall>(yelvofsxrpc::nssHeartbeatRequestId);
    t->add<YfsxNs4ClientConnectCall>(yelvofsxrpc::nssClientConnectRequestId);
    t->add<YfsxNs4ClientHeartbeatCall>(yelvofsxrpc::nssClientHeartbeatRequestId);
    t->add<YfsxNs4MgConnectCall>(yelvofsxrpc::nssManagerConnectRequestId);
    t->add<YfsxNs4MgHeartbeatCall>(yelvofsxrpc::nssManagerHeartbeatRequestId);
    t->add<YfsxNsReportSummaryCall>(yelvofsxrpc::nssReportSummaryRequestId);
    t->add<YfsxNsMetricsSummaryCall>(yelvofsxrpc::nssMetricsSummaryRequestId);
    t->add<YfsxNs4StsFileletStatusCall>(yelvofsxrpc::nssStorageFileletStatusRequestId);
    t->add<YfsxNsAskBlockletCall>(yelvofsxrpc::nssAskBlockletsRequestId);
    t->add<YfsxNsAddBlockletCall>(yelvofsxrpc::nssAddBlockletsRequestId);
    t->add<YfsxNsPartitionIdCall>(yelvofsxrpc::nssPartitionIdRequestId);
    t->add<YfsxNsProxyNodesCall>(yelvofsxrpc::nssBlockProxyNodesRequestId);
    // Registered with addRaw(), unlike the other entries: the call is made from the context alone,
    // so the header needs no user name and the call reads its request through the exchange. Moving
    // it to add() would demand a Record type of the class and a user name of the sender.
    t->addRaw<YfsxNsCacheDestroyCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    t->add<YfsxNsDecommissionCall>(yelvofsxrpc::nssDecommissionRequestId);
    t->add<YfsxNsGetBlockLocationsCall>(yelvofsxrpc::nssCacheGetFileletBlockLocationsRequestId);
    t->add<YfsxNsLockCall>(yelvofsxrpc::nssLockRequestId);
    t->add<YfsxNsUnlockCall>(yelvofsxrpc::nssUnlockRequestId);
    t->add<YfsxNsMountCall>(yelvofsxrpc::nssCacheMountRequestId);
    t->add<YfsxNsUmountCall>(yelvofsxrpc::nssCacheUmountRequestId);
    t->add<YfsxNsListAllMountPointsCall>(yelvofsxrpc::nssCacheListAllMountPointsRequestId);
    t->add<YfsxNsCreateFileletCall>(yelvofsxrpc::nssCacheCreateFileletRequestId);
    t->add<YfsxNsFinalizeFileletCall>(yelvofsxrpc::nssCacheFinalizeFileletRequestId);
    t->add<YfsxNsStatusFileletCall>(yelvofsxrpc::nssCacheStatusFileletRequestId);
    t->add<YfsxNsCacheFileletCall>(yelvofsxrpc::nssCacheCacheFileletRequestId);
    t->add<YfsxNsUncacheFileletCall>(yelvofsxrpc::nssCacheUncacheFileletRequestId);
    t->add<YfsxNsCheckProgressCall>(yelvofsxrpc::nssCacheCheckProgressRequestId);
    t->add<YfsxNsAsyncMetaSyncCall>(yelvofsxrpc::nssCacheAsyncMetaSyncRequestId);
    t->add<YfsxNsAtomicCacheCall>(yelvofsxrpc::nssCacheAtomicCacheRequestId);
    t->add<YfsxNsListFileletCall>(yelvofsxrpc::nssCacheListFileletRequestId);
    t->add<YfsxNsDeleteFileletCall>(yelvofsxrpc::nssCacheDeleteFileletRequestId);
    t->add<YfsxNsRenameFileletCall>(yelvofsxrpc::nssCacheRenameFileletRequestId);
    t->add<YfsxNsTruncateFileletCall>(yelvofsxrpc::nssCacheTruncateFileletRequestId);
    t->add<YfsxNsOpenFileletCall>(yelvofsxrpc::nssCacheOpenFileletRequestId);
    t->add<YfsxNsGetContentSummaryCall>(yelvofsxrpc::nssCacheGetContentSummaryRequestId);
    t->add<YfsxNsInitIterateListCall>(yelvofsxrpc::nssCacheInitIterateListRequestId);
    t->add<YfsxNsIterateListCall>(yelvofsxrpc::nssCacheIterateListRequestId);
    t->add<YfsxNsDataCacheOpenFileletCall>(yelvofsxrpc::nssDataCacheOpenFileletRequestId);
    t->add<YfsxNsGetPathByIdCall>(yelvofsxrpc::nssCacheGetBackendPathRequestId);
    t->add<YfsxNsMetaDiffCall>(yelvofsxrpc::nssBlockDiffFileletRequestId);
    t->add<YfsxNsMetaSyncCall>(yelvofsxrpc::nssBlockSyncFileletRequestId);
    t->add<YfsxNsInvalidSyncRecordCall>(yelvofsxrpc::nssInvalidSyncRecordRequestId);
    t->add<YfsxNsSaslAuthCall>(yelvofsxrpc::nssSaslAuthRequestId);
    t->add<YfsxNsCheckPermCall>(yelvofsxrpc::nssCacheCheckPermissionRequestId);
    t->add<YfsxNsGetSecurityTokenCall>(yelvofsxrpc::nssGetSecurityTokenRequestId);
    return t;
  }();
  return *table;
}
