// The IOBuf variants of the remote stores' reads: a temporary buffer read
// through the stream's own read, appended once when the read succeeded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/status.h"
#include "iobuf/iobuf.h"

// `read(data, n)` fills data and reports through ctx. `buffer` is made
// when empty, even when the read then fails; it changes only on success.
template <typename Read>
void yfsxReadIntoIOBuf(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length,
                       Read read) {
  if (buffer == nullptr) {
    buffer = std::make_shared<yrpc::IOBuf>();
  }
  const int64_t n = std::max<int64_t>(length, 0);
  std::vector<char> temp(static_cast<size_t>(n));
  read(temp.data(), n);
  if (ctx == nullptr || ctx->isOk()) {
    buffer->append(temp.data(), temp.size());
  }
}
