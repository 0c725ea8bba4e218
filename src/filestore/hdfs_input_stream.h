// The input stream the HDFS store's open hands out, over the client's
// reader. A positioned read seeks the reader and reads from there, so it
// moves the stream position to its end (unlike the other stores' streams);
// positioned reads are serialised among themselves. close clears the
// caller's context whatever the reader reports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "filestore/details/remote_streams.h"

class YhdfsContext;
struct YfsxHdfsClient;

extern template class YfsxRemoteInputStream<YfsxHdfsClient, YhdfsContext>;

class YfsxHdfsInputStream : public YfsxRemoteInputStream<YfsxHdfsClient, YhdfsContext> {
 public:
  static constexpr const char* kClosedMessage = "Hdfs input stream has been closed!";

  using YfsxRemoteInputStream::readFully;
  using YfsxRemoteInputStream::YfsxRemoteInputStream;

  void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) override;

 private:
  std::mutex readMutex_;  // held across the seek and read of a positioned read
};
