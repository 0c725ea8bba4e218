// YlkvFileInputStream: reads one data-lake file. The stream asks the
// namespace for the located blocks of a window of the file, cuts the window
// into slices (normal block pieces overlaid by delta blocks) and reads each
// slice through a block reader made for it. It serves sequential reads,
// full reads, seeks and positional reads, follows a last block still being
// written, and refreshes the locations of files that receive random writes.
//
// Several threads may use one stream; the reading operations are
// serialised. Lock order: the read mutex, then the block-info mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <absl/base/thread_annotations.h>

#include "cloudblock/backend_service.h"
#include "common/mutex.h"
#include "datalake/block_reader.h"
#include "datalake/delta_located_blocks.h"
#include "datalake/lkv_context.h"
#include "datalake/reader_writer.h"
#include "datalake/store_system.h"

class YlkvSessionConfig;

class YlkvFileInputStream : public YlkvInputStreamOps {
 public:
  // Wait between two attempts to learn an unfinished last block's length,
  // and between two read retries.
  static constexpr int64_t kVisibleLengthRetryMs = 4000;
  static constexpr int64_t kReadRetryMs = 1000;

  YlkvFileInputStream();
  YlkvFileInputStream(const YlkvFileInputStream&) = delete;
  YlkvFileInputStream& operator=(const YlkvFileInputStream&) = delete;

  void open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store, const YdoStringPtr& path,
            bool verifyChecksum) ABSL_LOCKS_EXCLUDED(readMutex_, blockInfoMutex_);
  // count: the bytes read, at most length and never past the current
  // slice; -1 at the end of the file (context OK).
  void read(const YlkvContextPtr& ctx, char* buffer, int32_t length, int32_t& count) override
      ABSL_LOCKS_EXCLUDED(readMutex_);
  // All length bytes or a failure (end of file 30038 when the file is
  // shorter); the stream stays usable after an end-of-file failure.
  void readFully(const YlkvContextPtr& ctx, char* buffer, int64_t length) override
      ABSL_LOCKS_EXCLUDED(readMutex_);
  // Positional: the cursor does not move; failures never poison the stream.
  void read(const YlkvContextPtr& ctx, int64_t offset, char* buffer, int32_t length,
            int32_t& count) override ABSL_LOCKS_EXCLUDED(readMutex_);
  void seek(const YlkvContextPtr& ctx, int64_t target) override ABSL_LOCKS_EXCLUDED(readMutex_);
  void tell(const YlkvContextPtr& ctx, int64_t& position) override;
  // -1 when no block information is known (a failed refresh).
  int64_t getFileLength(const YlkvContextPtr& ctx) override ABSL_LOCKS_EXCLUDED(blockInfoMutex_);
  // Forgets everything learned about the file; the stream may be opened
  // again, on any path.
  void close(const YlkvContextPtr& ctx) override ABSL_LOCKS_EXCLUDED(readMutex_, blockInfoMutex_);

  // Waits between retries; tests replace it. Default: sleep.
  void setSleeper(std::function<void(int64_t)> sleeper) { sleeper_ = std::move(sleeper); }
  // Block readers made so far, and namespace refreshes sent (diagnostics).
  int64_t getReadersMade() const { return readersMade_; }
  int64_t getRefreshes() const { return refreshes_; }

 private:
  YfsStatusPtr checkStream() const;
  YfsStatusPtr refresh(const YlkvContextPtr& ctx, int64_t start, int64_t length);
  YfsStatusPtr lastBlockLength(const YlkvContextPtr& ctx, const YfsLocatedBlocksInfoPtr& info,
                               int64_t& length);
  int64_t fileLength() const;
  bool forceRefresh(int64_t position);
  YfsReadSlicePtr findSlice(const YlkvContextPtr& ctx, int64_t position)
      ABSL_LOCKS_EXCLUDED(blockInfoMutex_);
  YfsReadSlicePtr findSliceLocked(const YlkvContextPtr& ctx, int64_t position)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(blockInfoMutex_);
  YfsStatusPtr makeReader(const YfsReadSlicePtr& slice, int64_t rangeStart, int64_t rangeLength,
                          std::shared_ptr<YlkvBlockReader>& out);
  // One sequential pass loop; count -1 and an end-of-file status at the end.
  YfsStatusPtr readLoop(const YlkvContextPtr& ctx, char* buffer, int32_t length, int32_t& count)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(readMutex_);
  YfsStatusPtr readOnce(char* buffer, int32_t length, bool retriesLeft, int32_t& count)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(readMutex_);
  YfsStatusPtr seekLocked(const YlkvContextPtr& ctx, int64_t target)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(readMutex_);
  YfsStatusPtr preadLocked(const YlkvContextPtr& ctx, int64_t offset, char* buffer, int32_t length,
                           int32_t& count) ABSL_EXCLUSIVE_LOCKS_REQUIRED(readMutex_);
  // Waits before another try; true when the service is stopping.
  bool pause(int64_t ms) const;
  std::string self() const;

  bool closed_ = true;
  bool verifyChecksum_ = true;
  YfsStatusPtr sticky_;
  int32_t locateAttempts_ = 3;
  int64_t cursor_ = 0;
  int64_t sliceEnd_ = 0;
  int64_t lastBlockLength_ = 0;
  int64_t locateLength_ = 0;
  std::shared_ptr<YlkvBlockReader> blockReader_;
  YfsCloudBackendServicePtr backend_;
  YfsLocatedBlocksInfoPtr cache_;
  std::shared_ptr<YlkvSessionConfig> config_;
  YdoStringPtr path_;
  YlkvDeltaLocatedBlocksPtr sliceMap_;
  YfsReadSlicePtr curSlice_;
  int64_t fileId_ = 0;
  int64_t lastRefreshMs_ = 0;
  int64_t refreshInterval_ = 0;
  bool hasDelta_ = false;
  YcomMutex blockInfoMutex_;
  YcomMutex readMutex_ ABSL_ACQUIRED_BEFORE(blockInfoMutex_);
  YlkvStoreSystemPtr store_;
  YfsRequestOptionsPtr options_;
  bool hasMigrate_ = false;
  YdoStringPtr clientName_;
  std::function<void(int64_t)> sleeper_;
  int64_t readersMade_ = 0;
  int64_t refreshes_ = 0;
};

using YlkvFileInputStreamPtr = std::shared_ptr<YlkvFileInputStream>;
