/*
 * Builds the storage node's requests to the namespace service, sends them and applies what comes
 * back. execute encodes a request and hands it to the root's client; except for the blocklet
 * report it then blocks on a waiter, so every path through processReply and processError of those
 * calls has to end in notify. Outcomes travel back to the waiting thread in members or in the
 * waiter's result, set before that notify. A call needs a context, but the root in it may be null,
 * and absent parts are then sent as null or empty.
 */
#include "storage/sts2ns_calls.h"

#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "common/timer.h"
#include "inode/inode_info.h"
#include "inode/util.h"
#include "service/node.h"
#include "storage/details/held_blocklets.h"
#include "storage/sts4client_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_metrics_system.h"
#include "storage/sts_ns_client_service.h"
#include "storage/sts_options.h"
#include "storage/sts_task_manager.h"
#include "storage/version_manager.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

YdoStringPtr requestHeaderData(const std::shared_ptr<YfsxStsMain>& root) {
  auto options = root ? root->getOptions() : nullptr;
  return make_request_header_data(options ? options->getNamespaceRequestUser() : nullptr);
}

// Sends |call| through the root's namespace client; without one the call
// fails at once as the client would.
void sendToNamespace(const std::shared_ptr<YfsxStsMain>& root,
                     const std::shared_ptr<YfsxStsCallBase>& call) {
  auto client = root ? root->getNamespaceClient() : nullptr;
  // processError runs on the sending thread here, before execute reaches its wait. The waiter must
  // therefore remember a notify that comes early, or the caller would block forever.
  if (!client) {
    call->processError(YfsxStsErrorCode::kNoNamespaceLink,
                       YdoStrUtil::toPtr("Failed to get NamespaceYClient"));
    return;
  }
  client->doCall(call);
}

// The storage nodes and mount points a connect or heartbeat reply carries.
void applyClusterView(const std::shared_ptr<YfsxStsMain>& root, YdoStringListPtr nodes,
                      std::shared_ptr<YfsxMountPointletListProto> mountPoints) {
  if (!root) return;
  if (auto versions = root->getYfsxVersionManager()) {
    // A reply without a node list is passed on as an empty list, so updateNodes is never given
    // null from here.
    versions->updateNodes(nodes ? std::move(nodes) : std::make_shared<YdoStringList>());
  }
  // Kept without secrets, encoded before it is shared.
  if (mountPoints) root->takeMountPoints(mountPoints);
}

