// Delta block readers and their read-ahead over an in-memory cloud block
// that records every read and can fail or hold reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "common/progress_count.h"
#include "common/resource_manager.h"
#include "common/test_strings.h"
#include "common/thread_pool.h"
#include "datalake/block_reader.h"
#include "datalake/datalake_error_codes.h"
#include "datalake/session_config.h"
#include "held_pool.h"

namespace {

// Bytes in memory; reads are recorded and may fail in a chosen range.
class FakeBlock : public YfsCloudBlockInter {
 public:
  explicit FakeBlock(std::string data) : data_(std::move(data)) {}

  YfsStatusPtr init() override { return YfsStatus::OK(); }
  // The order matters: a read first waits if it is held, is then recorded, and only then may fail.
  // Failed and out-of-range reads therefore also show up in reads() and maxEnd().
  YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) override {
    {
      std::unique_lock<std::mutex> l(mu_);
      // The thread that called holdOtherThreads() passes through; otherwise the test would block
      // on its own reads and never reach release().
      if (holding_ && std::this_thread::get_id() != holder_) {
        ++held_;
        // One condition variable serves both waits, the held reads and waitUntilHeld(), so each
        // change wakes all waiters, and each checks its own condition again.
        cv_.notify_all();
        cv_.wait(l, [&] { return !holding_; });
        --held_;
      }
      reads_.push_back({offset, length});
      maxEnd_ = std::max(maxEnd_, offset + length);
      // Both ranges are half-open and any overlap fails. With failIn(0, 4096, 1), a read of 1024
      // bytes at 512 overlaps (512 < 4096 and 1536 > 0), fails, and uses up the one failure.
      if (failures_ > 0 && offset < failEnd_ && offset + length > failStart_) {
        --failures_;
        return YfsStatus::IOError("injected");
      }
    }
    if (offset < 0 || length < 0 || offset + length > static_cast<int64_t>(data_.size())) {
      return YfsStatus::InvalidArgument("Invalid parameter.");
    }
    // The copy runs without the lock, so reads can overlap in time. That works because data_ does
    // not change after construction.
    std::copy_n(data_.data() + offset, length, buffer);
    return YfsStatus::OK();
  }
  YfsStatusPtr copyTo(const YdoStringPtr&) override { return YfsStatus::NotSupported("copy"); }
  YfsStatusPtr truncate(int64_t, int64_t) override { return YfsStatus::NotSupported("truncate"); }

  // Reads from threads other than the caller's wait until release().
  void holdOtherThreads() {
    std::lock_guard<std::mutex> l(mu_);
    holding_ = true;
    // The caller becomes the one exempt thread, so this must be called on the thread that will go
    // on reading.
    holder_ = std::this_thread::get_id();
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(mu_);
      holding_ = false;
    }
    cv_.notify_all();
  }
  // Waits until a read is held; false after 30 s.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return held_ > 0; });
  }
  int32_t held() {
    std::lock_guard<std::mutex> l(mu_);
    return held_;
  }

  // Makes the next `times` reads that touch [start, end) fail. A new call replaces the previous
  // setting, so failIn(0, 0, 0) turns failures off.
  void failIn(int64_t start, int64_t end, int32_t times) {
    std::lock_guard<std::mutex> l(mu_);
    failStart_ = start;
    failEnd_ = end;
    failures_ = times;
  }
  std::vector<std::pair<int64_t, int64_t>> reads() {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy, so a test can walk through it while pool threads are still adding reads.
    return reads_;
  }
  int64_t maxEnd() {
    std::lock_guard<std::mutex> l(mu_);
    return maxEnd_;
  }

 private:
  std::string data_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  std::thread::id holder_;
  // A count, not a flag, because several pool threads can be held at once.
  int32_t held_ = 0;
  std::vector<std::pair<int64_t, int64_t>> reads_;
  int64_t maxEnd_ = 0;
  int64_t failStart_ = 0;
  int64_t failEnd_ = 0;
  int32_t failures_ = 0;
};

std::shared_ptr<YlkvSessionConfig> conf() {
  auto c = std::make_shared<YlkvSessionConfig>();
  c->load(std::make_shared<YdoOptions>());
  return c;
}

// The range is given in offsets of the block, and reading begins at `start`, not at 0.
std::shared_ptr<YlkvDeltaBlockReader> reader(const std::shared_ptr<FakeBlock>& block, int64_t start, int64_t length) {
  return std::make_shared<YlkvDeltaBlockReader>(S("/f"), S("77/1"), start, length, S("client"), false, conf(), block);
}

}  // namespace

