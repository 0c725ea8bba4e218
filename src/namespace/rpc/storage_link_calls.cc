/*
 * Admits storage services by the host they call from, applies what they report and hands them
 * commands and file status. Connect and heartbeat work in two stages: execute() looks at the
 * request and posts the call to the system manager, and doHandle() then does the work and answers.
 * Connect stores the resolved host addresses in the registered node, and the heartbeat and the
 * file status call compare their peer with those addresses, so a service has to connect before
 * either is answered. A heartbeat gathers its deletes and command results into one work call, runs
 * it, and builds its reply once that work is applied.
 */
#include "namespace/rpc/storage_link_calls.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "common/logging.h"
#include "inode/resolved_path.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/call/admission.h"
#include "namespace/call/call_context.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/details/host_resolver.h"
#include "namespace/rpc/heartbeat_work_calls.h"
#include "namespace/rpc/link_replies.h"
#include "namespace/rpc/peer_check.h"
#include "namespace/server.h"
#include "namespace/system_manager.h"
#include "namespace/task/task_service.h"
#include "namespace/timer/timer_service.h"
#include "rpc/endpoint.h"
#include "service/node.h"
#include "service/record_util.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Answers both a heartbeat that is not admitted and a file status request from an unregistered
// host.
constexpr const char* kNotRegisteredMsg = "Node is not registered";
constexpr const char* kAssignFailedMsg = "Failed to assign new storageId";
constexpr const char* kWorkNotAppliedMsg =
    "Failed to apply every delete and command result of the heartbeat: send them again";
constexpr const char* kForeignPeerMsg = "Transfer address does not belong to the calling peer";

// Missing bytes and bytes that do not decode both give null, so callers need one check. Each call
// makes a new node: what execute() decodes is not the object doHandle() registers.
std::shared_ptr<YfsxNode> decodeNode(const YdoStringPtr& data) {
  if (!data) return nullptr;
  auto node = std::make_shared<YfsxNode>();
  return node->decode(data) ? node : nullptr;
}

// Null when the call has no root or the root has no manager; callers have to test for it.
std::shared_ptr<YfsxNsSystemManager> managerOf(YfsxNsCallBase* call) {
  auto* root = yfsxNsRootOf(call);
  return root ? root->getYfsxNsSystemManager() : nullptr;
}

// A call without a context gives an empty string rather than an error, and the peer checks are
// then run with that empty peer.
std::string peerOf(YfsxNsRpcCallBase* call) {
  const auto& context = call->getRpcCallContext();
  return context ? context->peerIp : std::string();
}

// Whether the request came from the host a registration of the node's
// storage id at the node's transfer address admitted.
bool fromRegisteredNode(YfsxNsRpcCallBase* call, const YfsxNsSystemManager& manager, const YfsxNode& node) {
  const std::string peer = peerOf(call);
  auto registered = manager.getRegisteredNode(node.getStorageId());
  // Three things must hold: the id is registered, its registered transfer address equals the one
  // in the request, and the peer is one of the hosts kept at registration. If id A is registered
  // at h1:9000, a request that names A at h1:9001 is refused even when it comes from h1.
  if (registered && YdoStrUtil::equals(registered->getTransferAddress(), node.getTransferAddress()) &&
      yfsxNsPeerIsRegisteredHost(peer, registered->getHostAddresses())) {
    return true;
  }
  LOG(WARNING) << "Refuse storage " << YdoStrUtil::toPrint(node.getStorageId()) << " at "
               << YdoStrUtil::toPrint(node.getTransferAddress()) << ": request from peer "
               << (peer.empty() ? "<unknown>" : peer);
  return false;
}

// Whether the request came from the host of a registered storage service.
bool fromRegisteredHost(YfsxNsRpcCallBase* call) {
  const std::string peer = peerOf(call);
  auto manager = managerOf(call);
  auto nodes = manager ? manager->getNodes() : nullptr;
  // Without a manager or a node list the loop walks an empty list and the answer is false.
  // Otherwise it walks a copy of the list, which the range-for keeps alive, and stops at the first
  // node whose hosts match.
  for (const auto& node : nodes ? *nodes : YfsxNsSystemManager::NodeList()) {
    if (node && yfsxNsPeerIsRegisteredHost(peer, node->getHostAddresses())) return true;
  }
  return false;
}

}  // namespace

