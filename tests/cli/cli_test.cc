// yelvofsx-cli without a namespace service: command lines it refuses, and
// a namespace that refuses connections or never answers (the commands end
// with a message, they do not wait).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/test_ports.h"

namespace {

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
  const int silentFd = testports::bindLoopback(0);
  ASSERT_GE(silentFd, 0);
  ASSERT_EQ(::listen(silentFd, 16), 0);
  const int silentPort = testports::boundPort(silentFd);
  for (const int port : {closed.port(), silentPort}) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (const std::string command : {"cache", "status", "ls", "uncache"}) {
      CliRun r = run({"--namespace=" + address, "--timeout=2", command, "local:///tmp/x"});
      EXPECT_EQ(r.code, kYfsxCliUnreachable) << command << " " << address << ": " << r.err;
      EXPECT_NE(r.err.find("namespace service at " + address + " not reached or not answering"),
                std::string::npos)
          << r.err;
    }
  }
  ::close(silentFd);
}

}  // namespace
