/*
 * Answers the requests about blocklets and the storage services that hold them: finding and
 * reporting locations, assigning partition ids, choosing write locations, decommissioning hosts,
 * destroying the cache and locating the blocks of a file range. Usually execute reads or checks
 * the request and posts the call to the blocklet service or the system manager, on whose executor
 * doHandle finishes it; destroying the cache is done within execute. Values that execute stores in
 * the call are what doHandle works from. Reports and partition id requests are compared with the
 * peer's address, and counts are bounded before the work they would cause.
 */
#include "namespace/rpc/blocklet_calls.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "inode/inode_info.h"
#include "inode/util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ha_service.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/peer_check.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/system_manager.h"
#include "namespace/task/task_service.h"
#include "service/node.h"
#include "service/record_util.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_summary_proto.h"

namespace {

constexpr const char* kNotAuthorized = "Not an authorized user.";
constexpr const char* kNoStorageIdMsg = "Failed to find storage id, maybe storage service has not reported";
constexpr const char* kForeignStorageMsg = "Storage id does not belong to the calling peer";

// Returns a reference into the call's context, so it must not outlive the call. It can be null,
// which is why the users below test it.
const std::shared_ptr<YfsxNsOfferService>& rootOf(const YfsxNsRpcCallBase& call) {
  return call.getCallContext()->offerService;
}

std::shared_ptr<YfsxNsSystemManager> systemManagerOf(const YfsxNsRpcCallBase& call) {
  const auto& root = rootOf(call);
  return root ? root->getYfsxNsSystemManager() : nullptr;
}

// Until SASL verifies users this is the request's user name.
bool isSuperUser(const YfsxNsRpcCallBase& call, const YdoStringPtr& user) {
  // Without a root or its options nobody counts as the super user, so the requests that need one
  // are refused.
  const auto& root = rootOf(call);
  return root && root->getNsOptions() && YdoStrUtil::equals(user, root->getNsOptions()->getSuperUser());
}

void postToSystemManager(YfsxNsRpcCallBase* call) {
  auto manager = systemManagerOf(*call);
  if (!manager) return call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  // Must stay the last step of execute: once posted, the call may already be running doHandle on
  // another thread.
  manager->asyncHandle(call->shared_from_this());
}

void postToBlocklets(YfsxNsRpcCallBase* call) {
  const auto& service = call->getCallContext()->blockletService;
  if (!service) return call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  service->asyncHandle(call->shared_from_this());
}

}  // namespace

// The size of the file the namespace holds under `blobId`; -1 for none.
int64_t YfsxNsAddBlockletCall::fileSizeOf(const std::string& blobId) const {
  // The lookup uses a context of its own, so a blob id that is not found leaves no error in the
  // context of the call. A directory, or an inode whose own id differs from the one asked for,
  // also counts as no file.
  const auto& filelets = getCallContext()->fileletService;
  if (!filelets) return -1;
  YfsxNsHandleCtx lookup;
  YfsxInodeInfoPtr inode;
  filelets->getFilePathByInodeId(lookup, YdoStrUtil::toPtr(blobId), inode);
  if (lookup.hasErr() || !inode || inode->isDir() ||
      !YdoStrUtil::equals(inode->getId(), YdoStrUtil::toPtr(blobId))) {
    return -1;
  }
  return inode->getSize();
}

// ---- 1005 ----

