// Three members as separate processes (this test binary re-run as a node):
// the leader is killed with SIGKILL and no acknowledged write may be lost;
// back, it catches up from a snapshot fetched from another member.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure_logs.h"
#include "metastore/raft/raft_backend.h"
#include "metastore/raft_test_peers.h"
#include "metastore/raft_test_util.h"

namespace {

const char kReply[] = "@@";
constexpr int kBatchKeys = 5;
// The line a member logs as it starts to save a snapshot.
constexpr const char* kSavingSnapshot = "Saving snapshot to";

// The node side: serves line commands on stdin until end of input.
//   put <k> <v> -> ok | err <code>      get <k> -> val <v> | absent
//   dump -> k=v;...   leader -> 1 | 0
TEST(RaftNodeProcess, DISABLED_Serve) {
  const char* dir = getenv("RAFT_NODE_DIR");
  const char* conf = getenv("RAFT_NODE_CONF");
  const char* port = getenv("RAFT_NODE_PORT");
  if (!dir || !conf || !port) GTEST_SKIP();
  // Crash test: the node dies between the two renames of a snapshot install.
  if (getenv("RAFT_NODE_DIE_BETWEEN_RENAMES") != nullptr) {
    YdoxRaftStateMachineTestPeer::setBetweenRenamesHook([] { raise(SIGKILL); });
  }
  auto backend = std::make_shared<YdoxRaftBackend>();
  auto ctx = newCtx();
  auto options = raftOptions(dir, conf, atoi(port));
  // Frequent snapshots and a short log: a member that was down catches up
  // from another member's snapshot.
  options->snapshotThreshold = 8;
  options->snapshotTrailing = 2;
  backend->init(ctx, options);
  std::cout << kReply << (ctx->isOk() ? "started" : "failed") << std::endl;
  const YdoStringPtr cf = S("yfsx_namespace");
  std::mutex outMu;
  std::atomic<bool> stopFlood{false};
  std::vector<std::thread> flood;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, key, value;
    in >> cmd >> key >> value;
    if (cmd == "put") {
      auto c = newCtx();
      backend->put(c, cf, S(key), S(value));
      std::cout << kReply << (c->isOk() ? "ok" : "err " + std::to_string(codeOf(c))) << std::endl;
    } else if (cmd == "get") {
      YdoStringPtr v;
      backend->get(newCtx(), cf, S(key), v);
      std::cout << kReply << (v ? "val " + *v : std::string("absent")) << std::endl;
    } else if (cmd == "dump") {
      // Every key=value of the family, in key order.
      YdoStringList keys, values;
      backend->listAll(newCtx(), cf, keys, values);
      std::string out;
      for (size_t i = 0; i < keys.size(); ++i) out += *keys[i] + "=" + *values[i] + ";";
      std::cout << kReply << out << std::endl;
    } else if (cmd == "leader") {
      std::cout << kReply << (backend->isLeader() ? "1" : "0") << std::endl;
    } else if (cmd == "flood") {
      // Writers that never stop: batches of kBatchKeys keys "<w>-<i>-<k>",
      // each acknowledged batch reported as "ack <w>-<i>".
      for (int w = 0; w < 4; ++w) {
        flood.emplace_back([&, w] {
          for (int i = 0; !stopFlood.load(); ++i) {
            auto puts = std::make_shared<YdoStringMap>();
            std::string batch = std::to_string(w) + "-" + std::to_string(i);
            for (int k = 0; k < kBatchKeys; ++k) puts->emplace(S(batch + "-" + std::to_string(k)), S("v"));
            auto c = newCtx();
            backend->writeBatch(c, cf, nullptr, puts);
            if (c->isOk()) {
              std::lock_guard<std::mutex> g(outMu);
              std::cout << "ack " << batch << std::endl;
            }
          }
        });
      }
      std::lock_guard<std::mutex> g(outMu);
      std::cout << kReply << "flooding" << std::endl;
    }
  }
  stopFlood = true;
  for (auto& t : flood) t.join();
  backend->stop(newCtx());
}