bool sameId(const YdoStringPtr& a, const YdoStringPtr& b) {
  // Null equals only null, so a first id arriving at a node that has none counts as a change.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

// ------------------------------------------------------------ connect

YfsxSts2NsConnectCall::YfsxSts2NsConnectCall(std::shared_ptr<YfsxStsCallContext> context)
    : YfsxStsCallBase(std::move(context)) {
  rpcRequestId_ = yelvofsxrpc::nssConnectRequestId;
  setCallId(thread_safe_rand_uint64());
}

YdoStringPtr YfsxSts2NsConnectCall::buildRequest() const {
  YfsxNssConnectRequestProto request;
  request.setRequestHeaderData(requestHeaderData(context_->root));
  // Reads node_, which execute sets just before; built earlier, the request would carry no node
  // data.
  request.setNodeData(node_ ? node_->toNodeletInfoFbString() : nullptr);
  return request.encode();
}

void YfsxSts2NsConnectCall::execute() {
  const auto& root = context_->root;
  // While the attempts keep failing, only the first is logged.
  auto link = root ? root->getNamespaceClient() : nullptr;
  if (link && link->connectFailing()) {
    VLOG(1) << "Sending connect request to namespace";
  } else {
    LOG(INFO) << "Sending connect request to namespace";
  }
  // The node is fetched once and kept, so the request, the id taken from the reply and the
  // connected flag all concern the same object even if the root's current node were replaced
  // meanwhile.
  node_ = root ? root->getCurrentNode() : nullptr;
  setRequest(buildRequest());
  sendToNamespace(root, shared_from_this());
  waiter_.wait();
  // Runs after the reply was fully handled, so the node counts as connected only once its storage
  // id and the cluster view have been applied. An unreadable reply or an error gives false.
  if (node_) node_->setConnected(waiter_.getResult());
}

void YfsxSts2NsConnectCall::processReply(const YdoStringPtr& reply) {
  auto record = YfsxNssConnectReplyProto::fromData(reply);
  if (!record) {
    LOG(ERROR) << "Connect reply error: " << YfsxStsErrorCode::kParseFailed;
    waiter_.setResult(false);
    waiter_.notify();
    return;
  }
  const auto& root = context_->root;
  YdoStringPtr id = record->getStorageId();
  // An empty id is treated as none. Left as an empty string it would differ from a known id and
  // replace it below.
  if (id && id->empty()) id = nullptr;
  const YdoStringPtr current = node_ ? node_->getStorageId() : nullptr;
  // Three cases follow: no id in the reply while one is known keeps the known one; a different id,
  // such as "b" after "a" or a first "a" after none, is stored and then adopted; an equal id, or
  // none on both sides, changes nothing.
  if (!id && current) {
    // Never trade a known id for none.
    LOG(WARNING) << "Connect reply holds no storage id; keeping " << *current;
  } else if (!sameId(id, current)) {
    if (auto versions = root ? root->getYfsxVersionManager() : nullptr) {
      // The node takes the id for this run either way: refusing it would
      // only make the next connect draw yet another id.
      if (!versions->updateStsId(id)) {
        LOG(ERROR) << "Storage id " << YdoStrUtil::toStrAllowingEmtpy(id)
                   << " is not stored in every data directory: a directory without it takes a new id at the next start";
      }
    }
    if (node_) node_->setStorageId(id);
    LOG(INFO) << "Get storage ID from namespace: " << YdoStrUtil::toStrAllowingEmtpy(id);
  }
  applyClusterView(root, record->getStorageNodes(), record->getMountPoints());
  // Ends the failing state that execute and processError consult to choose their log level. An
  // unreadable reply returns earlier and does not reach this.
  if (auto link = root ? root->getNamespaceClient() : nullptr) link->noteConnected();
  waiter_.setResult(true);
  waiter_.notify();
}

void YfsxSts2NsConnectCall::processError(int32_t /*code*/, const YdoStringPtr& message) {
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(message);
  // The same failure as the attempt before is not logged again.
  auto link = context_->root ? context_->root->getNamespaceClient() : nullptr;
  // noteConnectFailure both records the text and tells whether it is worth a warning. It must be
  // called for each failure, as connectFailing depends on it being told; without a client there is
  // no such memory and the failure is logged every time.
  if (!link || link->noteConnectFailure(text)) {
    LOG(WARNING) << "Connect to namespace error: " << text;
  } else {
    VLOG(1) << "Connect to namespace error: " << text;
  }
  waiter_.setResult(false);
  waiter_.notify();
}

// ------------------------------------------------------------ heartbeat

YfsxSts2NsHeartbeatCall::YfsxSts2NsHeartbeatCall(std::shared_ptr<YfsxStsCallContext> context,
                                                 std::shared_ptr<MessageList> messages,
                                                 int64_t lastReplyId)
    : YfsxStsCallBase(std::move(context)),
      messages_(std::move(messages)),
      lastReplyId_(lastReplyId) {
  rpcRequestId_ = yelvofsxrpc::nssHeartbeatRequestId;
  setCallId(thread_safe_rand_uint64());
}

YdoStringPtr YfsxSts2NsHeartbeatCall::buildRequest() {
  const auto& root = context_->root;
  auto node = root ? root->getCurrentNode() : nullptr;

  auto messages = std::make_shared<YfsxMessageletListProto>();
  messages->setMessages(messages_ ? messages_ : std::make_shared<MessageList>());

  auto store = root ? root->getCacheStore() : nullptr;
  // The list is kept in deletes_ because execute later confirms or requeues exactly what was sent.
  // The defaults that follow make sure that both the list and its vector exist, so the size can be
  // read and an empty list encoded.
  deletes_ = store ? store->getDeleteDone() : nullptr;
  if (!deletes_) deletes_ = std::make_shared<YfsxBlockletsDeleteListProto>();
  if (!deletes_->getBlocklets()) {
    deletes_->setBlocklets(
        std::make_shared<std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>>>());
  }
  if (const size_t n = deletes_->getBlocklets()->size(); n > 0) {
    LOG(INFO) << "Report delete done list, total filelet number = " << n;
  }
  auto queues = root ? root->getDoneQueues() : nullptr;
  // These results leave the done queues here, so this call is now their only holder until execute
  // learns whether the heartbeat got through.
  results_ = queues ? queues->takeDoneAsyncTasks() : std::make_shared<YfsxStsDoneQueues::ResultList>();
  // The namespace applies the deletes first: a result names only copies
  // held now, so a copy evicted since its result was queued is not
  // recorded again after its delete.
  if (store) yfsxStsDropUnheldBlocklets(*results_, *store);
  if (!results_->empty()) {
    LOG(INFO) << "Report async tasks list, total done blocklet number = " << results_->size();
  }
  YfsxCmdletResultListProto resultList;
  resultList.setResults(results_);

  // Stays an empty string, not null, when metrics are off or no report is produced; the log line
  // below dereferences it.
  YdoStringPtr report = YdoStrUtil::toPtr("");
  auto metrics = root ? root->getMetricsSystem() : nullptr;
  if (metrics && metrics->enableMetrics()) {
    if (auto r = metrics->reportJsonIncrementMetricsDuringHeartBeatCall()) report = r;
    LOG(INFO) << "report storage metrics to ns with " << *report;
  }

  YfsxNssHeartbeatRequestProto request;
  request.setRequestHeaderData(requestHeaderData(root));
  request.setNodeData(node ? node->toNodeletInfoFbString() : nullptr);
  request.setMessagesData(messages->encode());
  request.setDeleteListData(deletes_->encode());
  request.setCmdletResultListData(resultList.encode());
  request.setReportMetrics(report);
  auto mountPoints = root ? root->getMountPointConf() : nullptr;
  request.setMountPointsVersion(yfsxMountPointsVersion(mountPoints));
  // The id comes from whoever built this call; the id of the reply to this heartbeat is kept apart
  // in replyId_.
  request.setLastReplyId(lastReplyId_);
  return request.encode();
}

void YfsxSts2NsHeartbeatCall::execute() {
  VLOG(99) << "Prepare for heartbeat";
  // Building the request has side effects: it takes results out of the queues. So each heartbeat
  // builds it once, and every exit below has to settle what was taken.
  setRequest(buildRequest());
  sendToNamespace(context_->root, shared_from_this());
  VLOG(99) << "Finished heartbeat";
  waiter_.wait();
  VLOG(99) << "Heartbeat replied";
  const auto& root = context_->root;
  // Only a reply that could be parsed sets this flag. The results need no confirmation, since they
  // already left their queue, while the delete records stay with the store until confirmed.
  if (delivered_) {
    // The namespace has the deletes: their records may go.
    if (auto store = root ? root->getCacheStore() : nullptr) store->confirmDeleteDone(deletes_);
    return;
  }
  // Not delivered: reported again by the next heartbeat, ahead of newer ones.
  if (auto queues = root ? root->getDoneQueues() : nullptr) queues->putBackDoneAsyncTasks(results_);
  if (auto store = root ? root->getCacheStore() : nullptr) store->requeueDeleteDone(deletes_);
}

void YfsxSts2NsHeartbeatCall::processReply(const YdoStringPtr& reply) {
  VLOG(99) << "Heartbeat process reply";
  auto record = YfsxNssHeartbeatReplyProto::fromData(reply);
  // The flag delivered_ stays false, so execute puts the results and deletes back although the
  // service may have seen them. The node's connected state is left as it is.
  if (!record) {
    LOG(ERROR) << "Heartbeat reply error: " << YfsxStsErrorCode::kParseFailed;
    waiter_.notify();
    return;
  }
  // Set before the commands are looked at: delivery concerns what this node reported, so a missing
  // task manager further down does not cause the reports to be sent again.
  delivered_ = true;
  replyId_ = record->getReplyId();
  const auto& root = context_->root;
  auto tasks = record->getBatchTaskList();
  if (tasks && tasks->getBatchTasks()) {
    // Counts the commands received, whether or not a task manager is there to take them.
    commandCount_ = tasks->getBatchTasks()->size();
    VLOG(99) << "Heartbeat process batch task size " << commandCount_;
    if (auto manager = root ? root->getTaskManager() : nullptr) {
      // The commands are handed over before the waiter is released, so execute returns only after
      // executeBatchTaskList has returned.
      manager->executeBatchTaskList(tasks);
    } else {
      LOG(WARNING) << "No task manager: " << tasks->getBatchTasks()->size()
                   << " commands of the heartbeat reply dropped";
    }
  }
  applyClusterView(root, record->getStorageNodes(), record->getMountPoints());
  auto metrics = root ? root->getMetricsSystem() : nullptr;
  // Reached only with a parsed reply, so a lost or unreadable heartbeat does not move the point
  // from which the next increment is counted.
  if (metrics && metrics->enableMetrics()) {
    LOG(INFO) << "updataLastReportMetricsMapAfterSuccessHeartBeatToNsOperation successfully";
    // Always true.
    (void)metrics->updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation();
  }
  waiter_.notify();
}

// Whatever the code, delivered_ stays false and execute puts the reports back. The code decides
// only whether the node is also marked as not connected, which kFailed does not do.
void YfsxSts2NsHeartbeatCall::processError(int32_t code, const YdoStringPtr& message) {
  LOG(WARNING) << "Heartbeat reply error: errorCode " << code
               << ", error message: " << YdoStrUtil::toStrAllowingEmtpy(message);
  // 13005: the namespace service holds the node but could not apply all the
  // heartbeat carried; the next heartbeat brings it again. A new connect
  // would make it drop this node's RAM locations and resend its commands.
  auto node = context_->root ? context_->root->getCurrentNode() : nullptr;
  if (node && code != YfsxStsErrorCode::kFailed) node->setConnected(false);
  waiter_.notify();
}

// ------------------------------------------------------------ partition ids

YfsxStsPartitonIdCall::YfsxStsPartitonIdCall(std::shared_ptr<YfsxStsCallContext> context, int32_t count)
    : YfsxStsCallBase(std::move(context)), count_(count) {
  rpcRequestId_ = yelvofsxrpc::nssPartitionIdRequestId;
  setCallId(thread_safe_rand_uint64());
}

void YfsxStsPartitonIdCall::execute() {
  const auto& root = context_->root;
  auto node = root ? root->getCurrentNode() : nullptr;
  YfsxNssPartitionIdRequestProto request;
  request.setRequestHeaderData(requestHeaderData(root));
  request.setStorageId(node ? node->getStorageId() : nullptr);
  request.setPartitionNum(count_);
  setRequest(request.encode());
  sendToNamespace(root, shared_from_this());
  waiter_.wait();
}

void YfsxStsPartitonIdCall::processReply(const YdoStringPtr& reply) {
  // reply_ stays null both for an unreadable reply and after processError, so a caller can tell
  // success by it as well as by the waiter's result.
  reply_ = YfsxNssPartitionIdReplyProto::fromData(reply);
  if (!reply_) LOG(ERROR) << "Sts partition id call error: " << YfsxStsErrorCode::kParseFailed;
  waiter_.setResult(reply_ != nullptr);
  waiter_.notify();
}

void YfsxStsPartitonIdCall::processError(int32_t /*code*/, const YdoStringPtr& message) {
  LOG(WARNING) << "Sts partition id call error: " << YdoStrUtil::toStrAllowingEmtpy(message);
  waiter_.setResult(false);
  waiter_.notify();
}

// ---- 1013, 3031 ----

YfsxSts2NsFileletStatusCall::YfsxSts2NsFileletStatusCall(
    std::shared_ptr<YfsxStsCallContext> context, YdoStringPtr key, bool byId)
    : YfsxStsCallBase(std::move(context)), key_(std::move(key)), byId_(byId) {
  // byId_ picks the request number here, the record encoded in execute and the one decoded in
  // processReply. The three have to agree, so the flag must not change after construction.
  rpcRequestId_ = byId_ ? yelvofsxrpc::nssCacheGetBackendPathRequestId
                        : yelvofsxrpc::nssStorageFileletStatusRequestId;
  setCallId(thread_safe_rand_uint64());
}

std::shared_ptr<YfsxInodeInfo> YfsxSts2NsFileletStatusCall::run(
    const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& key, bool byId,
    YcomHandleCtx& ctx) {
  auto call = std::make_shared<YfsxSts2NsFileletStatusCall>(
      std::make_shared<YfsxStsCallContext>(root), key, byId);
  call->execute();
  // A missing status is the sole sign of failure; ctx is left untouched on success.
  if (!call->status_) {
    // Falls back to kParseFailed when the error code is 0, so that a failure is not reported with
    // a code that reads as success. For example, code 0 with a null message gives kParseFailed and
    // the default text.
    ctx.setErr(call->errCode_ != 0 ? call->errCode_ : YfsxStsErrorCode::kParseFailed,
               call->errMsg_ ? call->errMsg_
                             : YdoStrUtil::toPtr("No file status from the namespace service"));
  }
  return call->status_;
}

std::shared_ptr<YfsxInodeInfo> YfsxSts2NsFileletStatusCall::fetch(
    const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& path, YcomHandleCtx& ctx) {
  return run(root, path, false, ctx);
}

std::shared_ptr<YfsxInodeInfo> YfsxSts2NsFileletStatusCall::fetchById(
    const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& fileId, YcomHandleCtx& ctx) {
  return run(root, fileId, true, ctx);
}

void YfsxSts2NsFileletStatusCall::execute() {
  const auto& root = context_->root;
  if (byId_) {
    YfsxNssCacheGetBackendPathRequestProto request;
    request.setRequestHeaderData(requestHeaderData(root));
    request.setInodeId(key_);
    setRequest(request.encode());
  } else {
    YfsxNssFileletStatusRequestProto request;
    request.setRequestHeaderData(requestHeaderData(root));
    request.setPath(key_);
    setRequest(request.encode());
  }
  sendToNamespace(root, shared_from_this());
  waiter_.wait();
}

void YfsxSts2NsFileletStatusCall::processReply(const YdoStringPtr& reply) {
  YdoStringPtr data;
  if (byId_) {
    auto record = YfsxNssCacheGetBackendPathReplyProto::fromData(reply);
    if (record) data = record->getStatusData();
  } else {
    auto record = YfsxNssFileletStatusReplyProto::fromData(reply);
    if (record) data = record->getStatusData();
  }
  auto inode = std::make_shared<YfsxInodeInfo>();
  // A reply that cannot be read, one without status data and one whose data does not decode all
  // end in the same error. status_ is assigned only after decoding worked, so a half-filled inode
  // is never returned.
  if (data && inode->decodeForRpc(data)) {
    status_ = std::move(inode);
  } else {
    errCode_ = YfsxStsErrorCode::kParseFailed;
    errMsg_ = YdoStrUtil::toPtr(std::string("Failed to parse the file status of ") +
                                YdoStrUtil::toPrint(key_));
  }
  waiter_.notify();
}

void YfsxSts2NsFileletStatusCall::processError(int32_t code, const YdoStringPtr& message) {
  errCode_ = code;
  errMsg_ = message;
  waiter_.notify();
}

// ---- 1006 ----

YfsxStsAddBlockletCall::YfsxStsAddBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                               std::shared_ptr<InfoList> blocklets)
    : YfsxStsCallBase(std::move(context)), blocklets_(std::move(blocklets)) {
  rpcRequestId_ = yelvofsxrpc::nssAddBlockletsRequestId;
}