void YfsxNsAskBlockletCall::execute() {
  auto request = requestRecord();
  blobId_ = request->getBlobId();
  startIndex_ = request->getStartIndex();
  endIndex_ = request->getEndIndex();
  VLOG(99) << "Received get blocklet request : " << YdoStrUtil::toPrint(blobId_)
           << ", username=" << YdoStrUtil::toPrint(getUserName()) << ", start " << startIndex_ << ", end "
           << endIndex_;
  // Comes first because the checks below dereference the blob id.
  if (YdoStrUtil::isEmpty(blobId_)) {
    return finishWith(YfsxNsErrorCode::kFailed, "No cache file found in the request");
  }
  // One record per index of a range, whether the blocklet exists or not.
  const auto& options = rootOf(*this) ? rootOf(*this)->getNsOptions() : nullptr;
  const int64_t most = options ? options->getAskBlockletsMax() : YfsxNsOptions::kDefaultAskBlockletsMax;
  // Widened before the subtraction, as the difference of two 32-bit indexes may not fit 32 bits:
  // an end of 2147483647 and a start of -1 are 2147483648 apart.
  const int64_t asked = static_cast<int64_t>(endIndex_) - startIndex_;
  // A negative start asks for the blocklets of the whole file, see doHandle, so the width means
  // nothing there. With a limit of 1000 and a start of 10, an end of 1010 passes and 1011 is
  // refused.
  if (startIndex_ >= 0 && asked > most) {
    LOG(WARNING) << "Refuse get blocklet request for " << *blobId_ << ": range " << startIndex_ << " ~ " << endIndex_
                 << " asks for " << asked << " blocklets, more than " << most;
    return finishWith(YfsxNsErrorCode::kFailed,
                      YdoStrUtil::moveToPtr("Too many blocklets in the request: " + std::to_string(asked) +
                                            " asked, at most " + std::to_string(most) +
                                            " (namespace.blocklet.ask.max.count)"));
  }
  // Each index's record is named after the blob id: an id no file can have
  // finds nothing, and a long one would be copied once per index.
  if (!YfsxUtil::isInodeId(*blobId_)) {
    return finishWith(YfsxNsErrorCode::kFailed, "No cache file found in the request");
  }
  postToBlocklets(this);
}

void YfsxNsAskBlockletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  CommonTimer watch;
  ctx->clear();
  // Can be dereferenced because postToBlocklets posts the call just when the service is set.
  auto& service = *getCallContext()->blockletService;
  YfsxNsBlockletService::SimpleListPtr blocklets;
  if (startIndex_ < 0) {
    blocklets = service.getSimpleBlockletsOfFilelet(*ctx, blobId_);
  } else {
    // One record per index: an end below the start gives none (execute
    // refused a range wider than one request may ask for).
    const int64_t first = startIndex_;
    // A start of 5 with an end of 3 becomes the empty range from 5 to 5.
    const int64_t end = std::max<int64_t>(endIndex_, first);
    blocklets = service.listBlocklets(*ctx, blobId_, first, end);
  }
  // Has to come before the loop, which dereferences the list.
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxSimpleBlockletInfoListProto list;
  for (const auto& b : *blocklets) list.addBlocklet(b);
  YfsxNssGetBlockletReplyProto reply;
  // Encoded twice: the list becomes a byte field of the reply, and the reply is then encoded as a
  // whole. A reader has to decode in the opposite order.
  reply.setBlockletsData(list.encode());
  setResponse(reply.encode());
  VLOG(99) << "Locations found for blob " << *blobId_ << ", total blocklet number = " << blocklets->size()
           << ", duration " << watch.elapsed2();
  finish();
}

// ---- 1006 ----

void YfsxNsAddBlockletCall::execute() {
  // Kept in the call for doHandle, which compares it with the addresses of the registered storage
  // services.
  peerIp_ = getRpcCallContext()->peerIp;
  postToBlocklets(this);
}

