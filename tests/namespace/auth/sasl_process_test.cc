// The real namespace program with the authentication plug-in loaded (PLAIN
// against a user database made with saslpasswd2) and the Java authorizer of
// the test jar: logins, refusals and session expiry over the RPC.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "auth/gssapi_login.h"
#include "auth/krb5_realm.h"
#include "auth/ydo_auth.h"
#include "authplugin/authplugin_error_codes.h"
#include "common/reference_tools.h"
#include "common/test_wait.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/ns_process.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/raw_client.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_client_link_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_security_proto.h"

namespace {

namespace raw = yrpc::test::raw;

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

constexpr const char* kPath = "s3://bucket.endpoint/d/f";
constexpr int32_t kReadAction = 101;

struct Outcome {
  int code = 0;
  std::string text;
  std::string attachment;
};

YdoStringPtr header(const std::string& user, const char* authMethod = nullptr) {
  YfsxRequestHeaderProto h;
  h.setUsername(S(user));
  h.setIp(S("127.0.0.1"));
  if (authMethod != nullptr) h.setAuthMethod(S(authMethod));
  return h.encode();
}

// RPC calls of the tests to the running program.
class NsAuthClient : public ::testing::Test {
 protected:
  void connect() {
    ASSERT_EQ(channel_.Init(("127.0.0.1:" + std::to_string(process_->port())).c_str(), nullptr), 0);
  }

  Outcome call(int method, const YdoStringPtr& record) { return callOn(channel_, method, record); }
  Outcome callOn(yrpc::Channel& channel, int method, const YdoStringPtr& record) {
    yelvofsxrpc::NamespaceService_Stub stub(&channel);
    yrpc::Controller cntl;
    cntl.set_timeout_ms(20000);
    cntl.request_attachment().append(*record);
    yelvofsxrpc::NamespaceRequest request;
    request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(method));
    request.set_callid(++callId_);
    yelvofsxrpc::NamespaceReply reply;
    stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
    return {cntl.ErrorCode(), cntl.ErrorText(), cntl.response_attachment().to_string()};
  }

  Outcome saslStep(const std::string& user, const std::string& id, int state, const std::string& token) {
    YfsxRpcSaslAuthProto auth;
    auth.setChallenge(S(token));
    YfsxNssSaslAuthRpcRequestProto r;
    r.setRequestHeaderData(header(user));
    r.setSaslRequestData(auth.encode());
    r.setSaslState(static_cast<YfsxSaslState>(state));
    r.setSessionId(S(id));
    return call(4201, r.encode());
  }

  Outcome securityToken(const std::string& user, const std::string& id, const char* authMethod = nullptr) {
    YfsxNssGetSecurityTokenRequestProto r;
    r.setRequestHeaderData(header(user, authMethod));
    r.setSessionId(S(id));
    r.setPath(S(kPath));
    r.setActionType(kReadAction);
    return call(4200, r.encode());
  }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  Outcome rawCall(raw::Socket& s, int method, const YdoStringPtr& record) {
    const std::string envelope =
        raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, ++callId_);
    EXPECT_TRUE(
        s.Send(raw::RequestPacket(static_cast<int64_t>(callId_), "yelvofsxrpc.NamespaceService",
                                  "namespaceRpcCall", envelope, *record)));
    auto reply = s.ReadReply(20000);
    if (!reply) return {-1, "no reply", ""};
    return {reply->error_code, reply->error_text, reply->attachment};
  }

  NsTempDir dir_;
  std::unique_ptr<NsProcess> process_;
  yrpc::Channel channel_;
  uint64_t callId_ = 0;
};

