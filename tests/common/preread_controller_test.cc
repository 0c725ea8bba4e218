/*
 * Tests a reader that loads a remote object block by block and, once reads run in sequence,
 * submits prefetch tasks for the blocks ahead. An in-memory store plays the remote side, and a
 * test prefetcher copies from it either directly or through tasks whose timing the test chooses.
 * Reads go through the controller and are compared byte by byte with the store, while the logs of
 * fetches and submitted offsets show which path served them. Buffers for tasks are charged to a
 * budget made anew for each test, and several tests end by checking that its usage is back to
 * zero.
 */
#include "common/preread_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

// Remote object: content bytes and a log of the fetches made.
struct Store {
  std::string content;
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> fetches;  // direct fetches (offset, length)
  std::atomic<int> taskFetches{0};
  // Looked at when a fetch runs, not when it is submitted, so setting it also fails tasks that are
  // waiting. It applies to direct fetches and tasks alike.
  bool failFetch = false;
  int64_t shortTaskBy = 0;  // tasks deliver this many bytes fewer

  explicit Store(size_t n) {
    content.resize(n);
    // Without the i / 13 term the text would repeat every 26 bytes and a copy from the wrong place
    // could pass. With it, i = 0 gives 'a' and i = 26 gives 'c', and the repeat moves out to 338
    // bytes.
    for (size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  }
};

// A prefetch that copies its block once, whoever comes first: a thread that runs the task or the
// reader that asks for the buffer.
class TestTask : public YcomPrefetchTask {
 public:
  TestTask(Store* store, std::shared_ptr<YcomMallocBufferRef> buf, int64_t off, int64_t len)
      : YcomPrefetchTask(std::move(buf), off, len), store_(store) {}

  bool isReady() override {
    std::lock_guard<std::mutex> g(mu_);
    // A task that failed is ready as well; the failure shows only when getBuffer returns null.
    return done_;
  }
  std::shared_ptr<YcomMallocBufferRef> getBuffer(
      const std::shared_ptr<YcomHandleCtx>& ctx,
      const std::shared_ptr<YcomPrefetchMetrics>& metrics) override {
    // Does the work here if nobody has, or waits for the thread that is doing it. Once it returns,
    // failed_ no longer changes and can be read without the lock.
    fetchOnce();
    if (metrics) metrics->put("source", "prefetch");
    if (failed_) {
      ctx->setErr(5, "prefetch failed");
      return nullptr;
    }
    return buffer;
  }

 protected:
  void doRun() override { fetchOnce(); }

 private:
  void fetchOnce() {
    // Held through the whole copy, so a second caller cannot see done_ set while the buffer is
    // still being filled.
    std::lock_guard<std::mutex> g(mu_);
    if (done_) return;
    done_ = true;
    store_->taskFetches++;
    if (store_->failFetch) {
      failed_ = true;
      return;
    }
    // With a length of 100 and shortTaskBy at 40, just 60 bytes are copied, and setLength records
    // 60 as the valid part.
    int64_t n = length - store_->shortTaskBy;
    std::memcpy(buffer->getBuffer()->getAddress(), store_->content.data() + offset,
                static_cast<size_t>(n));
    buffer->getBuffer()->setLength(n);
  }

  Store* store_;
  std::mutex mu_;
  bool done_ = false;
  bool failed_ = false;
};

// kLazy: a task runs only when the reader asks for its buffer (never ready
// in time). kReadyAtSubmit: a task has run before the reader gets to it.
class TestPrefetcher : public YcomPrefetcher {
 public:
  enum Mode { kLazy, kReadyAtSubmit };
  TestPrefetcher(Store* store, Mode mode) : store_(store), mode_(mode) {}

  void fetch(const std::shared_ptr<YcomHandleCtx>& ctx, int64_t offset, int64_t length, char* dst,
             const std::shared_ptr<YcomPrefetchMetrics>& metrics) override {
    {
      std::lock_guard<std::mutex> g(store_->mu);
      // Logged before failFetch is looked at, so a failed attempt counts as a fetch too.
      store_->fetches.emplace_back(offset, length);
    }
    if (store_->failFetch) {
      ctx->setErr(7, "remote read failed");
      return;
    }
    std::memcpy(dst, store_->content.data() + offset, static_cast<size_t>(length));
    if (metrics) metrics->put("source", "direct");
  }

  std::shared_ptr<YcomPrefetchTask> doSubmitTask(const std::shared_ptr<YcomHandleCtx>&,
                                                 const std::shared_ptr<YcomMallocBufferRef>& buf,
                                                 int64_t offset, int64_t length) override {
    auto task = std::make_shared<TestTask>(store_, buf, offset, length);
    submitted.push_back(offset);
    if (keepTasks) tasks.push_back(task);
    // Runs on the submitting thread, so the task is finished before the controller gets it back.
    if (mode_ == kReadyAtSubmit) task->run();
    return task;
  }

