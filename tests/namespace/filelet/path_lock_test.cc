/*
 * Exercises a recursive shared mutex on its own, then the path guards that hold one such mutex for
 * each prefix of a path. A guard reads the ancestors and writes the last prefix, so overlapping
 * paths exclude each other while siblings run together. The guards take their locks from a table
 * in the service, and the tests look into that table for owners, reference counts and leftovers.
 * Blocking is shown by starting a second thread, pausing, and checking that its flag is still
 * unset; the lock is then released and the thread joined.
 */
#include "namespace/filelet/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "namespace/filelet/details/shared_recursive_mutex.h"
#include "namespace/filelet/filelet_test_util.h"

namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `flag`.
bool eventually(const std::atomic<bool>& flag) {
  return waitFor([&] { return flag.load(); });
}

// Waits up to 10 s until a writer queues on `mu`.
bool writerQueued(const NsSharedRecursiveMutex& mu) {
  return waitFor([&] { return mu.getWritersWaiting() > 0; });
}

// Two locks need two unlocks: the other thread must stay blocked after the first unlock and get in
// after the second, and the owner then reads -1. The pause only gives a wrongly admitted thread
// time to show itself, so a slow machine cannot make the check fail.
TEST(SharedRecursiveMutexTest, WriteLockIsRecursiveForItsOwner) {
  NsSharedRecursiveMutex mu(S("p"));
  mu.lock();
  mu.lock();  // returns at once
  EXPECT_EQ(mu.getCount(), 2u);
  EXPECT_EQ(mu.getOwner(), NsSharedRecursiveMutex::currentTid());
  std::atomic<bool> got{false};
  std::thread other([&] {
    mu.lock();
    got = true;
    mu.unlock();
  });
  mu.unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);  // still held once
  mu.unlock();
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(mu.getOwner(), -1);
}

// A thread holding a read lock takes it again while a writer waits; readers
// of other threads queue behind that writer; the owner of the write lock
// may read too.
TEST(SharedRecursiveMutexTest, ReentrantReadPassesQueuedWriter) {
  NsSharedRecursiveMutex mu(S("p"));
  mu.lock_shared();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    mu.lock();
    writerIn = true;
    mu.lock_shared();  // the writer reads what it holds
    mu.unlock_shared();
    mu.unlock();
  });
  // The re-entrant read below proves something only once the writer is queued, so the test stops
  // here if it never is.
  ASSERT_TRUE(writerQueued(mu));
  const auto start = std::chrono::steady_clock::now();
  mu.lock_shared();
  // The writer cannot enter until this thread drops its first read hold. If the second read queued
  // behind the writer, the two would wait for each other, and the time bound would show it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  std::atomic<bool> otherReader{false};
  std::thread reader([&] {
    mu.lock_shared();
    otherReader = true;
    mu.unlock_shared();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(otherReader);  // behind the queued writer
  EXPECT_FALSE(writerIn);
  mu.unlock_shared();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(writerIn);  // one read hold left
  mu.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_TRUE(writerIn);
  EXPECT_TRUE(otherReader);
}

// Keeps the lock held until a waiter has logged an expired wait, then checks that line, once for a
// writer and once for a reader.
TEST(SharedRecursiveMutexTest, ExpiredWaitLogsTwentyHistorySlots) {
  YfsxNsPathLockOptions options;
  options.waitMs = 30;
  // Reaching the attempt limit ends the process, so it is set far beyond the polling below: 1000
  // waits of 30 ms are about 30 s, while the poll gives up after 1000 sleeps of 10 ms, about 10 s.
  options.maxAttempts = 1000;
  NsSharedRecursiveMutex mu(S("label"), options);
  mu.lock();
  const int32_t owner = mu.getOwner();
  struct Case {
    bool write;
    const char* side;
  } cases[] = {{true, "write"}, {false, "read"}};
  for (const auto& c : cases) {
    LogCapture log;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      if (c.write) {
        mu.lock();
        mu.unlock();
      } else {
        mu.lock_shared();
        mu.unlock_shared();
      }
      done = true;
    });
    const std::string expired = std::string("thread has wait 30ms for ") + c.side;
    for (int i = 0; i < 1000 && !log.contains(expired); ++i) std::this_thread::sleep_for(10ms);
    mu.unlock();
    waiter.join();
    // Taken again so that the next case also starts with this thread as owner; the unlock after
    // the loop matches the last of these.
    mu.lock();
    const std::string text = log.text();
    const std::string head = std::string("thread has wait 30ms for ") + c.side + " lock (owned by " +
                             std::to_string(owner) + " at ";
    ASSERT_NE(text.find(head), std::string::npos) << text;
    // Cuts the text from the matched head to the end of its line, so that groups from other log
    // lines are not counted.
    const std::string line = text.substr(text.find(head), text.find('\n', text.find(head)) - text.find(head));
    EXPECT_NE(line.find(") path label, current historyIndex "), std::string::npos) << line;
    size_t groups = 0;
    for (size_t p = line.find("(idx"); p != std::string::npos; p = line.find("(idx", p + 1)) ++groups;
    EXPECT_EQ(groups, 20u);
    EXPECT_NE(line.find("(idx19pid0tp0ts0)"), std::string::npos);  // never written
    // Slot 0 names this thread because it took the lock first, before any waiter started.
    EXPECT_NE(line.find("(idx0pid" + std::to_string(owner) + "tp1ts"), std::string::npos);
  }
  mu.unlock();
}

