// The input stream the data-lake store's open hands out, over the client's
// reader. A positioned read is the reader's own (the stream position stays)
// and asks for at most 2147483647 bytes; fewer bytes than asked is 13005
// "actual read size not equals to read size.".
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_stream.h"

class YfsxPath;
class YlkvContext;

class YfsxLkvInputStream : public YfsxFileStoreInputStream {
 public:
  static constexpr const char* kClosedMessage = "Lkv input stream has been closed!";
  static constexpr const char* kShortReadMessage = "actual read size not equals to read size.";

  // `client` is the context of a successful create-reader call: its store
  // system and the reader in its handle.
  YfsxLkvInputStream(const std::shared_ptr<YfsxPath>& path,
                     const std::shared_ptr<YlkvContext>& client);
  ~YfsxLkvInputStream() override;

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
