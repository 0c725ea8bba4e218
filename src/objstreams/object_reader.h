// YobjReader: the byte stream over one object that the store system hands
// out. It keeps the position and the known length, checks arguments, cuts
// reads at the length and reports failures in the caller's context.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "objectstore/request_options.h"
#include "objstreams/abstract_reader.h"

class YobjReaderImpl {
 public:
  YobjReaderImpl(std::shared_ptr<YobjAbstractReader> reader, int32_t bufferSize);

  void init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path, int64_t length);
  void read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst, int64_t& count);
  void pread(const std::shared_ptr<YdoContext>& ctx, int64_t offset, int64_t length, char* dst, int64_t& count);
  void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst);
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t offset);
  void close() { reader_->close(); }
  int64_t tell() const { return position_; }
  int64_t getFileLength() const { return fileLength_; }
  int32_t getBufSize() const { return bufferSize_; }
  int64_t getPosition() const { return position_; }
  YcomErrorStatus doRead(int64_t offset, int64_t length, char* dst, bool positional);

 private:
  void refreshLength(int64_t offset, int64_t length);
  // Argument checks and the end of the object; false when nothing is to be
  // read (count or the context then says why).
  bool startRead(const std::shared_ptr<YdoContext>& ctx, int64_t offset, int64_t length, int64_t& count);

  int64_t position_ = 0;
  int32_t bufferSize_;
  int64_t fileLength_ = 0;
  std::shared_ptr<YobjAbstractReader> reader_;
};

class YobjReader : public YdoReader {
 public:
  // Appendable objects.
  YobjReader(const YobjRequestOptionsPtr& options, int32_t bufferSize);
  // Every other object: read-ahead of at most maxReadAhead blocks of
  // bufferSize bytes, given up on jumps of more than sequenceRange bytes.
  YobjReader(const YobjRequestOptionsPtr& options, int32_t bufferSize, int32_t maxReadAhead, int32_t sequenceRange);
  // Over a given concrete reader.
  YobjReader(std::shared_ptr<YobjAbstractReader> reader, int32_t bufferSize);
  virtual ~YobjReader() = default;

  void init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path, int64_t length) {
    impl_->init(ctx, path, length);
  }
  // count: bytes read, -1 at the end of the object (no error) or on failure.
  void read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst, int64_t& count) override {
    impl_->read(ctx, length, dst, count);
  }
  // Leaves the position alone.
  void pread(const std::shared_ptr<YdoContext>& ctx, int64_t offset, int64_t length, char* dst,
             int64_t& count) override {
    impl_->pread(ctx, offset, length, dst, count);
  }
  // 4126 "read EOF" when fewer bytes than length were left.
  void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst) override {
    impl_->readFully(ctx, length, dst);
  }
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t offset) override { impl_->seek(ctx, offset); }
  void close(const std::shared_ptr<YdoContext>&) override { impl_->close(); }
  int64_t getFileLength(const std::shared_ptr<YdoContext>&) override { return impl_->getFileLength(); }
  int64_t tell(const std::shared_ptr<YdoContext>&) override { return impl_->tell(); }
  int32_t getBufSize() const { return impl_->getBufSize(); }

 private:
  std::shared_ptr<YobjReaderImpl> impl_;
};