class NodeProcess {
 public:
  NodeProcess(const std::string& dir, const std::string& conf, int port, bool dieBetweenRenames = false) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);  // no other child may hold our ends
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The child's environment is made before the fork: the child of a
    // threaded process must not allocate (another thread may hold the
    // allocator's lock).
    std::vector<std::string> env = {"RAFT_NODE_DIR=" + dir, "RAFT_NODE_CONF=" + conf,
                                    "RAFT_NODE_PORT=" + std::to_string(port)};
    if (dieBetweenRenames) env.push_back("RAFT_NODE_DIE_BETWEEN_RENAMES=1");
    for (char** e = environ; *e != nullptr; ++e) {
      if (strncmp(*e, "RAFT_NODE_", 10) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execle("/proc/self/exe", "raft_node", "--gtest_also_run_disabled_tests",
             "--gtest_filter=RaftNodeProcess.DISABLED_Serve", static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toNode_ = in[1];
    fromNode_ = out[0];
  }
  ~NodeProcess() {
    if (pid_ > 0) {
      close(toNode_);  // end of input: the node stops cleanly
      int status = 0;
      if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (failurelogs::failing()) {
      drain();
      failurelogs::printTail("raft node output", log_ + buf_);
    }
    close(fromNode_);
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(toNode_);
    pid_ = -1;
  }
  // Waits until the node ends on its own; true when a signal ended it.
  bool awaitKilled(int timeoutMs) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs)) return false;
    close(toNode_);
    pid_ = -1;
    return WIFSIGNALED(status);
  }
  // Reads the rest of a dead node's output into its log.
  void drain() {
    for (int i = 0; i < 100 && !eof_; ++i) reply(200);
  }
  // Sends one command and returns its reply ("" on timeout).
  std::string ask(const std::string& cmd, int timeoutMs = 15000) {
    std::string line = cmd + "\n";
    if (write(toNode_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return reply(timeoutMs);
  }
  // The node's log lines read so far.
  const std::string& log() const { return log_; }
  // Reads what output has come, while no command waits for its reply, and
  // counts the log lines holding `text`.
  size_t countLogLines(const std::string& text) {
    reply(10);
    size_t n = 0;
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++n;
    return n;
  }
  // Reads the node's output, while no command is waiting for its reply,
  // until a log line starts with `prefix`; false when none came in time.
  bool awaitLogLine(const std::string& prefix, int timeoutMs) {
    auto seen = [&] { return log_.rfind(prefix, 0) == 0 || log_.find("\n" + prefix) != std::string::npos; };
    return waitFor(
        [&] {
          reply(10);
          return seen();
        },
        timeoutMs, 0);
  }
  std::string reply(int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto at = line.find(kReply);
        if (at != std::string::npos) return line.substr(at + 2);
        log_ += line + "\n";
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fromNode_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(fromNode_, chunk, sizeof(chunk));
      if (n <= 0) {
        eof_ = true;
        return "";
      }
      buf_.append(chunk, n);
    }
  }

 private:
  pid_t pid_ = -1;
  int toNode_ = -1, fromNode_ = -1;
  std::string buf_;
  std::string log_;
  bool eof_ = false;
};

// The member of `nodes` (three, `skip` never asked) that says it leads,
// once one does; -1 when none does within 15 s.
int findLeader(const std::unique_ptr<NodeProcess>* nodes, int skip = -1) {
  int leader = -1;
  waitFor([&] {
    for (int i = 0; i < 3; ++i) {
      if (i != skip && nodes[i] && nodes[i]->ask("leader") == "1") leader = i;
    }
    return leader >= 0;
  }, 15000);
  return leader;
}

