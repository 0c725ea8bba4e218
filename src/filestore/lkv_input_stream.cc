/*
 * Serves a positioned read with a single pread and no loop: a client error is passed on as it is,
 * and any count other than length becomes the short-read error.
 */
#include "filestore/lkv_input_stream.h"

#include <algorithm>
#include <limits>

#include "common/logging.h"
#include "filestore/details/lkv_client.h"
#include "filestore/details/remote_streams_impl.h"

template class YfsxRemoteInputStream<YfsxLkvClient, YlkvContext>;

void YfsxLkvInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer,
                                   int64_t length) {
  if (checkClosed(ctx)) {
    return;
  }
  auto client = newContext();
  int64_t count = 0;
  const int64_t asked = std::min<int64_t>(length, std::numeric_limits<int32_t>::max());
  reader().pread(client, position, asked, buffer, count);
  if (!client->isOk()) {
    toHandleCtx(ctx, *client);
    return;
  }
  // Compared with length, not the capped request: 3000000000 asks for 2147483647 and so ends as a
  // short read. Success leaves ctx unwritten here.
  if (count == length) {
    LOG(INFO) << "read from lkv " << pathText() << " pos " << position << " size " << length;
    return;
  }
  ensure(ctx);
  ctx->setErr(YfsxFileStoreErrorCode::kFailed, kShortReadMessage);
  LOG(ERROR) << "read from lkv " << pathText() << " pos " << position << " size " << length
             << " actual size " << count;
}
