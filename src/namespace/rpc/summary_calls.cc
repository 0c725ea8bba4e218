/*
 * Answers two read-only reports, one on the cluster's capacity and nodes and one on the cache read
 * counters. Both calls log the request and post themselves to the system manager, and doHandle
 * then fills a reply from the services the root offers. A service that is absent is not an error:
 * its fields stay unset and the reply is still sent.
 */
#include "namespace/rpc/summary_calls.h"

#include "common/logging.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/link_replies.h"
#include "namespace/system_manager.h"
#include "service/node.h"
#include "wire/yfsx_summary_proto.h"

// ---- Cluster report (1010) ----

void YfsxNsReportSummaryCall::execute() {
  LOG(INFO) << "Received report summary request" << ", username=" << YdoStrUtil::toPrint(getUserName());
  yfsxNsPostToSystemManager(this);
}

// Fills the reply in layers: the version needs nothing, the port needs the options, and the rest
// needs the manager.
void YfsxNsReportSummaryCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto* root = yfsxNsRootOf(this);
  YfsxNssReportSummaryReplyProto reply;
  if (root && root->getNsOptions()) reply.setRpcPort(root->getNsOptions()->getRpcPort());
  reply.setVersion(YdoStrUtil::toPtr(kVersion));
  auto manager = root ? root->getYfsxNsSystemManager() : nullptr;
  if (manager) {
    // ctime form: the last character is the newline.
    YdoStringPtr started = manager->getStartedTime();
    if (started) {
      // A ctime text of 25 characters gives 24. An empty text is passed on as it is, because
      // size() - 1 would wrap round.
      reply.setStartedTime(
          YdoStrUtil::toPtr(started->empty() ? std::string() : started->substr(0, started->size() - 1)));
    }
    // Read once, so the six fields below come from the same result. The decommissioned nodes are
    // counted by a separate call and may reflect a slightly later moment.
    const auto totals = manager->getCapacityTotals();
    reply.setHealthyNodes(totals.healthy);
    reply.setTotalDiskCapacity(totals.diskCapacity);
    reply.setTotalMemCapacity(totals.memCapacity);
    reply.setUsedDiskCapacity(totals.diskUsed);
    reply.setUsedMemCapacity(totals.memUsed);
    reply.setLiveNodes(totals.nodes);
    reply.setDecommissionNodes(static_cast<int32_t>(manager->getDecommissionNodes()->size()));
  }
  setResponse(reply.encode());
  finishWith(ctx);
}

// ---- Metrics summary (1012) ----

void YfsxNsMetricsSummaryCall::execute() {
  LOG(INFO) << "Received metrics summary request" << ", username=" << YdoStrUtil::toPrint(getUserName());
  yfsxNsPostToSystemManager(this);
}

void YfsxNsMetricsSummaryCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto* root = yfsxNsRootOf(this);
  auto metrics = root ? root->getMetricsSystem() : nullptr;
  YfsxNssMetricsSummaryReplyProto reply;
  // With metrics absent or disabled the reply is encoded with no field set.
  if (metrics && metrics->enableMetrics()) {
    // The counters are read one after another, not as a snapshot, so a ratio such as bytes per
    // operation can be slightly off while reads are being counted.
    const YfsxNsMetricsSystem& m = *metrics;
    reply.setLocalCacheReadBytesTotal(m.localReadBytesTotal().get().get_value());
    reply.setLocalCacheReadTimeTotal(m.localReadTimeTotal().get().get_value());
    reply.setLocalCacheReadOpsTotal(m.localReadopNumTotal().get().get_value());
    reply.setRemoteCacheReadBytesTotal(m.remoteReadBytesTotal().get().get_value());
    reply.setRemoteCacheReadTimeTotal(m.remoteReadTimeTotal().get().get_value());
    reply.setRemoteCacheReadOpsTotal(m.remoteReadopNumTotal().get().get_value());
    reply.setSliceletCacheReadBytesTotal(m.sliceletReadBytesTotal().get().get_value());
    reply.setSliceletCacheReadTimeTotal(m.sliceletReadTimeTotal().get().get_value());
    reply.setSliceletCacheReadOpsTotal(m.sliceletReadopNumTotal().get().get_value());
    reply.setBackendReadBytesTotal(m.backendReadBytesTotal().get().get_value());
    reply.setBackendReadTimeTotal(m.backendReadTimeTotal().get().get_value());
    reply.setBackendReadOpsTotal(m.backendReadopNumTotal().get().get_value());
    // No counter is read for these four: they are reported as zero whenever metrics are enabled.
    reply.setMetaCacheReadTimeTotal(0);
    reply.setMetaCacheReadOpsTotal(0);
    reply.setBackendMetaReadTimeTotal(0);
    reply.setBackendMetaReadOpsTotal(0);
  }
  setResponse(reply.encode());
  finishWith(ctx);
}
