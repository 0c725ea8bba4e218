/*
 * Both calls decode their request first and end early through finishWith when that fails;
 * otherwise they fill a reply, store its encoded bytes with setResponse and then call finish. What
 * they tell the client is read from the service's root on each call: the current node, the version
 * manager's nodes, the mount-point list and the options. Connect needs a node that already has a
 * storage id, while heartbeat answers without one and reports a start time of 0 when there is no
 * node.
 */
#include "storage/sts4client_calls.h"

#include <sstream>

#include "common/logging.h"
#include "service/node.h"
#include "storage/client.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_metrics_system.h"
#include "storage/sts_options.h"
#include "storage/version_manager.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_storage_link_generated.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

// A null list or an empty encoding gives 0, so a caller cannot tell either from a list whose
// version is 0. GetRoot does not verify the buffer, so the bytes must come from the wrapper's own
// encode(), and `data` has to stay alive while the version is read.
int64_t yfsxMountPointsVersion(const std::shared_ptr<YfsxMountPointletListProto>& mountPoints) {
  if (!mountPoints) return 0;
  const YdoStringPtr data = mountPoints->encode();
  if (!data || data->empty()) return 0;
  return flatbuffers::GetRoot<YfsxMountPointletList>(data->data())->version();
}

namespace {

constexpr const char* kParseFailed = "Failed to parse argument";

// The P2P settings both replies carry, encoded.
YdoStringPtr p2pConfigurationData(const std::shared_ptr<YfsxStsOptions>& options) {
  YfsxP2PConfigurationInfoProto p2p;
  bool enabled = false;
  if (options) {
    // Both settings must be positive: 4 tracker threads with a maximum of 0 still reports P2P as
    // disabled. Without options the reply says disabled and names no prefixes.
    enabled = options->getYfsxP2PTrackerThreadNumber() > 0 &&
              options->getYfsxP2PTrackerMaxNumber() > 0;
    if (options->getP2PFilePrefixes()) p2p.setP2pFilePrefixs(options->getP2PFilePrefixes());
  }
  p2p.setEnabled(enabled);
  return p2p.encode();
}

YdoStringListPtr storageNodes(const std::shared_ptr<YfsxStsMain>& root) {
  auto versions = root->getYfsxVersionManager();
  return versions ? versions->getNodes() : nullptr;
}

}  // namespace

void YfsxSts4ClientConnectCall::execute() {
  const auto& root = context_->root;
  auto request = YfsxStsConnectRequestProto::fromData(getRequest());
  if (!request) {
    LOG(ERROR) << kParseFailed << ": " << YfsxStsErrorCode::kBadClientRequest;
    finishWith(YfsxStsErrorCode::kBadClientRequest, kParseFailed);
    return;
  }
  auto client = std::make_shared<YfsxClient>();
  if (!client->decode(request->getClientData())) {
    LOG(ERROR) << kParseFailed << ": " << YfsxStsErrorCode::kParseFailed;
    finishWith(YfsxStsErrorCode::kParseFailed, kParseFailed);
    return;
  }
  // The client's option text may hold its credentials: only its size is
  // logged.
  const auto& clientOptions = client->getOptions();
  std::ostringstream optionsText;
  if (clientOptions) {
    optionsText << "<" << clientOptions->size() << " bytes of options>";
  } else {
    optionsText << "<null>";
  }
  LOG(INFO) << "Recved connect request:" << client->getClientId() << ", " << optionsText.str();
  auto node = root ? root->getCurrentNode() : nullptr;
  YdoStringPtr storageId = node ? node->getStorageId() : nullptr;
  // The node takes its storage id from the namespace service's reply to its own connect, so a
  // client that arrives earlier is turned away before it is added or given an id. Passing this
  // test also proves that root and node are not null, which the code below relies on.
  if (!storageId || storageId->empty()) {
    finishWith(YfsxStsErrorCode::kServiceNotReady, "Sts service not ready");
    return;
  }
  client->setStorageId(storageId);
  auto manager = root->getClientManager();
  const int32_t clientId =
      manager ? manager->addClient(client) : YfsxStsClientsManager().addClient(client);

  YfsxStsConnectReplyProto reply;
  reply.setClientId(clientId);
  reply.setNodeData(node->toNodeletInfoFbString());
  reply.setStartTime(node->getStartTime());
  if (auto mountPoints = root->getMountPointConf()) reply.setMountPointsData(mountPoints->encode());
  reply.setStorageNodes(storageNodes(root));
  reply.setP2pConfigurationData(p2pConfigurationData(root->getOptions()));
  setResponse(reply.encode());
  finish();
}

void YfsxSts4ClientHeartbeatCall::execute() {
  const auto& root = context_->root;
  auto request = YfsxStsHeartbeatRequestProto::fromData(getRequest());
  if (!request) {
    LOG(ERROR) << kParseFailed << ": " << YfsxStsErrorCode::kBadClientRequest;
    finishWith(YfsxStsErrorCode::kBadClientRequest, kParseFailed);
    return;
  }
  VLOG(99) << "Heartbeat from client " << request->getClientId();
  // Decoded, not acted upon.
  (void)request->getMessages();
  auto metrics = root ? root->getMetricsSystem() : nullptr;
  YdoStringPtr report = request->getReportMetrics();
  // A missing metrics system, disabled metrics or an absent report only skips this block; the
  // heartbeat is still answered.
  if (metrics && metrics->enableMetrics() && report) {
    // Metrics only: a report that does not count changes nothing.
    (void)metrics->handleReportMetricsWithSTSHeartBeatCall(report);
    (void)metrics->updateReportMetrics();
    LOG(INFO) << "sts get report metrics from client with " << *report;
  }
  auto node = root ? root->getCurrentNode() : nullptr;
  YfsxStsHeartbeatReplyProto reply;
  reply.setStartTime(node ? node->getStartTime() : 0);
  if (root) {
    reply.setStorageNodes(storageNodes(root));
    auto mountPoints = root->getMountPointConf();
    // The test is for a different version, not a newer one: a client that names version 7 while
    // this service holds 5 is sent the list too. When the service has no list, nothing is set and
    // the versions are not compared.
    if (mountPoints && yfsxMountPointsVersion(mountPoints) != request->getMountPointsVersion()) {
      reply.setMountPointsData(mountPoints->encode());
    }
    reply.setP2pConfigurationData(p2pConfigurationData(root->getOptions()));
  }
  setResponse(reply.encode());
  finish();
}