// Accepts or refuses a report as a whole. Two passes, first over addresses and then over ids and
// sizes, finish before addBlocklet is called, so one bad entry keeps the good ones from being
// added too.
void YfsxNsAddBlockletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  ctx->clear();
  auto request = requestRecord();
  // Stays empty when the request carries no list; both passes then have nothing to check and the
  // service gets an empty list.
  auto reports = std::make_shared<YfsxNsBlockletService::AddInfoList>();
  if (auto list = request->getBlocklets()) {
    if (auto infos = list->getBlockletInfos()) *reports = *infos;
  }
  // A storage service reports only its own copies: every reported address
  // must be that of a storage service registered from the calling peer.
  auto manager = systemManagerOf(*this);
  for (const auto& report : *reports) {
    YdoStringPtr location = report->getLocation();
    if (YdoStrUtil::isEmpty(location)) continue;
    auto node = manager ? manager->getNodeAt(location) : nullptr;
    // An address that no storage service registered, one registered from another host and a
    // missing manager get the same answer. The log line names the peer and the address.
    if (!node || !yfsxNsPeerIsRegisteredHost(peerIp_, node->getHostAddresses())) {
      LOG(WARNING) << "Failed to add location " << *location << " for blocklet "
                   << YdoStrUtil::toPrint(report->getBlockletId()) << " reported from " << peerIp_
                   << ": the address is not the peer's";
      return finishWith(YfsxNsErrorCode::kMissingRecord, kNoStorageIdMsg);
    }
  }
  // Only whole blocklets of a file the namespace holds under that id.
  std::map<std::string, int64_t> sizes;  // blob id -> file size, -1 for none
  // The blob id and the index are both parsed out of the blocklet id, so an id that does not parse
  // ends the request before a file is looked up.
  for (const auto& report : *reports) {
    YdoStringPtr blobId;
    int32_t index = 0;
    const YdoStringPtr& id = report->getBlockletId();
    if (!YfsxUtil::parseBlockletId(id, blobId, index)) {
      LOG(WARNING) << "Refuse add location for blocklet " << YdoStrUtil::toPrint(id) << " from "
                   << peerIp_ << ": not a blocklet id";
      return finishWith(
          YfsxNsErrorCode::kBlockletMismatch,
          YdoStrUtil::moveToPtr(std::string("Not a blocklet id: ") + YdoStrUtil::toPrint(id)));
    }
    // The size is looked up once per file: a report of 500 blocklets of one file costs one lookup,
    // not 500.
    auto known = sizes.find(*blobId);
    if (known == sizes.end()) {
      known = sizes.emplace(*blobId, fileSizeOf(*blobId)).first;
    }
    const int64_t expected = YfsxUtil::blockletLength(known->second, index);
    // The sign is tested before the cast, since -1 as an unsigned 64-bit number would be
    // 18446744073709551615. The sizes must be equal: where 4096 bytes are expected, 4095 and 4097
    // are both refused.
    if (expected < 0 || static_cast<uint64_t>(expected) != report->getSize()) {
      LOG(WARNING) << "Refuse add location for blocklet " << *id << " of size " << report->getSize()
                   << " from " << peerIp_ << ": "
                   << (known->second < 0
                           ? std::string("no file has id ") + *blobId
                           : "file " + *blobId + " of " + std::to_string(known->second) +
                                 " bytes has " +
                                 (expected < 0 ? "no such blocklet"
                                               : "it with " + std::to_string(expected) + " bytes"));
      return finishWith(YfsxNsErrorCode::kBlockletMismatch,
                        YdoStrUtil::moveToPtr("Blocklet " + *id + " of size " +
                                              std::to_string(report->getSize()) +
                                              " is no whole blocklet of the file with that id"));
    }
  }
  (void)getCallContext()->blockletService->addBlocklet(*ctx, reports);  // the context carries the outcome
  // Sends whatever addBlocklet left in the context, success or error.
  finishWith(ctx);
}

// ---- 1007 ----

void YfsxNsPartitionIdCall::execute() {
  peerIp_ = getRpcCallContext()->peerIp;
  postToSystemManager(this);
}

// Leaves the context unused: the outcome comes from the manager's return values, and each branch
// answers by itself.
void YfsxNsPartitionIdCall::doHandle(const YfsxNsHandleCtxPtr& /*ctx*/) {
  auto request = requestRecord();
  YdoStringPtr storageId = request->getStorageId();
  const int32_t n = request->getPartitionNum();
  LOG(INFO) << "Received partition id request, storage id = " << YdoStrUtil::toPrint(storageId)
            << ", partition number " << n;
  auto manager = systemManagerOf(*this);
  if (!manager) {
    LOG(WARNING) << "Error when assigning storage partition id: storage Manager is null";
    return finishWith(YfsxNsErrorCode::kNotRegistered,
                      "Error when assining storage partition id: storageManager is null");
  }
  // A storage service asks only for its own partition ids.
  if (auto node = manager->getRegisteredNode(storageId);
      node && !yfsxNsPeerIsRegisteredHost(peerIp_, node->getHostAddresses())) {
    // Reached when the storage id is registered, but from a host other than the peer's.
    LOG(WARNING) << "Refuse partition id request of storage " << YdoStrUtil::toPrint(storageId)
                 << " at " << YdoStrUtil::toPrint(node->getTransferAddress()) << " from peer "
                 << (peerIp_.empty() ? "<unknown>" : peerIp_);
    return finishWith(YfsxNsErrorCode::kNotRegistered, kForeignStorageMsg);
  }
  // Checked before assignDiskIds, so a request refused for its count takes no ids.
  if (n > YfsxNsSystemManager::kMaxPartitionIdsPerCall) {
    LOG(WARNING) << "Refuse partition id request of storage " << YdoStrUtil::toPrint(storageId)
                 << " from " << peerIp_ << ": " << n << " ids asked, at most "
                 << YfsxNsSystemManager::kMaxPartitionIdsPerCall;
    return finishWith(
        YfsxNsErrorCode::kFailed,
        YdoStrUtil::moveToPtr("Too many partition ids in the request: " + std::to_string(n) +
                              " asked, at most " +
                              std::to_string(YfsxNsSystemManager::kMaxPartitionIdsPerCall)));
  }
  const int32_t firstId = manager->assignDiskIds(storageId, n);
  // A negative value means failure; zero passes as a first id.
  if (firstId < 0) {
    LOG(WARNING) << "Error when assining storage partition id: failed to get valid id";
    return finishWith(YfsxNsErrorCode::kFailed, "Error when process connect request: failed to get valid id");
  }
  // assignDiskIds refused any count whose range would pass INT32_MAX.
  const int32_t lastId = firstId + n * YfsxRecordUtil::kPartitionIdInterval;
  LOG(INFO) << "Assigned partition id for storage id " << *storageId << ": first id " << firstId << ", last id "
            << lastId;
  YfsxNssPartitionIdReplyProto reply;
  // The two ends of the range stand for the ids in between. The last id is the first plus n
  // intervals, so a first id of 100 and a count of 3 give 100 plus three times
  // kPartitionIdInterval.
  reply.setFirstId(firstId);
  reply.setLastId(lastId);
  setResponse(reply.encode());
  finish();
}

