// The output stream the data-lake store's create hands out, over the client's
// writer. Position and completion are the writer's; one caller at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_stream.h"

class YfsxPath;
class YlkvContext;

class YfsxLkvOutputStream : public YfsxFileStoreOutputStream {
 public:
  // `client` is the context of a successful create-writer call: its store
  // system and the writer in its handle.
  YfsxLkvOutputStream(const std::shared_ptr<YfsxPath>& path,
                      const std::shared_ptr<YlkvContext>& client);
  ~YfsxLkvOutputStream() override;

  void init(YcomHandleCtxPtr& ctx) override;
  void flush(YcomHandleCtxPtr& ctx) override;
  void write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) override;
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void write(YcomHandleCtxPtr& ctx, int64_t position, const char* data, int64_t length) override;
  // Completes the file.
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
