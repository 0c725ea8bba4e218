// The input stream the data-lake store's open hands out, over the client's
// reader. A positioned read is the reader's own (the stream position stays)
// and asks for at most 2147483647 bytes; fewer bytes than asked is 13005
// "actual read size not equals to read size.".
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/details/remote_streams.h"

class YlkvContext;
struct YfsxLkvClient;

extern template class YfsxRemoteInputStream<YfsxLkvClient, YlkvContext>;

class YfsxLkvInputStream : public YfsxRemoteInputStream<YfsxLkvClient, YlkvContext> {
 public:
  static constexpr const char* kClosedMessage = "Lkv input stream has been closed!";
  static constexpr const char* kShortReadMessage = "actual read size not equals to read size.";

  using YfsxRemoteInputStream::readFully;
  using YfsxRemoteInputStream::YfsxRemoteInputStream;

  void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) override;
};
