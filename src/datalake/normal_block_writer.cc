#include "datalake/normal_block_writer.h"

#include <limits>

#include "common/logging.h"
#include "datalake/block_writer.h"
#include "datalake/file_writer.h"
#include "fscommon/fs_util.h"

struct YlkvNormalBlockWriter::Impl {
  std::shared_ptr<YfsLocatedBlock> block;
  YdoStringPtr objectKey;
  int64_t written = 0;
  std::shared_ptr<YlkvSessionConfig> settings;
  YfsCloudBackendServicePtr service;
  std::shared_ptr<YlkvFileWriter> dataWriter;
  std::shared_ptr<YlkvDataChecksumWriter> checksumWriter;
  YfsRequestOptionsPtr options;
};

YlkvNormalBlockWriter::YlkvNormalBlockWriter(const std::shared_ptr<YlkvSessionConfig>& settings,
                                             const YfsCloudBackendServicePtr& service,
                                             const std::shared_ptr<YfsLocatedBlock>& block,
                                             const YfsRequestOptionsPtr& options)
    : impl_(std::make_shared<Impl>()) {
  impl_->block = block;
  impl_->settings = settings;
  impl_->service = service;
  impl_->options = options;
}

int32_t YlkvNormalBlockWriter::init() {
  Impl& s = *impl_;
  const YdoStringPtr relative = YfsUtil::concatPath(
      s.block->getBackendLocation(), YdoStrUtil::toPtr(std::to_string(s.block->getBlockId())));
  s.objectKey = s.service->getNimboFullPath(relative->c_str(), false);
  VLOG(99) << "CloudBlockWriter init " << *s.objectKey;
  s.dataWriter = std::make_shared<YlkvFileWriter>(s.settings, s.service, s.objectKey, s.options);
  s.checksumWriter = std::make_shared<YlkvDataChecksumWriter>(
      s.settings, s.service, s.block->getGenerationStamp(), s.objectKey, s.options);
  return 0;
}

void YlkvNormalBlockWriter::write(YlkvContext& ctx, const char* data, int64_t length) {
  Impl& s = *impl_;
  if (s.dataWriter == nullptr)
    return ctx.setStatus(YfsStatus::IOError("Block writer is not initialized"));
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
    return ctx.setStatus(
        YfsStatus::InvalidArgument("Invalid block write length " + std::to_string(length)));
  }
  s.dataWriter->write(ctx, data, length);
  if (!ctx.isOk()) return;
  s.checksumWriter->write(ctx, data, static_cast<int32_t>(length));
  if (!ctx.isOk()) return;
  s.written += length;
  s.block->setNumBytes(s.written);
}

void YlkvNormalBlockWriter::flush(YlkvContext& ctx) {
  ctx.setStatus(YfsStatus::IOError("BUG: Flush not supported for cloud normal block"));
}

bool YlkvNormalBlockWriter::close(YlkvContext& ctx) {
  Impl& s = *impl_;
  if (s.dataWriter == nullptr) {
    ctx.setStatus(YfsStatus::IOError("Block writer is not initialized"));
    return false;
  }
  s.dataWriter->close(ctx);
  if (!ctx.isOk()) return false;
  s.checksumWriter->close(ctx);
  return ctx.isOk();
}

const YdoStringPtr& YlkvNormalBlockWriter::getObjectKey() const { return impl_->objectKey; }