TEST(LkvDeltaBlockReaderTest, ReadsPreadsAndSkipsWithinTheRange) {
  const std::string data = pattern(4096, 1);
  auto block = std::make_shared<FakeBlock>(data);
  auto r = reader(block, 1536, 100);
  std::string out(100, '\0');
  int32_t count = 0;
  ASSERT_TRUE(r->read(out.data(), 100, count)->isOk());
  EXPECT_EQ(100, count);
  EXPECT_EQ(data.substr(1536, 100), out);
  EXPECT_EQ(1636, r->getPosition());

  std::string part(20, '\0');
  // pread() takes its offset from the start of the range: 10 means byte 1536 + 10 = 1546 of the
  // block. It leaves the sequential position where it was.
  ASSERT_TRUE(r->pread(10, part.data(), 20)->isOk());
  EXPECT_EQ(data.substr(1546, 20), part);
  EXPECT_EQ(1636, r->getPosition());

  // skip() does not stop at the end of the range at 1636; the position simply becomes 1636 +
  // 1000000.
  EXPECT_TRUE(r->skip(1000000)->isOk());
  EXPECT_EQ(1001636, r->getPosition());
  // The value is the same fixed-looking number even past the end, so it cannot be used as the
  // count of bytes left.
  EXPECT_EQ(131072, r->available());
}

TEST(LkvDeltaBlockReaderTest, AFailedReadKeepsThePositionAndARetryReadsTheSameBytes) {
  const std::string data = pattern(8192, 2);
  auto block = std::make_shared<FakeBlock>(data);
  auto r = reader(block, 100, 5000);
  // Both the buffered read and the controller's direct fallback fail.
  block->failIn(0, 8192, 1000);
  std::string out(300, '\0');
  // An unlikely start value, to show that a failed read leaves count untouched.
  int32_t count = -7;
  YfsStatusPtr st = r->read(out.data(), 300, count);
  ASSERT_FALSE(st->isOk());
  EXPECT_EQ(YfsCode::kIOError, st->code());
  EXPECT_NE(std::string::npos, st->toString().find("injected")) << st->toString();
  EXPECT_EQ(-7, count);
  EXPECT_EQ(100, r->getPosition());
  // With the failures off, the same call must deliver the bytes from 100 on, which shows that
  // nothing was skipped by the failure.
  block->failIn(0, 0, 0);
  ASSERT_TRUE(r->read(out.data(), 300, count)->isOk());
  EXPECT_EQ(data.substr(100, 300), out);
}

TEST(LkvDeltaBlockReaderTest, TheBaseReaderRefusesPositionalReads) {
  // Overrides only what this test needs, so that init() and pread() are the ones inherited from
  // the base reader.
  struct Plain : YlkvBlockReader {
    int32_t available() override { return 0; }
    YfsStatusPtr read(char*, int32_t, int32_t&) override { return YfsStatus::OK(); }
    YfsStatusPtr skip(int64_t) override { return YfsStatus::OK(); }
  } plain;
  EXPECT_TRUE(plain.init()->isOk());
  char c = 0;
  YfsStatusPtr st = plain.pread(0, &c, 1);
  EXPECT_EQ(YfsCode::kNotSupported, st->code());
  EXPECT_NE(std::string::npos, st->toString().find("Random read not supported"));
}

TEST(LkvDeltaBlockReaderTest, SequentialReadsStartBoundedReadAheadThatNeverPassesTheEnd) {
  constexpr int64_t kMiB = 1048576;
  const int64_t start = 3 * kMiB;
  const int64_t length = 60 * kMiB;
  // The block holds 5 MiB beyond the end of the range. Read-ahead that ran too far would succeed
  // there, so it is caught by maxEnd() and not by a read error.
  const std::string data = pattern(static_cast<size_t>(start + length + 5 * kMiB), 3);
  auto block = std::make_shared<FakeBlock>(data);
  auto r = reader(block, start, length);
  std::string out(static_cast<size_t>(kMiB), '\0');
  int32_t count = 0;
  size_t maxTasks = 0;
  for (int64_t at = start; at < start + length; at += kMiB) {
    ASSERT_TRUE(r->read(out.data(), static_cast<int32_t>(kMiB), count)->isOk()) << at;
    ASSERT_EQ(0, data.compare(static_cast<size_t>(at), static_cast<size_t>(kMiB), out)) << at;
    // Sampled after every read, because the number of tasks changes as the reader moves on, and
    // the bound must hold throughout.
    maxTasks = std::max(maxTasks, r->getPrereadController()->getTaskCount());
  }
  EXPECT_GT(maxTasks, 0u);
  EXPECT_LE(maxTasks, 48u);
  // Read-ahead reads are whole preread blocks, all inside [start, end).
  EXPECT_LE(block->maxEnd(), start + length);
  size_t ahead = 0;
  for (const auto& [offset, len] : block->reads()) {
    EXPECT_GE(offset, start);
    // Reads are told apart by length alone, so a 1 MiB read made on the calling thread counts as
    // well.
    if (len == kMiB) ++ahead;
  }
  EXPECT_GT(ahead, 4u);
}

