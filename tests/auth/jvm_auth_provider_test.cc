/*
 * Exercises YauthJvmAuthProvider first without a JVM, for reply parsing, action mapping and the
 * lifecycle, and then with a real JVM in child processes that report through their exit code. A
 * provider goes through init, start, checks, stop and destroy in that order. The Java authorizer
 * appends what it receives to a journal file, which shows how checks were grouped into batches,
 * and it holds "/hold" checks until a release file exists. Both paths reach it through environment
 * variables set before the JVM starts.
 */
#include "auth/jvm_auth_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "auth/auth_error_codes.h"
#include "auth/fallback_log.h"
#include "common/child_checks.h"
#include "common/log_capture.h"
#include "common/process_util.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"

namespace {

YdoStringPtr S(const char* s) { return YdoStrUtil::toPtr(s); }

YauthRequestPtr request(const char* user, const char* path, int32_t action) {
  auto r = std::make_shared<YauthRequest>();
  r->setUserName(S(user));
  r->setScheme(S("s3"));
  r->setPath(S(path));
  r->setActionType(action);
  r->setAuthMethod(S("ranger"));
  return r;
}

// ---- without a JVM ----

TEST(JvmAuthProviderTest, ReplyLinesKeepTheirPositions) {
  const std::string err = YauthJvmAuthProvider::kJniCallError;
  // The count is the number of requests in the batch, and a reply must have as many lines.
  // Surrounding spaces and a trailing carriage return are dropped, but a leading tab stays.
  // "allowed\n\n" is two lines, the second empty, so with a count of 2 the first answer stands and
  // the second becomes the error.
  struct Case {
    const char* reply;
    size_t count;
    std::vector<std::string> answers;
  } cases[] = {
      {"ALLOWED\n  no: path  \n", 2, {"ALLOWED", "no: path"}},
      {"allowed\nno", 2, {"allowed", "no"}},
      {"allowed \r\n\tno\r\n", 2, {"allowed", "\tno"}},
      // An empty line keeps its position and refuses its own request; a
      // missing line would shift later answers, so the whole batch fails
      // closed.
      {"allowed\n\nallowed\n", 3, {"allowed", err, "allowed"}},
      {"allowed\nallowed\n", 3, {err, err, err}},
      {"allowed\nallowed\nallowed\n", 2, {err, err}},
      {"allowed\n\n", 2, {"allowed", err}},
      {"", 1, {err}},
      {"\n", 1, {err}},
      {"   \n", 1, {err}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto answers = YauthJvmAuthProvider::matchReplyLines(S(c.reply), c.count);
    // Stops here on a wrong size, since the loop below indexes answers by position.
    ASSERT_EQ(answers.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(*answers[i], c.answers[i]) << i;
  }
  // Without a reply, each request still gets an answer, and it is the error.
  auto none = YauthJvmAuthProvider::matchReplyLines(nullptr, 2);
  EXPECT_EQ(*none[0], err);
  EXPECT_EQ(*none[1], err);
}

TEST(JvmAuthProviderTest, ActionTypeTable) {
  // The rows sit on the edges of the known ranges: 1 to 35 and 100 to 107 are bounded by the
  // unknown 0, 36, 99 and 108. In the rows from 100 up, parent is 0 and access is the action less
  // 100, so 107 gives 7.
  struct Case {
    int32_t action;
    bool known;
    int16_t parent;
    int16_t access;
  } cases[] = {{1, true, 3, 0},   {35, true, 3, 0},  {3, true, 1, 4},   {17, true, 1, 4},
               {7, true, 1, 5},   {13, true, 1, 5},  {9, true, 1, 0},   {23, true, 1, 0},
               {24, true, 1, 3},  {33, true, 1, 3},  {27, true, 0, 0},  {100, true, 0, 0},
               {101, true, 0, 1}, {107, true, 0, 7}, {0, false, 0, 0},  {-1, false, 0, 0},
               {36, false, 0, 0}, {99, false, 0, 0}, {108, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Not a value the table expects, so an output left unwritten for a known action fails the
    // comparison.
    int16_t parent = -9;
    int16_t access = -9;
    ASSERT_EQ(YauthJvmAuthProvider::mapActionType(c.action, parent, access), c.known);
    if (c.known) {
      EXPECT_EQ(parent, c.parent);
      EXPECT_EQ(access, c.access);
    }
  }
}

TEST(JvmAuthProviderTest, LifecycleWithoutAJvm) {
  ScopedTempDir base;
  std::filesystem::create_directories(base.sub("lib"));
  YcomUtil::setBasePath(base.path());
  auto provider = std::make_shared<YauthJvmAuthProvider>(std::make_shared<YdoOptions>(), S(""),
                                                         std::make_shared<YdoOptions>());
  auto ctx = std::make_shared<YcomHandleCtx>();
  {
    FallbackLogCapture log;
    ASSERT_TRUE(provider->init(ctx));
    EXPECT_TRUE(log.contains("Initializing JvmAuthProvider..."));
    EXPECT_TRUE(log.contains("JvmAuthProvider init finish."));
    // An empty lib dir: no JVM is started, and checks are refused.
    EXPECT_FALSE(provider->start(ctx));
    // A refused lib directory is reported in two places: the code and message go to the caller's
    // context, the details to the fallback log.
    EXPECT_EQ(ctx->getErrCode(), YauthErrorCode::kSetupFailed);
    EXPECT_EQ(*ctx->getErrMsg(), "JavaOptions checkAndProcess error.");
    EXPECT_TRUE(log.contains(
        "Builtin yelvo-auth.jar isn't found along with this program. Corrupt installation?"));
    EXPECT_TRUE(log.contains("Setting up JniState failed."));
  }
  YcomUtil::clearBasePath();

  // An unknown action type queues nothing; after the stop every check is
  // answered at once with an error.
  auto response = std::make_shared<YauthResponse>();
  auto ctx2 = std::make_shared<YcomHandleCtx>();
  provider->checkAuth(ctx2, request("alice", "/a", 36), response);
  // The start has already failed, yet the action type decides the error: it is checked before the
  // provider's state.
  EXPECT_EQ(ctx2->getErrCode(), YauthErrorCode::kUnknownActionType);
  EXPECT_EQ(*ctx2->getErrMsg(), "unknown action type.");
  EXPECT_EQ(response->getResult(), nullptr);
  auto ctx3 = std::make_shared<YcomHandleCtx>();
  provider->checkAuth(ctx3, request("alice", "/a", 101), response);
  // The failed start alone is enough for this answer, as stop has not been called yet. Without it
  // the caller would wait for a JVM that isn't there.
  EXPECT_EQ(ctx3->getErrCode(), YauthErrorCode::kSetupFailed);
  EXPECT_EQ(response->getResult(), nullptr);
  provider->stop();
  provider->destroy();

  // Released without stop: the destructor joins the threads.
  auto unstopped = std::make_shared<YauthJvmAuthProvider>(nullptr, nullptr, nullptr);
  // Null configuration, native settings and schemes are accepted by init.
  ASSERT_TRUE(unstopped->init(std::make_shared<YcomHandleCtx>()));
  unstopped.reset();
}

// ---- a JVM of its own, in a child process ----

class JvmAuthProviderProcessTest : public testing::Test {
 protected:
  // This style runs the test binary anew for the child instead of continuing a fork of a process
  // that may have threads. Each child also needs a process of its own because JNI can't create a
  // second JVM in one, even after the first is destroyed.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Answer of one check: the result, or "error <code> <message>".
std::string ask(YauthProvider& provider, const char* user, const char* path, int32_t action) {
  // Context and response are local to the call, so several threads can ask the same provider at
  // once.
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto response = std::make_shared<YauthResponse>();
  provider.checkAuth(ctx, request(user, path, action), response);
  if (ctx->hasErr())
    return "error " + std::to_string(ctx->getErrCode()) + " " +
           YdoStrUtil::toPrint(ctx->getErrMsg());
  // An allowed check yields an empty string, so a missing result needs a text of its own to be
  // told apart.
  return response->getResult() ? *response->getResult() : "<null>";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty entry: "a\nb\n" gives two lines. The size of the result is
  // therefore the number of journal entries.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

[[noreturn]] void startsConfiguresAndAnswers() {
  std::vector<std::string> failed;
  ScopedTempDir tmp;
  ::setenv("JAVA_HOME", YELVO_JAVA_HOME, 1);
  ::setenv("YAUTH_TEST_JOURNAL", tmp.sub("journal").c_str(), 1);
  YcomUtil::setBasePath(AUTH_INSTALL_OK);
  auto conf = std::make_shared<YdoOptions>();
  // Set out of order, and with an empty value for c, to pin what the journal shows below: keys
  // arrive sorted and empty values are not passed on.
  conf->setString("b", "2-secret");
  conf->setString("a", "1-secret");
  conf->setString("c", "");
  auto schemes = std::make_shared<YdoOptions>();
  schemes->setString("s3", "ranger");
  // Has no method, so no addScheme call is expected for it.
  schemes->setString("hdfs", "");
  schemes->setString("oss", "acl");
  auto provider = std::make_shared<YauthJvmAuthProvider>(conf, S("{\"k\":1}"), schemes);
  auto ctx = std::make_shared<YcomHandleCtx>();
  LogCapture mainLog;
  FallbackLogCapture log;
  CHILD_CHECK(provider->init(ctx));
  const bool started = provider->start(ctx);
  CHILD_CHECK(started);
  // The steps below need a running provider, so print the reason and leave here.
  if (!started) {
    fprintf(stderr, "%s\n%s\n", YdoStrUtil::toPrint(ctx->getErrMsg()), log.text().c_str());
    finish(failed);
  }
  CHILD_CHECK(log.contains("JvmAuthProvider start finish."));
  CHILD_CHECK(log.contains("setConf a") && log.contains("setConf b") && !log.contains("setConf c"));
  // The values contain "secret", so this shows that the logs name the keys without their values.
  // The journal below proves that the values did reach Java.
  CHILD_CHECK(!log.contains("secret") && !mainLog.contains("secret"));
  CHILD_CHECK(mainLog.contains("addScheme(oss)") && mainLog.contains("addScheme finished"));
  // The order matters: native settings first, then the keys, then init, and the schemes after it.
  const std::vector<std::string> expected = {"setNativeConf {\"k\":1}", "setConf a=1-secret",
                                             "setConf b=2-secret",      "init",
                                             "addScheme oss acl",       "addScheme s3 ranger"};
  CHILD_CHECK(lines(testfiles::readFile(tmp.sub("journal"))) == expected);
  ::unlink(tmp.sub("journal").c_str());

  // Mapping and answers, one batch each.
  CHILD_CHECK(ask(*provider, "alice", "/a", 101) == "");
  CHILD_CHECK(ask(*provider, "alice", "/a", 27) == "");
  // Refused before it is queued, so it leaves no journal entry.
  CHILD_CHECK(ask(*provider, "alice", "/a", 36) == "error 5002 unknown action type.");
  CHILD_CHECK(ask(*provider, "deny-bob", "/p", 3) == "no: /p");
  // A Java exception costs this one check its answer; the later checks show that the provider goes
  // on working.
  CHILD_CHECK(ask(*provider, "alice", "/throw", 3) == "jni call error");
  CHILD_CHECK(mainLog.contains("checkPermission call failed."));
  CHILD_CHECK(ask(*provider, "alice", "/null", 3) == "jni call error");
  CHILD_CHECK(mainLog.contains("checkPermission failed, retString == nullptr"));
  // A reply that doesn't fit the batch ends in the same error as a failed call.
  CHILD_CHECK(ask(*provider, "alice", "/short", 3) == "jni call error");
  CHILD_CHECK(ask(*provider, "alice", "/blank", 3) == "jni call error");
  CHILD_CHECK(ask(*provider, "alice", "/cr", 3) == "");
  CHILD_CHECK(ask(*provider, "alice", "/after", 3) == "");
  const std::vector<std::string> journal = lines(testfiles::readFile(tmp.sub("journal")));
  // Ten checks were asked and the unknown action was held back, which leaves nine, sent one after
  // another and so in batches of one.
  CHILD_CHECK(journal.size() == 9);
  if (journal.size() == 9) {
    // The last two fields are parent and access, with 0 written as "-". Action 101 maps to 0 and
    // 1, hence "- 1"; action 3 maps to 1 and 4.
    CHILD_CHECK(journal[0] == "batch 1 | alice /a ranger - - 1");
    CHILD_CHECK(journal[1] == "batch 1 | alice /a ranger - - -");
    CHILD_CHECK(journal[2] == "batch 1 | deny-bob /p ranger - 1 4");
  }
  ::unlink(tmp.sub("journal").c_str());

  // Many concurrent checks share batches; each gets its own answer.
  constexpr int kClients = 64;
  // Sized before the threads start and written by each at its own index, so no lock is needed; the
  // joins come before the reads.
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value, because the loop changes it while the thread runs.
    clients.emplace_back([&, i] {
      const std::string path = "/f" + std::to_string(i);
      answers[i] = ask(*provider, i % 2 ? "deny" : "alice", path.c_str(), 3);
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    CHILD_CHECK(answers[i] == (i % 2 ? "no: /f" + std::to_string(i) : std::string("")));
  }
  int checked = 0;
  for (const auto& line : lines(testfiles::readFile(tmp.sub("journal")))) {
    int n = 0;
    // Adds up batch sizes, since the grouping depends on timing: batches of 40 and 24 pass just as
    // 64 single ones do. A check sent twice or lost would change the sum.
    if (std::sscanf(line.c_str(), "batch %d", &n) == 1) checked += n;
  }
  CHILD_CHECK(checked == kClients);

  provider->stop();
  CHILD_CHECK(ask(*provider, "alice", "/a", 3).rfind("error 3000 ", 0) == 0);
  // Stop and destroy are repeated to show that a second call does no harm.
  provider->stop();
  provider->destroy();
  provider->destroy();
  // The first and last positions would differ if the second destroy had written the line again.
  CHILD_CHECK(log.text().find("call _jniStateOwner->destroy()") ==
              log.text().rfind("call _jniStateOwner->destroy()"));
  finish(failed);
}

TEST_F(JvmAuthProviderProcessTest, StartsConfiguresAndAnswersInBatches) {
  // The child must exit with 0; the empty pattern accepts whatever it prints to stderr.
  EXPECT_EXIT(startsConfiguresAndAnswers(), testing::ExitedWithCode(0), "");
}

// A started provider over the test authorizer, journalling to
// <tmp>/journal (empty at return); its "/hold" checks wait for
// <tmp>/release. Null when it does not start.
std::shared_ptr<YauthJvmAuthProvider> startHoldingProvider(const ScopedTempDir& tmp) {
  ::setenv("JAVA_HOME", YELVO_JAVA_HOME, 1);
  ::setenv("YAUTH_TEST_JOURNAL", tmp.sub("journal").c_str(), 1);
  ::setenv("YAUTH_TEST_RELEASE", tmp.sub("release").c_str(), 1);
  YcomUtil::setBasePath(AUTH_INSTALL_OK);
  auto schemes = std::make_shared<YdoOptions>();
  schemes->setString("s3", "ranger");
  auto provider =
      std::make_shared<YauthJvmAuthProvider>(std::make_shared<YdoOptions>(), S("{}"), schemes);
  auto ctx = std::make_shared<YcomHandleCtx>();
  if (!provider->init(ctx) || !provider->start(ctx)) return nullptr;
  ::unlink(tmp.sub("journal").c_str());
  // The entries written during start are deleted by now, so from here on the journal has one line
  // per batch.
  return provider;
}

// Checks queued while every call slot is busy go to the authorizer
// together, in the order they were queued.
[[noreturn]] void queuedChecksShareOneBatch() {
  std::vector<std::string> failed;
  ScopedTempDir tmp;
  auto provider = startHoldingProvider(tmp);
  CHILD_CHECK(provider);
  if (!provider) finish(failed);
  // Reads the file anew at each call, so it can be polled while the authorizer is still writing.
  auto journal = [&] { return lines(testfiles::readFile(tmp.sub("journal"))); };

  std::vector<std::thread> clients;
  // Each call slot holds one check.
  for (size_t i = 0; i < YauthJvmAuthProvider::kCallThreads; ++i) {
    clients.emplace_back([&] { (void)ask(*provider, "alice", "/hold", 3); });
    // The next check waits until this one is in the journal. Otherwise two could share a batch and
    // leave a slot free, which would then take the queued checks early.
    CHILD_CHECK(waitFor([&] { return journal().size() == i + 1; }, 30000));
  }
  constexpr int kQueued = 40;
  std::vector<std::string> answers(kQueued);
  for (int i = 0; i < kQueued; ++i) {
    clients.emplace_back([&, i] {
      const std::string path = "/q" + std::to_string(i);
      answers[i] = ask(*provider, i % 2 ? "deny" : "alice", path.c_str(), 3);
    });
    // One at a time, so that the queue order is known.
    CHILD_CHECK(waitFor([&] { return provider->queuedCount() == static_cast<size_t>(i + 1); }, 30000));
  }
  // Frees the held calls together; the first slot to come free can take the whole queue.
  testfiles::writeFile(tmp.sub("release"), "");
  for (auto& t : clients) t.join();
  for (int i = 0; i < kQueued; ++i) {
    CHILD_CHECK(answers[i] == (i % 2 ? "no: /q" + std::to_string(i) : std::string("")));
  }
  std::string batch;
  for (const auto& line : journal()) {
    // Looks for one batch holding the full queue. If the checks were split over several, batch
    // stays empty and the check below fails.
    if (line.rfind("batch " + std::to_string(kQueued) + " ", 0) == 0) batch = line;
  }
  CHILD_CHECK(!batch.empty());
  size_t at = 0;
  for (int i = 0; i < kQueued && !batch.empty(); ++i) {
    // The spaces around the path keep /q1 from matching /q10. The search starts at the previous
    // hit, so a path that comes too early isn't found.
    const size_t found = batch.find(" /q" + std::to_string(i) + " ", at);
    CHILD_CHECK(found != std::string::npos);
    if (found == std::string::npos) break;
    at = found;
  }
  provider->stop();
  provider->destroy();
  finish(failed);
}

TEST_F(JvmAuthProviderProcessTest, QueuedChecksShareOneBatch) {
  EXPECT_EXIT(queuedChecksShareOneBatch(), testing::ExitedWithCode(0), "");
}

// A stop while every slot is busy: the batches under way end, none of them
// passes its slot on, and the checks queued behind them are answered
// "jni call error" without reaching the authorizer.
[[noreturn]] void stopAnswersQueuedChecks() {
  std::vector<std::string> failed;
  ScopedTempDir tmp;
  auto provider = startHoldingProvider(tmp);
  CHILD_CHECK(provider);
  if (!provider) finish(failed);
  auto journal = [&] { return lines(testfiles::readFile(tmp.sub("journal"))); };
  LogCapture mainLog;

  constexpr size_t kHeld = YauthJvmAuthProvider::kCallThreads;
  constexpr size_t kQueued = 3;
  // Held checks fill the first kHeld places and queued ones the rest, which the final loop uses to
  // tell them apart.
  std::vector<std::string> answers(kHeld + kQueued);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < kHeld; ++i) {
    clients.emplace_back([&, i] { answers[i] = ask(*provider, "alice", "/hold", 3); });
    CHILD_CHECK(waitFor([&] { return journal().size() == i + 1; }, 30000));
  }
  for (size_t i = 0; i < kQueued; ++i) {
    clients.emplace_back([&, i] { answers[kHeld + i] = ask(*provider, "alice", "/queued", 3); });
    // A check must be in the queue before stop begins; one that came later would get the error
    // code for a stopped provider instead.
    CHILD_CHECK(waitFor([&] { return provider->queuedCount() == i + 1; }, 30000));
  }
  // Stop waits for the calls under way, and these wait for the release file, so it needs its own
  // thread: called here it would block before the file is written.
  std::thread stopper([&] { provider->stop(); });
  // The log line proves that stop has begun while the slots are still held. Releasing sooner could
  // let a finished batch hand its slot to the queued checks.
  CHILD_CHECK(waitFor([&] { return mainLog.contains("Java calls under way: 3"); }, 30000));
  testfiles::writeFile(tmp.sub("release"), "");
  stopper.join();
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    // Held checks still get their real answer, the empty string for allowed; the queued ones get
    // the error.
    CHILD_CHECK(answers[i] == (i < kHeld ? "" : "jni call error"));
  }
  CHILD_CHECK(provider->queuedCount() == 0);
  for (const auto& line : journal()) CHILD_CHECK(line.find("/queued") == std::string::npos);
  CHILD_CHECK(ask(*provider, "alice", "/a", 3).rfind("error 3000 ", 0) == 0);
  provider->destroy();
  finish(failed);
}

TEST_F(JvmAuthProviderProcessTest, StopAnswersChecksQueuedBehindBusySlots) {
  EXPECT_EXIT(stopAnswersQueuedChecks(), testing::ExitedWithCode(0), "");
}

// The message is expected in the caller's context and the line in the fallback log. An empty
// installDir asks for a lib directory made here.
[[noreturn]] void refusedAuthorizer(const std::string& installDir, const char* message,
                                    const char* line) {
  std::vector<std::string> failed;
  ScopedTempDir tmp;
  ::setenv("JAVA_HOME", YELVO_JAVA_HOME, 1);
  std::string install = installDir;
  if (install.empty()) {
    std::filesystem::create_directories(tmp.sub("lib"));
    // The text file goes on the class path, so the options are accepted and the JVM starts; the
    // failure then comes from the missing class.
    testfiles::writeFile(tmp.sub("lib/readme.txt"), "no classes here");
    install = tmp.path();
  }
  YcomUtil::setBasePath(install);
  auto schemes = std::make_shared<YdoOptions>();
  schemes->setString("s3", "ranger");
  // With no configuration given, the start gets as far as the step that each case is about.
  auto provider = std::make_shared<YauthJvmAuthProvider>(nullptr, nullptr, schemes);
  auto ctx = std::make_shared<YcomHandleCtx>();
  LogCapture mainLog;
  FallbackLogCapture log;
  CHILD_CHECK(provider->init(ctx));
  CHILD_CHECK(!provider->start(ctx));
  CHILD_CHECK(ctx->getErrCode() == YauthErrorCode::kSetupFailed);
  CHILD_CHECK(YdoStrUtil::equals(ctx->getErrMsg(), message));
  CHILD_CHECK(log.contains(line));
  // Stopped by the failed start: a check is answered at once.
  CHILD_CHECK(ask(*provider, "alice", "/a", 3).rfind("error 3000 ", 0) == 0);
  provider->destroy();
  finish(failed);
}

TEST_F(JvmAuthProviderProcessTest, RefusedAuthorizers) {
  struct Case {
    const char* what;
    std::string install;
    const char* message;
    const char* line;
  } cases[] = {
      {"no authorizer class", "", "Importing authorization service class failed.",
       "Importing authorization service class failed: "
       "com.nubora.yelvodata.authorization.YelvoAuthorizer"},
      {"non-void addScheme", AUTH_INSTALL_BOOL, "addScheme failed.", "Initializing scheme failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One child per case, as each starts a JVM.
    EXPECT_EXIT(refusedAuthorizer(c.install, c.message, c.line), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
