// YlkvReader and YlkvWriter: the data-lake client's reader and writer
// handles. Each owns one stream and forwards every operation to it with the
// call's context narrowed to a YlkvContext; outcomes are in the context.
// The streams implement YlkvInputStreamOps and YlkvOutputStreamOps.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "datalake/lkv_context.h"

// What the reader handle needs of a data-lake input stream.
class YlkvInputStreamOps {
 public:
  virtual ~YlkvInputStreamOps() = default;
  // Sequential read at the cursor; count -1 at end of file.
  virtual void read(const YlkvContextPtr& ctx, char* buffer, int32_t length, int32_t& count) = 0;
  // Positional read; the cursor does not move; count -1 at end of file.
  virtual void read(const YlkvContextPtr& ctx, int64_t offset, char* buffer, int32_t length, int32_t& count) = 0;
  virtual void readFully(const YlkvContextPtr& ctx, char* buffer, int64_t length) = 0;
  virtual void seek(const YlkvContextPtr& ctx, int64_t offset) = 0;
  virtual void tell(const YlkvContextPtr& ctx, int64_t& position) = 0;
  virtual int64_t getFileLength(const YlkvContextPtr& ctx) = 0;
  virtual void close(const YlkvContextPtr& ctx) = 0;
};

// What the writer handle needs of a data-lake output stream.
class YlkvOutputStreamOps {
 public:
  virtual ~YlkvOutputStreamOps() = default;
  // Writes at the current end.
  virtual void append(const YlkvContextPtr& ctx, const char* data, int64_t length) = 0;
  // Writes at a file position.
  virtual void write(const YlkvContextPtr& ctx, int64_t position, const char* data, int64_t length) = 0;
  virtual void seek(const YlkvContextPtr& ctx, int64_t position) = 0;
  virtual void flush(const YlkvContextPtr& ctx) = 0;
  virtual void tell(const YlkvContextPtr& ctx, int64_t& position) = 0;
  virtual void close(const YlkvContextPtr& ctx) = 0;
};

// The context as a YlkvContext, or null after storing InvalidArgument
// "Not a data-lake call context" in the generic context.
YlkvContextPtr ylkvNarrowContext(const std::shared_ptr<YdoContext>& ctx);

class YlkvReader : public YdoReader {
 public:
  explicit YlkvReader(std::shared_ptr<YlkvInputStreamOps> stream) : stream_(std::move(stream)) {}
  virtual ~YlkvReader() = default;

  // Lengths beyond the 32-bit count of the stream are cut to 2^31 - 1: a
  // short count is legal for these two.
  void pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length, char* buffer,
             int64_t& bytesRead) override;
  void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) override;
  void read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer, int64_t& bytesRead) override;
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override;
  void close(const std::shared_ptr<YdoContext>& ctx) override;
  int64_t getFileLength(const std::shared_ptr<YdoContext>& ctx) override;
  // The stream's position; meaningless when the context reports an error.
  int64_t tell(const std::shared_ptr<YdoContext>& ctx) override;

  const std::shared_ptr<YlkvInputStreamOps>& getStream() const { return stream_; }

 private:
  std::shared_ptr<YlkvInputStreamOps> stream_;
};

class YlkvWriter : public YdoWriter {
 public:
  explicit YlkvWriter(std::shared_ptr<YlkvOutputStreamOps> stream) : stream_(std::move(stream)) {}
  virtual ~YlkvWriter() = default;

  void write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override;
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override;
  void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data, int64_t length) override;
  // NotSupported "directUpload Not support"; the stream is not touched.
  void directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override;
  void flush(const std::shared_ptr<YdoContext>& ctx) override;
  // The flag is ignored.
  void close(const std::shared_ptr<YdoContext>& ctx, bool flag) override;
  void cleanUp() override {}
  int64_t tell(const std::shared_ptr<YdoContext>& ctx) override;

  const std::shared_ptr<YlkvOutputStreamOps>& getStream() const { return stream_; }

 private:
  std::shared_ptr<YlkvOutputStreamOps> stream_;
};
