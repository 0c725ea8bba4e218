/*
 * Adapts an HDFS input stream to the client library's reader interface. Failures are not returned:
 * Report puts them into the caller's context, so callers must look there after a call. close and
 * getFileLength report nothing.
 */
#include "hdfs/reader.h"

#include <algorithm>
#include <limits>

#include "hdfs/hdfs_context.h"

namespace {

// An OK status leaves the context untouched, so it does not clear an earlier failure. The cast is
// unchecked: ctx must really hold a YhdfsContext.
void Report(const std::shared_ptr<YdoContext>& ctx, const YfsStatusPtr& st) {
  if (st->isOk()) return;
  static_cast<YhdfsContext*>(ctx.get())->setStatus(st);
}

// A negative length becomes 0, and 3000000000 becomes 2147483647 instead of wrapping to a negative
// count.
int32_t Clamp(int64_t length) {
  return static_cast<int32_t>(std::clamp<int64_t>(length, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void YhdfsReader::pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length, char* buffer,
                        int64_t& bytesRead) {
  int32_t n = 0;
  Report(ctx, stream_->read(position, buffer, Clamp(length), &n));
  bytesRead = n;
}

void YhdfsReader::readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) {
  Report(ctx, stream_->readFully(buffer, length));
}

void YhdfsReader::read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer, int64_t& bytesRead) {
  int32_t n = 0;
  Report(ctx, stream_->read(buffer, Clamp(length), &n));
  bytesRead = n;
}

void YhdfsReader::seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) {
  Report(ctx, stream_->seek(position));
}

void YhdfsReader::close(const std::shared_ptr<YdoContext>&) { stream_->close(); }

int64_t YhdfsReader::getFileLength(const std::shared_ptr<YdoContext>&) { return stream_->getFileLength(); }

int64_t YhdfsReader::tell(const std::shared_ptr<YdoContext>& ctx) {
  int64_t pos = 0;
  Report(ctx, stream_->tell(&pos));
  return pos;
}
