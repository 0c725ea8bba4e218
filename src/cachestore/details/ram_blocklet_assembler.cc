/*
 * Joins the pieces of one blocklet in memory, in order and without gaps. The first accepted piece
 * opens the buffer and fixes the id and pinning; add reports completion on the last piece, after
 * which take hands the bytes over and makes the object ready for another blocklet.
 */
#include "cachestore/details/ram_blocklet_assembler.h"

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_id_check.h"
#include "iobuf/iobuf.h"

YcsRamBlockletAssembler::YcsRamBlockletAssembler() = default;
YcsRamBlockletAssembler::~YcsRamBlockletAssembler() = default;

int32_t YcsRamBlockletAssembler::add(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w, bool& complete) {
  complete = false;
  if (!ycsCheckPiece(ctx, w)) return ctx->getErrCode();
  if (buffer_ && (!w.blockletId || !id_ || *w.blockletId != *id_)) {
    ctx->setErr(ycs::kErrIo, "Blocklet id does not match input blocklet id");
    return ycs::kErrIo;
  }
  const int64_t held = buffer_ ? static_cast<int64_t>(buffer_->size()) : 0;
  // The offset must equal the bytes held: 0 at first, then 1000 after a piece of 1000. A refused
  // piece leaves the buffer unchanged.
  if (w.offset != held) {
    ctx->setErr(ycs::kErrIo, "Ram blocklet offset " + std::to_string(held) + " does not match input blocklet offset " +
                                 std::to_string(w.offset));
    return ycs::kErrIo;
  }
  if (!buffer_) {
    buffer_ = std::make_shared<yrpc::IOBuf>();
    id_ = w.blockletId;
    pinned_ = w.localReplicaPolicy == YfsxLocalReplicaPolicy_LOCAL_PERSISTENT;
  }
  if (w.length > 0 && w.blocks) {
    // Copied: the cache keeps these bytes, and sharing the received blocks
    // would keep whatever else they hold alive with them.
    for (size_t i = 0; i < w.blocks->backing_block_num(); ++i) {
      buffer_->append(w.blocks->backing_block(i));
    }
  } else if (w.length > 0) {
    buffer_->append(w.buffer, static_cast<size_t>(w.length));
  }
  complete = w.endOfBlocklet;
  return 0;
}

std::shared_ptr<const yrpc::IOBuf> YcsRamBlockletAssembler::take() {
  std::shared_ptr<const yrpc::IOBuf> out = std::move(buffer_);
  // Clears the id and pinning too, so the next blocklet starts fresh. Without a buffer the result
  // is null.
  reset();
  return out;
}

void YcsRamBlockletAssembler::reset() {
  buffer_.reset();
  id_.reset();
  pinned_ = false;
}
