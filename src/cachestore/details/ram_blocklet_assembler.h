// Collects the pieces of one blocklet bound for the RAM cache, in order, so
// the cache always holds whole blocklets.
#pragma once

#include <cstdint>
#include <memory>

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}

class YcsRamBlockletAssembler {
 public:
  YcsRamBlockletAssembler();
  ~YcsRamBlockletAssembler();

  // 0, or the code put into ctx: a piece that does not fit its slot (14120),
  // does not continue the bytes held (13005) or belongs to another blocklet
  // than the one in assembly (13005). On success `complete` says whether
  // the piece ended the blocklet; take() then hands it out.
  [[nodiscard]] int32_t add(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w, bool& complete);
  bool pending() const { return buffer_ != nullptr; }
  const YdoStringPtr& blockletId() const { return id_; }
  // The blocklet in assembly is to be pinned (its first piece's policy).
  bool pinned() const { return pinned_; }
  // The assembled bytes; the assembler is empty afterwards.
  std::shared_ptr<const yrpc::IOBuf> take();
  void reset();

 private:
  YdoStringPtr id_;
  std::shared_ptr<yrpc::IOBuf> buffer_;
  bool pinned_ = false;
};
