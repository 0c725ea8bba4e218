/*
 * Exercises the fixed-size thread pool, the io-service pool and the executor service, mostly by
 * recording which thread a task ran on. Lambdas become runnables through task(); gates hold a
 * worker at a known place and sync waiters report that a point was reached, so queue lengths and
 * overflow can be checked without guessing at timing. Captured log text is the second witness,
 * which ties several tests to the exact wording of the pools' messages. The lambdas capture locals
 * by reference, so a test has to wait for its tasks, or stop the pool, before those locals go
 * away.
 */
#include "common/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/io_service_pool.h"
#include "log_capture.h"
#include "test_gate.h"

namespace {

using namespace std::chrono_literals;

// Overrides only the protected doRun(), so the closure is reached through the base class and
// abort() on the base can suppress it.
class FnTask : public YcomRunnable {
 public:
  explicit FnTask(std::function<void()> fn) : fn_(std::move(fn)) {}

 protected:
  void doRun() override { fn_(); }

 private:
  std::function<void()> fn_;
};

std::shared_ptr<YcomRunnable> task(std::function<void()> fn) {
  return std::make_shared<FnTask>(std::move(fn));
}

// The calling thread's name (the kernel keeps 15 bytes).
std::string currentThreadName() {
  // Sixteen bytes hold the 15 name bytes and the terminating zero; glibc refuses a smaller buffer
  // with ERANGE.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

using Gate = TestGate;

TEST(FixedThreadPoolTest, MaxQueueZeroRunsEveryTaskInCaller) {
  LogCapture cap;
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("zero"), 2, 0);
  pool.start();
  for (int i = 0; i < 3; ++i) {
    // A plain local is enough: the task has finished on this same thread by the time submit()
    // returns.
    std::thread::id ran;
    pool.submit(task([&] { ran = std::this_thread::get_id(); }));
    EXPECT_EQ(ran, std::this_thread::get_id());
  }
  EXPECT_EQ(cap.count("Too many pending tasks in queue which exceeds max queue size 0, will run in "
                      "synchronize"),
            3u);
  pool.stop();
}

TEST(FixedThreadPoolTest, NegativeMaxNeverOverflowsAndTasksBeforeStartRunAfterStart) {
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("unbounded"), 3, -1);
  std::atomic<int> ran{0};
  YcomSyncWaiter<bool> done;
  for (int i = 0; i < 100; ++i) {
    pool.submit(task([&] {
      // Three workers share the counter, but only one increment can yield 100, so the waiter is
      // notified once and after all the other increments.
      if (++ran == 100) done.notify();
    }));
  }
  // No worker exists before start(), so the size is exact and not a snapshot of a moving queue.
  EXPECT_EQ(pool.getQueueSize(), 100);
  EXPECT_EQ(ran.load(), 0);
  pool.start();
  done.wait();
  EXPECT_EQ(ran.load(), 100);
  pool.stop();
}

TEST(FixedThreadPoolTest, OverflowRunsInlineOnlyWhileQueueIsAtMaximum) {
  LogCapture cap;
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("two"), 2, 1);
  pool.start();
  // Declared after the pool and so destroyed before it; pool.stop() at the end must have let the
  // workers finish by then.
  Gate g1, g2, gq;
  YcomSyncWaiter<bool> started1, started2, startedQ;
  // One at a time: with a maximum of 1 a second submission could otherwise
  // find the first still queued and run inline.
  pool.submit(task([&] { started1.notify(); g1.wait(); }));
  started1.wait();
  pool.submit(task([&] { started2.notify(); g2.wait(); }));
  started2.wait();
  // Both workers are held at g1 and g2, so this task stays in the queue and fills its single
  // place.
  pool.submit(task([&] { startedQ.notify(); gq.wait(); }));
  EXPECT_EQ(pool.getQueueSize(), 1);

  std::thread::id inlineThread;
  pool.submit(task([&] { inlineThread = std::this_thread::get_id(); }));
  EXPECT_EQ(inlineThread, std::this_thread::get_id());
  EXPECT_EQ(cap.count("exceeds max queue size 1, will run in synchronize"), 1u);

  g1.open();
  startedQ.wait();  // the queued task has been taken
  EXPECT_EQ(pool.getQueueSize(), 0);
  YcomSyncWaiter<std::thread::id> ranOn;
  // The worker freed by g1 now blocks in gq and the other is still at g2, so this task waits in
  // the emptied queue. It can run only after g2 opens, and on a worker.
  pool.submit(task([&] {
    ranOn.setResult(std::this_thread::get_id());
    ranOn.notify();
  }));
  g2.open();
  ranOn.wait();
  EXPECT_NE(ranOn.getResult(), std::this_thread::get_id());
  // Still 1: the submission into the emptied queue did not overflow.
  EXPECT_EQ(cap.count("exceeds max queue size 1"), 1u);
  gq.open();
  pool.stop();
}

