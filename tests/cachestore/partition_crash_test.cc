// A partition killed with SIGKILL in the middle of registrations and
// deletions: after reopening, every acknowledged blocklet reads back exactly
// and no slot or container file is left without an index entry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "partition_fixture.h"

namespace {

using PartitionCrashTest = PartitionTestBase;

// What the parent learned from one writer's output. A deletion is announced before it starts, so a
// filelet in deleting but not in deleted may or may not be gone after the kill.
struct Acks {
  std::map<std::string, int64_t> blocklets;  // acknowledged registrations
  std::set<std::string> deleted;             // acknowledged deletions
  std::set<std::string> deleting;            // started, maybe not finished
  int registrations = 0;
};

void parseAck(const std::string& line, Acks& acks) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  if (kind == "R") {
    std::string id;
    int64_t size = 0;
    while (in >> id >> size) acks.blocklets[id] = size;
    // Counts lines, not blocklets: "R a-0 1500 a-1 2000" adds two blocklets and one registration.
    ++acks.registrations;
  } else if (kind == "D?") {
    std::string f;
    in >> f;
    acks.deleting.insert(f);
  } else if (kind == "D") {
    std::string f;
    in >> f;
    acks.deleted.insert(f);
  }
}

// Starts the writer, reads acknowledgements until `registrations` of them
// arrived, waits `extraMs` more and kills it.
Acks runAndKill(const std::string& dataDir, int seed, int registrations, int extraMs) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // After the fork both processes hold both pipe ends. The parent has to close its write end, or
  // the final read loop would never see end of file once the writer is dead.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string prog = std::string(YELVO_BINARY_DIR) + "/tests/cachestore/cachestore_crash_writer";
    std::string seedText = std::to_string(seed);
    ::execl(prog.c_str(), prog.c_str(), dataDir.c_str(), seedText.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails. Leaving at once keeps the child from running on as a second copy
    // of the test, and the parent then sees an exit where it expects a signal.
    _exit(127);
  }
  ::close(fds[1]);
  Acks acks;
  // Holds an incomplete line until the rest arrives; a line without its newline is not parsed.
  std::string pending;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto handle = [&](ssize_t n) {
    pending.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      parseAck(pending.substr(0, pos), acks);
      pending.erase(0, pos + 1);
    }
  };
  while (acks.registrations < registrations && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    handle(n);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(extraMs));
  ::kill(pid, SIGKILL);
  // Acknowledgements written before the kill still count.
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) handle(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with status " << status;
  return acks;
}

TEST_F(PartitionCrashTest, AcknowledgedBlockletsSurviveAKillAndNoSlotLeaks) {
  const std::string dir = dataDir();
  std::map<std::string, int64_t> live;
  std::set<std::string> maybeGone;
  for (int round = 0; round < 3; ++round) {
    // The rounds wait for 20, 35 and 50 registrations on one directory, so later writers start
    // from what a kill left behind. The seed is part of each filelet name, which keeps ids of
    // different rounds apart.
    Acks acks = runAndKill(dir, 100 + round, 20 + 15 * round, 5 + 17 * round);
    ASSERT_GE(acks.registrations, 20 + 15 * round);
    for (const auto& [id, size] : acks.blocklets) live[id] = size;
    for (const auto& f : acks.deleting) maybeGone.insert(f);
    for (const auto& f : acks.deleted) {
      for (auto it = live.begin(); it != live.end();) {
        // Matches ids made of the filelet, a dash and a last part without dashes: deleting f100x1
        // removes f100x1-0 but not f100x10-0.
        it = it->first.rfind(f + "-", 0) == 0 && it->first.find('-', f.size() + 1) == std::string::npos
                 ? live.erase(it)
                 : std::next(it);
      }
    }
  }

  auto p = open();
  int checked = 0;
  for (const auto& [id, size] : live) {
    std::string filelet = id.substr(0, id.rfind('-'));
    auto lease = p->getBlockletIndexing(S(id));
    // Only a filelet whose deletion had at least started may be missing.
    if (!lease) {
      EXPECT_TRUE(maybeGone.contains(filelet)) << id << " was acknowledged and is gone";
      continue;
    }
    EXPECT_EQ(lease->getSize(), size) << id;
    EXPECT_EQ(readLease(*p, lease), contentOf(id, size)) << id;
    p->releaseReadLock(lease);
    ++checked;
  }
  // Keeps the test from passing when nearly everything is gone.
  EXPECT_GT(checked, 20);
  const int64_t used = p->getUsedCapacity();
  const std::vector<int64_t> slots = p->getSlotsCount();
  p.reset();

  expectIndexMatchesContainers(used, slots);
}

}  // namespace
