// YobjWriter: the writer the store system hands out for a new object. It
// gathers bytes in one buffer charged to the process-wide memory budget and
// hands every full buffer to an inner writer: the staged writer (one put or
// a multipart upload) or the appendable writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/buffer_manager.h"
#include "common/store_system.h"
#include "objectstore/request_options.h"
#include "objstreams/abstract_writer.h"

class YobjWriterImpl {
 public:
  // bufferSize below 1 is taken as 1; the budget may grant less. A negative
  // flush interval turns automatic flushes off.
  YobjWriterImpl(std::shared_ptr<YobjAbstractWriter> inner, int64_t startPosition, int32_t bufferSize,
                 int32_t flushInterval, std::shared_ptr<YcomMemoryBufferManager> budget = nullptr);
  virtual ~YobjWriterImpl();
  YobjWriterImpl(const YobjWriterImpl&) = delete;
  YobjWriterImpl& operator=(const YobjWriterImpl&) = delete;

  void init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path, const YdoStringPtr& storageClass,
            const YdoStringPtr& checksum, bool createParent);
  void write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length);
  // Only seek(tell()) is accepted; anything else is 4001.
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position);
  // 4001: objects are written in order.
  void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data, int64_t length);
  void directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length);
  // Reports failures except the staged writer's "Flush not supported".
  void flush(const std::shared_ptr<YdoContext>& ctx);
  void close(const std::shared_ptr<YdoContext>& ctx, bool flag);
  void cleanUp();
  int64_t tell() const { return position_; }
  std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() const { return inner_->getFinalizeReply(); }
  int32_t getBufferSize() const { return bufferSize_; }

 private:
  YcomErrorStatus partialWrite(const char* data, int64_t n);
  YcomErrorStatus flushSteps();

  std::string buffer_;
  int32_t bufferSize_;
  int64_t lastFlushTime_;
  int32_t flushInterval_;
  int64_t position_;
  std::shared_ptr<YcomBufferTokenRef> token_;
  std::shared_ptr<YobjAbstractWriter> inner_;
};

class YobjWriter : public YdoWriter {
 public:
  // Staged writer: parts of blockletSize bytes, at most maxPendingTasks of
  // them uploading at once, staged in stagingDirs.
  YobjWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize, int32_t bufferSize, int32_t maxPendingTasks,
             const YdoStringListPtr& stagingDirs, int32_t flushInterval);
  // The same; stagingPath is not used.
  YobjWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize, int32_t bufferSize, int32_t maxPendingTasks,
             const YdoStringListPtr& stagingDirs, const YdoStringPtr& stagingPath, int32_t flushInterval);
  // Appendable writer continuing at startPosition with startCrc64.
  YobjWriter(const YobjRequestOptionsPtr& options, int64_t startPosition, uint64_t startCrc64, int32_t bufferSize,
             int32_t flushInterval);
  // Over a given inner writer.
  YobjWriter(std::shared_ptr<YobjAbstractWriter> inner, int64_t startPosition, int32_t bufferSize,
             int32_t flushInterval, std::shared_ptr<YcomMemoryBufferManager> budget = nullptr);
  virtual ~YobjWriter() = default;

  void init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path, const YdoStringPtr& storageClass,
            const YdoStringPtr& checksum, bool createParent) {
    impl_->init(ctx, path, storageClass, checksum, createParent);
  }
  void write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override {
    impl_->write(ctx, data, length);
  }
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override { impl_->seek(ctx, position); }
  void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data, int64_t length) override {
    impl_->write(ctx, position, data, length);
  }
  void directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) override {
    impl_->directUpload(ctx, data, length);
  }
  void flush(const std::shared_ptr<YdoContext>& ctx) override { impl_->flush(ctx); }
  // true completes the object; false (staged writer) leaves the multipart
  // upload open, with its id and parts in the finalize reply.
  void close(const std::shared_ptr<YdoContext>& ctx, bool flag) override { impl_->close(ctx, flag); }
  void cleanUp() override { impl_->cleanUp(); }
  int64_t tell(const std::shared_ptr<YdoContext>&) override { return impl_->tell(); }
  void getFinalizeReply(const std::shared_ptr<YdoContext>&, std::shared_ptr<YdoObjectWriterFinalizeResult>& result) {
    result = impl_->getFinalizeReply();
  }
  int32_t getBufferSize() const { return impl_->getBufferSize(); }

 private:
  std::shared_ptr<YobjWriterImpl> impl_;
};
