// The table-service client against a scripted table service on loopback:
// headers and signatures checked with openssl, retries with recorded
// (not slept) pauses, reply checks, batch retries, paging, the connection
// pool, and TLS through openssl s_server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <numeric>

#include "common/env_guard.h"
#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/test_ports.h"
#include "common/test_wait.h"
#include "http/test_http_server.h"
#include "tablestore/details/tvo_client_impl.h"
#include "tablestore/details/tvo_http_connection.h"
#include "tablestore/details/tvo_pause.h"
#include "tablestore/plain_buffer_crc8.h"
#include "tablestore/tavlo.pb.h"
#include "tablestore/tvo_client.h"
#include "tablestore/tvo_exception.h"
#include "tablestore/tvo_helper.h"
#include "tablestore/tvo_protocol_builder.h"
#include "tablestore_test_util.h"

using namespace nubora::tavlo;
namespace pb = com::nubora::tavlo::protocol;
using boost::property_tree::ptree;
using tvotest::expectClientError;
using tvotest::unhex;

namespace {

// Shared by both sides of the signature checks: the clients sign with it and the tests recompute
// the HMAC from it. The log test also searches the captured output for it.
constexpr char kSecret[] = "SECRET";

// JSON string of arbitrary bytes: the test server reads \u00XX as byte XX.
std::string jsonBytes(const std::string& bytes) {
  std::string out = "\"";
  char buf[8];
  // The loop variable must be unsigned. As a signed char a byte such as 0xff would widen to
  // ffffffff in the %04x below, and the escape would no longer be one byte.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Computed with the client's own helper and used to stamp the scripted replies. Digests the client
// sends are checked with opensslMd5Base64 instead, so a mistake in the helper cannot confirm
// itself.
std::string md5Base64(const std::string& bytes) {
  std::string digest;
  std::string text;
  TVOHelper::MD5String(bytes, &digest);
  TVOHelper::Base64Encode(digest, &text);
  return text;
}

// Goes through a file and the openssl command, independent of the code under test. The line break
// that base64 appends is stripped, since a header value carries none.
std::string opensslMd5Base64(const std::string& bytes) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("body"), bytes);
  std::string out = reftools::runCommand("openssl dgst -md5 -binary " + dir.sub("body") + " | base64");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// True when `text` has the shape of `pattern`, '#' standing for a digit.
bool matchesDigits(const std::string& text, const std::string& pattern) {
  // Equal lengths are required first, which also keeps pattern[i] in range in the loop.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold.
    if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// One scripted answer of the service; request id and digest unless told.
struct Answer {
  // All three arguments have defaults, so a test can start from a plain 200 answer and set just
  // the fields it cares about. An empty requestId leaves the header out altogether instead of
  // sending it blank.
  explicit Answer(int status_ = 200, std::string body_ = "", std::string requestId_ = "req-1")
      : status(status_), body(std::move(body_)), requestId(std::move(requestId_)) {}

  int status;
  std::string body;
  std::string requestId;
  bool digest = true;
  // When empty, json() computes the true digest of the body; any other text is sent in its place
  // to provoke a mismatch.
  std::string badDigest;

  // The digest is worked out here and not in the constructor, so changing body afterwards, as
  // errorAnswer does, still gives a matching header. The body travels as hex because serialized
  // protobuf may hold bytes that JSON text cannot.
  std::string json() const {
    std::string headers = "{";
    if (!requestId.empty()) headers += "\"x-tvo-requestid\":" + jsonText(requestId);
    if (digest) {
      // A size above 1 means the request id was written after the opening brace, so a comma is
      // due.
      if (headers.size() > 1) headers += ",";
      headers += "\"x-tvo-contentmd5\":" +
                 jsonText(badDigest.empty() ? md5Base64(body) : badDigest);
    }
    headers += "}";
    return "{\"status\":" + std::to_string(status) + ",\"body_hex\":\"" + tvotest::hexLower(body) +
           "\",\"headers\":" + headers + "}";
  }
};

std::string errorBody(const std::string& code, const std::string& message) {
  pb::Error error;
  error.set_code(code);
  error.set_message(message);
  return error.SerializeAsString();
}

// Keeps the default request id req-1 and a correct digest, so the client gets as far as reading
// the error code in the body.
Answer errorAnswer(int status, const std::string& code, const std::string& message = "m") {
  Answer answer;
  answer.status = status;
  answer.body = errorBody(code, message);
  return answer;
}

// One integer column named pk is the whole primary key throughout these tests, so a row is
// identified by its number alone.
PrimaryKey key(int64_t value) {
  PrimaryKey k;
  k.AddPrimaryKeyColumn("pk", PrimaryKeyValue(static_cast<long long>(value)));
  return k;
}

// Serializes a put of the row and uses those bytes as the row a reply carries. Column c holds ten
// times the key: key 1 gives 10, key 2 gives 20.
std::string rowBytes(int64_t k) {
  RowPutChange put("t", key(k));
  put.AddColumn("c", ColumnValue(static_cast<long long>(k * 10)));
  return PlainBufferBuilder::SerializeForRow(put);
}

std::string getRowReply(int64_t k) {
  pb::GetRowResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit()->set_read(1);
  reply.set_row(rowBytes(k));
  return reply.SerializeAsString();
}

std::string putRowReply() {
  pb::PutRowResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit()->set_write(1);
  return reply.SerializeAsString();
}

// The TVOException `action` throws; a test failure when it throws none.
TVOException serviceError(const std::function<void()>& action) {
  // Only TVOException is caught, the kind that carries a service code, request id and HTTP status.
  // An exception of an unrelated type passes through and fails the test in its own way.
  try {
    action();
  } catch (const TVOException& e) {
    return e;
  }
  // ADD_FAILURE records the failure without returning, which a function with a return value needs.
  // The blank exception below lets the caller's comparisons go on and fail normally.
  ADD_FAILURE() << "no TVOException";
  return TVOException("", "", "", "", 0);
}

// Records every pause instead of sleeping.
class PauseRecorder {
 public:
  PauseRecorder() {
    // Installing a function hands back the one in force before, which is kept for the destructor
    // to restore. The hook is shared by the process and captures this object, so it must be put
    // back before the object goes.
    previous_ = details::SetPauseFunction([this](int64_t micros) {
      // Client calls may pause on several threads at once, so appending and copying both take the
      // lock.
      std::lock_guard<std::mutex> lock(mutex_);
      pauses_.push_back(micros);
    });
  }
  ~PauseRecorder() { details::SetPauseFunction(previous_); }
  std::vector<int64_t> pauses() {
    // Returns a copy taken under the lock, so a test can compare it while other threads might
    // still record.
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  details::PauseFunction previous_;
  std::mutex mutex_;
  std::vector<int64_t> pauses_;
};

// Each test gets its own scripted server and pause recorder. The usual order is to script the
// answers, call the client, then inspect requests() and the recorded pauses.
class TvoClientProcess : public FlagSavingTest {
 protected:
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // Each call builds a new client with a connection pool of its own. In client()->GetRow(...) the
  // temporary lives until the end of the full expression, so the call has finished before the
  // client is destroyed.
  std::unique_ptr<TVOClient> client(ClientConfiguration config = {}, const std::string& token = "") {
    // Blanks around the key id are trimmed before it is sent.
    // No scheme: plain HTTP to the given port.
    return std::make_unique<TVOClient>("127.0.0.1:" + std::to_string(server_.port()), "inst",
                                       Credential(" id\t", kSecret, token), config);
  }

  // Sets the answers for one path, given in the order they should be served. The last one keeps
  // being served when requests outnumber the answers: ThreadsShareOneClient gets 20 replies from a
  // list of one.
  void script(const std::string& path, const std::vector<Answer>& answers) {
    std::string json = "{\"" + path + "\":[";
    for (size_t i = 0; i < answers.size(); ++i) json += (i ? "," : "") + answers[i].json();
    server_.setRoutes(json + "]}");
  }

  // The record keeps growing when the script is replaced, so the counts within one test are
  // running totals.
  std::vector<ptree> requests() const { return server_.requests(); }
  static std::string header(const ptree& request, const std::string& name) {
    // The marker tells a header that was not sent from one that was sent empty.
    return request.get<std::string>("headers." + name, "<absent>");
  }
  static std::string body(const ptree& request) { return unhex(request.get<std::string>("body_hex")); }

  std::shared_ptr<GetRowRequest> getRow() const {
    return std::make_shared<GetRowRequest>(SingleRowQueryCriteria("t", key(1)));
  }

  PauseRecorder pauses_;
  TestHttpServer server_;
};

// The string to sign of a captured request, rebuilt from its headers.
std::string stringToSign(const std::string& action, const ptree& request) {
  // The map puts the headers in name order whatever order they arrived in, and the signature is
  // computed over that order.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.get_child("headers")) {
    headers[name] = value.get_value<std::string>();
  }
  // The fixed part holds three line breaks: after the path, after POST, and one for an empty line.
  // The header lines follow directly.
  std::string text = "/" + action + "\nPOST\n\n";
  for (const auto& [name, value] : headers) {
    // rfind with position 0 tests for a prefix. The signature header is left out because it is the
    // result of signing this very text.
    if (name.rfind("x-tvo-", 0) == 0 && name != "x-tvo-signature") text += name + ":" + value + "\n";
  }
  return text;
}

}  // namespace

TEST(TvoRetryStrategy, DecisionsAndPauses) {
  GrellowRetryStrategy strategy(3, 500);
  // The third argument widens retries to actions that are otherwise excluded: CreateTable on a 503
  // is refused by the first strategy and retried by this one.
  GrellowRetryStrategy retryAll(3, 500, true);
  struct Case {
    const GrellowRetryStrategy* strategy;
    const char* action;
    std::vector<Error> errors;
    int status;
    // The number of the retry about to be made, counted from 1. With a limit of 3 the last two
    // rows show 3 accepted and 4 refused.
    int retries;
    bool retry;
  };
  const Error busy("TVOServerBusy", "m");
  // Status -1 with a blank error means no reply came: GetRow is retried, CreateTable is not.
  // TVOServerBusy is retried even for CreateTable, since the code alone decides there, and it is
  // matched by exact case. For a 200 batch each listed error must be retryable, so one
  // TVOConditionCheckFail stops it, as does an empty list.
  const Case cases[] = {
      {&strategy, "GetRow", {Error()}, -1, 1, true},
      {&strategy, "CreateTable", {Error()}, -1, 1, false},
      {&strategy, "PutRow", {Error("TVOServerUnavailable", "")}, 503, 1, true},
      {&strategy, "CreateTable", {Error("TVOServerUnavailable", "")}, 503, 1, false},
      {&retryAll, "CreateTable", {Error("TVOServerUnavailable", "")}, 503, 1, true},
      {&strategy, "GetRange", {Error("Other", "")}, 503, 1, true},
      {&strategy, "GetRange", {Error("Other", "")}, 400, 1, false},
      {&strategy, "CreateTable", {busy}, 403, 1, true},
      {&strategy, "DeleteTable", {Error("TVOQuotaExhausted", "Too frequent table operations.")}, 403, 1, true},
      {&strategy, "DeleteTable", {Error("TVOQuotaExhausted", "other")}, 403, 1, false},
      {&strategy, "GetRow", {Error("tvoserverbusy", "")}, 403, 1, false},
      {&strategy, "GetRow", {Error()}, 200, 1, false},
      {&strategy, "BatchWriteRow", {busy, Error("TVOConditionCheckFail", "")}, 200, 1, false},
      {&strategy, "BatchWriteRow", {busy, busy}, 200, 1, true},
      {&strategy, "BatchWriteRow", {}, 200, 1, false},
      {&strategy, "GetRow", {busy}, 403, 3, true},
      {&strategy, "GetRow", {busy}, 403, 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.strategy->ShouldRetry(c.action, c.errors, c.status, c.retries), c.retry)
        << c.action << " " << c.status << " " << (c.errors.empty() ? "" : c.errors[0].GetCode());
  }
  // A limit of 0 refuses even the first retry of an error that is otherwise always worth one.
  EXPECT_FALSE(GrellowRetryStrategy(0, 500).ShouldRetry("GetRow", {busy}, 403, 1));
  // The delay is in milliseconds and doubles from the base: 500, 1000, 2000 for retries 1 to 3.
  // Retry 0 gives half the base, 250.
  EXPECT_EQ(strategy.GetPauseDelay("GetRow", {}, 0, 1), 500);
  EXPECT_EQ(strategy.GetPauseDelay("GetRow", {}, 0, 2), 1000);
  EXPECT_EQ(strategy.GetPauseDelay("GetRow", {}, 0, 3), 2000);
  EXPECT_EQ(strategy.GetPauseDelay("GetRow", {}, 0, 0), 250);
  // Half of 1 ms comes out as 0 in whole milliseconds, and a base of 0 stays 0 however many
  // retries are counted.
  EXPECT_EQ(GrellowRetryStrategy(3, 1).GetPauseDelay("GetRow", {}, 0, 0), 0);
  EXPECT_EQ(GrellowRetryStrategy(3, 0).GetPauseDelay("GetRow", {}, 0, 5), 0);
}

TEST(TvoClientSettings, ConfigurationAndValidation) {
  // Later tests rest on these defaults: 3 retries from 500 ms give the recorded pauses of 500000,
  // 1000000 and 2000000 microseconds, and the 2000 ms connect timeout bounds the wait for a pooled
  // connection.
  EXPECT_EQ(ClientConfiguration().ToString(),
            "MaxConnections: 5000\nConnectTimeoutInMS: 2000\nRequestTimeoutInMS: 10000\n"
            "ClientTracerThresholdInMS: 100\nEnableCheckResponseMD5: 1\nEnableKeepAlive: 1\n"
            "RetryMaxTimes: 3\nRetryIntervalInMS: 500\nDirvaneAddress: \n"
            "DirvaneKeepAliveRequests: 100\n");
  HttpConfig http;
  expectClientError([&] { http.SetMaxConnections(0); }, "MaxConnections should be larger than 0.");
  expectClientError([&] { http.SetConnectTimeoutInMS(-1); }, "ConnectTimeoutInMS cannot be less than 0.");
  expectClientError([&] { http.SetRequestTimeoutInMS(-1); }, "RequestTimeoutInMS cannot be less than 0.");

  // Only the first element names its type; the bare braces after it convert to the same pair. The
  // cases cover a missing scheme, a trailing slash, and the default ports 80 and 443, with an
  // explicit port kept.
  for (auto [given, normal] : {std::pair{"h", "http://h:80"}, {"https://h/", "https://h:443"},
                               {"http://h:8080", "http://h:8080"}, {"127.0.0.1:9", "http://127.0.0.1:9"}}) {
    TVOClientImpl impl(given, "i", Credential(" id ", "s"), ClientConfiguration());
    EXPECT_EQ(impl.GetEndpoint(), normal) << given;
    EXPECT_TRUE(impl.GetConnectionPool().GetConfig().getEnableHttps() ==
                (std::string(normal).rfind("https", 0) == 0));
    // The configuration passed in sets no strategy, so the client must have filled in its default,
    // and the retry path always has one to ask.
    ASSERT_NE(dynamic_cast<GrellowRetryStrategy*>(impl.GetConfiguration().RetryStrategy.get()), nullptr);
  }
  // Each row has a single invalid input and is otherwise valid, so the expected message can only
  // come from that input. The edit function covers faults in the configuration, which the other
  // columns cannot express.
  struct Refusal {
    std::string endpoint;
    Credential credential;
    std::string instance;
    std::function<void(ClientConfiguration&)> edit;
    std::string message;
  };
  auto same = [](ClientConfiguration&) {};
  // Blanks at the ends of a credential are trimmed, so three spaces count as empty. A line break
  // inside is refused, since the id and the token are sent as header values.
  const Refusal refusals[] = {
      {"ftp://h", Credential("a", "s"), "i", same, "Invalid TvoEndpoint."},
      {"a:b:c", Credential("a", "s"), "i", same, "Invalid TvoEndpoint."},
      {"", Credential("a", "s"), "i", same, "Invalid TvoEndpoint."},
      {"h", Credential("   ", "s"), "i", same, "Invalid AccessKeyId."},
      {"h", Credential("a\nb", "s"), "i", same, "Invalid AccessKeyId."},
      {"h", Credential("a", "\t"), "i", same, "Invalid AccessKeySecret."},
      {"h", Credential("a", "s", "x\ry"), "i", same, "Invalid STS Token."},
      {"h", Credential("a", "s"), "", same, "Invalid InstanceName."},
      {"h", Credential("a", "s"), "i", [](ClientConfiguration& c) { c.RetryMaxTimes = -1; },
       "RetryMaxTimes cannot be less than 0."},
      {"h", Credential("a", "s"), "i", [](ClientConfiguration& c) { c.RetryIntervalInMS = -1; },
       "RetryInternvalInMS cannot be less than 0."},
      {"h", Credential("a", "s"), "i", [](ClientConfiguration& c) { c.MaxConnections = 0; },
       "MaxConnections should be larger than 0."},
  };
  for (const auto& r : refusals) {
    ClientConfiguration config;
    r.edit(config);
    // The constructor itself must throw. No server runs in this test, so validation has to be
    // finished before any network use.
    expectClientError([&] { TVOClient(r.endpoint, r.instance, r.credential, config); }, r.message);
  }
  // A caller's strategy stays; an instance of one space is accepted.
  ClientConfiguration own;
  own.RetryStrategy = std::make_shared<GrellowRetryStrategy>(1, 1, true);
  TVOClientImpl impl("h", " ", Credential("a", "s"), own);
  // Compares the shared pointers, so it proves that the caller's own object is in use and not an
  // equal copy.
  EXPECT_EQ(impl.GetConfiguration().RetryStrategy, own.RetryStrategy);
}

TEST_F(TvoClientProcess, GetRowIsSignedAndStamped) {
  script("/GetRow", {Answer(200, getRowReply(1), "req-7")});
  auto result = client()->GetRow(getRow());
  ASSERT_NE(result->GetRow(), nullptr);
  EXPECT_EQ(result->GetRow()->GetPrimaryKey().GetColumn(0).GetValue().AsInteger(), 1);
  EXPECT_EQ(result->GetRequestId(), "req-7");

  auto sent = requests();
  // A fatal check, because sent[0] is read right after it.
  ASSERT_EQ(sent.size(), 1u);
  const ptree& request = sent[0];
  EXPECT_EQ(request.get<std::string>("method"), "POST");
  EXPECT_EQ(request.get<std::string>("path"), "/GetRow");
  EXPECT_EQ(header(request, "x-tvo-apiversion"), "2015-12-31");
  EXPECT_EQ(header(request, "x-tvo-accesskeyid"), "id");
  EXPECT_EQ(header(request, "x-tvo-instancename"), "inst");
  EXPECT_TRUE(matchesDigits(header(request, "x-tvo-date"), "####-##-##T##:##:##.######Z"))
      << header(request, "x-tvo-date");
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 dashes.
  EXPECT_EQ(header(request, "x-tvo-sdk-traceid").size(), 36u);
  EXPECT_EQ(result->GetTraceId(), header(request, "x-tvo-sdk-traceid"));
  EXPECT_EQ(header(request, "x-tvo-contentmd5"), opensslMd5Base64(body(request)));
  // Both spellings are separate headers in the request and carry the same value.
  EXPECT_EQ(header(request, "UserAgent"), "QRV YelvoFS");
  EXPECT_EQ(header(request, "user-agent"), "QRV YelvoFS");
  // Without a token the header is left out, not sent empty, so it takes no part in the signed text
  // either.
  EXPECT_EQ(header(request, "x-tvo-ststoken"), "<absent>");
  const std::string text = stringToSign("GetRow", request);
  // Three line breaks come from the fixed part and one from each of six headers: accesskeyid,
  // apiversion, contentmd5, date, instancename and sdk-traceid. An extra or lost x-tvo- header
  // changes the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_EQ(header(request, "x-tvo-signature"), reftools::opensslHmacSha1Base64(kSecret, text));
  pb::GetRowRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(body(request)));
  EXPECT_EQ(decoded.table_name(), "t");
  EXPECT_TRUE(pauses_.pauses().empty());
}

