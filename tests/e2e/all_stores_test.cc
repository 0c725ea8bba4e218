// Every under-storage kind at once against a three-member Raft namespace
// and two storage services, with authentication off and on (on: the
// client logs in on the leader, and on the next one, by GSSAPI against a
// KDC of the test's own). A directory of each kind (local, S3 behind the
// signature-checking proxy, the data-lake fake, the HDFS fakes) is cached
// and read back byte-exact; during a second cache job the Raft leader, a
// storage service and, once the old leader is back, a follower are killed
// with SIGKILL: the job still finishes,
// what was cached before stays cached where it was, and every byte served
// is the source's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "auth/gssapi_login.h"
#include "auth/krb5_realm.h"
#include "e2e/e2e_cluster.h"
#include "e2e/lake_store.h"
#include "e2e/raft_group.h"
#include "e2e/store_peers.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

// Cached first, before anything is killed.
const std::vector<TestFile> kFirst = {{"one", 1}, {"above", kBlocklet + 1}};
// Cached while the processes are killed.
const std::vector<TestFile> kSecond = {{"empty", 0}, {"below", kBlocklet - 1}, {"large", 2 * kBlocklet + 5}};

// One under-storage kind: the URI of a path below its test root and the
// bytes the source holds there.
struct Kind {
  std::string name;
  std::function<std::string(const std::string& rel)> uri;
  std::function<std::string(const std::string& rel)> content;
};

class AllStoresE2e : public ::testing::TestWithParam<bool> {
 protected:
  bool auth() const { return GetParam(); }

  void SetUp() override {
    if (const std::string why = S3Peer::missing(); !why.empty()) GTEST_SKIP() << why;
    if (auth()) {
      realm_ = std::make_unique<TestKerberosRealm>();
      if (!realm_->ready()) GTEST_SKIP() << "no KDC (krb5-kdc and krb5-user are needed)";
    }
    ASSERT_TRUE(s3_.ready());
    ASSERT_TRUE(hdfs_.ready());
    ASSERT_TRUE(lake_.ok());
    kinds_ = {
        {"local", [this](const std::string& rel) { return "local://" + ufs_.path() + "/" + rel; },
         [this](const std::string& rel) { return testfiles::readFile(ufs_.sub(rel)); }},
        {"s3", [this](const std::string& rel) { return s3_.uri(rel); },
         [this](const std::string& rel) { return s3_.content(rel); }},
        {"lake", [this](const std::string& rel) { return lake_.uri("/" + rel); },
         [this](const std::string& rel) { return lake_.content("/" + rel); }},
        {"hdfs", [this](const std::string& rel) { return hdfs_.uri("/" + rel); },
         [this](const std::string& rel) { return hdfs_.content("/" + rel); }},
    };
    for (const auto& [dir, files] : {std::pair{"first", &kFirst}, std::pair{"second", &kSecond}}) {
      std::filesystem::create_directories(ufs_.sub(dir));
      lake_.addDir(std::string("/") + dir);
      hdfs_.addDir(std::string("/") + dir);
      for (const auto& f : *files) {
        const std::string rel = std::string(dir) + "/" + f.name;
        writePatternFile(ufs_.sub(rel), "local/" + rel, f.size);
        ASSERT_TRUE(s3_.put(rel, patternText("s3/" + rel, f.size)));
        lake_.put("/" + rel, patternText("lake/" + rel, f.size));
        hdfs_.put("/" + rel, patternText("hdfs/" + rel, f.size));
      }
    }
  }

  // Both programs reach every store; with authentication on the members
  // take the Kerberos settings of the process tests.
  void configure(ServiceProcess& p) {
    s3_.configure(p);
    hdfs_.configure(p);
    lake_.configure(p);
  }
  void configureMember(E2eNsProcess& m) {
    configure(m);
    if (!auth()) return;
    m.setKey("namespace.plugin.dir", AUTH_SASL_PLUGIN_DIR);
    m.setKey("namespace.auth.logger.dir", authLogs_.sub(std::to_string(m.port())));
    m.setKey("namespace.authentication.enable", "true");
    m.setKey("namespace.authentication.principal", TestKerberosRealm::kServicePrincipal);
    m.setKey("namespace.authentication.keytab", realm_->path("server.keytab"));
    // Outlives the run: a session is not renewed.
    m.setKey("namespace.authentication.session.expiry.seconds", "3600");
  }

