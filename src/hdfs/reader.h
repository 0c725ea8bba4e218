// YhdfsReader: the client-library reader over an HDFS input stream; a failing
// stream status goes into the caller's context. YhdfsHandle: the HDFS file
// handle.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "hdfs/input_stream.h"

class YhdfsHandle : public YdoHandle {
 public:
  YhdfsHandle() = default;
};

class YhdfsReader : public YdoReader {
 public:
  explicit YhdfsReader(YhdfsInputStreamImplPtr stream) : stream_(std::move(stream)) {}
  virtual ~YhdfsReader() = default;

  // Single reads are limited to INT32_MAX bytes (a short read).
  void pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length, char* buffer,
             int64_t& bytesRead) override;
  void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) override;
  void read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer, int64_t& bytesRead) override;
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override;
  void close(const std::shared_ptr<YdoContext>& ctx) override;
  int64_t getFileLength(const std::shared_ptr<YdoContext>& ctx) override;
  int64_t tell(const std::shared_ptr<YdoContext>& ctx) override;

 private:
  YhdfsInputStreamImplPtr stream_;
};