class SaslProcessTest : public NsAuthClient {
 protected:
  void SetUp() override {
    for (const char* user : {"alice", "denyuser"}) {
      int status = -1;
      reftools::runCommand("printf pw-s3cr3t | saslpasswd2 -p -f " + dir_.sub("sasldb") +
                               " -c -u localhost " + user + " 2>&1",
                           &status);
      if (status != 0) GTEST_SKIP() << "saslpasswd2 is not available";
    }
    // An installation of its own: the program's lib directory holds the
    // test authorizer.
    std::filesystem::create_directories(dir_.sub("inst/bin"));
    std::filesystem::create_directories(dir_.sub("inst/lib"));
    std::filesystem::create_symlink(kProgram, dir_.sub("inst/bin/yelvofsx-namespaceservice"));
    std::filesystem::copy_file(AUTH_TEST_JAR, dir_.sub("inst/lib/yelvo-auth.jar"));
    process_ = std::make_unique<NsProcess>(dir_);
    process_->runAs(dir_.sub("inst/bin/yelvofsx-namespaceservice"), dir_.path(), dir_.sub("conf"));
    process_->setKey("namespace.plugin.dir", AUTH_SASL_PLUGIN_DIR);
    process_->setKey("namespace.auth.logger.dir", dir_.sub("authlog"));
    process_->setKey("namespace.auth.sasldb.path", dir_.sub("sasldb"));
    process_->setKey("namespace.authentication.session.expiry.seconds", "2");
    process_->setKey("namespace.s3.authorization.method", "ranger");
    // An assumed role without settings: one quick failed attempt, no network.
    process_->setKey("namespace.nimbo.credential.provider", "ASSUME_ROLE");
    process_->setKey("namespace.mount.secret.key",
                     "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // kPath's endpoint: only paths of configured stores are served.
    process_->setCommonKey("yelvofsx.s3.endpoint", "endpoint");
    process_->setEnv("JAVA_HOME", YELVO_JAVA_HOME);
    // The JVM handles SIGSEGV itself.
    process_->setEnv("ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
    configure();
    process_->start();
    ASSERT_TRUE(process_->waitRunning()) << process_->err();
    connect();
  }

  // Settings of a fixture of its own, before the program starts.
  virtual void configure() {}

  // Negotiate, then PLAIN's single response; the last step's outcome.
  Outcome login(const std::string& user, const std::string& id, const std::string& password) {
    Outcome negotiated = saslStep(user, id, 1, "");
    EXPECT_EQ(negotiated.code, 0) << negotiated.text;
    auto reply = YfsxNssSaslAuthRpcReplyProto::fromData(S(negotiated.attachment));
    EXPECT_TRUE(reply && reply->getSaslResponse() && *reply->getSaslResponse()->getMechanism() == "PLAIN");
    return saslStep(user, id, 2, std::string(1, '\0') + user + std::string(1, '\0') + password);
  }

  Outcome checkPermission(const std::string& user) {
    YfsxNssCheckPermissionRequestProto r;
    r.setRequestHeaderData(header(user));
    r.setPath(S(kPath));
    r.setActionType(kReadAction);
    return call(3008, r.encode());
  }
};

TEST_F(SaslProcessTest, LoginsRefusalsAndExpiry) {
  // A good user: the exchange completes and the session proves the user;
  // only the missing credential provider stops the token call.
  Outcome done = login("alice", "session-a", "pw-s3cr3t");
  ASSERT_EQ(done.code, 0) << done.text;
  auto reply = YfsxNssSaslAuthRpcReplyProto::fromData(S(done.attachment));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(static_cast<int>(reply->getSaslState()), 0);
  Outcome token = securityToken("alice", "session-a");
  EXPECT_EQ(token.code, 23006);
  EXPECT_TRUE(contains(token.text, "Failed to get NIMBO AK from credential provider: ")) << token.text;
  EXPECT_EQ(checkPermission("alice").code, 0);
  // The session is alice's, not another user's.
  EXPECT_TRUE(contains(securityToken("bob", "session-a").text, "Not an authorized user.")) ;

  // A wrong password: the plug-in's named code with the library's text,
  // and no session.
  Outcome bad = login("alice", "session-bad", "wrong");
  EXPECT_EQ(bad.code, YauthPluginErrorCode::kBadAuth) << bad.text;
  EXPECT_TRUE(contains(bad.text, "SASL(-13)")) << bad.text;
  Outcome refused = securityToken("alice", "session-bad");
  EXPECT_EQ(refused.code, 23006);
  EXPECT_TRUE(contains(refused.text, "Not an authorized user.")) << refused.text;

  // A user the authorizer denies: refused with the authorizer's reason.
  ASSERT_EQ(login("denyuser", "session-d", "pw-s3cr3t").code, 0);
  Outcome denied = securityToken("denyuser", "session-d");
  EXPECT_EQ(denied.code, 15002) << denied.text;
  EXPECT_TRUE(contains(denied.text, "no: bucket/d/f")) << denied.text;
  EXPECT_EQ(checkPermission("denyuser").code, 15002);

  // The completed session expires (2 s here).
  Outcome later;
  EXPECT_TRUE(waitFor(
      [&] {
        later = securityToken("alice", "session-a");
        return contains(later.text, "Not an authorized user.");
      },
      20000, 200));
  EXPECT_TRUE(contains(later.text, "Not an authorized user.")) << later.text;

  // No session id or secret reaches the log.
  const std::string log = process_->log();
  for (const char* secret : {"session-a", "session-d", "pw-s3cr3t"}) EXPECT_FALSE(contains(log, secret)) << secret;
}

// A mount secret reaches no client: neither the listing (3035) nor the
// client link (1003) carries it, whoever the header claims, nor does the log.
TEST_F(SaslProcessTest, MountSecretsAreNeverSent) {
  YfsxNssMountRequestProto mount;
  mount.setRequestHeaderData(header("hadoop"));
  mount.setMountPath(S("/cred"));
  mount.setUnderPath(S("s3://bucket/cred"));
  mount.setAccessKey(S("AKID-mount"));
  mount.setAccessSecret(S("mount-s3cr3t"));
  Outcome made = call(3033, mount.encode());
  ASSERT_EQ(made.code, 0) << made.text;
  for (const char* user : {"hadoop", "bob"}) {
    SCOPED_TRACE(user);
    YfsxNssListAllMountPointsRequestProto list;
    list.setRequestHeaderData(header(user));
    Outcome listed = call(3035, list.encode());
    ASSERT_EQ(listed.code, 0) << listed.text;
    EXPECT_TRUE(contains(listed.attachment, "AKID-mount"));
    EXPECT_FALSE(contains(listed.attachment, "mount-s3cr3t"));
    auto reply = YfsxNssListAllMountPointsReplyProto::fromData(S(listed.attachment));
    ASSERT_TRUE(reply && reply->getMountPoints() && reply->getMountPoints()->size() == 1);
    EXPECT_EQ(reply->getMountPoints()->at(0)->getAccessSecret(), nullptr);

    YfsxCltConnectRequestProto connect;
    connect.setRequestHeaderData(header(user));
    YfsxClientletInfoProto client;
    client.setClientId(42);
    connect.setClientData(client.encode());
    Outcome linked = call(1003, connect.encode());
    ASSERT_EQ(linked.code, 0) << linked.text;
    EXPECT_TRUE(contains(linked.attachment, "AKID-mount"));
    EXPECT_FALSE(contains(linked.attachment, "mount-s3cr3t"));
  }
  EXPECT_FALSE(contains(process_->log(), "mount-s3cr3t"));
}

// A provider endpoint whose query carries a secret: the default provider
// is a secrets file (its name holds the query) with keys but no token.
class SaslProviderProcessTest : public SaslProcessTest {
 protected:
  void configure() override {
    std::ofstream(dir_.sub("creds.json?SecurityToken=tok-s3cr3t"))
        << R"({"AccessKeyId": "AKID-file", "AccessKeySecret": "file-secret"})";
    process_->removeKey("namespace.nimbo.credential.provider");
    process_->setCommonKey("default.credential.provider",
                           "secrets://" + dir_.sub("creds.json?SecurityToken=tok-s3cr3t"));
  }
};

// The security token call names its provider without the endpoint's query,
// in its reply and its log line.
TEST_F(SaslProviderProcessTest, ProviderEndpointIsShownWithoutItsQuery) {
  ASSERT_EQ(login("alice", "session-p", "pw-s3cr3t").code, 0);
  Outcome token = securityToken("alice", "session-p");
  EXPECT_EQ(token.code, 23006);
  EXPECT_TRUE(contains(token.text, "Failed to get NIMBO AK from credential provider: secrets://" +
                                       dir_.sub("creds.json")))
      << token.text;
  EXPECT_FALSE(contains(token.text, "SecurityToken")) << token.text;
  EXPECT_FALSE(contains(token.text, "tok-s3cr3t")) << token.text;
  const std::string log = process_->ownLog();
  const size_t at = log.find("begin to getSecurityToken");
  ASSERT_NE(at, std::string::npos);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(contains(line, "provider: secrets://" + dir_.sub("creds.json") + ",")) << line;
  EXPECT_FALSE(contains(line, "tok-s3cr3t")) << line;
  // Nor does any other line: the credential module logs the provider too.
  EXPECT_FALSE(contains(log, "tok-s3cr3t")) << log;
}

// Authentication on: GSSAPI against a KDC of the test's own, the test's
// client holding a ticket from kinit; the exchange takes several steps.
class KerberosProcessTest : public NsAuthClient {
 protected:
  void SetUp() override {
    if (!realm_.ready()) GTEST_SKIP() << "no KDC (krb5-kdc and krb5-user are needed)";
    // Made after the realm: the program inherits its environment.
    process_ = std::make_unique<NsProcess>(dir_);
    process_->setKey("namespace.plugin.dir", AUTH_SASL_PLUGIN_DIR);
    process_->setKey("namespace.auth.logger.dir", dir_.sub("authlog"));
    process_->setKey("namespace.authentication.enable", "true");
    process_->setKey("namespace.authentication.principal", TestKerberosRealm::kServicePrincipal);
    process_->setKey("namespace.authentication.keytab", realm_.path("server.keytab"));
    // The namespace as stored: no under-storage behind the test's files.
    process_->setKey("namespace.cache.sync.load-type", "never");
    process_->setCommonKey("yelvofsx.s3.endpoint", "endpoint");
    process_->start();
    ASSERT_TRUE(process_->waitRunning()) << process_->err();
    connect();
    client_ = std::make_shared<YdoAuth>();
    ASSERT_TRUE(client_->init(S(AUTH_SASL_PLUGIN_DIR), std::make_shared<YdoOptions>())->isOk());
  }

  // A whole GSSAPI exchange under session |id| over the test's channel;
  // the final SASL state (0: complete).
  int login(const std::string& id) {
    return gssapilogin::login(*client_, "user", id, [&](const YdoStringPtr& record, std::string& attachment) {
      Outcome step = call(4201, record);
      attachment = std::move(step.attachment);
      return step.code == 0;
    });
  }
  // The same over a raw connection of the test's own.
  int loginOn(raw::Socket& s, const std::string& id) {
    return gssapilogin::login(*client_, "user", id,
                              [&](const YdoStringPtr& record, std::string& attachment) {
                                Outcome step = rawCall(s, 4201, record);
                                attachment = std::move(step.attachment);
                                return step.code == 0;
                              });
  }

  static YdoStringPtr statusRecordAs(const std::string& user, const std::string& path) {
    YfsxNssFileletStatusRequestProto r;
    r.setRequestHeaderData(header(user));
    r.setPath(S(path));
    return r.encode();
  }

  TestKerberosRealm realm_;
  std::shared_ptr<YdoAuth> client_;
};

TEST_F(KerberosProcessTest, GssapiLoginProvesTheUser) {
  Outcome negotiated = saslStep("user", "k1", 1, "");
  ASSERT_EQ(negotiated.code, 0) << negotiated.text;
  auto offer = YfsxNssSaslAuthRpcReplyProto::fromData(S(negotiated.attachment));
  ASSERT_TRUE(offer && offer->getSaslResponse());
  EXPECT_EQ(*offer->getSaslResponse()->getMechanism(), "GSSAPI");
  EXPECT_EQ(*offer->getSaslResponse()->getProtocol(), "yelvofsx");
  EXPECT_EQ(*offer->getSaslResponse()->getServerId(), "localhost");

  ASSERT_TRUE(client_->getOrCreateSaslClient(S("k1"), S("GSSAPI"), S("yelvofsx"), S("localhost"), nullptr)->isOk());
  YdoStringPtr challenge = S("");
  int state = 2;
  int lastState = -1;
  for (int round = 0; round < 8 && lastState != 0; ++round) {
    YdoStringPtr token;
    auto client = client_->evaluateChallenge(S("k1"), challenge, token);
    ASSERT_TRUE(client->isOk()) << client->toString();
    Outcome step = saslStep("user", "k1", state, token ? *token : "");
    ASSERT_EQ(step.code, 0) << step.text;
    auto reply = YfsxNssSaslAuthRpcReplyProto::fromData(S(step.attachment));
    ASSERT_TRUE(reply && reply->getSaslResponse());
    lastState = static_cast<int>(reply->getSaslState());
    challenge = reply->getSaslResponse()->getChallenge();
    if (!challenge) challenge = S("");
    state = 4;
  }
  ASSERT_EQ(lastState, 0);

  // Proven: only the missing credential provider stops the token call,
  // at once (the instance-role fallback took a minute).
  Outcome token = securityToken("user", "k1", "KERBEROS");
  EXPECT_EQ(token.code, 23006);
  EXPECT_TRUE(
      contains(token.text, "Failed to get NIMBO AK from credential provider: none is configured"))
      << token.text;
  // Authentication on: a client claiming another method is refused whatever its session.
  Outcome simple = securityToken("user", "k1", "simple");
  EXPECT_EQ(simple.code, 23006);
  EXPECT_TRUE(contains(simple.text, "Not an authorized user.")) << simple.text;
}

// Authentication on: a connection acts for the user it proved, whatever
// its request headers claim, and one that proved none may only log in.
TEST_F(KerberosProcessTest, ProvenUserDecidesEveryCallOfItsConnection) {
  const std::string path = "nimbo://bkt/owned/f";
  // Not logged in yet: refused, the claimed super user included.
  Outcome early = call(3009, statusRecordAs("hadoop", path));
  EXPECT_EQ(early.code, 15103) << early.text;

  ASSERT_EQ(login("k2"), 0);
  // A new file belongs to the proven user, not to the header's claim or
  // the record's owner.
  YfsxNssFileletCreateRequestProto create;
  create.setRequestHeaderData(header("hadoop"));
  create.setPath(S(path));
  create.setStatusData(filelet_rpc::statusOf(false, "bob"));
  Outcome created = call(3017, create.encode());
  ASSERT_EQ(created.code, 0) << created.text;
  Outcome status = call(3009, statusRecordAs("hadoop", path));
  ASSERT_EQ(status.code, 0) << status.text;
  auto inode = filelet_rpc::inodeOfReply(status.attachment);
  ASSERT_TRUE(inode);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(inode->getOwner()), "user");

  // Claiming the super user's name does not make the connection one.
  YfsxNssDecommissionRequestProto decommission;
  decommission.setRequestHeaderData(header("hadoop"));
  decommission.addHost(S("127.0.0.1:1"));
  Outcome refused = call(3037, decommission.encode());
  EXPECT_EQ(refused.code, 23006) << refused.text;

  // A lock whose record names another owner is the proven user's: the
  // connection releases it.
  YfsxNssLockRequestProto lock;
  lock.setRequestHeaderData(header("alice"));
  lock.setTopic(S("t"));
  lock.setKey(S("k"));
  lock.setOwner(S("alice"));
  Outcome locked = call(4100, lock.encode());
  ASSERT_EQ(locked.code, 0) << locked.text;
  YfsxNssUnlockRequestProto unlock;
  unlock.setRequestHeaderData(header("alice"));
  unlock.setTopic(S("t"));
  unlock.setKey(S("k"));
  Outcome released = call(4101, unlock.encode());
  EXPECT_EQ(released.code, 0) << released.text;

  // Another connection has proved nothing.
  yrpc::Channel other;
  ASSERT_EQ(other.Init(("127.0.0.1:" + std::to_string(process_->port())).c_str(), nullptr), 0);
  Outcome stranger = callOn(other, 3009, statusRecordAs("user", path));
  EXPECT_EQ(stranger.code, 15103) << stranger.text;
}

// A connection reset and a new one from the same address and port is a new
// connection: it has proved nothing, however soon it comes.
TEST_F(KerberosProcessTest, NewConnectionOnAResetOnesPortIsNotAuthenticated) {
  const std::string path = "nimbo://bkt/reset/f";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto first = raw::ConnectFrom(process_->port(), 0);
    ASSERT_TRUE(first->connected());
    const int port = raw::LocalPortOf(*first);
    ASSERT_EQ(loginOn(*first, "reset" + std::to_string(round)), 0);
    ASSERT_NE(rawCall(*first, 3009, statusRecordAs("hadoop", path)).code, 15103);
    raw::Reset(first);
    auto second = raw::ConnectFrom(process_->port(), port);
    ASSERT_TRUE(second->connected()) << "port " << port;
    Outcome stranger = rawCall(*second, 3009, statusRecordAs("hadoop", path));
    EXPECT_EQ(stranger.code, 15103) << stranger.text;
  }
}