TEST_F(TvoClientProcess, ThreadsShareOneClient) {
  script("/GetRow", {Answer(200, getRowReply(1))});
  // Built directly and not through client(), because the test needs access to the connection pool.
  TVOClientImpl impl(endpoint(), "inst", Credential("id", kSecret), ClientConfiguration());
  std::atomic<int> rows{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (impl.GetRow(getRow())->GetRow() != nullptr) ++rows;
      }
    });
  }
  // Joining comes first for two reasons: the threads use the locals by reference, and the pool
  // counts below are meaningful only once no call is running.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rows.load(), 20);
  EXPECT_EQ(requests().size(), 20u);
  // Four threads need at most four connections at a time, however many requests they make. Idle
  // equal to live shows that each call gave its connection back.
  EXPECT_GE(impl.GetConnectionPool().GetLiveConnectionCount(), 1);
  EXPECT_LE(impl.GetConnectionPool().GetLiveConnectionCount(), 4);
  EXPECT_EQ(impl.GetConnectionPool().GetIdleConnectionCount(),
            impl.GetConnectionPool().GetLiveConnectionCount());
}

TEST_F(TvoClientProcess, TokenIsSentAndSignedLast) {
  // The test is about the request, so the reply can be any error that is not retried. A 400 ends
  // the call after one request.
  script("/ComputeSplitPointsBySize", {errorAnswer(400, "OTSParameterInvalid")});
  EXPECT_THROW(client({}, "tok")->ComputeSplitsBySize(
                   std::make_shared<ComputeSplitsBySizeRequest>("t", 1, 1, 1)),
               TVOException);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  // The path uses the service's action name, which differs from the name of the client method, and
  // the signature covers that path.
  EXPECT_EQ(sent[0].get<std::string>("path"), "/ComputeSplitPointsBySize");
  EXPECT_EQ(header(sent[0], "x-tvo-ststoken"), "tok");
  const std::string text = stringToSign("ComputeSplitPointsBySize", sent[0]);
  // The token line is 19 characters with its line break, so finding it at size minus 19 makes it
  // the last line. That follows from name order, as ststoken sorts after sdk-traceid.
  EXPECT_EQ(text.rfind("x-tvo-ststoken:tok\n"), text.size() - 19);
  EXPECT_EQ(header(sent[0], "x-tvo-signature"), reftools::opensslHmacSha1Base64(kSecret, text));
}

