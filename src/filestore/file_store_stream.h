// Input and output streams handed out by a file store's open and create.
//
// Every operation reports through the caller's context pointer the way the
// store operations do (filestore/file_store.h): on return, the pointer
// designates a context whose code is 0 on success.
#pragma once

#include <cstdint>
#include <memory>

#include "common/status.h"

namespace yrpc {
class IOBuf;
}  // namespace yrpc

class YfsxFileStoreInputStream {
 public:
  virtual ~YfsxFileStoreInputStream() = default;

  virtual void init(YcomHandleCtxPtr& ctx) = 0;
  // Reads exactly `length` bytes at the stream position into `buffer` and
  // advances the position; fewer bytes is a failure and the position stays.
  virtual void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) = 0;
  // The same, appended to `buffer` (created when null); on failure the
  // buffer is left as it was.
  virtual void readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                         int64_t length) = 0;
  virtual void seek(YcomHandleCtxPtr& ctx, int64_t position) = 0;
  // Positioned reads: the stream position is neither used nor moved.
  virtual void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) = 0;
  virtual void readFully(YcomHandleCtxPtr& ctx, int64_t position,
                         std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) = 0;
  virtual void close(YcomHandleCtxPtr& ctx) = 0;
};

class YfsxFileStoreOutputStream {
 public:
  virtual ~YfsxFileStoreOutputStream() = default;

  virtual void init(YcomHandleCtxPtr& ctx) = 0;
  virtual void flush(YcomHandleCtxPtr& ctx) = 0;
  // Writes all `length` bytes at the stream position and advances it.
  virtual void write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) = 0;
  virtual void seek(YcomHandleCtxPtr& ctx, int64_t position) = 0;
  // Positioned write: the stream position is neither used nor moved.
  virtual void write(YcomHandleCtxPtr& ctx, int64_t position, const char* data, int64_t length) = 0;
  virtual void close(YcomHandleCtxPtr& ctx) = 0;
};

using YfsxFileStoreInputStreamPtr = std::shared_ptr<YfsxFileStoreInputStream>;
using YfsxFileStoreOutputStreamPtr = std::shared_ptr<YfsxFileStoreOutputStream>;