  void setMode(Mode m) { mode_ = m; }
  std::vector<int64_t> submitted;
  bool keepTasks = false;  // tasks (and their buffers) are kept for checks
  std::vector<std::shared_ptr<TestTask>> tasks;

 private:
  Store* store_;
  Mode mode_;
};

class PrereadControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    budget_ = std::make_shared<YcomMemoryBufferManager>(1LL << 30, 0.5);
  }

  std::shared_ptr<TestPrefetcher> prefetcher(Store* s, TestPrefetcher::Mode m) {
    auto p = std::make_shared<TestPrefetcher>(s, m);
    p->setBufferManager(budget_);
    return p;
  }

  // Reads [off, off+len) and checks the bytes.
  void readAndCheck(YcomPrereadController& c, Store& s, int64_t off, int64_t len) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::string out(static_cast<size_t>(len), '\0');
    c.read(ctx, off, len, out.data(), nullptr);
    // A fatal assertion leaves only this helper; the loop in the calling test goes on with its
    // next offset.
    ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
    ASSERT_EQ(out, s.content.substr(static_cast<size_t>(off), static_cast<size_t>(len)))
        << "offset " << off;
  }

  std::shared_ptr<YcomMemoryBufferManager> budget_;
};

TEST_F(PrereadControllerTest, SequentialReadStartsReadAheadAndWidensWindow) {
  Store s(100 * 100);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  // After the prefetcher come the content length, the block size of 100, 4 samples per decision, a
  // window of at most 8 blocks and the largest jump that still counts as reading on.
  YcomPrereadController c(p, static_cast<int64_t>(s.content.size()), 100, 4, 8, 1000);
  for (int64_t off = 0; off < 400; off += 10) readAndCheck(c, s, off, 10);
  // Four direct block loads; the fourth switched read-ahead on with window 2.
  EXPECT_EQ(s.fetches.size(), 4u);
  EXPECT_EQ(c.getPrereadCount(), 2);
  EXPECT_EQ(p->submitted, (std::vector<int64_t>{400, 500}));

  std::vector<int32_t> windows;
  for (int64_t off = 400; off < 10000; off += 10) {
    readAndCheck(c, s, off, 10);
    // Records a window only when it differs from the last one, so the list holds the steps and not
    // one entry per read.
    if (windows.empty() || windows.back() != c.getPrereadCount()) {
      windows.push_back(c.getPrereadCount());
    }
  }
  // No prefetched block was ready in time: each batch of 4 samples doubles
  // the window up to the maximum.
  EXPECT_EQ(windows, (std::vector<int32_t>{2, 4, 8}));
  EXPECT_EQ(s.fetches.size(), 4u) << "later blocks come from the prefetch tasks";
  c.close();
  EXPECT_EQ(c.getTaskCount(), 0u);
  EXPECT_EQ(budget_->getUsage(), 0);
}

TEST_F(PrereadControllerTest, SeekIgnoreRangeBoundary) {
  Store s(100 * 100);
  // The jump is 300 in both rounds, so the two ranges pin the boundary: a jump equal to the range
  // keeps the read-ahead, and one byte more than the range drops it.
  for (int64_t range : {300, 299}) {
    auto p = prefetcher(&s, TestPrefetcher::kLazy);
    // The controller lets go of its tasks on a reset, so the test needs its own references to see
    // that they were aborted.
    p->keepTasks = true;
    YcomPrereadController c(p, static_cast<int64_t>(s.content.size()), 100, 4, 8, range);
    for (int64_t off = 0; off < 400; off += 100) readAndCheck(c, s, off, 100);
    ASSERT_EQ(c.getPrereadCount(), 2);
    ASSERT_EQ(p->tasks.size(), 2u);  // blocks 400 and 500
    readAndCheck(c, s, 600, 10);  // block 600, last block 300: a jump of 300
    if (range == 300) {
      // Four sequential blocks plus this one make 5. After a reset the same read is the first of a
      // new run, hence 1 in the other branch.
      EXPECT_EQ(c.getReadCount(), 5);
      EXPECT_GT(c.getPrereadCount(), 0);
      for (auto& t : p->tasks) EXPECT_FALSE(t->isAborted());
    } else {
      EXPECT_EQ(c.getReadCount(), 1);
      EXPECT_EQ(c.getPrereadCount(), 0);
      EXPECT_EQ(c.getTaskCount(), 0u);
      for (auto& t : p->tasks) EXPECT_TRUE(t->isAborted());
    }
  }
}