  void startCluster() {
    raft_ = std::make_unique<RaftNamespace>(ufs_.path(), [this](E2eNsProcess& m) { configureMember(m); });
    ASSERT_TRUE(raft_->start());
    const int leader = raft_->waitLeader();
    ASSERT_GE(leader, 0);
    client_ = std::make_unique<NsClient>(raft_->ports());
    if (auth()) {
      ASSERT_NO_FATAL_FAILURE(loginOn(leader));
      // A later leader (after the kill, or an election on a loaded machine)
      // has not seen this connection log in.
      client_->setOnUnauthenticated([this](size_t member, yrpc::Channel& channel) {
        return loginOver(member, channel) == 0;
      });
    }
    for (int i = 0; i < 2; ++i) {
      stsDirs_.push_back(std::make_unique<ScopedTempDir>());
      sts_.push_back(makeStorage(*stsDirs_.back(), raft_->addresses()));
      configure(*sts_.back());
      ASSERT_TRUE(startAndWait(*sts_.back()));
      ASSERT_TRUE(sts_.back()->waitLog(" initialized with partition id ")) << sts_.back()->ownLog();
    }
  }

  // Logs the client in on its connection to member `leader` (standbys
  // refuse the exchange with 27002, so each new leader needs one). Before
  // that, the connection is refused (15103) once the member serves.
  void loginOn(int leader) {
    ASSERT_GE(leader, 0);
    if (!sasl_) {
      sasl_ = std::make_shared<YdoAuth>();
      ASSERT_TRUE(sasl_->init(S(AUTH_SASL_PLUGIN_DIR), std::make_shared<YdoOptions>())->isOk());
    }
    YfsxNssFileletStatusRequestProto status;
    status.setRequestHeaderData(NsClient::header());
    status.setPath(S(kinds_[0].uri("first")));
    ASSERT_TRUE(client_->forEachChannel([&](size_t member, yrpc::Channel& channel) {
      if (member != static_cast<size_t>(leader)) return true;
      // A new leader answers as a standby (27002) until it serves.
      int code = 0;
      EXPECT_TRUE(waitFor(
          [&] { return (code = namespaceCall(channel, 3009, *status.encode(), kCallMs).code) != 27002; }, kJobMs,
          100));
      EXPECT_EQ(code, 15103);
      const int state = loginOver(member, channel);
      EXPECT_EQ(state, 0) << "member " << member;
      return state == 0;
    }));
  }

  // One GSSAPI exchange over `channel` under a new session id; its final
  // state (0: complete).
  int loginOver(size_t member, yrpc::Channel& channel) {
    const std::string id = "e2e-" + std::to_string(member) + "-" + std::to_string(++logins_);
    return gssapilogin::login(*sasl_, "user", id, [&](const YdoStringPtr& record, std::string& attachment) {
      RpcOutcome got = namespaceCall(channel, 4201, *record, kCallMs);
      attachment = std::move(got.attachment);
      return got.code == 0;
    });
  }

  std::vector<StsProcess*> storages() {
    std::vector<StsProcess*> out;
    for (auto& s : sts_) out.push_back(s.get());
    return out;
  }

  // Lists `dir` of every kind (loading it) and starts its cache job.
  void cacheAll(const std::string& dir, const std::vector<TestFile>& files) {
    for (const auto& k : kinds_) {
      int code = 0;
      ASSERT_EQ(client_->list(k.uri(dir), false, &code).size(), files.size()) << k.name << " code " << code;
      NsReply started = client_->cache(k.uri(dir));
      ASSERT_EQ(started.code, 0) << k.name << ": " << started.text;
    }
  }

  ::testing::AssertionResult waitWarm(const std::string& dir, const std::vector<TestFile>& files) {
    std::string last;
    const bool warm = waitFor(
        [&] {
          for (const auto& k : kinds_) {
            for (const auto& f : files) {
              if (client_->cacheStatus(k.uri(dir + "/" + f.name)) != YfsxCacheStatus_WARM) {
                last = k.uri(dir + "/" + f.name);
                return false;
              }
            }
          }
          return true;
        },
        kJobMs, 200);
    if (warm) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << " not warm: " << client_->cacheStatus(last);
  }

