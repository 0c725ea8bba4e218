#include "objstreams/object_reader.h"

#include <algorithm>

#include "objectstore/objectstore_error_codes.h"
#include "objstreams/readers.h"

namespace {
void setError(const std::shared_ptr<YdoContext>& ctx, int32_t code, const YdoStringPtr& msg) {
  ctx->errorCode = static_cast<uint32_t>(code);
  ctx->errorMessage = YdoStrUtil::toPtr(msg);
}
void setError(const std::shared_ptr<YdoContext>& ctx, int32_t code, const char* msg) {
  setError(ctx, code, YdoStrUtil::toPtr(msg));
}
}  // namespace

YobjReaderImpl::YobjReaderImpl(std::shared_ptr<YobjAbstractReader> reader, int32_t bufferSize)
    : bufferSize_(std::max<int32_t>(1, bufferSize)), reader_(std::move(reader)) {}

void YobjReaderImpl::init(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& path, int64_t length) {
  fileLength_ = length;
  YcomErrorStatus st = reader_->init(path, length, bufferSize_);
  if (!st.ok()) setError(ctx, st.code(), st.getErrMsg());
}

void YobjReaderImpl::refreshLength(int64_t offset, int64_t length) {
  const int64_t now = reader_->updateFileSizeIfNeed(offset, length);
  if (now != fileLength_) fileLength_ = now;
}

YcomErrorStatus YobjReaderImpl::doRead(int64_t offset, int64_t length, char* dst, bool positional) {
  YcomErrorStatus st = positional ? reader_->pread(offset, length, dst) : reader_->read(offset, length, dst);
  return YcomErrorStatus(st.code(), st.getErrMsg());
}

bool YobjReaderImpl::startRead(const std::shared_ptr<YdoContext>& ctx, int64_t offset, int64_t length,
                               int64_t& count) {
  if (length < 0) {
    setError(ctx, YobjErrorCode::kInvalidInput, "invalid length");
    return false;
  }
  if (offset < 0) {
    setError(ctx, YobjErrorCode::kInvalidInput, "invalid offset");
    return false;
  }
  if (length == 0) {
    count = 0;
    return false;
  }
  refreshLength(offset, length);
  if (offset >= fileLength_) {
    count = -1;  // the end of the object, no error
    return false;
  }
  return true;
}

void YobjReaderImpl::read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst, int64_t& count) {
  const int64_t offset = position_;
  if (!startRead(ctx, offset, length, count)) return;
  const int64_t n = std::min(length, fileLength_ - offset);
  YcomErrorStatus st = doRead(offset, n, dst, false);
  if (!st.ok()) {
    setError(ctx, st.code(), st.getErrMsg());
    count = -1;
    return;
  }
  count = n;
  position_ = offset + n;
}

void YobjReaderImpl::pread(const std::shared_ptr<YdoContext>& ctx, int64_t offset, int64_t length, char* dst,
                           int64_t& count) {
  if (!startRead(ctx, offset, length, count)) return;
  if (length >= fileLength_ - offset) length = fileLength_ - offset;
  YcomErrorStatus st = doRead(offset, length, dst, true);
  if (!st.ok()) {
    setError(ctx, st.code(), st.getErrMsg());
    count = -1;
    return;
  }
  count = length;
}

void YobjReaderImpl::readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* dst) {
  if (length < 0) {
    setError(ctx, YobjErrorCode::kInvalidInput, "invalid length");
    return;
  }
  int64_t count = 0;
  read(ctx, length, dst, count);
  if (ctx->errorCode != 0) return;
  if (count != length) setError(ctx, YobjErrorCode::kReadPastEnd, "read EOF");
}

void YobjReaderImpl::seek(const std::shared_ptr<YdoContext>& ctx, int64_t offset) {
  if (offset < 0) {
    setError(ctx, YobjErrorCode::kInvalidInput, "invalid offset");
    return;
  }
  refreshLength(offset, 0);
  if (offset > fileLength_) {
    setError(ctx, YobjErrorCode::kReadPastEnd, "seek EOF");
    return;
  }
  position_ = offset;
}

YobjReader::YobjReader(const YobjRequestOptionsPtr& options, int32_t bufferSize)
    : YobjReader(std::make_shared<YobjAppendableReader>(options), bufferSize) {}

YobjReader::YobjReader(const YobjRequestOptionsPtr& options, int32_t bufferSize, int32_t maxReadAhead,
                       int32_t sequenceRange)
    : YobjReader(std::make_shared<YobjCommonReader>(options, maxReadAhead, sequenceRange), bufferSize) {}

YobjReader::YobjReader(std::shared_ptr<YobjAbstractReader> reader, int32_t bufferSize)
    : impl_(std::make_shared<YobjReaderImpl>(std::move(reader), bufferSize)) {}