TEST(FixedThreadPoolTest, TrySubmitNeverRunsInTheCaller) {
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("a-pool-with-a-long-name"), 1, 1);
  pool.start();
  Gate busy;
  YcomSyncWaiter<bool> started;
  std::atomic<int> ranInCaller{0};
  auto mine = std::this_thread::get_id();
  auto count = [&] {
    if (std::this_thread::get_id() == mine) ranInCaller++;
  };
  YcomSyncWaiter<std::string> name;
  ASSERT_TRUE(pool.trySubmit(task([&] {
    name.setResult(currentThreadName());
    started.notify();
    busy.wait();
  })));
  started.wait();
  // The 23-byte pool name is cut to its first 15 bytes.
  EXPECT_EQ(name.getResult(), "a-pool-with-a-l");
  EXPECT_TRUE(pool.trySubmit(task(count)));   // queued
  EXPECT_FALSE(pool.trySubmit(task(count)));  // full
  busy.open();
  pool.stop();
  EXPECT_FALSE(pool.trySubmit(task(count)));  // stopped
  YcomFixedThreadPool none(YdoStrUtil::toPtr("none"), 0, 10);
  none.start();
  EXPECT_FALSE(none.trySubmit(task(count)));  // no worker
  // Of the four `count` submissions only the queued one was accepted, and it ran on the worker
  // even if stop() had to drain it.
  EXPECT_EQ(ranInCaller.load(), 0);
  none.stop();
}

TEST(FixedThreadPoolTest, AbortedTaskDoesNothingQueuedOrInline) {
  std::atomic<int> ran{0};
  {
    YcomFixedThreadPool inlinePool(YdoStrUtil::toPtr("inline"), 1, 0);
    auto t = task([&] { ran++; });
    t->abort();
    inlinePool.submit(t);
  }
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("queued"), 1, 10);
  auto t = task([&] { ran++; });
  pool.submit(t);
  // The pool has not started, so the task is certain to be still queued when it is aborted.
  t->abort();
  YcomSyncWaiter<bool> done;
  pool.submit(task([&] { done.notify(); }));
  pool.start();
  done.wait();
  // Stopping before the check drains the queue, so a count of 0 does not depend on the order in
  // which the two tasks were taken.
  pool.stop();
  EXPECT_EQ(ran.load(), 0);
}

TEST(FixedThreadPoolTest, StopRunsQueuedTasksAndLaterSubmitsRunInCaller) {
  LogCapture cap;
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("drain"), 1, -1);
  pool.start();
  Gate gate;
  YcomSyncWaiter<bool> started;
  pool.submit(task([&] { started.notify(); gate.wait(); }));
  started.wait();
  std::atomic<int> queuedRan{0};
  for (int i = 0; i < 5; ++i) pool.submit(task([&] { queuedRan++; }));
  // stop() waits for the worker, which waits for the gate that this thread opens below; calling it
  // here directly would deadlock.
  std::thread stopper([&] { pool.stop(); });
  // Stop must not strand the queued tasks behind the busy worker.
  while (!cap.contains("E-n-d >> Shutting down drain queue")) std::this_thread::sleep_for(1ms);
  // The log line shows that the queue was shut down while the worker still sat in the first task,
  // so all five tasks were queued at that moment.
  gate.open();
  stopper.join();
  EXPECT_EQ(queuedRan.load(), 5);

  // A waiter on a task submitted after stop never hangs.
  YcomSyncWaiter<bool> w;
  std::thread::id ranOn;
  pool.submit(task([&] {
    ranOn = std::this_thread::get_id();
    w.notify();
  }));
  // wait_for() returns true on a timeout, so false means that the notification arrived.
  EXPECT_FALSE(w.wait_for(10s));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(cap.contains("Thread pool drain is stopped"));
}

