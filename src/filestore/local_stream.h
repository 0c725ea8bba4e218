// Streams of the local store over one descriptor that the store opened.
// Every write is one positioned system call; nothing is buffered. A read
// is one positioned call too, but for a file on a FUSE, network or other
// userspace file system (told by its type once per input stream), which is
// read in pieces of 128 KiB, one request each; progress is noted
// (common/progress_note.h) after each call.
// A stream whose descriptor is -1 (the open failed, or after close) fails
// every read and write with 40000. Neither stream closes its descriptor when
// destroyed without close.
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store.h"
#include "filestore/file_store_errors.h"

class YfsxLocalInputStream : public YfsxFileStoreInputStream {
 public:
  // Code of a read or write that moved fewer bytes than asked.
  static constexpr int32_t kShortIo = YfsxFileStoreErrorCode::kShortIo;

  // `store` is kept alive until close.
  YfsxLocalInputStream(const YdoStringPtr& localPath, const YfsxFileStorePtr& store, int fd);
  ~YfsxLocalInputStream() override;

  void init(YcomHandleCtxPtr& ctx) override;
  // Sequential reads and seek are serialised, so concurrent sequential
  // readers get distinct contiguous ranges; positioned reads take no lock.
  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  // Any position is accepted (reads past the end then fail); ctx untouched.
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  // Closes the descriptor once; later calls only clear ctx.
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

class YfsxLocalOutputStream : public YfsxFileStoreOutputStream {
 public:
  // Writes start at `position` (0 for a create, the file size for an
  // append); the descriptor is not in append mode.
  YfsxLocalOutputStream(const YfsxPathPtr& path, int fd, int64_t position);
  ~YfsxLocalOutputStream() override;

  void init(YcomHandleCtxPtr& ctx) override;
  // Success; nothing is written or synchronised.
  void flush(YcomHandleCtxPtr& ctx) override;
  // One writer at a time: the output stream takes no lock.
  void write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) override;
  // Success; the write position is not moved.
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void write(YcomHandleCtxPtr& ctx, int64_t position, const char* data, int64_t length) override;
  // Closes the descriptor once; later calls only report success.
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};