TEST_F(TvoClientProcess, BusyPutRowIsRetriedAfterTheConfiguredPause) {
  Answer second{200, putRowReply(), "req-2"};
  script("/PutRow", {errorAnswer(503, "TVOServerBusy"), second});
  RowPutChange put("t", key(1));
  put.AddColumn("c", ColumnValue(1));
  auto result = client()->PutRow(std::make_shared<PutRowRequest>(put));
  EXPECT_EQ(result->GetRequestId(), "req-2");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The configured 500 ms arrives at the pause function in microseconds. One entry means one
  // retry.
  EXPECT_EQ(pauses_.pauses(), std::vector<int64_t>{500 * 1000});
  // A retry keeps the trace id and the body, but is dated and signed anew. The dates differ even
  // though nothing slept, because they carry microseconds.
  EXPECT_EQ(header(sent[0], "x-tvo-sdk-traceid"), header(sent[1], "x-tvo-sdk-traceid"));
  EXPECT_EQ(header(sent[0], "x-tvo-contentmd5"), header(sent[1], "x-tvo-contentmd5"));
  EXPECT_NE(header(sent[0], "x-tvo-date"), header(sent[1], "x-tvo-date"));
  EXPECT_NE(header(sent[0], "x-tvo-signature"), header(sent[1], "x-tvo-signature"));
  for (const auto& request : sent) {
    EXPECT_EQ(header(request, "x-tvo-signature"),
              reftools::opensslHmacSha1Base64(kSecret, stringToSign("PutRow", request)));
  }
}

