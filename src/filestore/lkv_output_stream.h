// The output stream the data-lake store's create hands out, over the client's
// writer. Position and completion are the writer's; one caller at a time.
#pragma once

#include "filestore/details/remote_streams.h"

class YlkvContext;
struct YfsxLkvClient;

extern template class YfsxRemoteOutputStream<YfsxLkvClient, YlkvContext>;

class YfsxLkvOutputStream : public YfsxRemoteOutputStream<YfsxLkvClient, YlkvContext> {
 public:
  using YfsxRemoteOutputStream::YfsxRemoteOutputStream;
};