// Exchanges left open end with their connections: many from one address
// do not lock the next login out.
TEST_F(KerberosProcessTest, AbandonedExchangesDoNotLockAnAddressOut) {
  for (int i = 0; i < 100; ++i) {
    raw::Socket s(process_->port());
    ASSERT_TRUE(s.connected());
    Outcome negotiated =
        rawCall(s, 4201, gssapilogin::stepRecord("user", "left" + std::to_string(i), 1, ""));
    ASSERT_EQ(negotiated.code, 0) << i << ": " << negotiated.text;
  }
  EXPECT_EQ(login("after"), 0);
}

// One address holding unfinished exchanges over many open connections
// gets only its share of them: a client elsewhere still logs in.
TEST_F(KerberosProcessTest, OneAddressFloodingExchangesDoesNotLockOthersOut) {
  std::vector<std::unique_ptr<raw::Socket>> flood;
  Outcome refused;
  int held = 0;
  for (int c = 0; c < 70 && refused.code == 0; ++c) {
    flood.push_back(raw::ConnectFrom(process_->port(), 0, "127.0.0.2"));
    ASSERT_TRUE(flood.back()->connected());
    for (int i = 0; i < 64; ++i) {
      const std::string id = "flood" + std::to_string(c) + "-" + std::to_string(i);
      Outcome step = rawCall(*flood.back(), 4201, gssapilogin::stepRecord("user", id, 1, ""));
      if (step.code != 0) {
        refused = step;
        break;
      }
      ++held;
    }
  }
  EXPECT_EQ(refused.code, 15102) << refused.text;
  EXPECT_LT(held, 1024);
  EXPECT_EQ(login("elsewhere"), 0);
}