TEST_F(TvoClientProcess, FailuresAreThrownWithWhatTheServiceSaid) {
  script("/GetRow", {errorAnswer(404, "C", "M")});
  const TVOException notFound = serviceError([&] { client()->GetRow(getRow()); });
  // The trace id is generated per call, so the expected text takes it from the captured request.
  EXPECT_EQ(std::string(notFound.what()),
            "ErrorCode: C, Message: M, RequestId: req-1, TraceId: " +
                header(requests().at(0), "x-tvo-sdk-traceid") + ", HttpStatus: 404");

  // An error reply whose body is no Error: refused at once, no retry.
  Answer empty;
  empty.status = 500;
  script("/GetRow", {empty});
  expectClientError([&] { client()->GetRow(getRow()); }, "Invalid response body.");
  // One request more than before, so the 500 was not retried.
  EXPECT_EQ(requests().size(), 2u);

  // A 200 whose digest does not match is never taken for a result.
  Answer corrupt{200, getRowReply(1)};
  // Everything else in this reply is in order, so the refusal can come only from the digest
  // comparison.
  corrupt.badDigest = "AAAAAAAAAAAAAAAAAAAAAA==";
  script("/GetRow", {corrupt});
  const TVOException corrupted = serviceError([&] { client()->GetRow(getRow()); });
  EXPECT_EQ(corrupted.GetErrorCode(), "TVOCorruptedResponse");
  EXPECT_EQ(corrupted.GetMessage(), "Response content MD5 mismatch.");
  EXPECT_EQ(corrupted.GetRequestId(), "req-1");
  EXPECT_EQ(corrupted.GetHttpStatus(), 200);
  EXPECT_EQ(requests().size(), 3u);

  // With the check off the same reply is a result; without a request id it is not.
  ClientConfiguration noCheck;
  noCheck.EnableCheckResponseMD5 = false;
  EXPECT_NE(client(noCheck)->GetRow(getRow())->GetRow(), nullptr);
  // The empty third argument makes Answer drop the request id header while the digest stays
  // correct.
  Answer anonymous{200, getRowReply(1), ""};
  script("/GetRow", {anonymous});
  EXPECT_EQ(serviceError([&] { client()->GetRow(getRow()); }).GetMessage(),
            "No x-tvo-requestid in response header.");
  // Header names are matched exactly: a capitalised request id is none.
  const std::string row = getRowReply(1);
  // Written by hand because Answer can only produce the lower-case name. A path may map to a
  // single object as well as to a list.
  server_.setRoutes("{\"/GetRow\":{\"status\":200,\"body_hex\":\"" + tvotest::hexLower(row) +
                    "\",\"headers\":{\"X-TVO-REQUESTID\":\"r\",\"x-tvo-contentmd5\":" +
                    jsonText(md5Base64(row)) + "}}}");
  EXPECT_EQ(serviceError([&] { client()->GetRow(getRow()); }).GetMessage(),
            "No x-tvo-requestid in response header.");

  // An HTTP/1.0 error reply keeps its real status and the service's code.
  const std::string error = errorBody("TVOServerUnavailable", "down");
  // The raw form gives the whole reply, status line included, which is the way to get HTTP/1.0 on
  // the wire.
  server_.setRoutes("{\"/GetRow\":{\"raw\":" +
                    jsonBytes("HTTP/1.0 503 Service Unavailable\r\nx-tvo-requestid: r0\r\n"
                              "x-tvo-contentmd5: " + md5Base64(error) + "\r\nContent-Length: " +
                              std::to_string(error.size()) + "\r\n\r\n" + error) +
                    "}}");
  ClientConfiguration once;
  // A 503 on GetRow would otherwise be retried; with no retries the first reply is the one thrown.
  once.RetryMaxTimes = 0;
  const TVOException unavailable = serviceError([&] { client(once)->GetRow(getRow()); });
  EXPECT_EQ(unavailable.GetHttpStatus(), 503);
  EXPECT_EQ(unavailable.GetErrorCode(), "TVOServerUnavailable");
  EXPECT_EQ(unavailable.GetRequestId(), "r0");
  // Covers the whole test: none of the failures above led to a pause.
  EXPECT_TRUE(pauses_.pauses().empty());
}