// A reader destroyed while a read-ahead read of it is under way returns only
// once that read has ended, so that none of its work outlives it (a pool
// thread still reading at the end of main reads destroyed statics).
TEST(LkvDeltaBlockReaderTest, DestroyingTheReaderWaitsForItsRunningReadAhead) {
  constexpr int64_t kMiB = 1048576;
  auto block = std::make_shared<FakeBlock>(pattern(static_cast<size_t>(16 * kMiB), 7));
  auto pool = std::make_shared<YcomFixedThreadPool>(S("LkvTestReadAhead"), 2, 1000);
  pool->start();
  auto r = reader(block, 0, 16 * kMiB);
  // Set before the first read, so that the read-ahead runs on this test's pool, whose threads the
  // block will hold.
  r->getPrefetcher()->setThreadPool(pool);
  block->holdOtherThreads();
  // On an early return the held reads go on before the reader waits for them.
  struct Release {
    FakeBlock& block;
    // Locals are destroyed in reverse order of declaration, so this runs before the destructor of
    // r, which would otherwise wait for reads nobody lets go.
    ~Release() { block.release(); }
  } release{*block};
  std::string out(static_cast<size_t>(kMiB), '\0');
  int32_t count = 0;
  // The reads that start read-ahead read for themselves first.
  for (int64_t at = 0; r->getPrereadController()->getTaskCount() == 0; at += kMiB) {
    // Stops the loop halfway through the block, so a reader that starts no read-ahead fails here
    // with a clear message.
    ASSERT_LT(at, 8 * kMiB) << "no read-ahead started";
    ASSERT_TRUE(r->read(out.data(), static_cast<int32_t>(kMiB), count)->isOk()) << at;
  }
  // A pool thread must be inside read() before the reader is destroyed; a task that is only queued
  // would not show whether destruction waits for a running read.
  ASSERT_TRUE(block->waitUntilHeld());

  // Held reads go on once the reader is gone, or after 300 ms when its
  // destruction waits for them.
  std::mutex mu;
  std::condition_variable cv;
  bool destroyed = false;
  // If destruction waits, `destroyed` stays false, the 300 ms pass, and the release lets reset()
  // return with nothing held. If it did not wait, reset() would return while the read was still
  // held.
  std::thread releaser([&] {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::milliseconds(300), [&] { return destroyed; });
    block->release();
  });
  r.reset();
  // Taken before `destroyed` is set; afterwards the releaser could free the reads and hide that
  // one was still running.
  const int32_t stillReading = block->held();
  {
    std::lock_guard<std::mutex> l(mu);
    destroyed = true;
  }
  cv.notify_all();
  // Joined before mu and cv go out of scope, since the thread uses both.
  releaser.join();
  pool->stop();
  EXPECT_EQ(0, stillReading);
}

TEST(LkvBlockPrefetchTaskTest, AFailedReadStillMakesTheTaskReadyAndGetBufferReportsIt) {
  auto block = std::make_shared<FakeBlock>(pattern(4096, 4));
  block->failIn(0, 4096, 1);
  YlkvDeltaBlockPrefetcher prefetcher(conf(), S("77/1"), block);
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto task = prefetcher.submitPrefetchTask(ctx, 512, 1024);
  ASSERT_TRUE(task) << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
  // A context of its own for the wait, so the error seen can only come from getBuffer() and not
  // from the submit.
  auto out = std::make_shared<YcomHandleCtx>();
  // A failed read must still end the wait: the null buffer comes with the code and text of the
  // block's status, not with a timeout.
  EXPECT_EQ(nullptr, task->getBuffer(out, nullptr));
  EXPECT_TRUE(task->isReady());
  EXPECT_EQ(static_cast<int32_t>(YfsCode::kIOError), out->getErrCode());
  EXPECT_NE(std::string::npos, out->getErrMsg()->find("injected")) << *out->getErrMsg();

  // The direct fetch reports the block's code and text the same way.
  block->failIn(0, 4096, 1);
  std::string buf(100, '\0');
  auto direct = std::make_shared<YcomHandleCtx>();
  prefetcher.fetch(direct, 0, 100, buf.data(), nullptr);
  EXPECT_EQ(static_cast<int32_t>(YfsCode::kIOError), direct->getErrCode());
}

