// The input stream of the object stores: no connection of its own, every
// full read is one ranged read through the store's read, and the byte
// count received must equal the count asked for (13005 otherwise).
// Sequential reads and seek are serialised by the stream's mutex, which is
// held for the whole remote read; positioned reads run alongside them and
// never move the position.
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store.h"
#include "filestore/file_store_stream.h"

class YfsxObjectInputStream : public YfsxFileStoreInputStream {
 public:
  YfsxObjectInputStream(const YfsxPathPtr& path, const YfsxFileStoreOpContextPtr& opContext,
                        std::shared_ptr<YfsxFileStore> store);
  ~YfsxObjectInputStream() override;

  // Clears ctx.
  void init(YcomHandleCtxPtr& ctx) override;
  // Failure leaves the caller's memory unwritten and the position where it
  // was.
  void readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) override;
  // An empty or absent buffer is replaced by the store's, a non-empty one
  // gets the bytes appended.
  void readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) override;
  // No check of the position; ctx is not touched.
  void seek(YcomHandleCtxPtr& ctx, int64_t position) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) override;
  void readFully(YcomHandleCtxPtr& ctx, int64_t position, std::shared_ptr<yrpc::IOBuf>& buffer,
                 int64_t length) override;
  // Clears ctx; the stream holds nothing to release.
  void close(YcomHandleCtxPtr& ctx) override;

  // The position of the next sequential read.
  int64_t position() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};
