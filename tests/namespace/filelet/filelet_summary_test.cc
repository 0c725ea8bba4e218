// Content summary (3007) and iterate-list tasks (3025, 3026) through the real
// RPC endpoint, and the bounds of the task table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "namespace/filelet/filelet_rpc_test_util.h"

namespace {

using namespace filelet_rpc;  // NOLINT

// A null path leaves the field unset in the request, which is how the refusal cases send a request
// without a path.
std::string summaryRecord(const char* path, bool recursive) {
  YfsxNssFileletSummaryRequestProto r;
  r.setRequestHeaderData(header());
  if (path != nullptr) r.setPath(S(path));
  r.setRecursive(recursive);
  return *r.encode();
}

// Plain copy of a summary proto, so that whole vectors can be compared in one EXPECT_EQ. Tests and
// summaryOf fill it by position: path, bytes, files, directories.
struct Summary {
  std::string path;
  int64_t bytes = 0;
  int64_t files = 0;
  int64_t dirs = 0;
  bool operator==(const Summary& o) const {
    return path == o.path && bytes == o.bytes && files == o.files && dirs == o.dirs;
  }
};

// gtest finds this by argument-dependent lookup when it prints a mismatch, so it has to stay in
// the same namespace as Summary.
std::ostream& operator<<(std::ostream& os, const Summary& s) {
  return os << "{" << s.path << " " << s.bytes << " " << s.files << " " << s.dirs << "}";
}

Summary summaryOf(const std::shared_ptr<YfsxFileletSummaryProto>& p) {
  return {YdoStrUtil::toPrint(p->getPath()), p->getFileLength(), p->getFileCount(), p->getDirectoryCount()};
}

// One reply to call 3026. On a non-zero code only `code` and `text` are filled; `finished` stays
// false and `names` empty.
struct Page {
  int code = 0;
  std::string text;
  bool finished = false;
  std::vector<std::string> names;
};

// Each helper encodes a request, sends it through call() and decodes the attachment only when the
// error code is 0. Failures come back as plain values, so tests can assert on refusals too.
class FileletSummaryTest : public FileletRpcTest {
 protected:
  // The size is only the length stated in the status record; no data is written. Missing parent
  // directories come into being with the file, and the directory counts below rely on that.
  void file(const std::string& path, int64_t size) {
    ASSERT_EQ(call(3001, createRecord(path.c_str(), statusOf(false, "bob", 0644, size))).error_code, 0) << path;
  }
  // The summaries of a successful reply; `out` gets the raw reply.
  std::vector<Summary> summaries(const char* path, bool recursive, raw::Reply* out = nullptr) {
    // An empty result can mean a refusal or a reply without entries, so a caller that cares must
    // pass `out` and look at its error code.
    raw::Reply r = call(3007, summaryRecord(path, recursive));
    if (out != nullptr) *out = r;
    std::vector<Summary> result;
    if (r.error_code != 0) return result;
    auto reply = YfsxNssFileletSummaryReplyProto::fromData(S(r.attachment));
    // EXPECT with an explicit return, because gtest's ASSERT macros work only in functions
    // returning void.
    EXPECT_TRUE(reply && reply->getSummaryList());
    if (!reply || !reply->getSummaryList()) return result;
    auto list = reply->getSummaryList()->getSummarys();
    if (list) {
      for (const auto& s : *list) result.push_back(summaryOf(s));
    }
    return result;
  }
  // Opens a task: its id (null on failure) and summary.
  YdoStringPtr init(const char* path, Summary* summary = nullptr, const char* user = "alice",
                    raw::Reply* out = nullptr) {
    // A reply that cannot be decoded also gives a null id; pass `out` to tell that from a refusal.
    raw::Reply r = call(3025, initRecord(path, user));
    if (out != nullptr) *out = r;
    if (r.error_code != 0) return nullptr;
    auto reply = YfsxNssInitIterateListReplyProto::fromData(S(r.attachment));
    if (!reply) return nullptr;
    if (summary != nullptr && reply->getSummary()) *summary = summaryOf(reply->getSummary());
    return reply->getTaskId();
  }
  Page page(const YdoStringPtr& id, int32_t batchSize, const char* user = "alice") {
    raw::Reply r = call(3026, iterateRecord(id, batchSize, user));
    Page p;
    p.code = r.error_code;
    p.text = r.error_text;
    if (r.error_code != 0) return p;
    auto reply = YfsxNssIterateListReplyProto::fromData(S(r.attachment));
    EXPECT_TRUE(reply);
    if (!reply) return p;
    p.finished = reply->getFinished();
    auto files = reply->getStatuses() ? reply->getStatuses()->getFiles() : nullptr;
    if (files) {
      for (const auto& f : *files) p.names.push_back(YdoStrUtil::toPrint(f->getFilePath()));
    }
    return p;
  }
};

TEST_F(FileletSummaryTest, SummariesCountWholeSubtrees) {
  file("nimbo://bkt/s/d1/f1", 10);
  file("nimbo://bkt/s/d1/f2", 20);
  file("nimbo://bkt/s/d1/sub/f3", 5);
  create("nimbo://bkt/s/d2", true);
  file("nimbo://bkt/s/f4", 7);

  // Without `recursive` there is one entry for the path itself, under its last name: 10+20+5+7 =
  // 42 bytes, 4 files, and the directories s, d1, d1/sub and d2. With it there is one entry per
  // direct child, under the full path; d1 counts itself and sub, hence 2.
  EXPECT_EQ(summaries("nimbo://bkt/s", false), (std::vector<Summary>{{"s", 42, 4, 4}}));
  EXPECT_EQ(summaries("nimbo://bkt/s", true),
            (std::vector<Summary>{{"nimbo://bkt/s/d1", 35, 3, 2},
                                  {"nimbo://bkt/s/d2", 0, 0, 1},
                                  {"nimbo://bkt/s/f4", 7, 1, 0}}));
  EXPECT_EQ(summaries("nimbo://bkt/s/f4", false), (std::vector<Summary>{{"f4", 7, 1, 0}}));
  raw::Reply r;
  // A directory without children is a success with no entries, so the code is checked next to the
  // empty list. The same holds for a bucket root where nothing was created.
  EXPECT_TRUE(summaries("nimbo://bkt/s/d2", true, &r).empty());
  EXPECT_EQ(r.error_code, 0);
  EXPECT_TRUE(summaries("nimbo://fresh/", true, &r).empty());
  EXPECT_EQ(r.error_code, 0) << r.error_text;

  struct Case {
    const char* path;
    int code;
    std::string text;
  } refusals[] = {
      {"nimbo://bkt/s/none", Code::kNotFound, "File Not Found nimbo://bkt/s/none"},
      {"bad path", Code::kInvalidPath, "Not valid bad path"},
      {nullptr, Code::kInvalidPath, "Not valid "},
  };
  for (const Case& c : refusals) {
    summaries(c.path, false, &r);
    EXPECT_EQ(r.error_code, c.code) << (c.path ? c.path : "<null>");
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_TRUE(r.attachment.empty());
  }
  // A subtree that cannot be read fails the summary instead of shortening
  // its counts.
  env_.backend().failLists = true;
  summaries("nimbo://bkt/s", false, &r);
  EXPECT_EQ(r.error_code, Code::kStoreFailed) << r.error_text;
  env_.backend().failLists = false;
}

TEST_F(FileletSummaryTest, IteratePagesHandOutWholeDirectories) {
  for (const char* d : {"a", "b", "b/c"}) {
    for (int i = 0; i < 5; ++i) file("nimbo://bkt/it/" + std::string(d) + "/f" + std::to_string(i), 3);
  }
  create("nimbo://bkt/it/empty", true);
  Summary summary;
  auto id = init("nimbo://bkt/it", &summary);
  ASSERT_TRUE(id);
  // 15 files of 3 bytes make 45. The directory count is 4 although `it`, `a`, `b`, `b/c` and
  // `empty` are five, so it is not the figure call 3007 would give, which includes the queried
  // directory.
  EXPECT_EQ(summary, (Summary{"", 45, 15, 4}));

  // A batch size of 0 hands out nothing and uses nothing up: the pages below still deliver all 15
  // files.
  Page none = page(id, 0);
  EXPECT_EQ(none.code, 0);
  EXPECT_TRUE(none.names.empty());
  EXPECT_FALSE(none.finished);
  // Another user cannot continue the task; the owner still can.
  Page stranger = page(id, 100, "mallory");
  EXPECT_EQ(stranger.code, Code::kMissingRecord);
  EXPECT_EQ(stranger.text, "Failed to find iterate list task");

  // The batch size is a threshold, not a cap. One directory gives 5 names, fewer than 6, so a
  // second is added whole and the page holds 10; the last directory's 5 are left for the next
  // page.
  Page first = page(id, 6);
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_EQ(first.names.size(), 10u);
  EXPECT_FALSE(first.finished);
  Page second = page(id, 6);
  ASSERT_EQ(second.code, 0) << second.text;
  EXPECT_EQ(second.names.size(), 5u);
  EXPECT_TRUE(second.finished);
  std::set<std::string> all(first.names.begin(), first.names.end());
  all.insert(second.names.begin(), second.names.end());
  // 10 and 5 names with 15 distinct ones between them: no file was repeated or skipped.
  EXPECT_EQ(all.size(), 15u);
  EXPECT_TRUE(all.count("nimbo://bkt/it/b/c/f4"));
  // The page that reports `finished` also removes the task, so its id is unknown from then on.
  EXPECT_EQ(page(id, 6).code, Code::kMissingRecord);

  // A tree without files, and a file: one empty page that finishes.
  for (const char* path : {"nimbo://bkt/it/empty", "nimbo://bkt/it/a/f0"}) {
    auto empty = init(path);
    ASSERT_TRUE(empty) << path;
    Page p = page(empty, 10);
    EXPECT_EQ(p.code, 0);
    EXPECT_TRUE(p.names.empty());
    EXPECT_TRUE(p.finished) << path;
    EXPECT_EQ(page(empty, 10).code, Code::kMissingRecord);
  }

  struct Case {
    const char* path;
    int code;
    std::string text;
  } refusals[] = {
      {"nimbo://bkt/it/none", Code::kNotFound, "File Not Found nimbo://bkt/it/none"},
      {"bad path", Code::kInvalidPath, "Not valid bad path"},
      {nullptr, Code::kInvalidPath, "Not valid "},
  };
  for (const Case& c : refusals) {
    raw::Reply r;
    EXPECT_FALSE(init(c.path, nullptr, "alice", &r));
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.error_text, c.text);
  }
  // Becoming active again drops the tasks of before.
  auto before = init("nimbo://bkt/it");
  ASSERT_TRUE(before);
  ASSERT_EQ(env_.svc().prepareTransitionToActive(), 0);
  EXPECT_EQ(page(before, 10).code, Code::kMissingRecord);
  // A request without an id gets the same answer as an unknown or foreign one.
  Page noId = page(nullptr, 10);
  EXPECT_EQ(noId.code, Code::kMissingRecord);
  EXPECT_EQ(noId.text, "Failed to find iterate list task");
}