TEST(SharedRecursiveMutexDeathTest, LockNeverObtainedEndsTheProcess) {
  // The statement starts a thread, so the child process runs the test binary afresh instead of
  // continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The holder ends without unlocking, so nobody can release the lock. The reader gives up after 3
  // waits of 10 ms, about 30 ms, and the process must end with this message.
  EXPECT_DEATH(
      {
        YfsxNsPathLockOptions options;
        options.waitMs = 10;
        options.maxAttempts = 3;
        NsSharedRecursiveMutex mu(S("p"), options);
        std::thread holder([&] { mu.lock(); });
        holder.join();  // the lock stays with a finished thread
        mu.lock_shared();
      },
      "reach max try lock times, probably dead lock, exit process!");
}

class PathGuardTest : public ::testing::Test {
 protected:
  static YfsxNsFileletServiceSettings settings() {
    YfsxNsFileletServiceSettings s;
    // Equals 100 ms, so the 300 ms hold in the logging test exceeds it clearly.
    s.pathLocks.warnMicros = 100000;
    return s;
  }
  // Only these directories exist. Paths such as "a/b/c/new" and "x/y/z" are left out on purpose,
  // to show what a guard locks when components are missing.
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    env_.mkdirs("nimbo://bkt/a/b/c");
    env_.mkdirs("nimbo://bkt/a/b1");
    env_.mkdirs("nimbo://bkt/a/b2");
    env_.mkdirs("nimbo://bkt/x");
  }
  YfsxResolvedPathInfo P(const std::string& rest) { return YfsxResolvedPathInfo("nimbo://bkt/" + rest); }
  YfsxNsFileletService* svc() { return &env_.svc(); }
  size_t tableSize() { return env_.svc().getPathLockTable().size(); }

  FileletServiceEnv env_{settings()};
};

