// The store system: init and its refusals, namenode lists from the URI and
// the HA settings, client name and path standardisation.

#include <gtest/gtest.h>

#include <regex.h>

#include <string>

#include "fake_namenode.h"
#include "hdfs/namenode_rpc_client.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

// Store() runs init before it returns, so each row is judged by the context it hands back.
// Authentication names are matched without regard to case: "Simple" and "TOKEN" both connect.
TEST(HdfsStoreSystem, InitChecksUserMethodAndConnectsOnce) {
  FakeNamenodeServer nn;
  ASSERT_TRUE(nn.ok());
  const std::string uri = "hdfs://" + nn.address();
  const struct {
    std::map<std::string, std::string> options;
    std::string user;
    bool connected;
    // Looked for as a part of the status text, and only in rows that do not connect, so connected
    // rows leave it empty.
    std::string message;
  } cases[] = {
      {{{"hadoop.security.authentication", "Simple"}}, "alice", true, ""},
      {{{"hadoop.security.authentication", "TOKEN"}}, "alice", true, ""},
      {{{"hadoop.security.authentication", "KERBEROS"}}, "alice", false, "KERBEROS currently not supported"},
      {{{"hadoop.security.authentication", "digest"}}, "alice", false,
       "YhdfsRpcAuth: Unknown auth mechanism type: digest"},
      {{}, "", false, "request.user or request.token must be set properly"},
      {{{"rpc.client.max.idle", "0"}}, "alice", false,
       "Invalid configure item: \"rpc.client.max.idle\", value: 0, expected value should be larger than 1"},
  };
  for (const auto& c : cases) {
    YhdfsContextPtr ctx;
    auto s = Store(uri, c.options, c.user, &ctx);
    EXPECT_EQ(s->isConnected(), c.connected) << c.message;
    EXPECT_EQ(ctx->isOk(), c.connected) << ctx->getStatus()->toString();
    if (!c.connected) {
      EXPECT_NE(ctx->getStatus()->message().find(c.message), std::string::npos) << ctx->getStatus()->toString();
      // Every later init fails the same way.
      auto again = Ctx(s);
      // The same store is tried again with a new context: the first refusal has to be kept and
      // repeated, not give way to another outcome.
      s->init(again, P(c.user));
      EXPECT_EQ(again->getStatus()->message(), ctx->getStatus()->message());
    }
  }
  YhdfsContextPtr ctx;
  auto s = Store(uri, {}, "alice", &ctx);
  ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  regex_t re;
  // REG_NOSUB asks only whether the name matches, hence no match array below. A name such as
  // Hxs1r2p3t0x7f fits: H, some text, decimal numbers after s, r and p, and a hexadecimal one
  // after t0x.
  ASSERT_EQ(regcomp(&re, "^H.+s[0-9]+r[0-9]+p[0-9]+t0x[0-9a-f]+$", REG_EXTENDED | REG_NOSUB), 0);
  EXPECT_EQ(regexec(&re, s->getClientName()->c_str(), 0, nullptr, 0), 0) << *s->getClientName();
  regfree(&re);
  EXPECT_EQ(*s->getTokenService(), nn.address());
  EXPECT_STREQ(s->type(), "hdfs");
  auto second = Ctx(s);
  // alice is connected by now; the refused call for bob must leave both the connection and the
  // effective user as they were.
  s->init(second, P("bob"));
  EXPECT_EQ(second->getStatus()->message(), "YfsFileSystem: already connected.");
  EXPECT_EQ(second->errorCode, 3005u);
  EXPECT_TRUE(s->isConnected());
  EXPECT_EQ(s->getUserInfo()->getEffectiveUser(), "alice");
  // A context of another kind gets a failure, not silence.
  auto other = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  // This needs a store that is not connected: s would answer with the same code 3005 for being
  // connected already, and hide whether the context's kind was checked.
  auto fresh = std::make_shared<YhdfsStoreSystem>(Options({}), P(uri));
  fresh->init(other, P("alice"));
  EXPECT_EQ(other->errorCode, 3005u);
  EXPECT_FALSE(fresh->isConnected());
}