TEST_F(TvoClientProcess, NoReplyIsRetriedOnlyForIdempotentActions) {
  // Read while the server is still running, since the address is needed after it stops.
  const std::string gone = endpoint();
  server_.stop();
  TVOClient getter(gone, "inst", Credential("id", kSecret), ClientConfiguration());
  // The message comes from the transport and its wording may vary, so the test asks only that it
  // is not empty.
  try {
    getter.GetRow(getRow());
    ADD_FAILURE() << "no exception";
  } catch (const TVOClientException& e) {
    EXPECT_FALSE(e.GetMessage().empty());
  }
  // Three retries with doubled pauses, then the error reaches the caller.
  EXPECT_EQ(pauses_.pauses(), (std::vector<int64_t>{500000, 1000000, 2000000}));
  TableMeta meta("t");
  meta.AddPrimaryKeySchema("pk", PKT_INTEGER);
  EXPECT_THROW(getter.CreateTable(std::make_shared<CreateTableRequest>(meta, ReservedThroughput(0, 0),
                                                                       TableOptions(-1, 1))),
               TVOClientException);
  // Still three, so CreateTable gave up at its first failure. Without a reply nobody knows whether
  // the table was created, and a repeat might not be harmless.
  EXPECT_EQ(pauses_.pauses().size(), 3u);
}

TEST_F(TvoClientProcess, ExhaustedPoolGivesUpAfterTheConnectTimeout) {
  ClientConfiguration one;
  one.MaxConnections = 1;
  TVOClientImpl impl(endpoint(), "inst", Credential("id", kSecret), one);
  // Takes the only connection the pool may hand out, so the call below finds none.
  HttpConnection* held = impl.GetConnectionPool().GetConnection();
  ASSERT_NE(held, nullptr);
  expectClientError([&] { impl.GetRow(getRow()); }, "No available connection.");
  const auto waits = pauses_.pauses();
  ASSERT_EQ(waits.size(), 9u);
  // Nine pauses doubling from 2000 up to 512000 microseconds add up to 1022000. A tenth of 1024000
  // would bring the total to 2046000, past the default connect timeout of 2000000.
  EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), int64_t{0}), 1022000);
  EXPECT_EQ(waits.front(), 2000);
  // A connection taken from the pool by hand must be given back by hand. The empty request list
  // shows that the refused call never reached the server.
  impl.GetConnectionPool().AddConnection(held);
  EXPECT_TRUE(requests().empty());
}

