/*
 * Adapts the general reader and writer interface to data-lake streams. Each operation first
 * narrows the caller's context to the data-lake type; if that fails, the stream is not touched.
 * Otherwise the call is forwarded, and errors travel back through the same context object.
 */
#include "datalake/reader_writer.h"

#include <algorithm>
#include <limits>

// A null context yields null silently, as there is nowhere to record an error. A context of
// another type also yields null, but has the error written into it first.
YlkvContextPtr ylkvNarrowContext(const std::shared_ptr<YdoContext>& ctx) {
  if (ctx == nullptr) return nullptr;
  auto lkv = std::dynamic_pointer_cast<YlkvContext>(ctx);
  if (lkv == nullptr) {
    const YfsStatusPtr s = YfsStatus::InvalidArgument("Not a data-lake call context");
    // Set field by field because a plain YdoContext is all there is at this point. The code field
    // gets the public code, while the message text carries the internal number.
    ctx->errorCode = static_cast<uint32_t>(YlkvContext::publicCode(s->code()));
    ctx->errorMessage =
        YdoStrUtil::moveToPtr("Caused by error " + std::to_string(static_cast<int32_t>(s->code())) + ": " +
                              s->toString());
  }
  return lkv;
}

namespace {

// Limits a 64-bit length to what the stream's 32-bit count can hold: 3000000000 becomes
// 2147483647, where a bare cast would turn negative. A large read can therefore come back short,
// so callers must go by bytesRead.
int32_t CutTo32(int64_t length) {
  return static_cast<int32_t>(std::clamp<int64_t>(length, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void YlkvReader::pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length, char* buffer,
                       int64_t& bytesRead) {
  const YlkvContextPtr c = ylkvNarrowContext(ctx);
  if (c == nullptr) return;
  // Starts at 0 so that bytesRead is defined even if the stream reports no count. With a refused
  // context, bytesRead keeps the caller's value.
  int32_t count = 0;
  stream_->read(c, position, buffer, CutTo32(length), count);
  bytesRead = count;
}

void YlkvReader::readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) {
  // Passes the length on without CutTo32, since a shortened request would not fill the buffer.
  // Note the swapped order of buffer and length.
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->readFully(c, buffer, length);
}

void YlkvReader::read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer, int64_t& bytesRead) {
  const YlkvContextPtr c = ylkvNarrowContext(ctx);
  if (c == nullptr) return;
  int32_t count = 0;
  stream_->read(c, buffer, CutTo32(length), count);
  bytesRead = count;
}

void YlkvReader::seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->seek(c, position);
}

void YlkvReader::close(const std::shared_ptr<YdoContext>& ctx) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->close(c);
}

int64_t YlkvReader::getFileLength(const std::shared_ptr<YdoContext>& ctx) {
  const YlkvContextPtr c = ylkvNarrowContext(ctx);
  // -1 tells a refused context apart from an empty file, whose length is 0.
  return c == nullptr ? -1 : stream_->getFileLength(c);
}

int64_t YlkvReader::tell(const std::shared_ptr<YdoContext>& ctx) {
  // Stays -1 if the context is refused or the stream leaves the position unset.
  int64_t position = -1;
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->tell(c, position);
  return position;
}

void YlkvWriter::write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) {
  // The overload without a position maps to append; the one with a position maps to the stream's
  // write.
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->append(c, data, length);
}

void YlkvWriter::seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->seek(c, position);
}

void YlkvWriter::write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data, int64_t length) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->write(c, position, data, length);
}

void YlkvWriter::directUpload(const std::shared_ptr<YdoContext>& ctx, const char* /*data*/, int64_t /*length*/) {
  // Narrowed first even though nothing is uploaded, because setStatus needs the data-lake context.
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) {
    c->setStatus(YfsStatus::NotSupported("directUpload Not support"));
  }
}

void YlkvWriter::flush(const std::shared_ptr<YdoContext>& ctx) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->flush(c);
}

// The flag is ignored: closing behaves the same for true and false.
void YlkvWriter::close(const std::shared_ptr<YdoContext>& ctx, bool /*flag*/) {
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->close(c);
}

int64_t YlkvWriter::tell(const std::shared_ptr<YdoContext>& ctx) {
  int64_t position = -1;
  if (const YlkvContextPtr c = ylkvNarrowContext(ctx); c != nullptr) stream_->tell(c, position);
  return position;
}