// The test starts no server for these addresses, so a row that connects shows that init is content
// with the settings alone.
TEST(HdfsStoreSystem, NamenodeListsFromUriAndSettings) {
  const std::string ns = "ns1";
  // Names are trimmed and empty ones skipped: "nn1,,nn2" gives nn1 and nn2, so its error is about
  // nn2, while " , " leaves no name at all. A host:port URI needs no HA settings and is its own
  // token service; a nameservice gets the ha-hdfs: prefix.
  const struct {
    std::string uri;
    std::map<std::string, std::string> options;
    const char* error;  // nullptr: connects
    // Null in the failing rows, where it is not read.
    const char* tokenService;
  } cases[] = {
      {"hdfs://ns1",
       {{"dfs.ha.namenodes.ns1", " nn1 , nn2 "},
        {"dfs.namenode.rpc-address.ns1.nn1", "h1:8020"},
        {"dfs.namenode.rpc-address.ns1.nn2", " h2:8020 "}},
       nullptr, "ha-hdfs:ns1"},
      // Only the prefixed list: only the prefixed addresses are read.
      {"hdfs://ns1",
       {{"fs.hdfs.ns1.dfs.ha.namenodes", "nn1,,nn2"},
        {"fs.hdfs.ns1.dfs.namenode.rpc-address.nn1", "h1:8020"},
        {"dfs.namenode.rpc-address.ns1.nn2", "h2:8020"}},
       "fs.hdfs.ns1.dfs.namenode.rpc-address.nn2 is not configured", nullptr},
      {"hdfs://ns1", {}, "Neither fs.hdfs.ns1.dfs.ha.namenodes nor dfs.ha.namenodes.ns1 is configured for HA namenodes",
       nullptr},
      {"hdfs://ns1", {{"dfs.ha.namenodes.ns1", "nn1"}, {"dfs.namenode.rpc-address.ns1.nn1", "host"}},
       "Namenode info does not contain host or port", nullptr},
      {"hdfs://ns1", {{"dfs.ha.namenodes.ns1", " , "}}, "No namenode is named by dfs.ha.namenodes.ns1", nullptr},
      {"hdfs://a:b:c", {}, "Invalid uri", nullptr},
      {"hdfs://host:8020", {}, nullptr, "host:8020"},
  };
  for (const auto& c : cases) {
    YhdfsContextPtr ctx;
    auto s = Store(c.uri, c.options, "alice", &ctx);
    if (c.error == nullptr) {
      ASSERT_TRUE(ctx->isOk()) << c.uri << " " << ctx->getStatus()->toString();
      EXPECT_EQ(*s->getTokenService(), c.tokenService);
    } else {
      EXPECT_FALSE(s->isConnected());
      // The whole message is compared, because the keys in it tell which form of the setting was
      // looked up.
      EXPECT_EQ(ctx->getStatus()->message(), c.error) << c.uri;
      EXPECT_EQ(ctx->errorCode, 4120u) << c.uri;
    }
  }
  YhdfsSessionConfig conf;
  // Only nn2 has an HTTP address, yet the lookup succeeds: that setting may be absent.
  conf.load(Options({{"dfs.ha.namenodes.ns1", " nn1 , nn2 "},
                     {"dfs.namenode.rpc-address.ns1.nn1", "h1:8020"},
                     {"dfs.namenode.rpc-address.ns1.nn2", "h2:8020"},
                     {"dfs.namenode.http-address.ns1.nn2", "h2:9870"}}));
  std::shared_ptr<YhdfsNamenodeInfoList> list;
  ASSERT_TRUE(YhdfsNamenodeInfo::GetHANamenodeInfo(ns, conf, list)->isOk());
  // Guards the indexing below; the entries keep the order in which the setting names them.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(*(*list)[0]->getRpcAddr(), "h1:8020");
  EXPECT_EQ(*(*list)[1]->getRpcAddr(), "h2:8020");
  EXPECT_EQ(*(*list)[1]->getHttpAddr(), "h2:9870");
}

TEST(HdfsStoreSystem, PathsAreStandardised) {
  // The user matters here: relative paths start from /user/alice, where alice is the part of the
  // principal before the slash.
  auto s = Store("hdfs://127.0.0.1:1", {}, "alice/host@REALM");
  // Relative input is joined to the home directory before dots are resolved, so "../.." goes from
  // /user/alice to the root. A ".." at the root stays there: "/a/../../b" climbs to /, remains,
  // and ends as /b.
  const struct {
    const char* in;
    const char* out;
    const char* error;
  } cases[] = {
      {"/a/./b//c/", "/a/b/c", nullptr},
      {"/a/../../b", "/b", nullptr},
      {"x/y", "/user/alice/x/y", nullptr},
      {"../..", "/", nullptr},
      {"/", "/", nullptr},
      {"/a b/c", "/a b/c", nullptr},
      {"/a:b/c", nullptr, "Path is not a valid filename"},
      {"", nullptr, "Empty path"},
      {"/a\xff", nullptr, "Path is not in UTF-8 format"},
  };
  for (const auto& c : cases) {
    YdoStringPtr out;
    YfsStatusPtr st = s->getStandardPath(P(c.in), out);
    if (c.error == nullptr) {
      // Stops on failure, since out is dereferenced next.
      ASSERT_TRUE(st->isOk()) << c.in << " " << st->toString();
      EXPECT_EQ(*out, c.out);
    } else {
      EXPECT_EQ(st->code(), YfsCode::kInvalidArgument);
      EXPECT_EQ(st->message(), c.error) << c.in;
    }
  }
  YdoStringPtr out;
  EXPECT_EQ(s->getStandardPath(nullptr, out)->message(), "Empty path");
}

TEST(HdfsStoreSystem, OpenOutputStreamCount) {
  auto s = Store("hdfs://127.0.0.1:1", {}, "alice");
  // Unregister returns whether no stream is left open. With none open the count stays at 0; were
  // it to fall to -1, the two registrations below would make 1 and the next unregister would
  // return true.
  EXPECT_TRUE(s->unregisterOpenedOutputStream());
  EXPECT_EQ(s->getOpenedOutputStream(), 0);
  s->registerOpenedOutputStream();
  s->registerOpenedOutputStream();
  EXPECT_FALSE(s->unregisterOpenedOutputStream());
  EXPECT_TRUE(s->unregisterOpenedOutputStream());
}

}  // namespace