TEST_F(TvoClientProcess, BatchWriteRetriesOnlyTheFailedRow) {
  auto reply = [](const std::vector<bool>& oks) {
    pb::BatchWriteRowResponse response;
    auto* table = response.add_tables();
    table->set_table_name("t");
    for (bool ok : oks) {
      auto* row = table->add_rows();
      row->set_is_ok(ok);
      if (!ok) row->mutable_error()->set_code("TVOServerBusy");
    }
    return Answer(200, response.SerializeAsString());
  };
  // Row 2 fails in the first reply. The second reply holds one row because the retry asks for one;
  // its answer must be put back in the second place of the full result.
  script("/BatchWriteRow", {reply({true, false, true}), reply({true})});
  auto request = std::make_shared<BatchWriteRowRequest>();
  for (int k = 1; k <= 3; ++k) request->AddRowDeleteChange(RowDeleteChange("t", key(k)));
  auto result = client()->BatchWriteRow(request);
  const auto& rows = result->GetDeleteRowResults("t");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_TRUE(row.IsSuccessful());
  EXPECT_TRUE(result->IsAllSuccessful());

  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(pauses_.pauses(), std::vector<int64_t>{500000});
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("body"), body(sent[1]));
  // Decoding without the schema shows field numbers as sent, independent of the generated classes.
  // Field 2 of a table, indented by two spaces, is a row, so counting those openings counts the
  // rows.
  const std::string raw = reftools::runCommand("protoc --decode_raw < " + dir.sub("body"));
  size_t rowCount = 0;
  for (size_t p = raw.find("\n  2 {"); p != std::string::npos; p = raw.find("\n  2 {", p + 1)) ++rowCount;
  EXPECT_EQ(rowCount, 1u) << raw;
  pb::BatchWriteRowRequest first;
  pb::BatchWriteRowRequest retry;
  ASSERT_TRUE(first.ParseFromString(body(sent[0])));
  ASSERT_TRUE(retry.ParseFromString(body(sent[1])));
  // Index 1 of the first request is key 2, the row that failed. Its bytes must be repeated
  // unchanged.
  EXPECT_EQ(retry.tables(0).rows(0).row_change(), first.tables(0).rows(1).row_change());
  EXPECT_NE(header(sent[0], "x-tvo-contentmd5"), header(sent[1], "x-tvo-contentmd5"));
}

TEST_F(TvoClientProcess, BatchGetRowSendsTheFilterAndStopsWhenEveryRowAnswered) {
  pb::BatchGetRowResponse response;
  auto* table = response.add_tables();
  table->set_table_name("t");
  for (int k = 1; k <= 2; ++k) {
    auto* row = table->add_rows();
    row->set_is_ok(true);
    row->set_row(rowBytes(k));
  }
  // Both rows are marked as successful, so nothing is left to retry and a single request is
  // expected.
  script("/BatchGetRow", {Answer(200, response.SerializeAsString())});
  MultiRowQueryCriteria criteria("t");
  criteria.AddPrimaryKey(key(1));
  criteria.AddPrimaryKey(key(2));
  // The scripted service does not evaluate the filter, so row 2 comes back although its c is 20.
  // What is tested is that the filter is sent.
  criteria.SetFilter(std::make_shared<SingleColumnCondition>("c", SingleColumnCondition::EQUAL,
                                                             ColumnValue(10)));
  auto request = std::make_shared<BatchGetRowRequest>();
  request->AddMultiRowQueryCriteria(criteria);
  auto result = client()->BatchGetRow(request);
  EXPECT_TRUE(result->IsAllSuccessful());
  EXPECT_EQ(result->GetRowResults("t").size(), 2u);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(pauses_.pauses().empty());
  pb::BatchGetRowRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(body(sent[0])));
  EXPECT_EQ(decoded.tables(0).filter(), TVOProtocolBuilder::ToFilter(criteria.GetFilter().get()));

  // A reply answering fewer rows than were asked is refused, not read past.
  table->mutable_rows()->RemoveLast();
  script("/BatchGetRow", {Answer(200, response.SerializeAsString())});
  expectClientError([&] { client()->BatchGetRow(request); }, "Invalid response body.");
}

TEST_F(TvoClientProcess, RangeIteratorWalksThePages) {
  auto page = [](std::vector<int64_t> keys, int64_t next) {
    pb::GetRangeResponse response;
    response.mutable_consumed()->mutable_capacity_unit()->set_read(1);
    std::string rows;
    // Each serialized row starts with a four-byte header that may stand only once in a page. The
    // first row keeps it and the rows after it have it cut off.
    for (int64_t k : keys) rows += rows.empty() ? rowBytes(k) : rowBytes(k).substr(4);
    response.set_rows(rows);
    // A next of 0 stands for no further page, so key 0 cannot serve as a next key here.
    if (next > 0) response.set_next_start_primary_key(PlainBufferBuilder::SerializePrimaryKey(key(next)));
    return Answer(200, response.SerializeAsString());
  };
  script("/GetRange", {page({1, 2}, 3), page({3, 4}, 5), page({5}, 0)});
  RangeRowQueryCriteria criteria("t");
  criteria.SetDirection(RangeRowQueryCriteria::FORWARD);
  criteria.SetInclusiveStartPrimaryKey(key(0));
  criteria.SetExclusiveEndPrimaryKey(key(100));
  criteria.SetLimit(2);
  auto request = std::make_shared<GetRangeRequest>(criteria);
  auto tvo = client();
  auto rows = tvo->GetRangeIterator(request);
  // Creating the iterator already fetches the first page, before HasNext is called.
  EXPECT_EQ(requests().size(), 1u);
  std::vector<int64_t> seen;
  while (rows->HasNext()) seen.push_back(rows->Next()->GetPrimaryKey().GetColumn(0).GetValue().AsInteger());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  expectClientError([&] { rows->Next(); }, "No more row.");
  auto sent = requests();
  // Five rows in pages of two take three requests: 1 and 2, then 3 and 4, then 5. The last page
  // names no next key, so no fourth request follows.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    pb::GetRangeRequest decoded;
    ASSERT_TRUE(decoded.ParseFromString(body(r)));
    EXPECT_EQ(decoded.limit(), 2);
  }
  pb::GetRangeRequest second;
  ASSERT_TRUE(second.ParseFromString(body(sent[1])));
  // The next key of page one becomes the start of request two, while the request object the caller
  // passed in keeps its start at key 0.
  EXPECT_EQ(second.inclusive_start_primary_key(), PlainBufferBuilder::SerializePrimaryKey(key(3)));
  EXPECT_TRUE(request->GetRowQueryCriteria().GetInclusiveStartPrimaryKey() == key(0));

  // An empty range; a page without rows but with a next key is followed at
  // once (a new service: the answers of a path are counted per server).
  TestHttpServer other;
  TVOClient otherClient("http://127.0.0.1:" + std::to_string(other.port()), "inst",
                        Credential("id", kSecret), ClientConfiguration());
  other.setRoutes("{\"/GetRange\":[" + page({}, 0).json() + "]}");
  auto empty = otherClient.GetRangeIterator(request);
  EXPECT_FALSE(empty->HasNext());
  expectClientError([&] { empty->Next(); }, "No more row.");
  TestHttpServer third;
  TVOClient thirdClient("http://127.0.0.1:" + std::to_string(third.port()), "inst",
                        Credential("id", kSecret), ClientConfiguration());
  // The first page has no rows but points to key 7, so HasNext must go on to the second page
  // before it can answer. Two requests are therefore expected.
  third.setRoutes("{\"/GetRange\":[" + page({}, 7).json() + "," + page({7}, 0).json() + "]}");
  EXPECT_TRUE(thirdClient.GetRangeIterator(request)->HasNext());
  EXPECT_EQ(third.requests().size(), 2u);
  const size_t before = requests().size();

  RangeRowQueryCriteria noDirection("t");
  noDirection.SetInclusiveStartPrimaryKey(key(0));
  noDirection.SetExclusiveEndPrimaryKey(key(1));
  expectClientError([&] { tvo->GetRangeIterator(std::make_shared<GetRangeRequest>(noDirection)); },
                    "Direction is not set.");
  // The missing direction is found before anything is sent.
  EXPECT_EQ(requests().size(), before);
}

