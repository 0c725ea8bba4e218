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
#include <iostream>
#include <map>
#include <sstream>

#include "metastore/raft/raft_backend.h"
#include "metastore/raft_test_util.h"

namespace {

const char kReply[] = "@@";

// The node side: serves line commands on stdin until end of input.
//   put <k> <v> -> ok | err <code>      get <k> -> val <v> | absent
//   dump -> k=v;...   leader -> 1 | 0
TEST(RaftNodeProcess, DISABLED_Serve) {
  const char* dir = getenv("RAFT_NODE_DIR");
  const char* conf = getenv("RAFT_NODE_CONF");
  const char* port = getenv("RAFT_NODE_PORT");
  if (!dir || !conf || !port) GTEST_SKIP();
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
    }
  }
  backend->stop(newCtx());
}

class NodeProcess {
 public:
  NodeProcess(const std::string& dir, const std::string& conf, int port) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);  // no other child may hold our ends
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      setenv("RAFT_NODE_DIR", dir.c_str(), 1);
      setenv("RAFT_NODE_CONF", conf.c_str(), 1);
      setenv("RAFT_NODE_PORT", std::to_string(port).c_str(), 1);
      execl("/proc/self/exe", "raft_node", "--gtest_also_run_disabled_tests",
            "--gtest_filter=RaftNodeProcess.DISABLED_Serve", static_cast<char*>(nullptr));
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
    close(fromNode_);
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(toNode_);
    pid_ = -1;
  }
  // Sends one command and returns its reply ("" on timeout).
  std::string ask(const std::string& cmd, int timeoutMs = 15000) {
    std::string line = cmd + "\n";
    if (write(toNode_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return reply(timeoutMs);
  }
  // The node's log lines read so far.
  const std::string& log() const { return log_; }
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
      if (n <= 0) return "";
      buf_.append(chunk, n);
    }
  }

 private:
  pid_t pid_ = -1;
  int toNode_ = -1, fromNode_ = -1;
  std::string buf_;
  std::string log_;
};

TEST(RaftProcessTest, LeaderKilledNoAcknowledgedWriteLost) {
  ScopedTempDir dirs[3];
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) ports.push_back(freeLoopbackPort());
  std::string conf = localConf(ports);
  std::unique_ptr<NodeProcess> nodes[3];
  for (int i = 0; i < 3; ++i) nodes[i] = std::make_unique<NodeProcess>(dirs[i].path(), conf, ports[i]);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(nodes[i]->reply(), "started");

  auto findLeader = [&](int skip) {
    int leader = -1;
    waitFor([&] {
      for (int i = 0; i < 3; ++i) {
        if (i != skip && nodes[i] && nodes[i]->ask("leader") == "1") leader = i;
      }
      return leader >= 0;
    }, 15000);
    return leader;
  };
  int leader = findLeader(-1);
  ASSERT_GE(leader, 0);
  std::map<std::string, std::string> acked;
  for (int j = 0; j < 20; ++j) {
    std::string key = "a" + std::to_string(j);
    if (nodes[leader]->ask("put " + key + " v" + std::to_string(j)) == "ok") acked[key] = "v" + std::to_string(j);
  }
  ASSERT_EQ(acked.size(), 20u);

  nodes[leader]->kill9();
  nodes[leader].reset();
  int next = findLeader(leader);
  ASSERT_GE(next, 0);
  for (int j = 0; j < 20; ++j) {
    std::string key = "b" + std::to_string(j);
    if (nodes[next]->ask("put " + key + " w" + std::to_string(j)) == "ok") acked[key] = "w" + std::to_string(j);
  }
  EXPECT_EQ(acked.size(), 40u);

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

}  // namespace