// ---- 2011 ----

void YfsxNsProxyNodesCall::execute() {
  auto request = requestRecord();
  preferredAddress_ = request->getPreferredAddress();
  // Created even when the request excludes nothing, so getWriteLocations gets an empty list and
  // not a null pointer.
  excludedAddresses_ = std::make_shared<YdoStringList>();
  if (auto excluded = request->getExcludedAddresses()) {
    if (auto strings = excluded->getStrings()) *excludedAddresses_ = *strings;
  }
  postToSystemManager(this);
}

void YfsxNsProxyNodesCall::doHandle(const YfsxNsHandleCtxPtr& /*ctx*/) {
  // The manager was present when execute posted the call, so it is used here without another test.
  auto addresses = systemManagerOf(*this)->getWriteLocations(preferredAddress_, excludedAddresses_);
  // Two addresses a and b are sent as "a;b". If no node fits, the reply holds an empty string and
  // still counts as a success, so the reader has to recognise "none" by that.
  YdoStringPtr joined = addresses->empty() ? YdoStrUtil::toPtr("") : YdoStrUtil::joinStrings(addresses, ";");
  LOG(INFO) << "Assigned write locations for preferred address " << YdoStrUtil::toPrint(preferredAddress_)
            << ", result = " << *joined << ", dur " << elapsedMicros() / 1000 << "MS";
  YfsxNssProxyNodesReplyProto reply;
  reply.setNodeAddresses(joined);
  setResponse(reply.encode());
  finish();
}

// ---- 1011 ----

void YfsxNsCacheDestroyCall::execute() {
  // The request is decoded here from the raw bytes of the server call. Each step may yield null,
  // and the user then stays null unless the connection has a verified one.
  const auto* exchange = getRpcCallContext()->serverCall;
  auto request = exchange ? YfsxNssReportSummaryRequestProto::fromData(exchange->getRequestBytes()) : nullptr;
  auto header = request ? request->getRequestHeader() : nullptr;
  YdoStringPtr user = header ? header->getUsername() : nullptr;
  // Authentication on: the user the connection proved, not the claim.
  if (getRpcCallContext()->verifiedUser) user = getRpcCallContext()->verifiedUser;
  // The user is checked before the role of the node, so a refused user gets the same answer from
  // an active node and a standby.
  if (!isSuperUser(*this, user)) {
    LOG(WARNING) << "Cache destroy refused for user " << YdoStrUtil::toPrint(user);
    return finishWith(YfsxNsErrorCode::kNotAuthorized, kNotAuthorized);
  }
  // Not null here: isSuperUser is false without a root.
  const auto& root = rootOf(*this);
  // Only the active node destroys: a standby admitted the request but must
  // not wipe its copy of the metadata.
  std::string message;
  const int32_t refused = yfsxNsAdmitRequest(*root, yelvofsxrpc::nssCacheDestroyRequestId, &message,
                                             YfsxNsAdmission::kHandle);
  if (refused != YfsxNsErrorCode::kOk) return finishWith(refused, message.c_str());
  // Starts the destroy thread and returns at once, so the success sent next means that the destroy
  // was started, not that it has ended.
  root->destroy();
  finish();
}

