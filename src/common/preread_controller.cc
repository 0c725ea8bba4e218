/*
 * Serves a reader's byte ranges block by block and, once enough nearby blocks have been asked for,
 * keeps background fetches going for the blocks that follow. read() copies from currentBuffer_ and
 * calls bufferMore() when it needs another block. That method takes the block from a task in
 * tasks_ or loads it itself with directRead(), then tops up the window with prefetch().
 * updateHitRate() samples how often tasks were ready in time and widens or narrows the window.
 * When a block cannot be buffered, read() falls back to fetching straight into the caller's
 * memory.
 */
#include "common/preread_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "common/logging.h"
#include "common/resource_manager.h"

void YcomPrefetchMetrics::put(const std::string& key, const std::string& value) {
  YcomMutexLock g(mu_);
  map_[key] = value;
}

// The copy is made under the lock, so the caller's string does not change when a later put() or
// putAll() replaces the entry.
std::shared_ptr<std::string> YcomPrefetchMetrics::get(const std::string& key) const {
  YcomMutexLock g(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  return std::make_shared<std::string>(it->second);
}

// The two locks are taken one after the other, never together, so two threads copying two maps
// into each other cannot deadlock. The swap leaves the old entries in copy, which is destroyed
// after the lock is released.
void YcomPrefetchMetrics::putAll(const YcomPrefetchMetrics& other) {
  if (&other == this) return;
  std::unordered_map<std::string, std::string> copy;
  {
    YcomMutexLock g(other.mu_);
    copy = other.map_;
  }
  YcomMutexLock g(mu_);
  map_.swap(copy);
}

size_t YcomPrefetchMetrics::size() const {
  YcomMutexLock g(mu_);
  return map_.size();
}

std::shared_ptr<YcomMemoryBufferManager> YcomPrefetcher::getBufferManager() const {
  if (bufferManager_) return bufferManager_;
  return YcomResourceManager::Instance()->getBufferManager();
}

// length is narrowed to int32_t for the allocation, so a block size must fit in 32 bits.
std::shared_ptr<YcomPrefetchTask> YcomPrefetcher::submitPrefetchTask(
    const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length) {
  auto buffer = getBufferManager()->tryAllocateMallocBuffer(static_cast<int32_t>(length));
  if (!buffer) {
    ctx->setErr(kErrNoBuffer, "Memory buffer usage high");
    return nullptr;
  }
  return doSubmitTask(ctx, buffer, offset, length);
}

YcomPrereadController::YcomPrereadController(std::shared_ptr<YcomPrefetcher> prefetcher,
                                             int64_t contentLength, int64_t prereadBlockSize,
                                             int32_t startThreshold, int32_t maxPrereadCount,
                                             int64_t seekIgnoreRange)
    : prefetcher_(std::move(prefetcher)),
      contentLength_(contentLength),
      prereadBlockSize_(prereadBlockSize),
      startThreshold_(startThreshold),
      maxPrereadCount_(maxPrereadCount),
      seekIgnoreRange_(seekIgnoreRange),
      metrics_(std::make_shared<YcomPrefetchMetrics>()) {}

YcomPrereadController::~YcomPrereadController() { abortAllTasks(); }

void YcomPrereadController::read(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset,
                                 int64_t length, char* dst,
                                 const std::shared_ptr<YcomPrefetchMetrics>& callerMetrics) {
  const int64_t B = prereadBlockSize_;
  if (B <= 0) {
    ctx->setErr(kErrOutOfRange, "Invalid preread block size " + std::to_string(B));
    return;
  }
  // An empty read succeeds at any offset, as this comes before the range check. That check
  // subtracts because offset + length could overflow: with 100 bytes of content, offset 90 and
  // length 20 are refused since 20 > 10.
  if (length <= 0) return;
  // Refuse anything outside [0, content length): the blocks past the end
  // hold no valid bytes.
  if (offset < 0 || offset > contentLength_ || length > contentLength_ - offset) {
    ctx->setErr(kErrOutOfRange, "Read offset " + std::to_string(offset) + " length " +
                                    std::to_string(length) + " exceeds content length " +
                                    std::to_string(contentLength_));
    return;
  }
  // Each turn serves the part of the request that lies in one block. With B = 100, offset 250 and
  // length 120, the first turn copies 50 bytes from block 200, the second 70 bytes from block 300.
  while (length > 0) {
    const int64_t block = offset - offset % B;
    const int64_t inBlock = offset % B;
    const int64_t chunk = std::min(B - inBlock, length);
    // The buffer is tested as well as the offset because a failed load or close() drops the buffer
    // but leaves bufferOffset_ at its old value.
    if (!(block == bufferOffset_ && currentBuffer_)) {
      bufferMore(ctx, block);
      if (!ctx->isOk()) {
        LOG(INFO) << "Cannot buffer more with error " << YdoStrUtil::toPrint(ctx->getErrMsg())
                  << ", will try to direct read offset " << offset << " length " << length;
        // The buffering error must not reach the caller, as fetch() reports its own result in ctx.
        // It gets all that remains of the request, not just this block.
        ctx->clear();
        prefetcher_->fetch(ctx, offset, length, dst, callerMetrics);
        return;
      }
    }
    const auto& buf = currentBuffer_->getBuffer();
    if (!buf || buf->getAddress() == nullptr || inBlock + chunk > buf->getLength() ||
        buf->getLength() > buf->getBufferSize()) {
      // The block came back shorter than asked: never copy past its valid
      // bytes; fetch the rest straight into the caller's memory.
      LOG(INFO) << "Preread block at offset " << block << " holds "
                << (buf ? buf->getLength() : 0) << " valid bytes, will try to direct read offset "
                << offset << " length " << length;
      // Forgetting the block sends the next read through bufferMore() again instead of matching
      // this short buffer.
      currentBuffer_.reset();
      bufferOffset_ = -1;
      prefetcher_->fetch(ctx, offset, length, dst, callerMetrics);
      return;
    }
    std::memcpy(dst, buf->getAddress() + inBlock, static_cast<size_t>(chunk));
    if (callerMetrics) callerMetrics->putAll(*metrics_);
    length -= chunk;
    dst += chunk;
    offset += chunk;
  }
}

void YcomPrereadController::bufferMore(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t block) {
  const int64_t B = prereadBlockSize_;
  // Both directions count. With a range of 200 and a last block at 1000, blocks 800 to 1200 keep
  // the read-ahead state, while 1300 resets it.
  const int64_t d = block - lastOffset_;
  if (d > seekIgnoreRange_ || d < -seekIgnoreRange_) {
    VLOG(99) << "Current offset " << block << ", last offset " << lastOffset_
             << ", exceeds seek ignore range " << seekIgnoreRange_ << ", will reset preread";
    resetPreread();
  }
  // Counted after a possible reset, so the block that broke the sequence is already the first of
  // the new run.
  ++readCount_;
  lastOffset_ = block;
  const int64_t end = block + B;
  const int64_t want = std::min(contentLength_ - block, B);

  if (prereadCount_ == 0) {
    VLOG(99) << "No preread for offset " << block;
    directRead(ctx, block, want);
    if (!ctx->isOk()) return;
    // With B = 100 and block 300, the window of 2 makes prefetch() below ask for 400 and 500.
    // Sampling starts at 500, so the first block read ahead is left out of the statistics.
    if (maxPrereadCount_ > 0 && readCount_ >= startThreshold_) {
      VLOG(99) << "Start preread at offset " << block;
      prereadCount_ = 2;
      hitRateStart_ = block + 2 * B;
      resetHitRate();
    }
  } else {
    bool hit = true;
    auto task = locatePrefetchTask(block);
    if (!task) {
      VLOG(99) << "Miss preread for offset " << block;
      directRead(ctx, block, want);
      if (!ctx->isOk()) return;
    } else {
      // Must be asked before getBuffer(), which waits for the fetch: afterwards a late task would
      // look like one that was ready in time.
      hit = task->isReady();
      VLOG(99) << "Hit preread task for offset " << block << ", ready " << (hit ? "true" : "false");
      currentBuffer_ = task->getBuffer(ctx, metrics_);
      if (!ctx->isOk() || !currentBuffer_) {
        LOG(WARNING) << "Error when get buffer from preread tasks for offset " << block << ", "
                     << YdoStrUtil::toPrint(ctx->getErrMsg());
        // A failed task does not fail the read. The block is loaded again in the foreground, and
        // the old error has to go first because directRead()'s outcome is judged by ctx.
        ctx->clear();
        directRead(ctx, block, want);
        if (!ctx->isOk()) return;
      }
    }
    if (block >= hitRateStart_) {
      VLOG(99) << "Update hit rate, current hit " << (hit ? 1 : 0);
      updateHitRate(hit, end);
    }
  }
  VLOG(99) << "Current preread count is " << prereadCount_ << ", real preread count is "
           << realPrereadCount_;
  // Runs after updateHitRate(), so a changed window applies at once. The reverse order would also
  // overwrite the realPrereadCount_ of the previous round, which updateHitRate() compares.
  if (prereadCount_ > 0) prefetch(end);
  bufferOffset_ = block;
}

void YcomPrereadController::directRead(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset,
                                       int64_t length) {
  // The old buffer is let go before a new one is requested, so the controller does not hold two at
  // once. If the allocation or the fetch fails, currentBuffer_ stays null.
  currentBuffer_.reset();
  auto manager = prefetcher_->getBufferManager();
  currentBuffer_ = manager->tryAllocateMallocBuffer(static_cast<int32_t>(length));
  if (!currentBuffer_) {
    ctx->setErr(YcomPrefetcher::kErrNoBuffer, "Failed to allocate buffer");
    return;
  }
  const auto& buf = currentBuffer_->getBuffer();
  prefetcher_->fetch(ctx, offset, length, buf->getAddress(), metrics_);
  if (ctx->isOk()) {
    buf->setLength(length);
  } else {
    currentBuffer_.reset();
  }
}

// Walks the tasks in offset order and drops those too far behind on the way. With a seek range of
// 200 and block 1000, a task at 700 is erased while 800 and 900 stay for short backward seeks. A
// task that is found also stays in the map.
std::shared_ptr<YcomPrefetchTask> YcomPrereadController::locatePrefetchTask(int64_t offset) {
  const int64_t block = offset / prereadBlockSize_ * prereadBlockSize_;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->first < block) {
      if (it->first < block - seekIgnoreRange_) {
        VLOG(99) << "Remove prefetch task at offset " << it->first << ", current offset " << block;
        it = tasks_.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    if (it->first == block) {
      VLOG(99) << "Found prefetch task at offset " << it->first;
      return it->second;
    }
    break;
  }
  return nullptr;
}

void YcomPrereadController::prefetch(int64_t start) {
  VLOG(99) << "Start to prefetch from offset " << start << ", total count " << prereadCount_;
  int64_t pos = start;
  realPrereadCount_ = 0;
  while (realPrereadCount_ < prereadCount_ && pos < contentLength_) {
    if (tasks_.find(pos) == tasks_.end()) {
      const int64_t len = std::min(contentLength_ - pos, prereadBlockSize_);
      // Each task has its own context, so a refused read-ahead never shows up as an error of the
      // current read.
      auto ctx = std::make_shared<YcomHandleCtx>();
      auto task = prefetcher_->submitPrefetchTask(ctx, pos, len);
      if (ctx->isOk() && task) {
        VLOG(99) << "Add prefetch task at offset " << pos;
        tasks_[pos] = std::move(task);
      } else {
        VLOG(99) << "Prefetch task failed for " << YdoStrUtil::toPrint(ctx->getErrMsg())
                 << ", abandon prefetch";
        break;
      }
    }
    // Blocks that already have a task count too, so the result is the number of consecutive blocks
    // from start that are covered.
    ++realPrereadCount_;
    pos += prereadBlockSize_;
  }
}

void YcomPrereadController::updateHitRate(bool hit, int64_t end) {
  ++sampleCount_;
  if (hit) ++hitCount_;
  if (sampleCount_ < sampleWindow_) return;
  if (hitCount_ >= sampleWindow_) {
    // The window grows only if the last prefetch() filled it. When buffers ran out or the content
    // ended, a larger target would change nothing.
    decreaseHitRate(end);
  } else if (realPrereadCount_ == prereadCount_) {
    increaseHitRate(end);
  }
  VLOG(99) << "Current hit rate " << static_cast<double>(hitCount_) / sampleWindow_
           << ", prepread count set to " << prereadCount_;
  resetHitRate();
}

// Despite the name, this widens the window, and more so the fewer hits there were. With a window
// of 2, 2 hits in 4 samples give 1.5 * 2 = 3 blocks and no hits give 4, capped at
// maxPrereadCount_. After growth, sampling pauses for half the old window.
void YcomPrereadController::increaseHitRate(int64_t end) {
  const int32_t P = prereadCount_;
  const double x =
      growthFactor_ * (2.0 - static_cast<double>(hitCount_) / sampleWindow_) * static_cast<double>(P);
  int64_t g = std::llround(x);
  g = std::min<int64_t>(g, maxPrereadCount_);
  hitRateStart_ = g > P ? end + static_cast<int64_t>(P / 2) * prereadBlockSize_ : end;
  prereadCount_ = static_cast<int32_t>(g);
}

// Narrows the window when more than 10 tasks from end onwards are already finished, as they only
// occupy buffers. With a window of 30 and 12 ready tasks it becomes (30 + 10) / 2 = 20, and the
// next check waits until end has moved 30 blocks.
void YcomPrereadController::decreaseHitRate(int64_t end) {
  if (!(nextCheckOffset_ < 0 || end >= nextCheckOffset_)) return;
  int32_t i = 0;
  for (auto it = tasks_.find(end); it != tasks_.end(); ++it) {
    if (!it->second->isReady()) break;
    ++i;
  }
  VLOG(99) << "Max ready distance is " << i << " from offset " << end;
  if (i <= 10) {
    nextCheckOffset_ = -1;
    return;
  }
  const int32_t P = prereadCount_;
  nextCheckOffset_ = end + static_cast<int64_t>(P) * prereadBlockSize_;
  prereadCount_ = (P + 10) / 2;
  VLOG(99) << "Max ready distance too large " << i << " from offset " << end
           << ", decrease preread count to " << prereadCount_ << ", next check offset "
           << nextCheckOffset_;
}

void YcomPrereadController::resetHitRate() {
  sampleCount_ = 0;
  hitCount_ = 0;
}

void YcomPrereadController::abortAllTasks() {
  for (auto& [offset, task] : tasks_) task->abort();
  tasks_.clear();
}

// Leaves lastOffset_ and the current buffer to bufferMore(), which replaces them next. With
// prereadCount_ at 0, a new run must reach startThreshold_ again before read-ahead resumes.
void YcomPrereadController::resetPreread() {
  abortAllTasks();
  hitRateStart_ = 0;
  resetHitRate();
  readCount_ = 0;
  nextCheckOffset_ = -1;
  prereadCount_ = 0;
  realPrereadCount_ = 0;
}

void YcomPrereadController::close() {
  VLOG(99) << "Close preread controller";
  abortAllTasks();
  currentBuffer_.reset();
}