TEST_F(PrereadControllerTest, NoReadAheadWithMaxZeroAndChunksAlignToBlocks) {
  Store s(1000);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  YcomPrereadController c(p, 1000, 100, 4, 0, 1000);
  for (int64_t off = 0; off < 1000; off += 50) readAndCheck(c, s, off, 50);
  EXPECT_EQ(c.getPrereadCount(), 0);
  EXPECT_TRUE(p->submitted.empty());

  // Both controllers read from the same store, so the fetches of the first must go before the log
  // is compared.
  s.fetches.clear();
  YcomPrereadController d(p, 1000, 100, 4, 0, 1000);
  // Bytes 150 to 349 touch three blocks, and each is fetched whole from its own start rather than
  // from 150.
  readAndCheck(d, s, 150, 200);  // blocks 100, 200, 300
  EXPECT_EQ(s.fetches,
            (std::vector<std::pair<int64_t, int64_t>>{{100, 100}, {200, 100}, {300, 100}}));
}

TEST_F(PrereadControllerTest, CurrentBlockIsServedWithoutFetchAndCopiesMetrics) {
  Store s(1000);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  YcomPrereadController c(p, 1000, 100, 4, 8, 1000);
  auto caller = std::make_shared<YcomPrefetchMetrics>();
  caller->put("stale", "1");
  auto ctx = std::make_shared<YcomHandleCtx>();
  char out[10];
  c.read(ctx, 0, 10, out, caller);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(s.fetches.size(), 1u);
  c.read(ctx, 50, 10, out, caller);
  EXPECT_EQ(s.fetches.size(), 1u);
  EXPECT_EQ(std::string(out, 10), s.content.substr(50, 10));
  // The caller's metrics are replaced and not merged: the old key is gone, and the source of the
  // block's original fetch is reported although the second read fetched nothing.
  EXPECT_EQ(caller->get("stale"), nullptr);
  ASSERT_NE(caller->get("source"), nullptr);
  EXPECT_EQ(*caller->get("source"), "direct");
}

TEST_F(PrereadControllerTest, RefusingBudgetFallsBackToDirectFetches) {
  Store s(2000);
  // This token takes the full 1 GiB of the budget, so no buffer is granted while it is held and no
  // task can be submitted.
  auto token = budget_->allocateBufferToken(1 << 30, 0);  // usage past the low watermark
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  LogCapture cap;
  YcomPrereadController c(p, 2000, 100, 1, 8, 1000);
  // The last read starts at 1980 and is cut to the 20 bytes that are left.
  for (int64_t off = 0; off < 2000; off += 30) readAndCheck(c, s, off, std::min<int64_t>(30, 2000 - off));
  EXPECT_TRUE(p->submitted.empty());
  EXPECT_TRUE(cap.contains("Cannot buffer more with error Failed to allocate buffer, will try to "
                           "direct read offset 0 length 30"));
  token.reset();
  EXPECT_EQ(budget_->getUsage(), 0);
}

// Reads past the content length are refused before anything is copied.
TEST_F(PrereadControllerTest, ReadPastContentLengthIsRefused) {
  Store s(250);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  YcomPrereadController c(p, 250, 100, 4, 8, 1000);
  std::string out(100, 'x');
  // The first range ends at 251, one byte too far; the second starts exactly at the end; the
  // others start before 0 and beyond the end. A fresh context for each keeps an earlier error from
  // passing for a new one.
  for (auto [off, len] : std::vector<std::pair<int64_t, int64_t>>{{200, 51}, {250, 1}, {-1, 5}, {300, 10}}) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    c.read(ctx, off, len, out.data(), nullptr);
    EXPECT_EQ(ctx->getErrCode(), YcomPrereadController::kErrOutOfRange) << off;
  }
  EXPECT_EQ(out, std::string(100, 'x'));
  EXPECT_TRUE(s.fetches.empty());
  readAndCheck(c, s, 200, 50);  // the last, partial block
  EXPECT_EQ(s.fetches.back(), std::make_pair(int64_t{200}, int64_t{50}));
}

// A prefetched block that came back short is never copied past its valid
// bytes; the rest of the read is fetched directly.
TEST_F(PrereadControllerTest, ShortPrefetchedBlockIsNotOverread) {
  Store s(2000);
  s.shortTaskBy = 40;
  auto p = prefetcher(&s, TestPrefetcher::kReadyAtSubmit);
  YcomPrereadController c(p, 2000, 100, 1, 4, 1000);
  // Each prefetched block brings 60 of its 100 bytes. The comparison with the store fails if the
  // other 40 are not fetched directly.
  for (int64_t off = 0; off < 2000; off += 100) readAndCheck(c, s, off, 100);
  // Without this check the test would also pass if no block had ever come from a task.
  EXPECT_GT(s.taskFetches.load(), 0);
}