// ---- Connect (1001) ----

void YfsxNs4StsConnectCall::execute() {
  // Settles whether the transfer address belongs to the peer before doHandle runs. The outcome
  // travels in two members: hostAddresses_ is filled when the address is accepted, and refusal_
  // holds the reason when it is not.
  auto request = requestRecord();
  auto node = request->getNode();
  // The record's storage id stands for the node; its raw bytes are binary.
  LOG(INFO) << "Received node connect request, nodeId = "
            << (node ? YdoStrUtil::toPrint(node->getStorageId()) : "<null>")
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  auto decoded = decodeNode(request->getNodeData());
  // doHandle refuses what does not decode.
  if (!decoded) return yfsxNsPostToSystemManager(this);
  std::string host;
  // An address without a usable host is answered here; it reaches neither the resolver nor the
  // system manager.
  if (!yfsxNsTransferHost(decoded->getTransferAddress(), &host, &refusal_)) {
    LOG(WARNING) << "Refuse storage connect from peer " << peerOf(this) << ": " << refusal_;
    return finishWith(YfsxNsErrorCode::kNotRegistered, YdoStrUtil::toPtr(refusal_));
  }
  yrpc::IpAddress ip;
  // A literal IP needs no look-up and is checked on this thread. The call is posted even if admit
  // refuses it, because doHandle sends that refusal.
  if (yrpc::IpAddress::Parse(host, &ip)) {
    admit({ip});
    return yfsxNsPostToSystemManager(this);
  }
  auto manager = managerOf(this);
  auto resolver = manager ? manager->getHostResolver() : nullptr;
  if (!resolver) return yfsxNsRefuseNoManager(this);
  // The callback may run after execute() has returned, so it holds a shared pointer that keeps the
  // call alive until then.
  auto self = std::static_pointer_cast<YfsxNs4StsConnectCall>(shared_from_this());
  resolver->resolve(host, [self](const YfsxNsHostResolver::Outcome& outcome) {
    if (outcome.error.empty()) {
      self->admit(outcome.addresses);
    } else {
      // A failed look-up is still posted below: doHandle finds hostAddresses_ empty and answers
      // with this text. Returning without posting would leave the client without a reply.
      self->refusal_ = "The transfer address's host is not resolved: " + outcome.error;
    }
    yfsxNsPostToSystemManager(self.get());
  });
}

// Accepts the addresses as a whole or not at all. On a refusal hostAddresses_ stays empty, which
// is what doHandle tests.
void YfsxNs4StsConnectCall::admit(const std::vector<yrpc::IpAddress>& addresses) {
  const std::string peer = peerOf(this);
  if (!yfsxNsAddressesAreThePeers(peer, addresses)) {
    refusal_ = kForeignPeerMsg;
    return;
  }
  hostAddresses_.clear();
  yrpc::IpAddress parsed;
  // The peer goes in first, then the addresses not yet listed. Both are unmapped before they
  // become text, so that equal hosts compare equal as strings. For peer A and addresses A, B, A
  // the list becomes A, B.
  if (yrpc::IpAddress::Parse(peer, &parsed)) hostAddresses_.push_back(yrpc::UnmapAddress(parsed).to_string());
  for (const auto& address : addresses) {
    const std::string text = yrpc::UnmapAddress(address).to_string();
    if (std::find(hostAddresses_.begin(), hostAddresses_.end(), text) == hostAddresses_.end()) {
      hostAddresses_.push_back(text);
    }
  }
}

