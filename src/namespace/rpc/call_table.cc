#include "namespace/rpc/call_table.h"

#include "namespace/filelet/filelet_calls.h"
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
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_summary_proto.h"

const YfsxNsCallTable& YfsxNsCallTable::standard() {
  static const YfsxNsCallTable* table = [] {
    auto* t = new YfsxNsCallTable();
    // One line per call class, e.g.
    //   t->add<YfsxNs4StsConnectCall, YfsxNssConnectRequestProto>(
    //       yelvofsxrpc::nssConnectRequestId);
    //   t->addRaw<YfsxNsCacheDestroyCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    t->add<YfsxNs4StsConnectCall, YfsxNssConnectRequestProto>(yelvofsxrpc::nssConnectRequestId);
    t->add<YfsxNs4StsHeartbeatCall, YfsxNssHeartbeatRequestProto>(yelvofsxrpc::nssHeartbeatRequestId);
    t->add<YfsxNs4ClientConnectCall, YfsxCltConnectRequestProto>(yelvofsxrpc::nssClientConnectRequestId);
    t->add<YfsxNs4ClientHeartbeatCall, YfsxCltHeartbeatRequestProto>(yelvofsxrpc::nssClientHeartbeatRequestId);
    t->add<YfsxNs4MgConnectCall, YfsxMgConnectRequestProto>(yelvofsxrpc::nssManagerConnectRequestId);
    t->add<YfsxNs4MgHeartbeatCall, YfsxMgHeartbeatRequestProto>(yelvofsxrpc::nssManagerHeartbeatRequestId);
    t->add<YfsxNsReportSummaryCall, YfsxNssReportSummaryRequestProto>(yelvofsxrpc::nssReportSummaryRequestId);
    t->add<YfsxNsMetricsSummaryCall, YfsxNssMetricsSummaryRequestProto>(yelvofsxrpc::nssMetricsSummaryRequestId);
    t->add<YfsxNsAskBlockletCall, YfsxNssGetBlockletRequestProto>(yelvofsxrpc::nssAskBlockletsRequestId);
    t->add<YfsxNsAddBlockletCall, YfsxNssAddBlockletRequestProto>(yelvofsxrpc::nssAddBlockletsRequestId);
    t->add<YfsxNsPartitionIdCall, YfsxNssPartitionIdRequestProto>(yelvofsxrpc::nssPartitionIdRequestId);
    t->add<YfsxNsProxyNodesCall, YfsxNssProxyNodesRequestProto>(yelvofsxrpc::nssBlockProxyNodesRequestId);
    t->addRaw<YfsxNsCacheDestroyCall>(yelvofsxrpc::nssCacheDestroyRequestId);
    t->add<YfsxNsDecommissionCall, YfsxNssDecommissionRequestProto>(yelvofsxrpc::nssDecommissionRequestId);
    t->add<YfsxNsGetBlockLocationsCall, YfsxNssGetCacheBlockLocationsRequestProto>(
        yelvofsxrpc::nssCacheGetFileletBlockLocationsRequestId);
    t->add<YfsxNsLockCall, YfsxNssLockRequestProto>(yelvofsxrpc::nssLockRequestId);
    t->add<YfsxNsUnlockCall, YfsxNssUnlockRequestProto>(yelvofsxrpc::nssUnlockRequestId);
    t->add<YfsxNsMountCall, YfsxNssMountRequestProto>(yelvofsxrpc::nssCacheMountRequestId);
    t->add<YfsxNsUmountCall, YfsxNssUmountRequestProto>(yelvofsxrpc::nssCacheUmountRequestId);
    t->add<YfsxNsListAllMountPointsCall, YfsxNssListAllMountPointsRequestProto>(
        yelvofsxrpc::nssCacheListAllMountPointsRequestId);
    t->add<YfsxNsCreateFileletCall, YfsxNssFileletCreateRequestProto>(yelvofsxrpc::nssCacheCreateFileletRequestId);
    t->add<YfsxNsFinalizeFileletCall, YfsxNssFileletCreateRequestProto>(
        yelvofsxrpc::nssCacheFinalizeFileletRequestId);
    t->add<YfsxNsStatusFileletCall, YfsxNssFileletStatusRequestProto>(yelvofsxrpc::nssCacheStatusFileletRequestId);
    t->add<YfsxNsCacheFileletCall, YfsxNssFileletCacheRequestProto>(yelvofsxrpc::nssCacheCacheFileletRequestId);
    t->add<YfsxNsUncacheFileletCall, YfsxNssFileletUncacheRequestProto>(
        yelvofsxrpc::nssCacheUncacheFileletRequestId);
    t->add<YfsxNsCheckProgressCall, YfsxNssCheckProgressRequestProto>(yelvofsxrpc::nssCacheCheckProgressRequestId);
    t->add<YfsxNsAsyncMetaSyncCall, YfsxNssAsyncMetaSyncRequestProto>(yelvofsxrpc::nssCacheAsyncMetaSyncRequestId);
    t->add<YfsxNsAtomicCacheCall, YfsxNssAtomicCacheRequestProto>(yelvofsxrpc::nssCacheAtomicCacheRequestId);
    t->add<YfsxNsListFileletCall, YfsxNssFileletListRequestProto>(yelvofsxrpc::nssCacheListFileletRequestId);
    t->add<YfsxNsDeleteFileletCall, YfsxNssFileletDeleteRequestProto>(yelvofsxrpc::nssCacheDeleteFileletRequestId);
    t->add<YfsxNsRenameFileletCall, YfsxNssFileletRenameRequestProto>(yelvofsxrpc::nssCacheRenameFileletRequestId);
    t->add<YfsxNsTruncateFileletCall, YfsxNssFileletTruncateRequestProto>(
        yelvofsxrpc::nssCacheTruncateFileletRequestId);
    t->add<YfsxNsOpenFileletCall, YfsxNssCacheFileletOpenRequestProto>(yelvofsxrpc::nssCacheOpenFileletRequestId);
    t->add<YfsxNsGetContentSummaryCall, YfsxNssFileletSummaryRequestProto>(
        yelvofsxrpc::nssCacheGetContentSummaryRequestId);
    t->add<YfsxNsInitIterateListCall, YfsxNssInitIterateListRequestProto>(
        yelvofsxrpc::nssCacheInitIterateListRequestId);
    t->add<YfsxNsIterateListCall, YfsxNssIterateListRequestProto>(yelvofsxrpc::nssCacheIterateListRequestId);
    t->add<YfsxNsDataCacheOpenFileletCall, YfsxNssDataCacheFileletOpenRequestProto>(
        yelvofsxrpc::nssDataCacheOpenFileletRequestId);
    t->add<YfsxNsGetPathByIdCall, YfsxNssCacheGetBackendPathRequestProto>(
        yelvofsxrpc::nssCacheGetBackendPathRequestId);
    t->add<YfsxNsMetaDiffCall, YfsxNssFileletDiffRequestProto>(yelvofsxrpc::nssBlockDiffFileletRequestId);
    t->add<YfsxNsMetaSyncCall, YfsxNssFileletSyncRequestProto>(yelvofsxrpc::nssBlockSyncFileletRequestId);
    t->add<YfsxNsInvalidSyncRecordCall, YfsxNssInvalidSyncRecordRequestProto>(
        yelvofsxrpc::nssInvalidSyncRecordRequestId);
    return t;
  }();
  return *table;
}