void YfsxStsAddBlockletCall::reportCached(const std::shared_ptr<YfsxStsMain>& root, const CachedList& cached) {
  if (cached.empty()) return;
  auto node = root ? root->getCurrentNode() : nullptr;
  const YdoStringPtr address = node ? node->getTransferAddress() : nullptr;
  auto list = std::make_shared<InfoList>();
  // Each entry pairs a blocklet, given as id and size, with the partition holding it. The address
  // is the same for the whole list, so the locations differ only by partition.
  for (const auto& [blocklet, partitionId] : cached) {
    auto info = std::make_shared<YfsxAddBlockletInfoProto>();
    info->setBlockletId(blocklet.first);
    info->setSize(static_cast<uint64_t>(blocklet.second));
    info->setBacked(false);
    info->setLocation(YfsxUtil::generateBlockletLocation(address, partitionId));
    VLOG(99) << "Cache report blocklet location at " << *info->getLocation();
    list->push_back(std::move(info));
  }
  // A fresh context: a caller's own one belongs to the request it answered.
  std::make_shared<YfsxStsAddBlockletCall>(std::make_shared<YfsxStsCallContext>(root), list)->execute();
}

void YfsxStsAddBlockletCall::execute() {
  // Nothing is sent for an empty list, so neither front() below nor the loop in processError meets
  // a null or empty list.
  if (!blocklets_ || blocklets_->empty()) {
    LOG(WARNING) << "Add zero blocklet, ignore this request";
    return;
  }
  const auto& root = context_->root;
  // The ids are joined only when this log level is on, which spares building a long string for
  // large lists; the INFO line below names just the first blocklet and the count.
  if (VLOG_IS_ON(99)) {
    auto node = root ? root->getCurrentNode() : nullptr;
    std::string ids;
    for (const auto& b : *blocklets_) ids += YdoStrUtil::toStrAllowingEmtpy(b->getBlockletId()) + ";";
    VLOG(99) << "Send add blocklet request to namespace service, blocklet " << ids << ", location "
             << YdoStrUtil::toPrint(node ? node->getTransferAddress() : nullptr);
  }
  const auto& first = blocklets_->front();
  LOG(INFO) << "Send add blocklet request to namespace service with total count " << blocklets_->size() << ": ("
            << YdoStrUtil::toPrint(first->getBlockletId()) << ", " << YdoStrUtil::toPrint(first->getLocation())
            << ")...";
  YfsxAddBlockletInfoListProto list;
  for (const auto& b : *blocklets_) list.addBlockletInfo(b);
  YfsxNssAddBlockletRequestProto request;
  request.setRequestHeaderData(requestHeaderData(root));
  request.setBlockletsData(list.encode());
  setRequest(request.encode());
  sendToNamespace(root, shared_from_this());
}

// No thread waits for this call, so a failure is only logged, with the ids of all its blocklets,
// and this code does not send them again.
void YfsxStsAddBlockletCall::processError(int32_t /*code*/, const YdoStringPtr& message) {
  std::string ids;
  for (const auto& b : *blocklets_) ids += YdoStrUtil::toStrAllowingEmtpy(b->getBlockletId()) + ";";
  LOG(WARNING) << "Add blocklet response error for blocklet " << ids << ": "
               << (YdoStrUtil::isEmpty(message) ? std::string("null") : *message);
}