// Sixteen other addresses, each holding its whole share of unfinished
// exchanges over four connections, leave room: a fresh client logs in.
TEST_F(KerberosProcessTest, SixteenFloodingAddressesDoNotLockOthersOut) {
  std::vector<std::unique_ptr<raw::Socket>> flood;
  for (int a = 2; a < 18; ++a) {
    const std::string ip = "127.0.0." + std::to_string(a);
    for (int c = 0; c < 4; ++c) {
      flood.push_back(raw::ConnectFrom(process_->port(), 0, ip.c_str()));
      ASSERT_TRUE(flood.back()->connected()) << ip;
      for (int i = 0; i < 64; ++i) {
        const std::string id = "flood" + ip + "-" + std::to_string(c) + "-" + std::to_string(i);
        Outcome step = rawCall(*flood.back(), 4201, gssapilogin::stepRecord("user", id, 1, ""));
        ASSERT_EQ(step.code, 0) << id << ": " << step.text;
      }
    }
  }
  EXPECT_EQ(login("fresh"), 0);
}

// A session id completed over one connection is that connection's: no
// other connection can run an exchange under it, and the first keeps it.
TEST_F(KerberosProcessTest, CompletedSessionIdCannotBeTakenOver) {
  ASSERT_EQ(login("mine"), 0);
  raw::Socket other(process_->port());
  ASSERT_TRUE(other.connected());
  Outcome taken = rawCall(other, 4201, gssapilogin::stepRecord("user", "mine", 1, ""));
  EXPECT_EQ(taken.code, 15102);
  EXPECT_EQ(taken.text, "Sasl Session is in use.");
  Outcome token = securityToken("user", "mine", "KERBEROS");
  EXPECT_EQ(token.code, 23006);
  EXPECT_FALSE(contains(token.text, "Not an authorized user.")) << token.text;
}

}  // namespace