  // Every byte of every file of `dir` of every kind, from the storage
  // service the namespace names, equals the source's.
  void expectDownloads(const std::string& dir, const std::vector<TestFile>& files) {
    for (const auto& k : kinds_) {
      for (const auto& f : files) {
        const std::string rel = dir + "/" + f.name;
        Download got = downloadFile(*client_, storages(), k.uri(rel), f.size);
        ASSERT_EQ(got.code, 0) << got.text;
        const std::string expected = k.content(rel);
        ASSERT_EQ(static_cast<int64_t>(expected.size()), f.size) << k.uri(rel);
        ASSERT_TRUE(got.bytes == expected) << k.uri(rel) << ": " << got.bytes.size() << " bytes differ";
      }
    }
  }

  // Blocklet hosts of `dir` of every kind (3018).
  std::map<std::string, std::vector<std::string>> progressOf(const std::string& dir) {
    std::map<std::string, std::vector<std::string>> all;
    for (const auto& k : kinds_) {
      for (auto& [file, hosts] : client_->progress(k.uri(dir))) all[file] = hosts;
    }
    return all;
  }

  // "Receive cache " lines the storage services have logged.
  size_t commandsReceived() {
    size_t n = 0;
    for (auto& s : sts_) {
      const std::string log = s->ownLog();
      for (size_t at = log.find("Receive cache "); at != std::string::npos; at = log.find("Receive cache ", at + 1)) {
        ++n;
      }
    }
    return n;
  }

  // Made before the processes, which inherit its environment.
  std::unique_ptr<TestKerberosRealm> realm_;
  std::shared_ptr<YdoAuth> sasl_;
  int logins_ = 0;
  ScopedTempDir ufs_;
  ScopedTempDir authLogs_;
  S3Peer s3_;
  HdfsPeer hdfs_;
  LakeStore lake_;
  std::vector<Kind> kinds_;
  std::unique_ptr<RaftNamespace> raft_;
  std::unique_ptr<NsClient> client_;
  std::vector<std::unique_ptr<ScopedTempDir>> stsDirs_;
  std::vector<std::unique_ptr<StsProcess>> sts_;
};

TEST_P(AllStoresE2e, EveryKindCachedAndReadBackThroughKillsOfTheLeaderAStorageServiceAndAFollower) {
  ASSERT_NO_FATAL_FAILURE(startCluster());

  // Finished work: one directory of every kind, cached and read back.
  ASSERT_NO_FATAL_FAILURE(cacheAll("first", kFirst));
  ASSERT_TRUE(waitWarm("first", kFirst));
  ASSERT_NO_FATAL_FAILURE(expectDownloads("first", kFirst));
  const auto finished = progressOf("first");
  for (const auto& [file, hosts] : finished) {
    EXPECT_FALSE(hosts.empty()) << file;
  }

  // A second job of every kind; once the storage services have taken its
  // first commands, the leader dies, then a storage service.
  const size_t before = commandsReceived();
  ASSERT_NO_FATAL_FAILURE(cacheAll("second", kSecond));
  ASSERT_TRUE(waitFor([&] { return commandsReceived() > before; }, kJobMs, 50));
  const int first = raft_->leader();
  ASSERT_GE(first, 0);
  killHard(raft_->member(static_cast<size_t>(first)));
  const int second = raft_->waitLeader(first);
  ASSERT_GE(second, 0);
  if (auth()) {
    ASSERT_NO_FATAL_FAILURE(loginOn(second));
  }
  killHard(*sts_[1]);
  ASSERT_TRUE(startAndWait(*sts_[1]));
  // The old leader comes back as a follower; then the member that has
  // followed all along dies, so the group runs on the two others.
  ASSERT_TRUE(startAndWait(raft_->member(static_cast<size_t>(first))));
  for (size_t i = 0; i < raft_->size(); ++i) {
    if (i != static_cast<size_t>(first) && i != static_cast<size_t>(second)) killHard(raft_->member(i));
  }

  ASSERT_TRUE(waitWarm("second", kSecond));
  ASSERT_NO_FATAL_FAILURE(expectDownloads("second", kSecond));
  // What was cached before the kills is still cached where it was (once
  // the restarted storage service has registered with the new leader).
  for (const auto& k : kinds_) {
    for (const auto& f : kFirst) EXPECT_EQ(client_->cacheStatus(k.uri("first/" + f.name)), YfsxCacheStatus_WARM);
  }
  EXPECT_TRUE(waitFor([&] { return progressOf("first") == finished; }, kJobMs, 200));
  ASSERT_NO_FATAL_FAILURE(expectDownloads("first", kFirst));
  EXPECT_EQ(lake_.badlySigned(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Authentication, AllStoresE2e, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace
}  // namespace e2e