// Registers the node, cleans up after ids that it replaces or that restarted, and replies with the
// storage id and the cluster's state. The admission result is tested before addNode, so a refused
// service changes nothing in the manager.
void YfsxNs4StsConnectCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto request = requestRecord();
  auto node = decodeNode(request->getNodeData());
  if (!node) return yfsxNsRefuseUnparsable(this);
  LOG(INFO) << "Received connect request:" << YdoStrUtil::toPrint(node->toString());
  auto manager = managerOf(this);
  if (!manager) return yfsxNsRefuseNoManager(this);
  if (hostAddresses_.empty()) {
    LOG(WARNING) << "Refuse storage " << YdoStrUtil::toPrint(node->getStorageId()) << " at "
                 << YdoStrUtil::toPrint(node->getTransferAddress()) << " from peer " << peerOf(this) << ": "
                 << refusal_;
    return finishWith(YfsxNsErrorCode::kNotRegistered, YdoStrUtil::toPtr(refusal_));
  }
  // Has to come before addNode: the registered node must already carry the addresses that later
  // calls are checked against.
  node->setHostAddresses(hostAddresses_);
  // Kept aside so that the id the request brought can be compared with the id addNode returns.
  const YdoStringPtr brought = node->getStorageId();
  YfsxNsSystemManager::Admission admission;
  YdoStringPtr storageId = manager->addNode(node, &admission);
  // A null id has two meanings: with a refusal text the service was turned down and is told why;
  // without one no id could be assigned, which is reported as a plain failure.
  if (!storageId && !admission.refusal.empty()) {
    return finishWith(YfsxNsErrorCode::kNotRegistered, YdoStrUtil::toPtr(admission.refusal));
  }
  if (!storageId) return finishWith(YfsxNsErrorCode::kFailed, kAssignFailedMsg);

  auto* root = yfsxNsRootOf(this);
  // The storage ids this address held before: their copies are gone. What
  // the records still hold of them is removed on the forgetting thread, not
  // while this registration waits; they register again once it ended. It
  // stands either way: an id no longer registered is named by no 3011, and
  // an uncache drops its locations at its time-out.
  const auto& retired = admission.retired;
  if (auto tasks = root && !retired.empty() ? root->getTaskService() : nullptr) {
    // The callback takes over `leaving` and releases it before it logs the ids that left records;
    // the lambda is mutable for that reset. Moving `leaving` does not touch `retired`, which is a
    // separate member of admission. Without a task service, `leaving` is released when this method
    // returns.
    tasks->forgetStoragesLater(
        retired, [leaving = std::move(admission.leaving)](std::vector<std::string> kept) mutable {
          leaving.reset();
          for (const auto& id : kept) LOG(WARNING) << "Retired storage " << id << " left records";
        });
  }
  // Registered before: a restarted service, which lost the commands it held.
  if (!YdoStrUtil::isEmpty(brought) && YdoStrUtil::equals(brought, storageId)) {
    // Reached when the service brought id A and got A back. A first connect brings an empty id,
    // and a service that brought A but got B has no commands queued again under B.
    if (auto tasks = root ? root->getTaskService() : nullptr) {
      const size_t requeued = tasks->requeueCommandsOf(storageId);
      if (requeued > 0) LOG(INFO) << "Queued " << requeued << " commands again for restarted " << *storageId;
      // Its RAM cache is empty: no location may name it any longer.
      auto blocklets = getCallContext()->blockletService;
      std::set<std::string> fileIds;
      // A context of its own keeps a failure here out of the connect's result: it is logged and
      // the service is still registered.
      YfsxNsHandleCtx dropped;
      if (blocklets && blocklets->removePartitionLocations(
                           dropped, storageId, YfsxRecordUtil::kRamPartitionId, fileIds) != 0) {
        LOG(WARNING) << "Failed to drop the RAM locations of restarted " << *storageId << ": "
                     << dropped.getErrCode() << " " << YdoStrUtil::toPrint(dropped.getErrMsg());
      }
      // Runs whether or not the removal succeeded, so files collected before a failure are passed
      // on too.
      if (!fileIds.empty()) tasks->onBlockletsRemoved(fileIds);
    }
  }
  // Counted from its registration on; the capacity scan keeps it current.
  if (root && root->getMetricsSystem()) {
    root->getMetricsSystem()->setStsNum(static_cast<int64_t>(manager->getNodes()->size()));
  }
  YfsxNssConnectReplyProto reply;
  reply.setStorageId(storageId);
  if (root && root->getThis()) reply.setServerData(root->getThis()->toServerletFbString());
  for (auto& address : yfsxNsStorageNodes(root)) reply.addStorageNode(address);
  // Sent with every accepted connect, whereas a heartbeat gets the mount points only when its
  // version differs.
  reply.setMountPointsData(yfsxNsEncodedMountPoints(root, YfsxMountCredentials::kSealed));
  setResponse(reply.encode());
  finish();
}

