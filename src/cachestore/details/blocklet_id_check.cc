/*
 * Validates ids and pieces by looking at their values alone, without touching any file. The two
 * ycsCheck functions put the error in ctx and return false, and the id check builds on
 * ycsSplitBlockletId.
 */
#include "cachestore/details/blocklet_id_check.h"

#include "cachestore/blocklet_io.h"
#include "cachestore/cachestore_errors.h"
#include "iobuf/iobuf.h"

bool ycsSplitBlockletId(std::string_view id, std::string_view& filelet, int64_t* index) {
  size_t dash = id.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == id.size()) return false;
  std::string_view digits = id.substr(dash + 1);
  // Eighteen digits stay below 10^18, so the loop cannot overflow int64_t.
  if (digits.size() > 18) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Outputs are written on success only: "a-b-12" gives "a-b" and 12. filelet points into id and
  // must not outlive it.
  filelet = id.substr(0, dash);
  if (index) *index = value;
  return true;
}

bool ycsCheckBlockletId(YcomHandleCtxPtr& ctx, const YdoStringPtr& id) {
  if (YdoStrUtil::isEmpty(id)) {
    ctx->setErr(ycs::kErrEmptyPath, "Empty blocklet id");
    return false;
  }
  std::string_view filelet;
  if (id->size() > kMaxBlockletIdLength || id->find('/') != std::string::npos ||
      id->find('\0') != std::string::npos || id->find("..") != std::string::npos || !ycsSplitBlockletId(*id, filelet, nullptr)) {
    // Quotes at most 128 bytes, since the rejected id may be very long.
    ctx->setErr(ycs::kErrIo, "Invalid blocklet id " + id->substr(0, 128));
    return false;
  }
  return true;
}

bool ycsCheckPiece(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
  const bool noBytes = w.blocks ? static_cast<int64_t>(w.blocks->size()) != w.length
                                : w.length > 0 && w.buffer == nullptr;
  // With offset already within the slot, the subtraction cannot overflow as offset + length could.
  if (w.offset < 0 || w.length < 0 || w.offset > kBlockletSlotSize || w.length > kBlockletSlotSize - w.offset ||
      noBytes) {
    ctx->setErr(ycs::kErrBadRange, "Invalid piece of blocklet " + YdoStrUtil::toStrAllowingEmtpy(w.blockletId) +
                                       ": offset " + std::to_string(w.offset) + ", length " +
                                       std::to_string(w.length));
    return false;
  }
  return true;
}