TEST_F(TvoClientProcess, DebugLinesNeverCarryBodiesOrSecrets) {
  // Raises the verbosity so that the debug lines are written; without them the checks for absent
  // text would prove nothing.
  FLAGS_v.store(99);
  script("/GetRow", {Answer(200, getRowReply(1))});
  LogCapture log;
  ClientConfiguration traced;
  // With a threshold of 0 even this quick call counts as slow enough for the profiling line.
  traced.ClientTracerThresholdInMS = 0;
  client(traced, "TOKEN-VALUE")->GetRow(getRow());
  const std::string text = log.text();
  const size_t line = text.find("Profiling Info ## [Action]: GetRow [Status]: 200 [RequestId]: req-1 [Profiling]: START: ");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string profile = text.substr(line, text.find('\n', line) - line);
  size_t at = 0;
  // Each search starts where the previous one matched, so the states must appear in this order.
  // Once one is missing, the searches after it start at npos and fail too.
  for (const char* state : {"PRE_PROCESS: ", "SEND_REQUEST: ", "POST_PROCESS: ", "FINISH_PROCESS: ", "TotalTime: "}) {
    at = profile.find(state, at);
    EXPECT_NE(at, std::string::npos) << state << " in " << profile;
  }
  std::string bodyText;
  // The body is searched for in its base64 form. The log is expected to describe it by length and
  // digest instead.
  TVOHelper::Base64Encode(getRowReply(1), &bodyText);
  EXPECT_TRUE(log.contains("[BodyLength]: " + std::to_string(getRowReply(1).size())));
  EXPECT_TRUE(log.contains("[BodyMD5]: " + md5Base64(getRowReply(1))));
  EXPECT_FALSE(log.contains(bodyText));
  EXPECT_FALSE(log.contains(kSecret));
  EXPECT_FALSE(log.contains("TOKEN-VALUE"));
  EXPECT_TRUE(log.contains("[DEBUG] Request Info ## [Action]: GetRow"));
}

TEST_F(TvoClientProcess, ConnectionExchanges) {
  HttpConnection connection(2000, 10000, false);
  // Reuses one connection for several exchanges, with Reset before each so that nothing set
  // earlier carries over. x-a is set twice on purpose: the value added first is the one that must
  // go out.
  auto send = [&](const std::string& path) {
    connection.Reset();
    connection.SetURL(endpoint() + path);
    connection.AddRequestHeader("x-a", "1");
    connection.SetRequestHeaders({{"x-a", "2"}, {"x-b", "3"}});
    connection.SetRequestBody("payload");
    return connection.SendRequest();
  };
  server_.setRoutes("{\"/raw\":{\"raw\":" +
                    jsonBytes("HTTP/1.1 200 OK\r\nX-Foo:   bar  \r\nX-Dup: a\r\nX-Dup: b\r\n"
                              "Content-Length: 2\r\n\r\nok") +
                    "},\"/empty\":{\"status\":204}}");
  // send() resets the connection after this, and the request still goes out as POST.
  connection.SetHttpMethod(HTTP_METHOD_GET);
  EXPECT_EQ(send("/raw"), 200);
  // Blanks around the value are removed, and of two headers with the same name the first is kept.
  EXPECT_EQ(connection.GetResponseHeaders().at("X-Foo"), "bar");
  EXPECT_EQ(connection.GetResponseHeaders().at("X-Dup"), "a");
  EXPECT_EQ(connection.GetResponseBody(), "ok");
  auto sent = requests();
  EXPECT_EQ(sent.at(0).get<std::string>("method"), "POST");
  EXPECT_EQ(header(sent[0], "x-a"), "1");
  EXPECT_EQ(header(sent[0], "x-b"), "3");
  EXPECT_EQ(header(sent[0], "user-agent"), "QRV YelvoFS");
  EXPECT_EQ(body(sent[0]), "payload");
  // The scripted 204 is reported to the caller as 200.
  EXPECT_EQ(send("/empty"), 200);
  EXPECT_EQ(send("/status/404?body=gone"), 404);
  EXPECT_EQ(connection.GetResponseBody(), "gone");
  // After an error status the message holds the reply's status line.
  EXPECT_EQ(connection.GetCurlMessage(), "HTTP/1.1 404 Not Found");

  // A header that would split the request is never sent.
  connection.Reset();
  connection.SetURL(endpoint() + "/raw");
  connection.AddRequestHeader("x-a", "1\r\nx-injected: 1");
  // A negative result means that no HTTP status was obtained. The count of three covers the
  // exchanges above, so this request did not reach the server.
  EXPECT_LT(connection.SendRequest(), 0);
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_FALSE(connection.GetCurlMessage().empty());
  // Every exchange starts without the error text of the one before.
  EXPECT_EQ(send("/raw"), 200);
  EXPECT_EQ(connection.GetCurlMessage(), "");

  // The address is built before the server stops, because it needs the server's port.
  const std::string url = endpoint() + "/raw";
  server_.stop();
  connection.Reset();
  connection.SetURL(url);
  EXPECT_LT(connection.SendRequest(), 0);
  EXPECT_FALSE(connection.GetCurlMessage().empty());
}

