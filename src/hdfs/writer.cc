#include "hdfs/writer.h"

#include "hdfs/hdfs_context.h"

namespace {

YhdfsContextPtr Hdfs(const std::shared_ptr<YdoContext>& ctx) { return std::static_pointer_cast<YhdfsContext>(ctx); }

}  // namespace

void YhdfsWriter::write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) {
  stream_->append(Hdfs(ctx), data, length);
}

void YhdfsWriter::seek(const std::shared_ptr<YdoContext>& ctx, int64_t /*position*/) {
  Hdfs(ctx)->setStatus(YfsStatus::NotSupported("seek not supported"));
}

void YhdfsWriter::write(const std::shared_ptr<YdoContext>& ctx, int64_t /*position*/, const char* /*data*/,
                        int64_t /*length*/) {
  Hdfs(ctx)->setStatus(YfsStatus::NotSupported("Random write not supported"));
}

void YhdfsWriter::directUpload(const std::shared_ptr<YdoContext>& ctx, const char* /*data*/, int64_t /*length*/) {
  Hdfs(ctx)->setStatus(YfsStatus::NotSupported("directUpload not supported"));
}

void YhdfsWriter::flush(const std::shared_ptr<YdoContext>& ctx) { stream_->flush(Hdfs(ctx)); }

void YhdfsWriter::close(const std::shared_ptr<YdoContext>& ctx, bool /*flag*/) { stream_->close(Hdfs(ctx)); }

int64_t YhdfsWriter::tell(const std::shared_ptr<YdoContext>& ctx) {
  int64_t position = 0;
  stream_->tell(Hdfs(ctx), position);
  return position;
}
