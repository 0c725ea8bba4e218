// Whether the entry the namespace service gave for a file (1013 by path,
// 3031 by id) is the file a client's blocklets claim to belong to. Each
// returns why not, or empty when it is; `status` null means the lookup
// failed with the code and message in `ctx`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxInodeInfo;

// A file with id `blobId`, being written (CREATING) by `user`.
std::string yfsx_sts_not_written_by(const std::shared_ptr<YfsxInodeInfo>& status,
                                    const YcomHandleCtx& ctx, const YdoStringPtr& blobId,
                                    const YdoStringPtr& user);

// A file with id `blobId` and `size` bytes.
std::string yfsx_sts_not_the_file(const std::shared_ptr<YfsxInodeInfo>& status,
                                  const YcomHandleCtx& ctx, const YdoStringPtr& blobId,
                                  int64_t size);