// Puts key=value as a client would: on the leader, found again for every
// attempt, and again after a refusal or a time-out (a write that timed out
// on a loaded machine may still commit; the retry writes the same value).
// Acknowledged writes go into `acked`.
void putAsClient(const std::unique_ptr<NodeProcess>* nodes, int skip, const std::string& key,
                 const std::string& value, std::map<std::string, std::string>& acked) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int to = findLeader(nodes, skip);
    if (to >= 0 && nodes[to]->ask("put " + key + " " + value) == "ok") {
      acked[key] = value;
      return;
    }
  }
}

TEST(RaftProcessTest, LeaderKilledNoAcknowledgedWriteLost) {
  ScopedTempDir dirs[3];
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) ports.push_back(freeLoopbackPort());
  std::string conf = localConf(ports);
  std::unique_ptr<NodeProcess> nodes[3];
  for (int i = 0; i < 3; ++i) nodes[i] = std::make_unique<NodeProcess>(dirs[i].path(), conf, ports[i]);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(nodes[i]->reply(), "started");

  int leader = findLeader(nodes);
  ASSERT_GE(leader, 0);
  std::map<std::string, std::string> acked;
  for (int j = 0; j < 20; ++j) putAsClient(nodes, -1, "a" + std::to_string(j), "v" + std::to_string(j), acked);
  ASSERT_EQ(acked.size(), 20u);

  size_t saved[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i != leader) saved[i] = nodes[i]->countLogLines(kSavingSnapshot);
  }
  nodes[leader]->kill9();
  nodes[leader].reset();
  ASSERT_GE(findLeader(nodes, leader), 0);
  for (int j = 0; j < 20; ++j) putAsClient(nodes, leader, "b" + std::to_string(j), "w" + std::to_string(j), acked);
  EXPECT_EQ(acked.size(), 40u);
  // Until every survivor has begun its third snapshot since the kill: its
  // second is then done, and it lies past the killed node's last entry by
  // more than the trailing log (snapshots are taken in the background, so
  // on a loaded machine twenty writes need not be enough).
  auto compacted = [&] {
    for (int i = 0; i < 3; ++i) {
      if (i != leader && nodes[i]->countLogLines(kSavingSnapshot) < saved[i] + 3) return false;
    }
    return true;
  };
  for (int j = 20; j < 200 && !compacted(); ++j) {
    putAsClient(nodes, leader, "b" + std::to_string(j), "w" + std::to_string(j), acked);
  }
  ASSERT_TRUE(compacted());

  nodes[leader] = std::make_unique<NodeProcess>(dirs[leader].path(), conf, ports[leader]);
  ASSERT_EQ(nodes[leader]->reply(), "started");
  std::string expected;
  for (const auto& [key, value] : acked) expected += key + "=" + value + ";";
  for (int i = 0; i < 3; ++i) {
    std::string seen;
    EXPECT_TRUE(waitFor([&] { return (seen = nodes[i]->ask("dump")) == expected; }, 15000)) << i << ": " << seen;
  }
  // The survivors' log was compacted while it was down: it came back
  // through a snapshot whose files it fetched from a survivor.
  EXPECT_NE(nodes[leader]->log().find("fetched snapshot"), std::string::npos);
}

// Three nodes started on one configuration, and the leader among them.
class RaftProcessGroup {
 public:
  RaftProcessGroup() {
    for (int i = 0; i < 3; ++i) ports_.push_back(freeLoopbackPort());
    conf_ = localConf(ports_);
    for (int i = 0; i < 3; ++i) start(i);
  }
  void start(int i, bool dieBetweenRenames = false) {
    nodes[i] = std::make_unique<NodeProcess>(dirs_[i].path(), conf_, ports_[i], dieBetweenRenames);
    started[i] = nodes[i]->reply() == "started";
  }
  int leader(int skip = -1) { return findLeader(nodes, skip); }

  std::unique_ptr<NodeProcess> nodes[3];
  bool started[3] = {false, false, false};

 private:
  ScopedTempDir dirs_[3];
  std::vector<int> ports_;
  std::string conf_;
};

std::string dumpOf(const std::map<std::string, std::string>& kv) {
  std::string out;
  for (const auto& [key, value] : kv) out += key + "=" + value + ";";
  return out;
}

