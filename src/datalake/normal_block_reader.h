// YlkvNormalBlockReader: reads one range of a normal (single-object) block.
// Sequential reads go through a preread controller whose read-ahead buffers
// YlkvNormalBlockPrefetcher fills by download tasks on the shared download
// pool; positional reads go straight to the cloud block.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudblock/cloud_block.h"
#include "common/preread_controller.h"
#include "datalake/block_reader.h"
#include "fscommon/located_block.h"

class YlkvSessionConfig;

class YlkvNormalBlockPrefetcher final : public YcomPrefetcher {
 public:
  // More queued download tasks than this log a warning (and still queue).
  static constexpr int32_t kPendingWarning = 20;

  YlkvNormalBlockPrefetcher(const std::shared_ptr<YlkvSessionConfig>& config,
                            const std::shared_ptr<YfsLocatedBlock>& block,
                            const YfsCloudBlockPtr& cloudBlock);
  ~YlkvNormalBlockPrefetcher() = default;

  void fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* dst,
             const std::shared_ptr<YcomPrefetchMetrics>& metrics) override;
  std::shared_ptr<YcomPrefetchTask> doSubmitTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                 const std::shared_ptr<YcomMallocBufferRef>& buffer,
                                                 int64_t offset, int64_t length) override;

  // The pool tasks go to: the resource manager's download pool unless set.
  void setThreadPool(std::shared_ptr<YcomFixedThreadPool> pool) { pool_ = std::move(pool); }
  // Ends every task submitted so far: queued ones never run, running ones
  // are waited for. For the reader's end.
  void drain() { submitted_.drain(); }

 private:
  std::shared_ptr<YlkvSessionConfig> config_;
  std::shared_ptr<YfsLocatedBlock> block_;
  YfsCloudBlockPtr cloudBlock_;
  std::shared_ptr<YcomFixedThreadPool> pool_;
  YcomGatedTasks<YlkvBlockPrefetchTask> submitted_;
};

class YlkvNormalBlockReader : public YlkvBlockReader {
 public:
  static constexpr int32_t kAvailable = 131072;
  // Read-ahead buffers the controller starts with.
  static constexpr int32_t kInitialReadAhead = 4;

  // cloudBlock is already initialised; rangeStart is a block offset, 0 or
  // more.
  YlkvNormalBlockReader(const YdoStringPtr& path, const std::shared_ptr<YfsLocatedBlock>& block,
                        int64_t rangeStart, int64_t rangeLength, const YdoStringPtr& clientName,
                        bool verifyChecksum, const std::shared_ptr<YlkvSessionConfig>& config,
                        const YfsCloudBlockPtr& cloudBlock);

  int32_t available() override { return kAvailable; }
  YfsStatusPtr read(char* buffer, int32_t length, int32_t& count) override;
  // At range start + offset; the position stays.
  YfsStatusPtr pread(int64_t offset, char* buffer, int32_t length) override;
  YfsStatusPtr skip(int64_t count) override;

  int64_t getPosition() const;
  // The prefetcher, for tests that steer its pool.
  const std::shared_ptr<YlkvNormalBlockPrefetcher>& getPrefetcher() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
