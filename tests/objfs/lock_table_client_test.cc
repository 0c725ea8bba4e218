// The lock table client and the table-store rename lock over it, against a
// scripted table service on loopback. Pauses are recorded, never slept.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "common/timer.h"
#include "credential/cloud_auth.h"
#include "http/test_http_server.h"
#include "objfs/lock_table_client.h"
#include "objfs/rename_lock.h"
#include "tablestore/details/tvo_pause.h"
#include "tablestore/plain_buffer_crc8.h"
#include "tablestore/tavlo.pb.h"
#include "tablestore/tvo_helper.h"

namespace tvo = nubora::tavlo;
namespace pb = com::nubora::tavlo::protocol;

namespace {

std::string hexLower(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One scripted reply with the request id and digest the client checks.
std::string answer(int status, const std::string& body) {
  std::string digest;
  std::string md5;
  tvo::TVOHelper::MD5String(body, &digest);
  tvo::TVOHelper::Base64Encode(digest, &md5);
  return "{\"status\":" + std::to_string(status) + ",\"body_hex\":\"" + hexLower(body) +
         "\",\"headers\":{\"x-tvo-requestid\":\"r\",\"x-tvo-contentmd5\":\"" + md5 + "\"}}";
}

std::string error(int status, const std::string& code) {
  pb::Error e;
  e.set_code(code);
  e.set_message("m");
  return answer(status, e.SerializeAsString());
}

std::string ok() { return answer(200, ""); }

std::string putOk() {
  pb::PutRowResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit()->set_write(1);
  return answer(200, reply.SerializeAsString());
}

std::string deleteOk() {
  pb::DeleteRowResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit()->set_write(1);
  return answer(200, reply.SerializeAsString());
}

// A GetRow reply: no row, a row without columns, or a row with VALUE.
std::string rowReply(bool row, const char* value = nullptr) {
  pb::GetRowResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit()->set_read(1);
  if (row) {
    tvo::PrimaryKey key;
    key.AddPrimaryKeyColumn("PK_FILE_IDENTIFIER", tvo::PrimaryKeyValue(tvo::Blob("k")));
    tvo::RowPutChange change("t", key);
    if (value != nullptr) change.AddColumn("VALUE", tvo::ColumnValue(tvo::Blob(value)));
    reply.set_row(tvo::PlainBufferBuilder::SerializeForRow(change));
  } else {
    reply.set_row("");
  }
  return answer(200, reply.SerializeAsString());
}

// Tokens of the provider plug-in, a new key id per fetch.
std::atomic<int> gFetches{0};

class LockTableClientProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    previousTvoPause_ = tvo::details::SetPauseFunction([](int64_t) {});
    previousPause_ = YobjTvoClient::setPauseForTest([this](int64_t ms) {
      std::lock_guard<std::mutex> g(mu_);
      pauses_.push_back(ms);
    });
    auto auth = YcomNuboraCloudAuth::getInstance();
    auth->setAttemptPauseUnitMs(0);
    auth->registerPlugin("locktest", [](const YcomCredentialProviderPtr&, YcomCredentialTokenPtr& out,
                                        const YcomCredentialTokenPtr&, bool) {
      const int n = ++gFetches;
      // Obtained over a minute ago: every refresh fetches again.
      out = std::make_shared<YdoCredentialTokenInfo>(S("id" + std::to_string(n)), S("sec"), S(""),
                                                     CommonTimer::currentTimeMillis() - 61000);
      return std::make_shared<YcomHandleCtx>();
    });
    gFetches = 0;
  }
  void TearDown() override {
    YobjTvoClient::setPauseForTest(previousPause_);
    tvo::details::SetPauseFunction(previousTvoPause_);
    YcomNuboraCloudAuth::getInstance()->resetForTest();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::shared_ptr<YobjTvoOptions> options(std::shared_ptr<YdoCredentialInfo> credential = nullptr,
                                          const std::string& ep = "") const {
    if (credential == nullptr) credential = std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S(""));
    return std::make_shared<YobjTvoOptions>(S(ep.empty() ? endpoint() : ep), S("lock-table.x"),
                                            credential);
  }
  void routes(const std::string& json) const { server_.setRoutes(json); }
  // The paths of the requests received, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.get<std::string>("path"));
    return out;
  }
  std::vector<int64_t> pauses() {
    std::lock_guard<std::mutex> g(mu_);
    return pauses_;
  }

  TestHttpServer server_;
  tvo::details::PauseFunction previousTvoPause_;
  YobjTvoClient::Pause previousPause_;
  std::mutex mu_;
  std::vector<int64_t> pauses_;
};

}  // namespace