TEST(RaftProcessTest, MemberKilledBetweenTheRenamesOfASnapshotInstallKeepsEveryKey) {
  RaftProcessGroup g;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.started[i]);
  int leader = g.leader();
  ASSERT_GE(leader, 0);
  int lagging = (leader + 1) % 3;
  std::map<std::string, std::string> acked;
  // The lagging member is never asked: while it is down or installing, the
  // other two lead (either one, after a change of leader under load).
  auto put = [&](const std::string& key, const std::string& value) {
    putAsClient(g.nodes, lagging, key, value, acked);
  };
  put("early", "e");
  // Down while the group writes past its snapshot threshold: back, it
  // installs a snapshot, and dies in the middle of swapping it in.
  g.nodes[lagging]->kill9();
  for (int j = 0; j < 30; ++j) put("k" + std::to_string(j), "v" + std::to_string(j));
  ASSERT_EQ(acked.size(), 31u);
  g.start(lagging, true);
  ASSERT_TRUE(g.started[lagging]);
  ASSERT_TRUE(g.nodes[lagging]->awaitKilled(30000)) << "the install never reached the second rename";
  g.start(lagging);
  ASSERT_TRUE(g.started[lagging]);
  for (int j = 30; j < 35; ++j) put("k" + std::to_string(j), "v" + std::to_string(j));
  std::string expected = dumpOf(acked);
  std::string seen;
  EXPECT_TRUE(waitFor([&] { return (seen = g.nodes[lagging]->ask("dump")) == expected; }, 20000)) << seen;
}

TEST(RaftProcessTest, LeaderKilledWithWritesInFlightLosesNoAcknowledgedBatchAndHalvesNone) {
  RaftProcessGroup g;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.started[i]);
  int leader = g.leader();
  ASSERT_GE(leader, 0);
  ASSERT_EQ(g.nodes[leader]->ask("flood"), "flooding");
  // Killed mid-stream, once acknowledgements come in.
  ASSERT_TRUE(g.nodes[leader]->awaitLogLine("ack ", 15000)) << "the leader acknowledged no batch";
  g.nodes[leader]->kill9();
  g.nodes[leader]->drain();
  std::set<std::string> ackedBatches;
  std::istringstream lines(g.nodes[leader]->log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ack ", 0) == 0) ackedBatches.insert(line.substr(4));
  }
  ASSERT_GT(ackedBatches.size(), 0u);
  int next = g.leader(leader);
  ASSERT_GE(next, 0);
  int other = 3 - leader - next;
  auto batchesOf = [](const std::string& text) {
    std::map<std::string, int> perBatch;
    std::istringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
      std::string key = entry.substr(0, entry.find('='));
      perBatch[key.substr(0, key.rfind('-'))]++;
    }
    return perBatch;
  };
  // The survivors apply the old leader's last entries only once the new
  // leader commits in its own term: wait until both agree and hold every
  // acknowledged batch (a lost batch fails the checks below).
  std::string dump;
  std::string otherDump;
  (void)waitFor(
      [&] {
        dump = g.nodes[next]->ask("dump");
        otherDump = g.nodes[other]->ask("dump");
        if (dump != otherDump) return false;
        auto perBatch = batchesOf(dump);
        for (const auto& batch : ackedBatches) {
          if (perBatch.count(batch) == 0) return false;
        }
        return true;
      },
      20000);
  ASSERT_EQ(dump, otherDump) << "the survivors never agreed";
  std::map<std::string, int> keysPerBatch = batchesOf(dump);
  for (const auto& batch : ackedBatches) EXPECT_EQ(keysPerBatch[batch], kBatchKeys) << "acknowledged batch " << batch;
  for (const auto& [batch, keys] : keysPerBatch) EXPECT_EQ(keys, kBatchKeys) << "half-applied batch " << batch;
  EXPECT_GE(keysPerBatch.size(), ackedBatches.size());
}

}  // namespace