TEST(FixedThreadPoolTest, StopAndDetachLogLines) {
  LogCapture cap;
  {
    YcomFixedThreadPool never(YdoStrUtil::toPtr("never"), 2, 5);
    // A pool that was never started has nothing to shut down, and neither call logs a line.
    never.stop();
    never.detach();
  }
  EXPECT_EQ(cap.text(), "");

  YcomFixedThreadPool pool(nullptr, 2, 5);
  pool.start();
  pool.stop();
  // The second stop() of a joined pool is silent, which keeps each count below at 1.
  pool.stop();
  EXPECT_EQ(cap.count("Begin >> Shutting down <null> queue"), 1u);
  EXPECT_EQ(cap.count("E-n-d >> Shutting down <null> queue"), 1u);
  EXPECT_EQ(cap.count("Begin >> Waiting for <null> threads to finish"), 1u);
  EXPECT_EQ(cap.count("E-n-d >> Waiting for <null> threads to finish"), 1u);

  YcomFixedThreadPool detached(YdoStrUtil::toPtr("det"), 2, 5);
  detached.start();
  detached.detach();
  // After detach() there are no threads to wait for, so stop() logs only the queue shutdown.
  // Unlike a joined pool, a detached one logs that again on every further stop().
  detached.stop();
  EXPECT_EQ(cap.count("Begin >> Shutting down det queue"), 1u);
  EXPECT_EQ(cap.count("Waiting for det"), 0u);
  detached.stop();
  EXPECT_EQ(cap.count("Begin >> Shutting down det queue"), 2u);
  EXPECT_EQ(cap.count("E-n-d >> Shutting down det queue"), 2u);
}

TEST(FixedThreadPoolTest, PoolWithoutWorkersRunsTasksInCaller) {
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("none"), 0, 10);
  int ran = 0;
  pool.submit(task([&] { ran++; }));
  EXPECT_EQ(ran, 0);  // queued until start
  // With no workers, start() itself runs what was queued, in the calling thread; that is why `ran`
  // can be a plain int.
  pool.start();
  EXPECT_EQ(ran, 1);
  pool.submit(task([&] { ran++; }));
  EXPECT_EQ(ran, 2);
  pool.stop();
}

TEST(IoServicePoolTest, RoundRobinAndZeroSize) {
  IoServicePool pool(YdoStrUtil::toPtr("io"), 3);
  std::vector<std::shared_ptr<IoServicePool::IoContext>> got;
  // Five calls over three contexts wrap round: calls 0 to 2 give distinct contexts, and calls 3
  // and 4 repeat those of 0 and 1.
  for (int i = 0; i < 5; ++i) got.push_back(pool.getIoService());
  EXPECT_NE(got[0], got[1]);
  EXPECT_NE(got[1], got[2]);
  EXPECT_NE(got[0], got[2]);
  EXPECT_EQ(got[3], got[0]);
  EXPECT_EQ(got[4], got[1]);

  try {
    IoServicePool empty(YdoStrUtil::toPtr("e"), 0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IoServicePool size is 0");
  }
}

TEST(FixedThreadPoolTest, WorkersAndIoThreadsCarryTheirPoolsName) {
  YcomFixedThreadPool pool(YdoStrUtil::toPtr("SdkObjectDownload"), 1, 4);  // 17 bytes
  pool.start();
  YcomSyncWaiter<std::string> w;
  pool.submit(task([&] {
    w.setResult(currentThreadName());
    w.notify();
  }));
  w.wait();
  EXPECT_EQ(w.getResult(), "SdkObjectDownlo");  // the kernel keeps 15 bytes
  pool.stop();

  IoServicePool io(YdoStrUtil::toPtr("iosp"), 1);
  io.run();
  YcomSyncWaiter<std::string> v;
  io.getIoService()->post([&] {
    v.setResult(currentThreadName());
    v.notify();
  });
  v.wait();
  EXPECT_EQ(v.getResult(), "iosp");
}

TEST(IoServicePoolTest, RunsHandlersAndStopsTwice) {
  {
    IoServicePool pool(YdoStrUtil::toPtr("iosp"), 2);
    pool.run();
    YcomSyncWaiter<std::thread::id> w;
    pool.getIoService()->post([&] {
      w.setResult(std::this_thread::get_id());
      w.notify();
    });
    w.wait();
    EXPECT_NE(w.getResult(), std::this_thread::get_id());
    pool.stop();
    // Handlers posted after stop are not run; the destructor stops again.
    pool.getIoService()->post([] { ADD_FAILURE() << "ran after stop"; });
  }
}

TEST(ExecutorServiceTest, StartStopAndZeroThreads) {
  YcomExecutorService zero(YdoStrUtil::toPtr("zero"), 0);
  // Here a size of 0 is rejected by start() and not by the constructor, as IoServicePool does it;
  // stop() must still be harmless after the failed start.
  EXPECT_THROW(zero.start(), std::runtime_error);
  zero.stop();

  YcomExecutorService ex(YdoStrUtil::toPtr("exec"), 2);
  ex.start();
  YcomSyncWaiter<bool> w;
  ex.getIoService()->post([&] { w.notify(); });
  EXPECT_FALSE(w.wait_for(10s));
  ex.stop();
  ex.stop();
}

}  // namespace
