// YhdfsWriter: the client-library writer over an HDFS output stream. It
// writes sequentially only: seek, positioned writes and direct uploads are
// refused. The writer owns its stream.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "hdfs/output_stream.h"

class YhdfsWriter : public YdoWriter {
 public:
  explicit YhdfsWriter(YhdfsOutputStreamImplPtr stream) : stream_(std::move(stream)) {}
  virtual ~YhdfsWriter() = default;

  // Each takes a YhdfsContext.
  void write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override;
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override;
  void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data, int64_t length) override;
  void directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override;
  void flush(const std::shared_ptr<YdoContext>& ctx) override;
  // The flag is not used.
  void close(const std::shared_ptr<YdoContext>& ctx, bool flag) override;
  void cleanUp() override {}
  int64_t tell(const std::shared_ptr<YdoContext>& ctx) override;

 private:
  YhdfsOutputStreamImplPtr stream_;
};
