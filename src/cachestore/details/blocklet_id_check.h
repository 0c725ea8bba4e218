// Checks of blocklet data that comes from outside the service (clients,
// peers, fill requests) before any file is named or written after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/handle_ctx.h"
#include "common/str_util.h"

struct YcsBlockletWriteContext;

// Longest blocklet id accepted from outside.
inline constexpr size_t kMaxBlockletIdLength = 1024;
// Largest blocklet; one slot of a temp container.
inline constexpr int64_t kBlockletSlotSize = 8388608;

// Splits "<filelet>-<decimal index>" at its last "-". False for any other
// shape (no "-", empty filelet part, empty or non-decimal index).
bool ycsSplitBlockletId(std::string_view id, std::string_view& filelet, int64_t* index);

// A blocklet id that may name a temp file: the shape above, at most
// kMaxBlockletIdLength bytes, no "/", no ".." and no NUL. 14112 for an empty id,
// 13005 otherwise.
[[nodiscard]] bool ycsCheckBlockletId(YcomHandleCtxPtr& ctx, const YdoStringPtr& id);

// A piece fits its slot: 0 <= offset, 0 <= length, offset + length <= 8 MiB,
// and bytes behind a non-zero length (given blocks hold exactly `length`
// bytes). 14120 otherwise.
[[nodiscard]] bool ycsCheckPiece(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w);
