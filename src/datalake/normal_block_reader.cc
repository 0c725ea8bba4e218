#include "datalake/normal_block_reader.h"

#include "common/logging.h"
#include "common/resource_manager.h"
#include "datalake/session_config.h"

YlkvNormalBlockPrefetcher::YlkvNormalBlockPrefetcher(
    const std::shared_ptr<YlkvSessionConfig>& config, const std::shared_ptr<YfsLocatedBlock>& block,
    const YfsCloudBlockPtr& cloudBlock)
    : config_(config), block_(block), cloudBlock_(cloudBlock) {}

void YlkvNormalBlockPrefetcher::fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset,
                                      int64_t length, char* dst,
                                      const std::shared_ptr<YcomPrefetchMetrics>&) {
  YfsStatusPtr st = cloudBlock_->read(dst, offset, length);
  if (!st->isOk()) ctx->setErr(static_cast<int32_t>(st->code()), st->toString());
}

std::shared_ptr<YcomPrefetchTask> YlkvNormalBlockPrefetcher::doSubmitTask(
    const std::shared_ptr<YcomHandleCtx>&, const std::shared_ptr<YcomMallocBufferRef>& buffer,
    int64_t offset, int64_t length) {
  std::shared_ptr<YcomFixedThreadPool> pool =
      pool_ ? pool_ : YcomResourceManager::Instance()->getDownloadThreadPool();
  const int32_t pending = pool->getQueueSize();
  if (pending > kPendingWarning)
    LOG(WARNING) << "Too many pending download tasks, pending " << pending;
  auto task = std::make_shared<YlkvBlockPrefetchTask>(
      buffer, YdoStrUtil::toPtr(std::to_string(block_->getBlockId())), cloudBlock_, offset, length);
  VLOG(99) << "Submit cloud block download task " << task->toString();
  submitted_.add(task);
  pool->submit(task);
  return task;
}

struct YlkvNormalBlockReader::Impl {
  ~Impl() {
    // No read-ahead read outlives the reader.
    if (prereadController) prereadController->close();
    if (prefetcher) prefetcher->drain();
  }

  bool verifyChecksum = true;
  std::shared_ptr<YfsLocatedBlock> block;
  int64_t rangeStart = 0;
  int64_t position = 0;
  std::shared_ptr<YcomPrereadController> prereadController;
  int32_t readAheadBufferSize = 0;
  int32_t readAheadLimit = 0;
  int32_t sequenceRange = 0;
  YdoStringPtr path;
  YdoStringPtr clientName;
  std::shared_ptr<YlkvSessionConfig> config;
  YfsCloudBlockPtr cloudBlock;
  std::shared_ptr<YlkvNormalBlockPrefetcher> prefetcher;
};

YlkvNormalBlockReader::YlkvNormalBlockReader(const YdoStringPtr& path,
                                             const std::shared_ptr<YfsLocatedBlock>& block,
                                             int64_t rangeStart, int64_t rangeLength,
                                             const YdoStringPtr& clientName, bool verifyChecksum,
                                             const std::shared_ptr<YlkvSessionConfig>& config,
                                             const YfsCloudBlockPtr& cloudBlock)
    : impl_(std::make_shared<Impl>()) {
  Impl& s = *impl_;
  s.verifyChecksum = verifyChecksum;
  s.block = block;
  s.rangeStart = rangeStart < 0 ? 0 : rangeStart;
  s.position = s.rangeStart;
  s.readAheadBufferSize = config->getPreReadBlockSize();
  s.readAheadLimit = config->getMaxPrefetchCount();
  s.sequenceRange = config->getSequenceReadRange();
  s.path = path;
  s.clientName = clientName;
  s.config = config;
  s.cloudBlock = cloudBlock;
  VLOG(1) << "Init YlkvNormalBlockReader " << block->toString() << " range " << rangeStart << "~"
          << rangeLength;
  LOG_IF(WARNING, rangeStart < 0) << "Negative range start " << rangeStart << " taken as 0";
  s.prefetcher = std::make_shared<YlkvNormalBlockPrefetcher>(config, block, cloudBlock);
  s.prereadController = std::make_shared<YcomPrereadController>(
      s.prefetcher, block->getBlockSize(), s.readAheadBufferSize, kInitialReadAhead,
      s.readAheadLimit, s.sequenceRange);
}

YfsStatusPtr YlkvNormalBlockReader::read(char* buffer, int32_t length, int32_t& count) {
  Impl& s = *impl_;
  auto ctx = std::make_shared<YcomHandleCtx>();
  s.prereadController->read(ctx, s.position, length, buffer, nullptr);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to read from NIMBO for blockId " << s.block->getBlockId();
    return std::make_shared<YfsStatus>(static_cast<YfsCode>(ctx->getErrCode()),
                                       YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg()));
  }
  s.position += length;
  count = length;
  return YfsStatus::OK();
}

YfsStatusPtr YlkvNormalBlockReader::pread(int64_t offset, char* buffer, int32_t length) {
  const Impl& s = *impl_;
  int64_t end = 0;
  if (offset < 0 || length < 0 || __builtin_add_overflow(s.rangeStart + offset, length, &end) ||
      end > s.block->getBlockSize()) {
    return YfsStatus::InvalidArgument("Random read range exceeds block size");
  }
  return s.cloudBlock->read(buffer, s.rangeStart + offset, length);
}

YfsStatusPtr YlkvNormalBlockReader::skip(int64_t count) {
  impl_->position += count;
  return YfsStatus::OK();
}

int64_t YlkvNormalBlockReader::getPosition() const { return impl_->position; }

const std::shared_ptr<YlkvNormalBlockPrefetcher>& YlkvNormalBlockReader::getPrefetcher() const {
  return impl_->prefetcher;
}
