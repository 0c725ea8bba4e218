/*
 * In each call execute() only checks that the cache partitions can be reached, then runs handle()
 * directly on the same thread. handle() decodes the request, rejects an empty key, asks the
 * partition manager and encodes what it returns. The calls differ when the lookup finds nothing: a
 * missing container is an error, while a filelet without entries gets a successful reply with an
 * empty list.
 */
#include "storage/sts_admin_status_calls.h"

#include <string>

#include "cachestore/cache_store.h"
#include "cachestore/partition_manager.h"
#include "common/logging.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

// Null if any link from the context to the store is absent, so callers test just the result.
std::shared_ptr<YcsPartitionManager> partitionsOf(const std::shared_ptr<YfsxStsCallContext>& c) {
  auto store = c && c->root ? c->root->getCacheStore() : nullptr;
  return store ? store->getPartitionManager() : nullptr;
}

}  // namespace

void YfsxAdminContainerStatusCall::execute() {
  // Tested before the request is decoded, so without partitions even a malformed request is
  // answered as not served.
  if (!partitionsOf(context_)) {
    finishNotServed(yelvofsxrpc::stsContainerStatusRequestId);
    return;
  }
  handle();
}

void YfsxAdminContainerStatusCall::handle() {
  auto request = YfsxStsContainerStatusRequestProto::fromData(getRequest());
  if (!request) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
    return;
  }
  const YdoStringPtr dir = request->getDir();
  const int64_t containerId = request->getContainerId();
  VLOG(99) << "Received admin container status request for dir "
           << (dir ? *dir : std::string("<null>")) << ", container id " << containerId;
  if (!dir || dir->empty()) {
    finishWith(YfsxStsErrorCode::kInvalidArgument, "Input dir is empty");
    return;
  }
  auto partitions = partitionsOf(context_);
  // Missing partitions and an unknown container both leave the reply null and share the not-found
  // answer.
  auto reply = partitions ? partitions->getContainerInnerStatus(dir, containerId) : nullptr;
  if (!reply) {
    finishWith(YfsxStsErrorCode::kNotFound, "Failed to find container");
    return;
  }
  setResponse(reply->encode());
  finish();
}

void YfsxAdminGetBlockletsStatusCall::execute() {
  if (!partitionsOf(context_)) {
    finishNotServed(yelvofsxrpc::stsBlockletsStatusRequestId);
    return;
  }
  handle();
}

void YfsxAdminGetBlockletsStatusCall::handle() {
  auto request = YfsxStsBlockletsStatusRequestProto::fromData(getRequest());
  if (!request) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
    return;
  }
  const YdoStringPtr fileletId = request->getFileletId();
  // The partition lookup builds its key prefix from the id.
  if (!fileletId || fileletId->empty()) {
    finishWith(YfsxStsErrorCode::kInvalidArgument, "Input filelet id is empty");
    return;
  }
  auto partitions = partitionsOf(context_);
  auto entries = partitions ? partitions->getBlockletsInnerStatus(fileletId) : nullptr;
  YfsxBlockletInnerStatusListProto list;
  // A null lookup result is replaced by an empty vector, so the list always has one to encode. The
  // encoded list then travels as a byte field inside the reply.
  list.setInnerBlocklets(
      entries ? entries : std::make_shared<std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>>());
  YfsxStsBlockletsStatusReplyProto reply;
  reply.setBlockletsData(list.encode());
  setResponse(reply.encode());
  finish();
}
