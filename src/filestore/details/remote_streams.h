// The streams the HDFS and data-lake stores hand out, over the reader or
// writer of a client handle: every call on a fresh client context of the
// stream's store system, a client failure reported as its code + 10000 with
// its message (a success clears the caller's context). Members are defined
// in remote_streams_impl.h and instantiated once per library in its
// stream's .cc; `Client` as in remote_file_store.h, `Context` the library's
// call context.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/store_system.h"
#include "filestore/file_store_stream.h"

class YfsxPath;

// Positioned reads (the char* form) are the library's own: the concrete
// stream provides them; the IOBuf form goes through that one.
template <typename Client, typename Context>
class YfsxRemoteInputStream : public YfsxFileStoreInputStream {
 public:
  // `client` is the context of a successful create-reader call: its store
  // system and the reader in its handle.
  YfsxRemoteInputStream(const std::shared_ptr<YfsxPath>& path,
                        const std::shared_ptr<Context>& client);

  void init(YcomHandleCtxPtr& ctx) override;
  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  using YfsxFileStoreInputStream::readFully;
  void close(YcomHandleCtxPtr& ctx) override;

 protected:
  // True (with 13005 and Client::kClosedMessage in ctx) once closed.
  bool checkClosed(YcomHandleCtxPtr& ctx) const;
  std::shared_ptr<Context> newContext() const;
  YdoReader& reader() const { return *reader_; }
  std::string pathText() const;
  static void ensure(YcomHandleCtxPtr& ctx);
  // ctx cleared, then the client's failure if any.
  static void toHandleCtx(YcomHandleCtxPtr& ctx, const Context& client);

 private:
  std::shared_ptr<YfsxPath> path_;
  std::shared_ptr<YdoStoreSystem> fs_;
  std::shared_ptr<YdoReader> reader_;
  std::atomic<bool> closed_{false};
};

template <typename Client, typename Context>
class YfsxRemoteOutputStream : public YfsxFileStoreOutputStream {
 public:
  // `client` is the context of a successful create-writer call: its store
  // system and the writer in its handle.
  YfsxRemoteOutputStream(const std::shared_ptr<YfsxPath>& path,
                         const std::shared_ptr<Context>& client);

  void init(YcomHandleCtxPtr& ctx) override;
  void flush(YcomHandleCtxPtr& ctx) override;
  void write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) override;
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void write(YcomHandleCtxPtr& ctx, int64_t position, const char* data, int64_t length) override;
  // Completes the file.
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  std::shared_ptr<Context> newContext() const;

  std::shared_ptr<YfsxPath> path_;
  std::shared_ptr<YdoStoreSystem> fs_;
  std::shared_ptr<YdoWriter> writer_;
};
