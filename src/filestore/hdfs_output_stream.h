// The output stream the HDFS store's create hands out, over the client's
// writer. Position and completion are the writer's; one caller at a time.
#pragma once

#include "filestore/details/remote_streams.h"

class YhdfsContext;
struct YfsxHdfsClient;

extern template class YfsxRemoteOutputStream<YfsxHdfsClient, YhdfsContext>;

class YfsxHdfsOutputStream : public YfsxRemoteOutputStream<YfsxHdfsClient, YhdfsContext> {
 public:
  using YfsxRemoteOutputStream::YfsxRemoteOutputStream;
};
