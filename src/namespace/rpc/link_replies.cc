/*
 * Gathers what link replies need from the services behind the offer service, and refuses calls
 * that cannot go on. The lookups accept a missing root or service and give back null, 0 or an
 * empty list, so a reply can still be built. The posting helper instead answers the call itself
 * when there is no system manager.
 */
#include "namespace/rpc/link_replies.h"

#include "common/logging.h"
#include "namespace/call/call_base.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "wire/yfsx_storage_link_proto.h"

YdoStringPtr yfsxNsEncodedMountPoints(const YfsxNsOfferService* root, YfsxMountCredentials credentials) {
  const auto service = root ? root->getMountService() : nullptr;
  if (!service) return nullptr;
  return service->mountPointList(credentials)->encode();
}

int64_t yfsxNsMountVersion(const YfsxNsOfferService* root) {
  const auto service = root ? root->getMountService() : nullptr;
  return service ? service->getVersion() : 0;
}

void yfsxNsTakeReportMetrics(const YfsxNsOfferService* root, const YdoStringPtr& report,
                             const char* from, const std::string& sender, uint64_t callId) {
  auto metrics = root ? root->getMetricsSystem() : nullptr;
  if (metrics && metrics->enableMetrics() && report) {
    // This must come before updateReportMetrics(): false means the report was already taken, and
    // the early return keeps a resent heartbeat from updating the metrics twice.
    if (!metrics->handleReportMetricsWithNSHeartBeatCall(report, sender, callId)) {
      LOG(INFO) << "ns skips the report metrics of call " << callId << " from " << from << " "
                << sender << ", taken before";
      return;
    }
    metrics->updateReportMetrics();
    LOG(INFO) << "ns get report metrics from " << from << " with " << *report;
  }
}

std::vector<YdoStringPtr> yfsxNsStorageNodes(const YfsxNsOfferService* root) {
  const auto manager = root ? root->getYfsxNsSystemManager() : nullptr;
  if (!manager) return {};
  auto nodes = manager->getNodeStrings();
  // Copies the list, so the caller owns its vector; a null list reads as no nodes.
  return nodes ? *nodes : std::vector<YdoStringPtr>();
}

// The returned pointer is borrowed: the call's context owns the root, so use it only while that
// context is alive.
YfsxNsOfferService* yfsxNsRootOf(const YfsxNsCallBase* call) {
  const auto& context = call ? call->getCallContext() : nullptr;
  return context ? context->offerService.get() : nullptr;
}

void yfsxNsPostToSystemManager(YfsxNsRpcCallBase* call) {
  auto* root = yfsxNsRootOf(call);
  auto manager = root ? root->getYfsxNsSystemManager() : nullptr;
  // The refusal already finishes the call, so a caller must not answer it again after this
  // returns.
  if (!manager) return yfsxNsRefuseNoManager(call);
  manager->asyncHandle(call->shared_from_this());
}

void yfsxNsRefuseUnparsable(YfsxNsRpcCallBase* call) {
  LOG(ERROR) << kYfsxNsParseArgumentMsg << ": " << YfsxNsErrorCode::kParseFailed;
  call->finishWith(YfsxNsErrorCode::kParseFailed, kYfsxNsParseArgumentMsg);
}

void yfsxNsRefuseNoManager(YfsxNsRpcCallBase* call) {
  LOG(WARNING) << kYfsxNsNoManagerLog;
  call->finishWith(YfsxNsErrorCode::kMissingRecord, kYfsxNsNoManagerMsg);
}