TEST_F(LockTableClientProcess, RowsCreatedReadWrittenOnceAndDeleted) {
  routes("{\"/CreateTable\":" + error(409, "TVOObjectAlreadyExist") + ",\"/PutRow\":[" + putOk() +
         "," + error(409, "TVOConditionCheckFail") + "],\"/GetRow\":[" + rowReply(true, "123") + "," +
         rowReply(false) + "," + rowReply(true) + "],\"/DeleteRow\":" + deleteOk() + "}");
  LogCapture log;
  YobjTvoClient client(options(), S("lock-table.x"));
  ASSERT_TRUE(client.init());
  EXPECT_TRUE(log.contains("Create table lock_table_x successfully, dur ")) << log.text();
  EXPECT_EQ(0, client.forbidOverwritePut("k", "123"));
  // A present row is an answer: one request, no pause, no retry.
  EXPECT_EQ(4302, client.forbidOverwritePut("k", "456"));
  EXPECT_FALSE(log.contains("do Tvo Client retry")) << log.text();
  YdoStringPtr value;
  EXPECT_EQ(0, client.get("k", value));
  ASSERT_NE(nullptr, value);
  EXPECT_EQ("123", *value);
  // No row, and a row without a value column: no value, whatever it held.
  EXPECT_EQ(0, client.get("k", value));
  EXPECT_EQ(nullptr, value);
  value = S("old");
  EXPECT_EQ(0, client.get("k", value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0, client.remove("k"));
  EXPECT_TRUE(pauses().empty());

  const auto sent = server_.requests();
  ASSERT_EQ(7u, sent.size());
  EXPECT_EQ((std::vector<std::string>{"/CreateTable", "/PutRow", "/PutRow", "/GetRow", "/GetRow",
                                      "/GetRow", "/DeleteRow"}),
            paths());
  pb::CreateTableRequest create;
  ASSERT_TRUE(create.ParseFromString(unhex(sent[0].get<std::string>("body_hex"))));
  EXPECT_EQ("lock_table_x", create.table_meta().table_name());
  EXPECT_EQ(-1, create.table_options().time_to_live());
  EXPECT_EQ(100, create.table_options().max_versions());
  pb::PutRowRequest put;
  ASSERT_TRUE(put.ParseFromString(unhex(sent[1].get<std::string>("body_hex"))));
  EXPECT_EQ(pb::EXPECT_NOT_EXIST, put.condition().row_existence());
}

TEST_F(LockTableClientProcess, FailedAttemptsPauseRefreshAndRebuild) {
  // Recovers after one failed attempt.
  routes("{\"/CreateTable\":" + ok() + ",\"/GetRow\":[" + error(400, "TVOParameterInvalid") + "," +
         rowReply(false) + "]}");
  auto provider = std::make_shared<YdoCredentialInfo>(S("provider://locktest"), S("JSON"));
  YobjTvoClient client(options(provider), S("t"));
  ASSERT_TRUE(client.init());
  YdoStringPtr value;
  EXPECT_EQ(0, client.get("k", value));
  ASSERT_EQ(1u, pauses().size());

  // Ten failures: ten growing pauses, each followed by a refreshed key.
  routes("{\"/CreateTable\":" + ok() + ",\"/GetRow\":" + error(400, "TVOParameterInvalid") +
         ",\"/DeleteRow\":" + error(400, "TVOParameterInvalid") + "}");
  LogCapture log;
  EXPECT_EQ(4301, client.get("k", value));
  const auto p = pauses();
  ASSERT_EQ(11u, p.size());
  for (int n = 1; n <= 10; ++n) {
    EXPECT_GE(p[n], 50 * n);
    EXPECT_LE(p[n], 3049 * n);
  }
  EXPECT_TRUE(log.contains("Failed after Tvo Client retry  10 retries")) << log.text();
  const auto sent = server_.requests();
  ASSERT_EQ(13u, sent.size());
  // The first attempt of each call signs with the key of before; every
  // rebuild with a fresh one.
  std::set<std::string> ids;
  for (const auto& r : sent) ids.insert(r.get<std::string>("headers.x-tvo-accesskeyid"));
  EXPECT_GE(ids.size(), 10u);
  EXPECT_GE(gFetches.load(), 11);

  // A static key is never refreshed.
  pauses_.clear();
  YobjTvoClient fixed(options(), S("t"));
  ASSERT_TRUE(fixed.init());
  EXPECT_EQ(4301, fixed.remove("k"));
  EXPECT_EQ(10u, pauses().size());
  EXPECT_EQ("ak", server_.requests().back().get<std::string>("headers.x-tvo-accesskeyid"));
}

TEST_F(LockTableClientProcess, TableLockHoldsItsRowForTheRename) {
  routes("{\"/CreateTable\":" + ok() + ",\"/PutRow\":" + putOk() + ",\"/DeleteRow\":" + deleteOk() +
         "}");
  YobjClientGuardLock::setLockTableMaker(nullptr);
  auto info = std::make_shared<YobjAtomicRenameInfo>();
  info->setAtomicType(YobjAtomicRenameInfo::kTableServiceLock);
  info->setTvoOptions(options());
  YobjRenameGuardLockFactory factory(
      [](const YdoStringPtr& path, bool atomic, const std::shared_ptr<YobjAtomicRenameInfo>& i) {
        return std::make_shared<YobjClientGuardLock>(path, atomic, i);
      });
  {
    auto lock = factory.newInstance(S("dst/file"), true, info);
    ASSERT_TRUE(lock->locked()) << YdoStrUtil::toPrint(lock->getErrMsg());
    EXPECT_EQ((std::vector<std::string>{"/CreateTable", "/PutRow"}), paths());
    // The release reads the row back: it still holds the write time sent.
    const std::string body = unhex(server_.requests().back().get<std::string>("body_hex"));
    std::string written;
    for (char c : body) {
      if (isdigit(static_cast<unsigned char>(c))) {
        written.push_back(c);
      } else if (written.size() >= 13) {
        break;
      } else {
        written.clear();
      }
    }
    ASSERT_GE(written.size(), 13u);
    routes("{\"/GetRow\":" + rowReply(true, written.c_str()) + ",\"/DeleteRow\":" +
           deleteOk() + "}");
  }
  EXPECT_EQ((std::vector<std::string>{"/CreateTable", "/PutRow", "/GetRow", "/DeleteRow"}),
            paths());
  pb::DeleteRowRequest del;
  ASSERT_TRUE(del.ParseFromString(unhex(server_.requests().back().get<std::string>("body_hex"))));
  EXPECT_EQ("lock_table_x", del.table_name());
}

TEST_F(LockTableClientProcess, UnbuildableClientFailsInitWithoutRequests) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::shared_ptr<YdoCredentialInfo> credential;
  };
  const std::vector<Case> cases = {
      {"two ports", "http://inst.example:1:2", nullptr},
      {"empty key id", "", std::make_shared<YdoCredentialInfo>(S(""), S("sk"), S(""))},
      {"line feed in secret", "", std::make_shared<YdoCredentialInfo>(S("ak"), S("s\nk"), S(""))},
  };
  YobjClientGuardLock::setLockTableMaker(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YobjTvoClient client(options(c.credential, c.endpoint), S("t"));
    EXPECT_FALSE(client.init());
    auto info = std::make_shared<YobjAtomicRenameInfo>();
    info->setAtomicType(YobjAtomicRenameInfo::kTableServiceLock);
    info->setTvoOptions(options(c.credential, c.endpoint));
    YobjClientGuardLock lock(S("d"), true, info);
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(4000, lock.getErrCode());
    EXPECT_EQ(std::string("failed init TvoClient."), YdoStrUtil::toPrint(lock.getErrMsg()));
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(pauses().empty());
}