TEST_F(PrereadControllerTest, FailedTaskAndFailedFetcher) {
  Store s(1000);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  LogCapture cap;
  YcomPrereadController c(p, 1000, 100, 1, 4, 1000);
  // With one sample per decision a single block is enough to start read-ahead with a window of 2.
  // The tasks are lazy and have not run yet, so failFetch, set below, still reaches the one for
  // block 100.
  readAndCheck(c, s, 0, 100);
  ASSERT_EQ(c.getPrereadCount(), 2);
  // The task for block 100 fails; the block is loaded directly instead.
  s.failFetch = true;
  auto ctx = std::make_shared<YcomHandleCtx>();
  char out[10];
  c.read(ctx, 100, 10, out, nullptr);
  EXPECT_TRUE(cap.contains("Error when get buffer from preread tasks for offset 100, prefetch failed"));
  EXPECT_EQ(ctx->getErrCode(), 7);  // the direct fallback failed too
  s.failFetch = false;
  ctx->clear();
  // The same block loads once fetches work again, so a failure does not leave the controller
  // unusable.
  readAndCheck(c, s, 100, 100);
}

TEST_F(PrereadControllerTest, ManyReadyBlocksAheadShrinkTheWindow) {
  Store s(10 * 2000);
  auto p = prefetcher(&s, TestPrefetcher::kLazy);
  YcomPrereadController c(p, static_cast<int64_t>(s.content.size()), 10, 4, 30, 100000);
  int64_t off = 0;
  while (c.getPrereadCount() < 30) {
    readAndCheck(c, s, off, 10);
    off += 10;
    // Bounds the loop, so a window that never reaches 30 fails the test instead of reading to the
    // end.
    ASSERT_LT(off, 10000);
  }
  // From now on every task has run before the reader gets to it.
  p->setMode(TestPrefetcher::kReadyAtSubmit);
  int64_t expectedNextCheck = -1;
  while (c.getPrereadCount() == 30) {
    // Make the tasks already in flight ready as well.
    readAndCheck(c, s, off, 10);
    // Kept from the last pass, the read that shrank the window. It is the next block plus the 30
    // blocks of 10 bytes of the old window: a shrink at 5000 would give 5310.
    expectedNextCheck = off + 10 + 30 * 10;
    off += 10;
    ASSERT_LT(off, 20000);
  }
  EXPECT_EQ(c.getPrereadCount(), 20);
  EXPECT_EQ(c.getNextCheckOffset(), expectedNextCheck);
}

TEST_F(PrereadControllerTest, ReadsThroughARealPool) {
  // The odd 7 bytes leave a short last block, and reads of 333 bytes cross block borders: the one
  // at 999 takes 1 byte from the first block and 332 from the second.
  Store s(64 * 1000 + 7);
  class PoolPrefetcher : public TestPrefetcher {
   public:
    PoolPrefetcher(Store* s, YcomFixedThreadPool* pool) : TestPrefetcher(s, kLazy), pool_(pool) {}
    std::shared_ptr<YcomPrefetchTask> doSubmitTask(const std::shared_ptr<YcomHandleCtx>& ctx,
                                                   const std::shared_ptr<YcomMallocBufferRef>& buf,
                                                   int64_t offset, int64_t length) override {
      // The base is in lazy mode and only creates the task; a pool thread and the reader may then
      // both reach it. The lock in fetchOnce lets one of them copy and makes the other wait.
      auto t = TestPrefetcher::doSubmitTask(ctx, buf, offset, length);
      pool_->submit(t);
      return t;
    }

   private:
    YcomFixedThreadPool* pool_;
  };
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("download"), 4, 16);
  pool.start();
  auto p = std::make_shared<PoolPrefetcher>(&s, &pool);
  p->setBufferManager(budget_);
  {
    YcomPrereadController c(p, static_cast<int64_t>(s.content.size()), 1000, 4, 16, 4000);
    for (int64_t off = 0; off < static_cast<int64_t>(s.content.size()); off += 333) {
      readAndCheck(c, s, off, std::min<int64_t>(333, static_cast<int64_t>(s.content.size()) - off));
    }
    c.close();
  }
  // Comes before the usage check because a task still queued or running in the pool holds its
  // buffer, and with it a part of the budget.
  pool.stop();
  EXPECT_EQ(budget_->getUsage(), 0);
}

}  // namespace