// ---- 3037 ----

void YfsxNsDecommissionCall::execute() { postToSystemManager(this); }

// Answers in one of two ways: directly, when the request is refused or there are no records to
// remove, or later from the callback given to the task service. In the second case the call is
// still open when this method returns.
void YfsxNsDecommissionCall::doHandle(const YfsxNsHandleCtxPtr& /*ctx*/) {
  auto request = requestRecord();
  YdoStringListPtr hosts = request->getHosts();
  LOG(INFO) << "Received decommission request from user " << YdoStrUtil::toPrint(getUserName()) << " for "
            << (hosts ? hosts->size() : 0) << " hosts";
  if (!isSuperUser(*this, getUserName())) {
    LOG(WARNING) << "Decommission refused for user " << YdoStrUtil::toPrint(getUserName());
    return finishWith(YfsxNsErrorCode::kNotAuthorized, kNotAuthorized);
  }
  // Covers a missing list as well as an empty one.
  if (YdoStrUtil::isEmpty(hosts)) return finishWith(YfsxNsErrorCode::kEmptyArgument, "Host is empty for decommission.");
  auto manager = systemManagerOf(*this);
  // Also those removed before a failure: they are no longer registered.
  std::vector<std::string> removed;
  // None of them registers again before the removal of its records ended.
  YfsxNsSystemManager::LeavingPtr leaving;
  // The result, the removed ids and the hold on the leaving hosts are separate outputs: ids can
  // have been removed even if the result is false, and their records still have to go.
  const bool done = manager->decommission(hosts, &removed, &leaving);
  // And the ids an earlier request took from these hosts whose records are
  // not yet all removed: a request repeated while that removal runs
  // answers with it, one after a failed removal tries again.
  const auto earlier = manager->getDecommissionedIds(hosts, &leaving);
  const auto& root = rootOf(*this);
  // The task service is needed when ids were removed now or by an earlier request. If there are
  // none, or there is no such service, the answer goes out at once with an empty list, so that the
  // result of decommission alone decides it.
  auto tasks = root && !(removed.empty() && earlier.empty()) ? root->getTaskService() : nullptr;
  if (!tasks) return finishDecommission(done, {});
  // Answered on the forgetting thread once the removal ended; no thread of
  // this pool waits for it.
  auto self = std::static_pointer_cast<YfsxNsDecommissionCall>(shared_from_this());
  // The callback owns the call through self and the hold through leaving, so both last until the
  // removal has ended, long after the local variables here are gone.
  tasks->forgetStoragesLater(
      removed,
      [self, done, leaving = std::move(leaving)](std::vector<std::string> kept) mutable {
        // Released before the answer, so a caller who reacts to it no longer finds the hosts held
        // back from registering by this request.
        leaving.reset();
        self->finishDecommission(done, kept);
      },
      earlier);
}

// Records that were kept are reported ahead of a failed decommission: if both happened, the caller
// gets the message that names the ids.
void YfsxNsDecommissionCall::finishDecommission(bool done, const std::vector<std::string>& kept) {
  // Not registered any more, so not named by 3011; an uncache drops what is
  // left at its time-out. The caller hears of it.
  if (!kept.empty()) {
    // Joined with commas, e.g. ids 7 and 9 become "7,9".
    std::string ids;
    for (const auto& id : kept) ids += (ids.empty() ? "" : ",") + id;
    return finishWith(YfsxNsErrorCode::kFailed,
                      YdoStrUtil::toPtr("Decommissioned, but not every record of storage " + ids +
                                        " could be removed."));
  }
  if (!done) return finishWith(YfsxNsErrorCode::kFailed, "Decommission node failed.");
  finish();
}

// ---- 3011 ----