TEST_F(FileletSummaryTest, AFailedPageLeavesItsDirectoriesForTheNextCall) {
  for (int i = 0; i < 3; ++i) file("nimbo://bkt/fp/d/f" + std::to_string(i), 1);
  auto id = init("nimbo://bkt/fp");
  ASSERT_TRUE(id);
  // The batch of 10 would cover the only directory with files. Had the failed call taken that
  // directory off the queue, the retry with the same id would miss its 3 names.
  env_.backend().failLists = true;
  Page failed = page(id, 10);
  env_.backend().failLists = false;
  EXPECT_EQ(failed.code, Code::kStoreFailed);
  Page again = page(id, 10);
  ASSERT_EQ(again.code, 0) << again.text;
  EXPECT_EQ(again.names.size(), 3u);
  EXPECT_TRUE(again.finished);
}

// Drives the task table directly with a clock the test moves by hand, in seconds. The one empty
// queue is shared by all tasks, as only the bookkeeping is checked. maxTasksPerAddress keeps its
// default, which has to admit the eight tasks one address opens here.
TEST(IterateListTasksTest, TasksAreBoundedAndBelongToTheirOwner) {
  int64_t now = 1000;
  YfsxNsIterateListOptions options;
  options.maxTasks = 8;
  options.maxTasksPerUser = 3;
  options.idleSeconds = 100;
  YfsxNsIterateListTasks tasks(options, [&now] { return now; });
  auto queue = std::make_shared<YfsxNsLeafDirQueue>();

  std::vector<std::string> alice;
  for (int i = 0; i < 3; ++i) {
    alice.push_back(tasks.add("alice", "10.0.0.1", queue));
    // Distinct times make "oldest" well defined: the tasks start at 1000, 1001 and 1002, and the
    // visit at 1003 leaves the one from 1001 as the oldest.
    ++now;
  }
  EXPECT_EQ(std::set<std::string>(alice.begin(), alice.end()).size(), 3u);
  EXPECT_FALSE(tasks.find(alice[0], "bob"));
  // Visiting the first makes the second the oldest: it goes for a fourth.
  ASSERT_TRUE(tasks.find(alice[0], "alice"));
  const std::string fourth = tasks.add("alice", "10.0.0.1", queue);
  EXPECT_TRUE(tasks.find(alice[0], "alice"));
  EXPECT_FALSE(tasks.find(alice[1], "alice"));
  EXPECT_TRUE(tasks.find(fourth, "alice"));
  EXPECT_EQ(tasks.size(), 3u);

  // The table is full at 8; expired tasks make room, live ones never go.
  for (const char* user : {"u1", "u2", "u3", "u4", "u5"}) EXPECT_FALSE(tasks.add(user, "10.0.0.1", queue).empty());
  EXPECT_EQ(tasks.size(), 8u);
  // An empty id is how add() refuses when the table is full and nothing has expired.
  EXPECT_TRUE(tasks.add("u6", "10.0.0.1", queue).empty());
  // `fourth` is visited at 1053 and the clock then reaches 1113. It has been idle for 60 s and the
  // other seven for at least 110 s, so the next add() clears seven and leaves `fourth` and `late`.
  now += 50;
  ASSERT_TRUE(tasks.find(fourth, "alice"));
  now += 60;  // all but `fourth` unvisited for over 100 s
  // At five tasks or fewer the sweep leaves expired tasks alone.
  const std::string late = tasks.add("u6", "10.0.0.1", queue);
  EXPECT_FALSE(late.empty());
  EXPECT_EQ(tasks.size(), 2u);
  now += 500;
  tasks.deleteExpired();
  // `late` has been idle for 500 s, yet find() still returns it: expiry takes effect only through
  // a sweep, and with two tasks the sweep does nothing.
  EXPECT_TRUE(tasks.find(late, "u6"));
  // Four more bring the table to six, above the threshold of five. The sweep then removes every
  // expired task and does not stop at five.
  for (const char* user : {"v1", "v2", "v3", "v4"}) tasks.add(user, "10.0.0.1", queue);
  now += 500;
  tasks.deleteExpired();
  EXPECT_EQ(tasks.size(), 0u);
}

