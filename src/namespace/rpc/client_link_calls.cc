/*
 * Answers the connect and heartbeat requests of clients and managers. Each execute() logs the
 * request and posts the call to the system manager's pool, where doHandle() builds the reply, sets
 * it as the response and finishes the call. The client calls read shared service state through the
 * composition root and hand no client to the system manager; the manager calls decode a manager
 * from the request and pass it on, and the system manager's yes or no goes back in the reply. An
 * unreadable manager or an absent system manager is refused before a response is set.
 */
#include "namespace/rpc/client_link_calls.h"

#include "common/logging.h"
#include "namespace/manager.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/link_replies.h"
#include "namespace/server.h"
#include "namespace/system_manager.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Peer-to-peer settings: on when both the tracker thread number and the
// tracker maximum are above 0; the file prefixes whenever configured.
YdoStringPtr p2pConfiguration(const YfsxNsOfferService* root) {
  // Without a root or options the record keeps its default values and is still encoded, so the
  // reply carries a peer-to-peer part either way.
  YfsxP2PConfigurationInfoProto info;
  const auto options = root ? root->getNsOptions() : nullptr;
  if (options) {
    // Both numbers must be above 0: 4 threads with a maximum of 0 gives off.
    info.setEnabled(options->getP2PTrackerThreadNumber() > 0 && options->getP2PTrackerMaxNumber() > 0);
    // The prefixes are copied into a vector of the record's own, and they are sent even when the
    // feature is off.
    if (options->getP2PFilePrefixes()) {
      info.setP2pFilePrefixs(std::make_shared<std::vector<YdoStringPtr>>(*options->getP2PFilePrefixes()));
    }
  }
  return info.encode();
}

// Fills the reply fields client connect and heartbeat share; mount points
// (with their key ids, never a secret) only when |withMounts|.
template <typename Reply>
void fillClientReply(Reply& reply, const YfsxNsOfferService* root, bool withMounts) {
  for (auto& address : yfsxNsStorageNodes(root)) reply.addStorageNode(address);
  if (withMounts)
    reply.setMountPointsData(yfsxNsEncodedMountPoints(root, YfsxMountCredentials::kKeyOnly));
  reply.setP2pConfigurationData(p2pConfiguration(root));
}

// Null for absent data as well as for data that fails to decode, so callers need one check for
// both.
std::shared_ptr<YfsxManager> decodeManager(const YdoStringPtr& data) {
  if (!data) return nullptr;
  auto manager = std::make_shared<YfsxManager>();
  return manager->decode(data) ? manager : nullptr;
}

std::shared_ptr<YfsxNsSystemManager> systemManagerOf(const YfsxNsCallBase* call) {
  auto* root = yfsxNsRootOf(call);
  return root ? root->getYfsxNsSystemManager() : nullptr;
}

}  // namespace

// ---- Client connect (1003) ----

void YfsxNs4ClientConnectCall::execute() {
  auto client = requestRecord()->getClient();
  LOG(INFO) << "Received client connect request, clientId = " << (client ? client->getClientId() : 0)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  yfsxNsPostToSystemManager(this);
}

void YfsxNs4ClientConnectCall::doHandle(const YfsxNsHandleCtxPtr&) {
  YfsxCltConnectReplyProto reply;
  fillClientReply(reply, yfsxNsRootOf(this), true);
  setResponse(reply.encode());
  finish();
}

// ---- Client heartbeat (1004) ----

void YfsxNs4ClientHeartbeatCall::execute() {
  LOG(INFO) << "Received client heartbeat request, clientId = "
            << requestRecord()->getClientId()
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  yfsxNsPostToSystemManager(this);
}

void YfsxNs4ClientHeartbeatCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto request = requestRecord();
  auto* root = yfsxNsRootOf(this);
  yfsxNsTakeReportMetrics(root, request->getReportMetrics(), "client");
  YfsxCltHeartbeatReplyProto reply;
  // The test is unequal, not older: with the service at version 5, a client that reports 4 or 7
  // gets the mount points, and one that reports 5 gets a reply without them.
  fillClientReply(reply, root, yfsxNsMountVersion(root) != request->getMountPointsVersion());
  setResponse(reply.encode());
  finish();
}

// ---- Manager connect (1008) ----

void YfsxNs4MgConnectCall::execute() {
  // Used for the log line alone; doHandle() decodes its own manager from the request's data, and
  // that one is registered.
  auto manager = requestRecord()->getManager();
  // The record's transfer address stands for the manager; its raw bytes are
  // binary.
  LOG(INFO) << "Received manager connect request, nodeId = "
            << (manager ? YdoStrUtil::toPrint(manager->getTransferAddress()) : "<null>")
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  yfsxNsPostToSystemManager(this);
}

void YfsxNs4MgConnectCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto manager = decodeManager(requestRecord()->getManagerData());
  if (!manager) return yfsxNsRefuseUnparsable(this);
  VLOG(99) << "Received connect request:" << YdoStrUtil::toPrint(manager->toString());
  auto systemManager = systemManagerOf(this);
  if (!systemManager) return yfsxNsRefuseNoManager(this);
  // False is no refusal: the call still finishes with a normal reply, and the manager learns the
  // result from the connected flag.
  const bool connected = systemManager->addManager(manager);
  VLOG(99) << "Manager connect from " << YdoStrUtil::toPrint(manager->getTransferAddress()) << ", connected "
           << (connected ? 1 : 0);
  YfsxMgConnectReplyProto reply;
  auto* root = yfsxNsRootOf(this);
  // The server data stays unset when there is no root or it has no server object; the connected
  // flag is sent regardless.
  if (root && root->getThis()) reply.setServerData(root->getThis()->toServerletFbString());
  reply.setConnected(connected);
  setResponse(reply.encode());
  finish();
}

// ---- Manager heartbeat (1009) ----

void YfsxNs4MgHeartbeatCall::execute() {
  auto manager = requestRecord()->getManager();
  LOG(INFO) << "heartbeat from manager "
            << (manager ? YdoStrUtil::toPrint(manager->getTransferAddress()) : "<null>");
  yfsxNsPostToSystemManager(this);
}

void YfsxNs4MgHeartbeatCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto manager = decodeManager(requestRecord()->getManagerData());
  if (!manager) return yfsxNsRefuseUnparsable(this);
  auto systemManager = systemManagerOf(this);
  if (!systemManager) return yfsxNsRefuseNoManager(this);
  YfsxMgHeartbeatReplyProto reply;
  reply.setConnected(systemManager->updateManager(manager));
  setResponse(reply.encode());
  finish();
}
