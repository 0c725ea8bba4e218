#include "storage/sts_admin_calls.h"

#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "storage/sts_main.h"
#include "wire/yfsx_storage_request_proto.h"

void YfsxStsAddBlacklistCall::execute() {
  auto request = YfsxStsAddBlacklistPathRequestProto::fromData(getRequest());
  const YdoStringPtr path = request ? request->getPath() : nullptr;
  VLOG(99) << "Received add blacklist request from client for path " << YdoStrUtil::toPrint(path);
  auto store = context_ && context_->root ? context_->root->getCacheStore() : nullptr;
  // The probe decides: a path that is not a configured data directory, or
  // one that passes its test, changes nothing.
  if (store && path) store->addBlacklist(path);
  finish();
}

void YfsxStsFlushLocalReplicaCall::execute() {
  if (auto request = YfsxStsFlushLocalReplicaRequestProto::fromData(getRequest())) {
    blockletId_ = request->getBlockletId();
    fullPath_ = request->getFullPath();
    length_ = request->getSize();
  }
  finish();
}