TEST(TvoConnectionPool, ReuseTrimAndLimit) {
  HttpConfig config;
  HttpClient keep(config);
  HttpConnection* first = keep.GetConnection();
  keep.AddConnection(first);
  for (int i = 0; i < 3; ++i) {
    HttpConnection* again = keep.GetConnection();
    // The same pointer each time: a returned connection is handed out again before a new one is
    // made, which is why the live count stays at 1.
    EXPECT_EQ(again, first);
    keep.AddConnection(again);
  }
  EXPECT_EQ(keep.GetLiveConnectionCount(), 1);

  config.SetEnableKeepAlive(false);
  HttpClient drop(config);
  // Without keep-alive a returned connection is freed at once, so the caller must not use the
  // pointer after giving it back.
  drop.AddConnection(drop.GetConnection());
  EXPECT_EQ(drop.GetLiveConnectionCount(), 0);

  HttpConfig two;
  two.SetMaxConnections(2);
  HttpClient small(two);
  HttpConnection* a = small.GetConnection();
  HttpConnection* b = small.GetConnection();
  // At the limit the pool answers null immediately; the waiting is done by the client, as the test
  // with the exhausted pool shows.
  EXPECT_EQ(small.GetConnection(), nullptr);
  small.AddConnection(a);
  small.AddConnection(b);

  // 10 live, 5 idle: returning a sixth frees the 2 longest idle.
  HttpConfig ten;
  ten.SetMaxConnections(10);
  HttpClient pool(ten);
  std::vector<HttpConnection*> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(pool.GetConnection());
  for (int i = 0; i < 5; ++i) pool.AddConnection(taken[i]);
  EXPECT_EQ(pool.GetIdleConnectionCount(), 5);
  pool.AddConnection(taken[5]);
  // The sixth return makes 6 idle, and freeing 2 leaves 4 idle and 8 live.
  EXPECT_EQ(pool.GetLiveConnectionCount(), 8);
  EXPECT_EQ(pool.GetIdleConnectionCount(), 4);
  // Returns just the four still out. The first two pointers in the list belong to the freed
  // connections and must not be touched again.
  for (int i = 6; i < 10; ++i) pool.AddConnection(taken[i]);
}

namespace {

// One TLS exchange served by `openssl s_server`: it writes `reply` to the
// first client that connects, then exits.
class OneShotTlsServer {
 public:
  OneShotTlsServer(const std::string& reply, const std::string& subjectAltName) {
    cert_ = dir_.sub("cert.pem");
    const std::string key = dir_.sub("key.pem");
    // A self-signed certificate with an unencrypted key, so the server starts without asking for a
    // passphrase. The subject alternative name decides which host the client will accept it for.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tvo-test"
                             " -addext subjectAltName=" + subjectAltName + " -keyout " + key +
                             " -out " + cert_ + " >/dev/null 2>&1";
    // On failure the members keep their defaults, so listening() is false and the destructor has
    // no process to stop.
    if (std::system(make.c_str()) != 0) return;
    testfiles::writeFile(dir_.sub("reply"), reply);
    port_ = testports::freeLoopbackPort();
    // Made before the fork: the child of a threaded process must not allocate.
    const std::string replyFile = dir_.sub("reply");
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      // The reply file becomes standard input, which s_server passes on to the client, and its own
      // output is discarded.
      const int in = open(replyFile.c_str(), O_RDONLY);
      const int out = open("/dev/null", O_WRONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert_.c_str(),
             "-key", key.c_str(), "-quiet", "-naccept", "1", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit leaves alone the exit handlers and buffered output
      // copied from the parent.
      _exit(127);
    }
    // Watched from the kernel's table: a probe that bound the port, or
    // connected to it, would make the server fail or take its one accept.
    listening_ = waitFor([this] {
      if (testports::loopbackPortListening(port_)) return true;
      // With WNOHANG the call returns 0 while the child runs and its pid once it has ended.
      // Returning true then stops the wait early, and the test on pid_ turns that into not
      // listening.
      if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
      // The child has been reaped by now, so the destructor must not signal this pid or wait for
      // it again.
      pid_ = -1;  // it ended without listening
      return true;
    }) && pid_ > 0;
  }
  ~OneShotTlsServer() {
    // Also right when the server has served its one client and exited: the signal then has no
    // effect, and waitpid collects the ended process.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }
  const std::string& certFile() const { return cert_; }

 private:
  // Holds the key, certificate and reply. It is destroyed after the destructor body, when the
  // server has already ended.
  ScopedTempDir dir_;
  std::string cert_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool listening_ = false;
};

// A complete HTTP reply as raw bytes, because s_server only copies its input. The digest is
// correct, so a failure in the TLS test cannot come from the digest check.
std::string tlsReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nx-tvo-requestid: tls-1\r\nx-tvo-contentmd5: " + md5Base64(body) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(TvoClientTlsProcess, ServerCertificateAndHostNameAreVerified) {
  PauseRecorder pauses;
  ClientConfiguration once;
  // The server takes one connection, so a retry would meet a closed port and hide the first
  // result.
  once.RetryMaxTimes = 0;
  auto get = std::make_shared<GetRowRequest>(SingleRowQueryCriteria("t", key(1)));
  {
    OneShotTlsServer server(tlsReply(getRowReply(1)), "IP:127.0.0.1");
    ASSERT_TRUE(server.listening());
    EnvGuard env;
    // Names the file OpenSSL loads trusted certificates from. The self-signed certificate is its
    // own authority, so trusting it makes the chain valid, and the address matches its alternative
    // name.
    env.set("SSL_CERT_FILE", server.certFile());
    TVOClient tvo("https://127.0.0.1:" + std::to_string(server.port()), "inst",
                  Credential("id", kSecret), once);
    auto result = tvo.GetRow(get);
    EXPECT_EQ(result->GetRequestId(), "tls-1");
    ASSERT_NE(result->GetRow(), nullptr);
  }
  {
    // Not signed by a trusted authority.
    OneShotTlsServer server(tlsReply(getRowReply(1)), "IP:127.0.0.1");
    ASSERT_TRUE(server.listening());
    EnvGuard env;
    // The address matches here, so the missing trust alone has to make the call fail.
    env.unset("SSL_CERT_FILE");
    TVOClient tvo("https://127.0.0.1:" + std::to_string(server.port()), "inst",
                  Credential("id", kSecret), once);
    // The failure is the client's own exception and not one from the service, since the handshake
    // ends before any HTTP reply is read.
    EXPECT_THROW(tvo.GetRow(get), TVOClientException);
  }
  {
    // Trusted, but issued for another name.
    OneShotTlsServer server(tlsReply(getRowReply(1)), "DNS:elsewhere.test");
    ASSERT_TRUE(server.listening());
    EnvGuard env;
    env.set("SSL_CERT_FILE", server.certFile());
    TVOClient tvo("https://127.0.0.1:" + std::to_string(server.port()), "inst",
                  Credential("id", kSecret), once);
    EXPECT_THROW(tvo.GetRow(get), TVOClientException);
  }
}