// Ten user names with two tasks each stay below the limit of 3 per user, so only the address limit
// of 4 can evict here. From the fifth add on, each one pushes out the oldest: i = 19 removes task
// 15.
TEST(IterateListTasksTest, OneClientAddressHoldsItsShareWhateverUserNamesItGives) {
  int64_t now = 1000;
  YfsxNsIterateListOptions options;
  options.maxTasks = 8;
  options.maxTasksPerUser = 3;
  options.maxTasksPerAddress = 4;
  YfsxNsIterateListTasks tasks(options, [&now] { return now; });
  auto queue = std::make_shared<YfsxNsLeafDirQueue>();
  std::vector<std::string> flood;
  for (int i = 0; i < 20; ++i) {
    flood.push_back(tasks.add("user" + std::to_string(i % 10), "10.0.0.2", queue));
    ASSERT_FALSE(flood.back().empty());
    ++now;
  }
  // The address keeps its four newest tasks; the rest of the table is free.
  EXPECT_EQ(tasks.size(), 4u);
  // Looked up under its own user name, so a null result means it was evicted and not merely
  // refused to a stranger.
  EXPECT_FALSE(tasks.find(flood[15], "user5"));
  for (int i = 16; i < 20; ++i) EXPECT_TRUE(tasks.find(flood[i], "user" + std::to_string(i % 10))) << i;
  std::vector<std::string> others;
  for (const char* user : {"alice", "bob", "carol", "dave"}) {
    others.push_back(tasks.add(user, "10.0.0.1", queue));
    EXPECT_FALSE(others.back().empty()) << user;
  }
  EXPECT_EQ(tasks.size(), 8u);
  // Both bounds at once: the address's oldest goes, once.
  const std::string more = tasks.add("user9", "10.0.0.2", queue);
  EXPECT_FALSE(more.empty());
  EXPECT_EQ(tasks.size(), 8u);
  EXPECT_TRUE(tasks.find(others[0], "alice"));
}

}  // namespace
