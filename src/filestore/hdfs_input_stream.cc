/*
 * A positioned read is a seek followed by a plain read on the shared reader; a failed seek ends
 * the call before buffer is touched.
 */
#include "filestore/hdfs_input_stream.h"

#include "filestore/details/hdfs_client.h"
#include "filestore/details/remote_streams_impl.h"

template class YfsxRemoteInputStream<YfsxHdfsClient, YhdfsContext>;

void YfsxHdfsInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer,
                                    int64_t length) {
  if (checkClosed(ctx)) {
    return;
  }
  std::lock_guard<std::mutex> lock(readMutex_);
  auto client = newContext();
  reader().seek(client, position);
  if (!client->isOk()) {
    toHandleCtx(ctx, *client);
    return;
  }
  // Still under readMutex_, so no other positioned read can move the reader in between.
  readFully(ctx, buffer, length);
}