// ---- Heartbeat (1002) ----

YfsxNs4StsHeartbeatCall::YfsxNs4StsHeartbeatCall(YfsxNsRpcCallContextPtr context)
    : YfsxNsRecordCall(std::move(context)) {}

// Defaulted here, where the wire records are complete types; the header only declares them.
YfsxNs4StsHeartbeatCall::~YfsxNs4StsHeartbeatCall() = default;

// Only logs and posts. The count is of raw entries, so it includes duplicates and entries without
// an id that processDeleteResult later skips.
void YfsxNs4StsHeartbeatCall::execute() {
  auto request = requestRecord();
  auto deleteList = request->getDeleteList();
  auto entries = deleteList ? deleteList->getBlocklets() : nullptr;
  const size_t deletes = entries ? entries->size() : 0;
  auto node = request->getNode();
  LOG(INFO) << "heartbeat from storage " << (node ? YdoStrUtil::toPrint(node->getStorageId()) : "<null>") << " ("
            << (node ? YdoStrUtil::toPrint(node->getTransferAddress()) : "<null>") << "), delete size " << deletes;
  yfsxNsPostToSystemManager(this);
}

// The order matters: admit the node, apply what it reports, check that this service may still
// answer, then build the reply. Each refusal returns before reply_ exists, so no commands are
// handed out with it.
void YfsxNs4StsHeartbeatCall::doHandle(const YfsxNsHandleCtxPtr&) {
  auto request = requestRecord();
  auto node = decodeNode(request->getNodeData());
  if (!node) return yfsxNsRefuseUnparsable(this);
  auto manager = managerOf(this);
  if (!manager) return yfsxNsRefuseNoManager(this);
  // Nothing a refused heartbeat carries is applied.
  if (!fromRegisteredNode(this, *manager, *node) || !manager->updateNode(node)) {
    // updateNode is not tried when the peer check fails. Its own failure gets the same answer.
    return finishWith(YfsxNsErrorCode::kNotRegistered, kNotRegisteredMsg);
  }
  // Collects the deletes and the command results of this heartbeat, so that one execute() runs
  // them and one applied() tells whether all of it took effect.
  auto work = std::make_shared<YfsxNsHeartbeatWorkCall>(
      yfsxNsInternalCallContext(getCallContext()->offerService, true));
  processDeleteResult(node, *work);
  processCmdletResult(node, *work);
  // The storage service drops the results and deletes a reply confirms:
  // they are applied first. A node that stopped leading meanwhile may not
  // have written them, and a failed write leaves some unapplied: either way
  // the heartbeat is refused and they come again (applying a result or a
  // delete twice changes nothing).
  work->execute();
  auto* root = yfsxNsRootOf(this);
  std::string refusal;
  // Without a root there is nothing to ask, and the code stays 0.
  const int32_t code = root ? yfsxNsAdmitRequest(*root, 0, &refusal, YfsxNsAdmission::kHandle) : 0;
  if (code != 0) return finishWith(code, refusal.c_str());
  if (!work->applied()) {
    LOG(WARNING) << "Refuse the heartbeat of " << YdoStrUtil::toPrint(node->getStorageId()) << " ("
                 << YdoStrUtil::toPrint(node->getTransferAddress()) << "): " << kWorkNotAppliedMsg;
    return finishWith(YfsxNsErrorCode::kIoFailed, kWorkNotAppliedMsg);
  }
  // Must exist before setCmdletReply, which writes the reply id and the batch into it.
  reply_ = std::make_shared<YfsxNssHeartbeatReplyProto>();
  setCmdletReply(node);

  // A heartbeat sent again (its first answer came too late) brings the same
  // increments: taken once.
  yfsxNsTakeReportMetrics(root, request->getReportMetrics(), "sts",
                          YdoStrUtil::toStrAllowingEmtpy(node->getStorageId()), getCallId());
  for (auto& address : yfsxNsStorageNodes(root)) reply_->addStorageNode(address);
  // Tests for a difference, not for an older version: a service at 7 gets the mount points when
  // the namespace is at 8, and so does one at 9. At 8 they are left out.
  if (yfsxNsMountVersion(root) != request->getMountPointsVersion()) {
    reply_->setMountPointsData(yfsxNsEncodedMountPoints(root, YfsxMountCredentials::kSealed));
  }
  setResponse(reply_->encode());
  finish();
}