TEST(LkvBlockPrefetchTaskTest, ATaskThatNeverRunsTimesOutAfterTenSeconds) {
  auto block = std::make_shared<FakeBlock>(pattern(4096, 5));
  auto buffer = YcomResourceManager::Instance()->getBufferManager()->allocateMallocBuffer(1024, 0);
  ASSERT_TRUE(buffer);
  // The task is built by hand and given to no pool, so nothing will run it and getBuffer() has to
  // use up its whole wait. The test therefore takes about ten seconds.
  YlkvBlockPrefetchTask task(buffer, S("77/1"), block, 0, 1024);
  EXPECT_EQ("Nimbo Read Task 77/1 range [0~1024]", task.toString());
  auto ctx = std::make_shared<YcomHandleCtx>();
  EXPECT_EQ(nullptr, task.getBuffer(ctx, nullptr));
  EXPECT_EQ(YlkvTaskErrorCode::kReadAheadTimeout, ctx->getErrCode());
  EXPECT_EQ("Wait for async read task timeout after 10 seconds without progress",
            *ctx->getErrMsg());
  EXPECT_FALSE(task.isReady());
}

// A block whose reads take `noteMs`, noting progress all along (a slow
// store whose bytes keep flowing).
class SlowBlock : public FakeBlock {
 public:
  SlowBlock(std::string data, int64_t noteMs) : FakeBlock(std::move(data)), noteMs_(noteMs) {}
  YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(noteMs_);
    // All the delay comes before the real read, with a note about every 100 ms. No data is
    // delivered until the time is up.
    while (std::chrono::steady_clock::now() < end) {
      YcomProgress::note();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return FakeBlock::read(buffer, offset, length);
  }

 private:
  const int64_t noteMs_;
};

TEST(LkvBlockPrefetchTaskTest, AReadThatMakesProgressIsWaitedForPastTheBound) {
  const std::string data = pattern(4096, 7);
  // One second longer than the task's wait, so a wait with a fixed limit would give up before the
  // data arrived.
  auto block = std::make_shared<SlowBlock>(data, (YlkvBlockPrefetchTask::kWaitSeconds + 1) * 1000);
  YlkvDeltaBlockPrefetcher prefetcher(conf(), S("77/1"), block);
  // The waiting thread's watcher hears of the read on the pool's thread.
  YcomProgressCount watcher;
  YcomProgressCount::Scope watched(watcher);
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto task = prefetcher.submitPrefetchTask(ctx, 512, 1024);
  ASSERT_TRUE(task) << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
  auto out = std::make_shared<YcomHandleCtx>();
  auto buffer = task->getBuffer(out, nullptr);
  ASSERT_TRUE(buffer) << out->getErrCode() << " " << YdoStrUtil::toPrint(out->getErrMsg());
  EXPECT_EQ(data.substr(512, 1024), std::string(buffer->getBuffer()->getAddress(), 1024));
  // Notes come about ten times a second for longer than the whole wait, so more than 10 is a loose
  // bound that a slow machine still meets.
  EXPECT_GT(watcher.notes(), 10u);
}

TEST(LkvBlockPrefetchTaskTest, ALongDownloadQueueOnlyWarns) {
  auto block = std::make_shared<FakeBlock>(pattern(65536, 6));
  // Nothing runs until release(), so the submitted tasks pile up in the queue.
  lkvtest::HeldPool held("LkvTestDownload");
  auto& pool = held.pool;
  YlkvDeltaBlockPrefetcher prefetcher(conf(), S("77/1"), block);
  prefetcher.setThreadPool(pool);
  std::vector<std::shared_ptr<YcomPrefetchTask>> tasks;
  for (int i = 0; i < 25; ++i) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    auto task = prefetcher.submitPrefetchTask(ctx, i * 1024, 1024);
    ASSERT_TRUE(task) << i;
    tasks.push_back(task);
  }
  // The queue is long at this point, yet none of the 25 submits was refused; after release() each
  // task must still deliver its buffer.
  EXPECT_GT(pool->getQueueSize(), 20);
  held.release();
  for (const auto& task : tasks) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    EXPECT_TRUE(task->getBuffer(ctx, nullptr)) << ctx->getErrCode();
  }
}

TEST(LkvTaskErrorCodesTest, OneMeaningPerNumber) {
  // A number given to two codes of the family without being marked as shared makes this list
  // non-empty, so new codes need a free number.
  EXPECT_TRUE(ycomUnsharedDuplicateCodes(kYlkvTaskErrorCodeFamily).empty());
  EXPECT_EQ(YlkvTaskErrorCode::kMemoryBufferHigh, YcomPrefetcher::kErrNoBuffer);
}
