#include "storage/sts_write_dir_call.h"

#include "cachestore/cache_store.h"
#include "storage/sts_main.h"
#include "wire/yfsx_storage_request_proto.h"

void YfsxStsWriteDirCall::execute() {
  YdoStringPtr tempDir;
  int32_t partitionId = -1;
  YdoStringPtr dataDir;
  auto store = context_ && context_->root ? context_->root->getCacheStore() : nullptr;
  if (store) store->getWriteDir(tempDir, partitionId, dataDir);
  YfsxStsWriteDirReplyProto reply;
  reply.setDataDir(dataDir ? dataDir : YdoStrUtil::toPtr(""));
  if (tempDir) reply.setTempDir(tempDir);
  setResponse(reply.encode());
  finish();
}
