// Reads of under-storage files: for the slicelet cache, the range check
// every slicelet read passes first and the one positional read (open, read,
// close) that fills a miss; for the blocklet cache calls, the stream they
// open once and read blocklet after blocklet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}
class YfsxFileStore;
class YfsxFileStoreInputStream;
class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxStsMain;

// Whether [offset, offset + size) may be read in one slicelet read: offset
// and size not negative and size not above `maxSize`. Otherwise one
// WARNING naming `path` and 13005 in ctx.
[[nodiscard]] bool yfsx_sts_check_slicelet_range(YcomHandleCtxPtr& ctx, const YdoStringPtr& path,
                                                 int64_t offset, int64_t size, int64_t maxSize);

// Reads `length` bytes at `offset` of the under-storage file `path` (a
// client's, checked by yfsx_sts_check_client_path) with the root's options
// and store manager, through the root's under-storage gate, appending them
// to `data` (created when null) on success only; a local file only when
// the real path of what was opened passes `admitsLocal` (the check's
// `opened`). 0, or -1 with the failure in ctx: 13005 "Failed to init
// filestore." when the path cannot be prepared, 13018 naming the place when
// it did not answer within the bound, else the store layer's error. What
// was opened is closed in every case (without waiting).
[[nodiscard]] int32_t yfsx_sts_read_store_range(
    YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& path,
    int64_t offset, int64_t length, std::shared_ptr<yrpc::IOBuf>& data,
    std::function<bool(const std::string&)> admitsLocal);

// When `input` is open: closes it with `ctx`, drops it and clears `ctx` (a
// close outcome never fails the caller).
void yfsx_sts_close_store_input(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreInputStream>& input);

// Opens `input` on the under-storage file `path` of `store` unless it is
// open already. False, with `input` reset and one WARNING naming the path,
// when the store gives no stream; the store's error then goes to `failure`
// when given. A local file is kept open only when the real path of what was
// opened passes `admitsLocal` (when set).
[[nodiscard]] bool yfsx_sts_open_store_input(
    const std::shared_ptr<YfsxFileStore>& store, const std::shared_ptr<YfsxPath>& path,
    const std::shared_ptr<YfsxFileStoreOpContext>& opContext,
    std::shared_ptr<YfsxFileStoreInputStream>& input, const YcomHandleCtxPtr& failure = nullptr,
    std::function<bool(const std::string&)> admitsLocal = nullptr);
