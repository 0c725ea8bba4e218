#include "storage/sts_write_call.h"

YcsBlockletWriteContextPtr YfsxStsWriteCall::getWriteContext() const {
  auto w = std::make_shared<YcsBlockletWriteContext>();
  w->blobId = blobId_;
  w->fullPath = fullPath_;
  w->blockletId = blockletId_;
  w->buffer = data_ ? data_->getAddress() : nullptr;
  w->localReplicaPolicy = localReplicaPolicy_;
  w->offset = offset_;
  w->length = length_;
  w->endOfBlocklet = endOfBlocklet_;
  w->useRamCache = useRamCache_;
  return w;
}