// The locks run from the bucket down to the path, or to its first missing component: for "x/y/z"
// only x exists, so y is written and z gets no lock.
TEST_F(PathGuardTest, LockSets) {
  const int32_t me = NsSharedRecursiveMutex::currentTid();
  struct Case {
    std::string path;
    std::vector<std::string> prefixes;  // the last one written
  } cases[] = {
      {"a/b/c", {"/nimbo-bkt", "/nimbo-bkt/a", "/nimbo-bkt/a/b", "/nimbo-bkt/a/b/c"}},
      {"a/b/c/new", {"/nimbo-bkt", "/nimbo-bkt/a", "/nimbo-bkt/a/b", "/nimbo-bkt/a/b/c", "/nimbo-bkt/a/b/c/new"}},
      {"x/y/z", {"/nimbo-bkt", "/nimbo-bkt/x", "/nimbo-bkt/x/y"}},
      {"", {"/nimbo-bkt"}},
  };
  for (const auto& c : cases) {
    {
      NsYcomGuardLock guard(svc(), P(c.path));
      ASSERT_EQ(guard.getLocks().size(), c.prefixes.size()) << c.path;
      EXPECT_EQ(tableSize(), c.prefixes.size());
      for (size_t i = 0; i < c.prefixes.size(); ++i) {
        auto lock = svc()->getPathLockTable().find(c.prefixes[i]);
        // Compares lock objects, not just names: the guard must hold the very entry the table
        // gives out, in order from the root.
        ASSERT_EQ(lock, guard.getLocks()[i]) << c.prefixes[i];
        const bool written = i + 1 == c.prefixes.size();
        // Read holds leave the owner at -1, so only the last prefix shows this thread.
        EXPECT_EQ(lock->getMutex().getOwner(), written ? me : -1) << c.prefixes[i];
        EXPECT_EQ(lock->getRefCount(), 1u);
      }
    }
    EXPECT_EQ(tableSize(), 0u) << c.path;
  }
}