// Turns the delete list into a single delete call and hands it to `work`. Without a list `work`
// gets no delete call; a list without entries gives it an empty one.
void YfsxNs4StsHeartbeatCall::processDeleteResult(const std::shared_ptr<YfsxNode>& node,
                                                  YfsxNsHeartbeatWorkCall& work) {
  auto list = requestRecord()->getDeleteList();
  if (!list) return;
  auto entries = list->getBlocklets();
  auto call = std::make_shared<YfsxNsDeleteBlockletsCall>(yfsxNsInternalCallContext(getCallContext()->offerService));
  // Shared by filelets and blocklets: an id listed first as a filelet and again as a blocklet is
  // taken once, as a filelet.
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries ? *entries : std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>>()) {
    YdoStringPtr id = entry->getId();
    if (YdoStrUtil::isEmpty(id)) {
      LOG(WARNING) << "Skip a delete entry without id from " << YdoStrUtil::toPrint(node->getTransferAddress());
      continue;
    }
    // The first entry of an id wins.
    if (!seen.insert(*id).second) continue;
    // The transfer address is that of the node doHandle admitted, not one read from the entry.
    auto request = std::make_shared<YfsxNsDeleteRequest>(node->getTransferAddress(), id, entry->getDeleteLocaton(),
                                                         entry->getPartitionIds());
    if (entry->getIsFilelet()) {
      VLOG(99) << "deleteCall addFilelet " << *id << ", partitionIds " << YdoStrUtil::toPrint(entry->getPartitionIds());
      call->addFilelet(std::move(request));
    } else {
      call->addBlocklet(std::move(request));
    }
  }
  work.setDeletes(std::move(call));
}

// Makes one task result call for each result it keeps and adds them to `work` in the order of the
// list. The calls share one internal context.
void YfsxNs4StsHeartbeatCall::processCmdletResult(const std::shared_ptr<YfsxNode>& node,
                                                  YfsxNsHeartbeatWorkCall& work) {
  auto list = requestRecord()->getCmdletResultList();
  auto results = list ? list->getResults() : nullptr;
  if (!results) return;
  auto context = yfsxNsInternalCallContext(getCallContext()->offerService, true);
  for (const auto& result : *results) {
    // A storage service reports only what it did itself.
    YdoStringPtr address = result->getNodeAddress();
    // A result that names no address is kept and counts as the sender's own.
    if (address && !YdoStrUtil::equals(address, node->getTransferAddress())) {
      LOG(WARNING) << "Skip a command result for " << *address << " in the heartbeat of "
                   << YdoStrUtil::toPrint(node->getTransferAddress());
      continue;
    }
    auto call = std::make_shared<YfsxNsTaskResultCall>(context);
    call->setResult(result);
    work.addResult(std::move(call));
  }
}

