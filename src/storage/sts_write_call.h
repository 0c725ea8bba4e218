// Base of the storage calls that write blocklet data into the cache
// (transmit, close transmit, cache fills): the description of the piece
// being written, handed to a writing session as a YcsBlockletWriteContext.
#pragma once

#include <cstdint>
#include <memory>

#include "cachestore/blocklet_io.h"
#include "common/buffer_manager.h"
#include "storage/sts_call_base.h"

class YfsxStsWriteCall : public YfsxStsCallBase {
 public:
  explicit YfsxStsWriteCall(std::shared_ptr<YfsxStsCallContext> context)
      : YfsxStsCallBase(std::move(context)) {}

  // A new write context from the members; its buffer points into the
  // call's data, which the call keeps while the write runs.
  YcsBlockletWriteContextPtr getWriteContext() const;

  void execute() override {}
  void handle() override {}

 protected:
  YdoStringPtr blobId_;
  YdoStringPtr fullPath_;
  YdoStringPtr blockletId_;
  std::shared_ptr<YcomBlockletBuffer> data_;
  YfsxLocalReplicaPolicy localReplicaPolicy_ = YfsxLocalReplicaPolicy_LOCAL_TRANSIENT;
  int64_t offset_ = 0;
  int64_t length_ = 0;
  bool endOfBlocklet_ = true;
  bool useRamCache_ = false;
};
