// yelvofsx-cli without a namespace service: command lines it refuses, a
// namespace that refuses connections or never answers (the commands end
// with a message, they do not wait), and the members of a group of which
// only one serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/fake_services.h"
#include "cli/ns_client.h"
#include "common/test_ports.h"
#include "common/test_wait.h"
#include "rpc/errno.h"
#include "rpc/holding_proxy.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace {

using clitest::fixedServer;

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = yfsxCliRun(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(CliTest, ParsesOptionsInBothFormsAndDefaults) {
  YfsxCliOptions o;
  std::string error;
  ASSERT_TRUE(yfsxCliParse(
      {"--namespace", "10.0.0.1:9101", "--user=bob", "cache", "s3://b.e/d", "--timeout=7"}, &o,
      &error))
      << error;
  EXPECT_EQ(o.address, "10.0.0.1:9101");
  EXPECT_EQ(o.user, "bob");
  EXPECT_EQ(o.timeoutSeconds, 7);
  EXPECT_EQ(o.command, "cache");
  EXPECT_EQ(o.path, "s3://b.e/d");

  YfsxCliOptions list;
  ASSERT_TRUE(
      yfsxCliParse({"--namespace=10.0.0.1:1, 10.0.0.2:2", "ls", "local:///x"}, &list, &error))
      << error;
  EXPECT_EQ(list.address, "10.0.0.1:1, 10.0.0.2:2");

  YfsxCliOptions d;
  ASSERT_TRUE(yfsxCliParse({"ls", "local:///x"}, &d, &error)) << error;
  EXPECT_EQ(d.address, "127.0.0.1:8101");
  EXPECT_EQ(d.timeoutSeconds, 300);
  EXPECT_FALSE(d.user.empty());
}

TEST(CliTest, RefusesBadCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command"},
      {{"cache"}, "a command takes one path"},
      {{"status", "a", "b"}, "a command takes one path"},
      {{"copy", "a"}, "unknown command copy"},
      {{"--verbose", "ls", "a"}, "unknown option --verbose"},
      {{"--timeout=0", "ls", "a"}, "--timeout takes a whole number"},
      {{"--timeout=5s", "ls", "a"}, "--timeout takes a whole number"},
      {{"--namespace=", "ls", "a"}, "--namespace is empty"},
      {{"--namespace= , ,", "ls", "a"}, "--namespace is empty"},
      {{"--namespace=127.0.0.1:1,no-such-host.invalid:1", "ls", "a"},
       "cannot resolve namespace address no-such-host.invalid:1"},
      {{"--namespace=no-such-host.invalid:1", "ls", "a"}, "cannot resolve namespace address"},
  };
  for (const auto& c : cases) {
    CliRun r = run(c.args);
    EXPECT_EQ(r.code, kYfsxCliUsage) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  CliRun help = run({"--help"});
  EXPECT_EQ(help.code, kYfsxCliOk);
  EXPECT_NE(help.out.find("cache PATH"), std::string::npos) << help.out;
}

// A port that refuses connections, and one that accepts them and never
// answers: every command fails with a message naming the address.
TEST(CliTest, UnreachableOrSilentNamespaceEndsWithAMessage) {
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  testports::SilentPort silent;
  ASSERT_TRUE(silent.ok());
  for (const std::string& address :
       {"127.0.0.1:" + std::to_string(closed.port()), silent.address()}) {
    for (const std::string command : {"cache", "status", "ls", "uncache"}) {
      CliRun r = run({"--namespace=" + address, "--timeout=2", command, "local:///tmp/x"});
      EXPECT_EQ(r.code, kYfsxCliUnreachable) << command << " " << address << ": " << r.err;
      EXPECT_NE(r.err.find("namespace service at " + address + " not reached or not answering"),
                std::string::npos)
          << r.err;
    }
  }
}

// Members that are down or refuse as followers pass the call on; the one
// that serves answers it. Without a serving member the refusal is what is
// printed, and with no member reached the command ends as unreachable.
TEST(CliTest, TriesEveryMemberUntilOneServes) {
  testports::ClosedPort down(0);
  ASSERT_TRUE(down.ok());
  const std::string refusal = "operation is not supported in state standby.; leader is 127.0.0.1:9";
  auto follower = fixedServer(27002, refusal);
  auto leader = fixedServer(0, "");
  const std::string downAddress = "127.0.0.1:" + std::to_string(down.port());
  // The serving member first as well: its answer ends the call.
  const std::string all =
      leader->address + "," + downAddress + "," + follower->address + "," + leader->address;

  // Each uncache: the status that finds the serving member, then the 3013.
  CliRun served = run({"--namespace=" + all, "--timeout=20", "uncache", "local:///tmp/x"});
  EXPECT_EQ(served.code, kYfsxCliOk) << served.err;
  EXPECT_NE(served.out.find("uncache job started for local:///tmp/x"), std::string::npos)
      << served.out;
  EXPECT_EQ(leader->calls(), 2);
  EXPECT_EQ(follower->calls(), 0);
  CliRun passedOn =
      run({"--namespace=" + downAddress + "," + follower->address + "," + leader->address,
           "--timeout=20", "uncache", "local:///tmp/x"});
  EXPECT_EQ(passedOn.code, kYfsxCliOk) << passedOn.err;
  EXPECT_EQ(follower->calls(), 1);
  EXPECT_EQ(leader->calls(), 4);

  CliRun refused = run({"--namespace=" + downAddress + "," + follower->address, "--timeout=20",
                        "uncache", "local:///tmp/x"});
  EXPECT_EQ(refused.code, kYfsxCliFailed) << refused.err;
  EXPECT_NE(refused.err.find("27002 " + refusal), std::string::npos) << refused.err;

  CliRun unreachable = run(
      {"--namespace=" + downAddress + "," + downAddress, "--timeout=20", "status", "local:///x"});
  EXPECT_EQ(unreachable.code, kYfsxCliUnreachable) << unreachable.err;
}

// Of several members, one that accepts calls and never answers (a stopped
// process) is passed over by a read after the member time-out, so an
// uncache that reads first goes to the member that serves. A write it took
// is waited for: without a serving member the command ends unanswered,
// saying the call may have been done, where a read prints the follower's
// refusal.
TEST(CliTest, AMemberThatDoesNotAnswerIsPassedOver) {
  testports::SilentPort silentPort;
  ASSERT_TRUE(silentPort.ok());
  const std::string silent = silentPort.address();
  const std::string refusal = "operation is not supported in state standby.";
  auto follower = fixedServer(27002, refusal);
  auto leader = fixedServer(0, "");

  CliRun served = run({"--namespace=" + silent + "," + follower->address + "," + leader->address,
                       "--timeout=60", "uncache", "local:///tmp/x"});
  EXPECT_EQ(served.code, kYfsxCliOk) << served.err;
  EXPECT_EQ(follower->calls(), 1);
  EXPECT_EQ(leader->calls(), 2);

  struct Case {
    const char* command;
    int code;
    std::string printed;
  };
  for (const Case& c : {Case{"status", kYfsxCliFailed, "27002 " + refusal},
                        Case{"uncache", kYfsxCliUnreachable, "so it may have been done"}}) {
    CliRun r = run({"--namespace=" + follower->address + "," + silent, "--timeout=8", c.command,
                    "local:///tmp/x"});
    EXPECT_EQ(r.code, c.code) << c.command << ": " << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << c.command << ": " << r.err;
  }
  // The status; the uncache's status, then its 3013.
  EXPECT_EQ(follower->calls(), 4);
}

// A member that took a call and is silent: a read goes on to the next
// member after the member time-out, a write (it may still be done, late) is
// waited for and never sent to the next one.
TEST(CliTest, AWriteASilentMemberTookIsNotSentToAnother) {
  testports::SilentPort silent;
  ASSERT_TRUE(silent.ok());
  auto leader = fixedServer(0, "");
  const struct {
    int32_t method;
    int32_t code;
    int leaderCalls;
  } cases[] = {
      {yelvofsxrpc::nssCacheStatusFileletRequestId, 0, 1},
      {yelvofsxrpc::nssCacheCacheFileletRequestId, yrpc::ERPCTIMEDOUT, 1},
      {yelvofsxrpc::nssCacheUncacheFileletRequestId, yrpc::ERPCTIMEDOUT, 1},
  };
  for (const auto& c : cases) {
    YfsxCliNsClient client;
    std::string bad;
    ASSERT_TRUE(client.init(silent.address() + "," + leader->address, 2000, &bad)) << bad;
    const YfsxCliReply got = client.call(c.method, std::make_shared<std::string>(), 7000);
    EXPECT_EQ(got.code, c.code) << c.method << ": " << got.text;
    EXPECT_EQ(leader->calls(), c.leaderCalls) << c.method;
    if (c.code != 0) {
      EXPECT_NE(got.text.find("may have been done"), std::string::npos) << got.text;
    }
  }
}

// A member that took a call and whose connection then broke before it
// answered (a proxy drops the reply and resets the connection): a read is
// sent again on a new connection and answered; a write may have been done,
// so it is sent neither again to that member nor to the next one, and ends
// saying so.
TEST(CliTest, AWriteWhoseConnectionBrokeAfterItWasSentIsNotSentAgain) {
  const struct {
    int32_t method;
    int32_t code;
    int calls;
  } cases[] = {
      {yelvofsxrpc::nssCacheStatusFileletRequestId, 0, 2},
      {yelvofsxrpc::nssCacheCacheFileletRequestId, yrpc::EFAILEDSOCKET, 1},
      {yelvofsxrpc::nssCacheUncacheFileletRequestId, yrpc::EFAILEDSOCKET, 1},
  };
  for (const auto& c : cases) {
    auto member = fixedServer(0, "");
    auto next = fixedServer(0, "");
    yrpc::test::raw::HoldingProxy proxy(
        member->port, 1, [&](const yrpc::test::raw::Frame& request, const yrpc::test::raw::Frame&) {
          yelvofsxrpc::NamespaceRequest asked;
          return asked.ParseFromString(request.payload) && asked.method() == c.method;
        });
    YfsxCliNsClient client;
    std::string bad;
    ASSERT_TRUE(
        client.init("127.0.0.1:" + std::to_string(proxy.port(0)) + "," + next->address, 2000, &bad))
        << bad;
    std::atomic<bool> ended{false};
    std::thread resetter([&] {
      if (waitFor([&] { return proxy.holding() || ended.load(); }, 20000) && proxy.holding())
        proxy.resetHeld();
    });
    const YfsxCliReply got = client.call(c.method, std::make_shared<std::string>(), 20000);
    ended = true;
    resetter.join();
    EXPECT_EQ(got.code, c.code) << c.method << ": " << got.text;
    EXPECT_EQ(member->calls(), c.calls) << c.method;
    EXPECT_EQ(next->calls(), 0) << c.method;
    EXPECT_EQ(got.mayBeDone, c.code != 0) << c.method;
    if (c.code != 0) {
      EXPECT_NE(got.text.find("may have been done"), std::string::npos) << got.text;
    }
  }
}

// A cache job as the namespace plays it: cache ends on the states that end
// its own job (a DISK job: WARM, which HOT is not) over the files listed
// before it started, reading a file the progress check leaves out by its
// status, and sends 3012 or 3013 again while the namespace could not read
// its jobs, never after a conflict. A file the job gives up ends it (the
// folder over it then reads COLD); a failure of an earlier job does not.
// A folder ends its job at once when it reads WARM after that listing (which
// may have found files put in the store since), saying which files that
// covers; over a file that is not cached it says what caches that file. The
// failures it takes as earlier come from a listing before 3012 only: one
// refused unrun is taken again, one refused otherwise ends the command
// before any job starts. --timeout passing during a poll ends it as not
// finished, not as a namespace that does not answer.
TEST(CliTest, CacheWaitsForTheEndOfItsOwnJob) {
  using namespace clitest::states;
  using clitest::failedBy;
  using clitest::folder;
  using clitest::kJobsUnreadable;
  using clitest::ScriptedJob;
  const std::string dir = "local:///d";
  const std::string f1 = dir + "/f1";
  const std::string f2 = dir + "/f2";
  const std::string file = "local:///f";
  const clitest::FakeAnswer conflict{14113, "Conflict task with " + dir, ""};
  const std::string gaveUp = "40000 Gave up after 3 tries: failed";
  // The folder and f1 carry the failure of job `job`, f1 reading `f1State`.
  auto overFailed = [&](YfsxCacheStatus d, YfsxCacheStatus f1State, YfsxCacheStatus f2State,
                        const std::string& job) {
    ScriptedJob::Tree tree = folder(dir, d, {f1State, f2State});
    tree[0] = failedBy(tree[0], 40000, job);
    tree[1] = failedBy(tree[1], 40000, job);
    return tree;
  };
  const ScriptedJob::Tree earlierFile = {failedBy({.path = file, .state = C}, 40000, "job-1")};
  struct Case {
    const char* name;
    const char* command;
    ScriptedJob job;
    int exit;
    // In what it printed, standard output or error.
    std::vector<std::string> printed;
    int jobCalls;
    int timeout = 60;
    std::vector<std::string> notPrinted = {};
  } cases[] = {
      {"over a folder an in-memory job left HOT",
       "cache",
       {.before = folder(dir, H, {H, H}),
        .caching = {folder(dir, H, {TW, H}), folder(dir, TW, {W, TW}), folder(dir, W, {W, W})}},
       kYfsxCliOk,
       {f1 + "\tWARM\n", f2 + "\tWARM\n", "2 of 2 files cached\n"},
       1},
      {"a file the progress check leaves out",
       "cache",
       {.before = folder(dir, U, {U, U}),
        .caching = {clitest::lastUnlisted(folder(dir, W, {W, TW})),
                    clitest::lastUnlisted(folder(dir, W, {W, W}))}},
       kYfsxCliOk,
       {f2 + "\tWARM\n", "2 of 2 files cached\n"},
       1},
      {"a file that is gone",
       "cache",
       {.before = folder(dir, U, {U, U}),
        .caching = {folder(dir, TW, {TW, TW}), clitest::lastGone(folder(dir, W, {W, W}))}},
       kYfsxCliFailed,
       {f2 + "\tgone\t13001 No such file " + f2 + "\n", "1 of 2 files cached\n"},
       1},
      {"3012 while the jobs could not be read",
       "cache",
       {.before = folder(dir, U, {U, U}),
        .caching = {folder(dir, W, {W, W})},
        .cacheRefusals = {kJobsUnreadable, kJobsUnreadable}},
       kYfsxCliOk,
       {"2 of 2 files cached\n"},
       3},
      {"3012 in conflict",
       "cache",
       {.before = folder(dir, U, {U, U}), .cacheRefusals = {conflict}},
       kYfsxCliFailed,
       {},
       1},
      {"3013 while the jobs could not be read",
       "uncache",
       {.before = folder(dir, W, {W, W}), .uncacheRefusals = {kJobsUnreadable, kJobsUnreadable}},
       kYfsxCliOk,
       {"uncache job started for " + dir + "\n"},
       3},
      {"a folder over a file this job gave up",
       "cache",
       {.before = folder(dir, U, {U, U}),
        .caching = {folder(dir, TW, {TW, TW}), overFailed(C, C, W, "job-2")}},
       kYfsxCliFailed,
       {f1 + "\tCOLD\t" + gaveUp + "\n", f2 + "\tWARM\n", "1 of 2 files cached\n",
        "yelvofsx-cli: the job gave up " + f1 + ": " + gaveUp + "\n"},
       1,
       20},
      {"a folder over a file an earlier job gave up",
       "cache",
       {.before = overFailed(C, C, W, "job-1"),
        .caching = {overFailed(C, C, W, "job-1"), folder(dir, TW, {TW, W}),
                    folder(dir, W, {W, W})}},
       kYfsxCliOk,
       {f1 + "\tWARM\n", "2 of 2 files cached\n"},
       1},
      {"an earlier failure, the listing before 3012 refused as the server was full",
       "cache",
       {.before = earlierFile,
        .caching =
            {earlierFile, earlierFile, {{.path = file, .state = TW}}, {{.path = file, .state = W}}},
        .readRefusals = {{2004, "Reached server's max_concurrency", ""}}},
       kYfsxCliOk,
       {file + "\tWARM\n", "1 of 1 files cached\n"},
       1},
      {"this job's failure at its first poll, the listing before 3012 refused as the server "
       "was full",
       "cache",
       {.before = {{.path = file, .state = U}},
        .caching = {{failedBy({.path = file, .state = C}, 40000, "job-2")}},
        .readRefusals = {{2004, "Reached server's max_concurrency", ""}}},
       kYfsxCliFailed,
       {file + "\tCOLD\t" + gaveUp + "\n", "yelvofsx-cli: the job gave up " + file + ": "},
       1,
       5},
      {"the listing before 3012 refused",
       "cache",
       {.before = {{.path = file, .state = U}},
        .caching = {{{.path = file, .state = W}}},
        .readRefusals = {{13001, "No such file " + file, ""}}},
       kYfsxCliFailed,
       {"yelvofsx-cli: cache " + file + ": 13001 No such file " + file + "\n"},
       0},
      {"a folder read WARM before the listing that found files put in it since",
       "cache",
       {.before = folder(dir, W, {W}),
        .listed = folder(dir, U, {W, U}),
        .caching = {folder(dir, TW, {W, TW}), folder(dir, W, {W, W})}},
       kYfsxCliOk,
       {f2 + "\tWARM\n", "2 of 2 files cached\n"},
       1,
       20,
       {"ended at once"}},
      {"a folder that reads WARM: its job ends at once, saying over which files",
       "cache",
       {.before = folder(dir, W, {W, W}), .caching = {folder(dir, W, {W, W})}},
       kYfsxCliOk,
       {"2 of 2 files cached\n", "ended at once over the files the namespace holds there",
        "namespace.cache.sync.interval.second"},
       1},
      {"a folder that reads WARM over a file that is not cached",
       "cache",
       {.before = folder(dir, W, {W, C}), .caching = {folder(dir, W, {W, C})}},
       kYfsxCliFailed,
       {f2 + "\tCOLD\n", "1 of 2 files cached\n", "cache each by its own path",
        "namespace.cache.sync.interval.second"},
       1,
       20,
       {"uncache"}},
      {"--timeout passing during a poll",
       "cache",
       {.before = folder(dir, U, {U, U}),
        .caching = {clitest::lastUnlisted(folder(dir, TW, {TW, TW}))},
        .holdUnlistedStatus = true},
       kYfsxCliTimedOut,
       {f1 + "\tUNKNOWN\n", "0 of 2 files cached\n", "had not finished after 3 s"},
       1,
       3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.job.before.front().path;
    clitest::ScriptedNamespace ns(c.job);
    CliRun r = run(
        {"--namespace=" + ns.address(), "--timeout=" + std::to_string(c.timeout), c.command, path});
    ns.release();
    EXPECT_EQ(r.code, c.exit) << r.out << r.err;
    for (const auto& line : c.printed)
      EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
    for (const auto& text : c.notPrinted)
      EXPECT_EQ(r.err.find(text), std::string::npos) << r.out << r.err;
    const int32_t method = std::string(c.command) == "cache"
                               ? yelvofsxrpc::nssCacheCacheFileletRequestId
                               : yelvofsxrpc::nssCacheUncacheFileletRequestId;
    EXPECT_EQ(ns.calls(method), c.jobCalls);
  }
}

}  // namespace