// Gathers encoded commands from the timer and the task service into one batch. Handing out may
// change what those services still hold, so this runs after the last check that can refuse the
// heartbeat.
void YfsxNs4StsHeartbeatCall::setCmdletReply(const std::shared_ptr<YfsxNode>& node) {
  YfsxNsCommandQueues::CommandList commands;
  auto* root = yfsxNsRootOf(this);
  // Pending deletes first; beyond the cap they wait in the timer.
  auto timer = root ? root->getTimerService() : nullptr;
  auto pending = timer ? timer->getPendingDeleteList(node->getStorageId(), kMaxPendingDeleteEntries) : nullptr;
  if (pending) {
    // Flattens the two-level map. The cap counts outer entries, so the batch can be longer than
    // the cap: an outer entry with three commands adds three.
    for (auto& [ns, list] : pending->ns2CmdletMap.cloneMap()) {
      if (!list) continue;
      for (auto& [key, command] : list->cloneMap()) {
        if (command) commands.push_back(command->encode());
      }
    }
  }
  auto tasks = root ? root->getTaskService() : nullptr;
  // A storage service that names the replies it took in gets again what a
  // reply it missed carried; an older one gets each command once.
  const int64_t received = requestRecord()->getLastReplyId();
  YfsxNsCommandQueues::CommandListPtr queued;
  // A last reply id of 0 takes this branch, a negative one the next. The pending deletes are
  // passed in and `commands` is then cleared, so on this path the batch is exactly what
  // handOutTasks returned. The new reply id goes back for the service to name later.
  if (tasks && received >= 0) {
    int64_t replyId = 0;
    queued = tasks->handOutTasks(node->getStorageId(), received, commands, replyId);
    commands.clear();
    reply_->setReplyId(replyId);
  } else if (tasks) {
    // Here the pending deletes stay in `commands`, and the queued commands are appended after
    // them.
    queued = tasks->getTasks(node->getStorageId());
  }
  if (queued) {
    VLOG(99) << "Task batchTasks size " << queued->size() << " for storage " << YdoStrUtil::toPrint(node->getStorageId());
    commands.insert(commands.end(), queued->begin(), queued->end());
  }
  // The batch field is left unset when there is nothing to send. A reply id set above still goes
  // out.
  if (commands.empty()) return;
  YfsxBatchTaskListProto batch;
  for (auto& command : commands) batch.addBatchTask(command);
  reply_->setBatchTaskListData(batch.encode());
}

// ---- File status for a storage service (1013) ----

void YfsxNs4StsFileletStatusCall::execute() {
  // Checked before the base class sees the request, so a foreign peer learns nothing about the
  // path, not even whether it exists.
  if (!fromRegisteredHost(this)) {
    const auto& context = getRpcCallContext();
    LOG(WARNING) << "Refuse storage file status of "
                 << YdoStrUtil::toPrint(requestRecord()->getPath()) << ": request from peer "
                 << (context && !context->peerIp.empty() ? context->peerIp : "<unknown>")
                 << ", no registered storage service";
    return finishWith(YfsxNsErrorCode::kNotRegistered, kNotRegisteredMsg);
  }
  YfsxNsStatusFileletCall::execute();
}

// Replaces the base class's handling with a look-up of the entry the namespace holds. Errors are
// told apart in order: service stopped, invalid path, failed look-up, no such entry.
void YfsxNs4StsFileletStatusCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  const auto& filelets = getCallContext()->fileletService;
  if (!filelets) return finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  YfsxResolvedPathInfo resolved(path_);
  if (!resolved.isValid()) {
    return finishWith(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path_));
  }
  YfsxInodeInfoListPtr inodes;
  auto inode = filelets->getInternalInfo(*ctx, resolved, inodes);
  // Tested before the null check, so that a failed look-up is reported with its own error and not
  // as a missing file.
  if (ctx->hasErr()) return finishWith(ctx);
  // An entry without an id is treated like a missing one.
  if (!inode || YdoStrUtil::isEmpty(inode->getId())) {
    return finishWith(YfsxNsErrorCode::kNotFound, YdoStrUtil::concat("File Not Found ", path_));
  }
  YfsxNssFileletStatusReplyProto reply;
  reply.setStatusData(inode->encodeForRpc());
  setResponse(reply.encode());
  finishWith(ctx);
}