TEST_F(PathGuardTest, SiblingsShareAncestorsAndNestedPathsExclude) {
  // Siblings at once: common ancestors referenced twice.
  {
    NsYcomGuardLock first(svc(), P("a/b1"));
    std::atomic<bool> in{false};
    std::thread t([&] {
      NsYcomGuardLock second(svc(), P("a/b2"));
      EXPECT_EQ(svc()->getPathLockTable().find("/nimbo-bkt/a")->getRefCount(), 2u);
      in = true;
    });
    EXPECT_TRUE(eventually(in));
    t.join();
  }
  // A directory's guard waits for a guard inside it, and conversely.
  struct Case {
    const char* held;
    const char* wanted;
  } cases[] = {{"a/b/c", "a"}, {"a", "a/b/c"}, {"a/b", "a/b"}};
  // In the first two pairs one guard writes "a" while the other reads it as an ancestor; in the
  // third both write the same prefix.
  for (const auto& c : cases) {
    std::atomic<bool> in{false};
    auto guard = std::make_unique<NsYcomGuardLock>(svc(), P(c.held));
    std::thread t([&] {
      NsYcomGuardLock other(svc(), P(c.wanted));
      in = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(in) << c.held << " / " << c.wanted;
    guard.reset();
    t.join();
    EXPECT_TRUE(in);
  }
  EXPECT_EQ(tableSize(), 0u);
}

// The composite pattern: a second guard in the same thread reads the common
// ancestor again while a writer of that ancestor is queued.
TEST_F(PathGuardTest, SecondGuardOfOneThreadPassesQueuedWriter) {
  auto first = std::make_unique<NsYcomGuardLock>(svc(), P("a/b1"));
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    NsYcomGuardLock onA(svc(), P("a"));
    writerIn = true;
  });
  // The writer must already be queued on "a", which the first guard reads, or the second guard
  // would have nothing to pass.
  ASSERT_TRUE(writerQueued(svc()->getPathLockTable().find("/nimbo-bkt/a")->getMutex()));
  const auto start = std::chrono::steady_clock::now();
  auto second = std::make_unique<NsYcomGuardLock>(svc(), P("a/b2"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(writerIn);
  second.reset();
  first.reset();
  writer.join();
  EXPECT_TRUE(writerIn);
  {
    CompositeYcomGuardLock rename(svc(), P("a/b1"), P("a/b2"));
    // Both halves of the composite read the bucket, and each counts its own reference although one
    // thread holds them.
    EXPECT_EQ(svc()->getPathLockTable().find("/nimbo-bkt")->getRefCount(), 2u);
  }
  EXPECT_EQ(tableSize(), 0u);
}

TEST_F(PathGuardTest, ClearingAtActivationOnlyDetaches) {
  auto old = std::make_unique<NsYcomGuardLock>(svc(), P("a/b"));
  // Empties the table while the old guard still holds its locks, so that guard keeps objects the
  // table no longer knows.
  ASSERT_EQ(svc()->prepareTransitionToActive(), 0);
  EXPECT_EQ(tableSize(), 0u);
  // A guard after the transition works on fresh lock objects.
  std::atomic<bool> newIn{false};
  std::atomic<bool> release{false};
  std::thread fresh([&] {
    NsYcomGuardLock g(svc(), P("a/b"));
    newIn = true;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(eventually(newIn));
  {
    LogCapture log;
    old.reset();
    // One message for each prefix the old guard held: the bucket, "a" and "a/b". The table has
    // entries under these names again, but they belong to the new guard.
    EXPECT_EQ(log.count("Cannot find path "), 3u);
  }
  // The old guard's release dropped nothing of the new guard's: a third
  // guard still waits for it.
  EXPECT_EQ(tableSize(), 3u);
  std::atomic<bool> thirdIn{false};
  std::thread third([&] {
    NsYcomGuardLock g(svc(), P("a/b"));
    thirdIn = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(thirdIn);
  release = true;
  fresh.join();
  third.join();
  EXPECT_TRUE(thirdIn);
  EXPECT_EQ(tableSize(), 0u);
}

TEST_F(PathGuardTest, LongWaitsAndHoldsAreLogged) {
  LogCapture log;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    NsYcomGuardLock g(svc(), P("a/b"));
    held = true;
    std::this_thread::sleep_for(300ms);
  });
  // The holder must be in first, so that the guard below waits out most of its 300 ms.
  ASSERT_TRUE(eventually(held));
  { NsYcomGuardLock waiter(svc(), P("a/b")); }
  holder.join();
  EXPECT_TRUE(log.contains("thread wait for inode locks /a/b for ")) << log.text();
  EXPECT_TRUE(log.contains("thread owns inode locks /a/b for "));
}

// Many threads over nested and sibling paths: no two guards ever hold
// overlapping paths for writing at once, and the table ends empty.
TEST_F(PathGuardTest, ConcurrentGuardsExcludeOverlappingPaths) {
  const std::vector<std::string> paths{"a", "a/b", "a/b/c", "a/b1", "a/b2", "x", "x/new", "a/b/c/d", ""};
  std::mutex mu;
  // A multiset, so that two guards wrongly inside the same path would both be recorded.
  std::multiset<std::string> inside;
  std::atomic<int> violations{0};
  auto overlaps = [](const std::string& p, const std::string& q) {
    auto under = [](const std::string& child, const std::string& parent) {
      // The added slash keeps names with a common beginning apart: "a/b1" is not under "a/b", but
      // "a/b/c" is. The empty path is the bucket and covers everything.
      return parent.empty() || child == parent || child.rfind(parent + "/", 0) == 0;
    };
    return under(p, q) || under(q, p);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 200; ++i) {
        const std::string& p = paths[rng() % paths.size()];
        // Taken before the path is recorded and released after it is erased, so the set never
        // names a path whose guard is gone. The mutex protects only the set and is not held while
        // waiting for a guard.
        NsYcomGuardLock guard(svc(), P(p));
        {
          std::lock_guard<std::mutex> l(mu);
          for (const auto& q : inside) {
            if (overlaps(p, q)) violations++;
          }
          inside.insert(p);
        }
        std::this_thread::yield();
        {
          std::lock_guard<std::mutex> l(mu);
          // Erases through an iterator to drop one entry; erasing by value would drop all equal
          // ones.
          inside.erase(inside.find(p));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(tableSize(), 0u);
}

}  // namespace