void YfsxNsGetBlockLocationsCall::execute() {
  auto request = requestRecord();
  path_ = request->getPath();
  etag_ = request->getEtag();
  start_ = request->getStart();
  length_ = request->getLen();
  // A fixed size, not one taken from the request; the cutting of the range in doHandle relies on
  // it.
  blockSize_ = YfsxNsBlockletService::kReadBlockSize;
  LOG(INFO) << "Received get cache block location request for " << YdoStrUtil::toPrint(path_) << ", etag "
            << YdoStrUtil::toPrint(etag_) << ", start " << start_ << ", length " << length_ << ", block size "
            << blockSize_ << ", username=" << YdoStrUtil::toPrint(getUserName());
  if (!acceptPath(path_)) return;
  // Written as a subtraction because start plus length could overflow. The sign tests come first,
  // since INT64_MAX minus a negative length would overflow as well. A start of INT64_MAX - 5 with
  // a length of 10 is refused; a range that passes has an end that fits 64 bits.
  if (start_ < 0 || length_ < 0 || start_ > INT64_MAX - length_) {
    return finishWith(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::toPtr("Invalid range: start " + std::to_string(start_) +
                                                                       ", length " + std::to_string(length_)));
  }
  const auto& filelet = getCallContext()->fileletService;
  // Both services are tested because doHandle uses both: the filelet service for the inode and the
  // blocklet service for the locations. postToBlocklets would notice just the second one missing.
  if (!filelet || !getCallContext()->blockletService) {
    return finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
  postToBlocklets(this);
}

void YfsxNsGetBlockLocationsCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  CommonTimer watch;
  auto inode = getCallContext()->fileletService->getFileletStatus(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  YdoStringPtr blobId = inode->getId();
  LOG(INFO) << "Get cache block locations: path = " << *path_ << ", blob id = " << YdoStrUtil::toPrint(blobId)
            << ", offset = " << start_ << ", length = " << length_ << ", block size = " << blockSize_;
  ctx->clear();
  // Blocks past the end of the file are not asked about.
  const int64_t size = std::max<int64_t>(inode->getSize(), 0);
  YfsxBlockletGroupListProto list;
  // A start at or past the end of the file is no error: the list stays empty and the call
  // succeeds.
  if (start_ < size) {
    // For a file of 100 bytes, a start of 90 and a length of 50 leave 10. The test above keeps the
    // difference positive.
    int64_t length = std::min(length_, size - start_);
    // At most as many blocks as the blocklets one request may ask for
    // cover: the reply names the blocks of the front of the range, and a
    // reader asks again from the end of the last one.
    const auto& options = rootOf(*this) ? rootOf(*this)->getNsOptions() : nullptr;
    const int64_t most = options ? options->getAskBlockletsMax() : YfsxNsOptions::kDefaultAskBlockletsMax;
    // The inner minimum keeps the product within 64 bits, and the outer maximum gives at least one
    // block, so a repeated request moves forward. If a block were 10 blocklets long, a limit of
    // 1000 would allow 100 blocks, and a limit of 5 still one.
    const int64_t blocks =
        std::max<int64_t>(1, std::min(most, INT64_MAX / kYfsxBlockletSize) * kYfsxBlockletSize / blockSize_);
    // The distance from the beginning of the first block to the start. That block counts in full
    // towards the limit, however little of it is asked for.
    const int64_t into = start_ % blockSize_;
    if (into + length > blocks * blockSize_) {
      LOG(INFO) << "Block locations of " << *path_ << " from " << start_ << " cut to " << blocks << " blocks";
      // Ends the range on a block boundary. With blocks of 100 bytes, a limit of 3 and a range of
      // 400 from 250, the distance is 50 and the length becomes 250: the range ends at 500 and
      // touches exactly three blocks.
      length = blocks * blockSize_ - into;
    }
    auto groups = getCallContext()->blockletService->getBlockGroupLocations(*ctx, blobId, start_, length,
                                                                            blockSize_, size, true);
    if (ctx->hasErr()) return finishWith(ctx);
    for (const auto& g : *groups) list.addBlock(g);
  }
  YfsxNssGetCacheBlockLocationsReplyProto reply;
  // Nested like the blocklet reply of 1005: the encoded list is a byte field of the encoded reply.
  reply.setValueData(list.encode());
  setResponse(reply.encode());
  finish();
  // Logged after the answer, so the time includes encoding the reply and finishing the call.
  LOG(INFO) << "GetCacheBlockLocations " << *path_ << ", nss-side RPC takes totally " << watch.elapsed2();
}
