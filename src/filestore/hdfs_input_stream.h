// The input stream the HDFS store's open hands out, over the client's
// reader. A positioned read seeks the reader and reads from there, so it
// moves the stream position to its end (unlike the other stores' streams);
// positioned reads are serialised among themselves. close clears the
// caller's context whatever the reader reports.
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_stream.h"

class YfsxPath;
class YhdfsContext;

class YfsxHdfsInputStream : public YfsxFileStoreInputStream {
 public:
  static constexpr const char* kClosedMessage = "Hdfs input stream has been closed!";

  // `client` is the context of a successful create-reader call: its store
  // system and the reader in its handle.
  YfsxHdfsInputStream(const std::shared_ptr<YfsxPath>& path,
                      const std::shared_ptr<YhdfsContext>& client);
  ~YfsxHdfsInputStream() override;

  void init(YcomHandleCtxPtr& ctx) override;
  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
