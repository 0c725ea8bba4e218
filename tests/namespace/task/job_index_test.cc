// The job index of the task tracker: what it finds for a path and for a new
// job, and that it agrees with the stored job records while jobs are
// stored, walked, finished, ended, rewritten, moved behind its back and
// read again by a new tracker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_wait.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/rpc/cache_job_calls.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/task/details/job_index.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "namespace/task/task_tracker.h"
#include "task_test_util.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_job_proto.h"

namespace {

namespace raw = yrpc::test::raw;
using filelet_rpc::header;
using filelet_rpc::sendCall;

constexpr int64_t kMiB = 1048576;

YdoStringPtr record(const std::string& id, const std::string& path,
                    YfsxTaskType type = YfsxTaskType_CACHE_TASK) {
  auto rule = TaskRuleManipulator::create(type);
  rule->init(TS(path), type == YfsxTaskType_CACHE_TASK ? YfsxCachePolicy_DISK : YfsxCachePolicy_NONE);
  YfsxTaskInfoProto r;
  r.setId(TS(id));
  r.setState(YfsxTaskState_INITIALIZED);
  r.setRuleData(rule->encode()->encode());
  return r.encode();
}

std::vector<std::string> idsOf(const std::vector<YfsxNsJobIndex::Record>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(YdoStrUtil::toPrint(r->getId()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(JobIndexTest, FindsTheJobsAboveAndBelowAPathOnly) {
  YfsxNsJobIndex index;
  YdoStringList values{record("1", "nimbo://b/a"),    record("2", "nimbo://b/a/s/"),
                       record("3", "nimbo://b/ab"),   record("4", "nimbo://b/"),
                       record("5", "nimbo://c/a/s"),  record("6", "nimbo://b/a/s/t/u"),
                       record("0", "nimbo://b/a/s"),  TS("not a record"),
                       record("7", "")};
  index.reset(values);
  EXPECT_TRUE(index.loaded());
  EXPECT_EQ(index.undecodable(), 1);
  // The record without a path is not kept.
  EXPECT_EQ(index.size(), 7u);

  struct Case {
    std::string path;
    std::vector<std::string> overlapping;
    std::string innermost;  // path found, empty for none
    std::string innermostId;
  };
  const Case cases[] = {
      {"nimbo://b/a/s/t", {"0", "1", "2", "4", "6"}, "nimbo://b/a/s", "0"},
      {"nimbo://b/a/s/", {"0", "1", "2", "4", "6"}, "nimbo://b/a/s", "0"},
      {"nimbo://b/a", {"0", "1", "2", "4", "6"}, "nimbo://b/a", "1"},
      {"nimbo://b/abc", {"4"}, "nimbo://b/", "4"},
      {"nimbo://b/ab/x", {"3", "4"}, "nimbo://b/ab", "3"},
      {"nimbo://b/", {"0", "1", "2", "3", "4", "6"}, "nimbo://b/", "4"},
      {"nimbo://c/a", {"5"}, "", ""},
      {"nimbo://d/a", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(idsOf(index.overlapping(c.path)), c.overlapping);
    std::string found;
    auto inner = index.innermost(c.path, nullptr, &found);
    EXPECT_EQ(found, c.innermost);
    EXPECT_EQ(inner ? YdoStrUtil::toPrint(inner->getId()) : "", c.innermostId);
  }
  // Paths the caller does not take are passed over for the next one out.
  std::string found;
  auto outer = index.innermost("nimbo://b/a/s/t/u/v",
                               [](const std::string& p) { return p != "nimbo://b/a/s/t/u" && p != "nimbo://b/a/s"; },
                               &found);
  EXPECT_EQ(found, "nimbo://b/a");
  ASSERT_TRUE(outer);
  EXPECT_EQ(*outer->getId(), "1");

  // A record put again with its id moves with its path; removed, it is gone.
  EXPECT_TRUE(index.put(record("1", "nimbo://b/z")));
  EXPECT_EQ(idsOf(index.at("nimbo://b/a")), std::vector<std::string>{});
  EXPECT_EQ(idsOf(index.at("nimbo://b/z/")), std::vector<std::string>{"1"});
  index.removeId("0");
  index.removeId("unknown");
  EXPECT_EQ(idsOf(index.at("nimbo://b/a/s")), std::vector<std::string>{"2"});
  EXPECT_FALSE(index.put(record("", "nimbo://b/q")));
  EXPECT_FALSE(index.put(TS("junk")));
  EXPECT_EQ(index.size(), 6u);

  // Filled once; read again only after invalidate, and not on a failed read.
  int reads = 0;
  YfsxNsJobIndex lazy;
  auto reader = [&](YdoStringListPtr& out) {
    ++reads;
    out = std::make_shared<YdoStringList>(YdoStringList{record("9", "nimbo://b/n")});
    return 0;
  };
  EXPECT_FALSE(lazy.ensureLoaded([](YdoStringListPtr&) { return 5; }));
  EXPECT_FALSE(lazy.loaded());
  EXPECT_TRUE(lazy.ensureLoaded(reader));
  EXPECT_TRUE(lazy.ensureLoaded(reader));
  EXPECT_EQ(reads, 1);
  lazy.invalidate();
  EXPECT_TRUE(lazy.ensureLoaded(reader));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(idsOf(lazy.at("nimbo://b/n")), std::vector<std::string>{"9"});
}

// A fill while another caller uses the index: `during` runs on a thread of
// its own during each read (with the read's number), and must be served
// while the records are read; the reads.
int fillWhile(YfsxNsJobIndex& index, const YdoStringList& values,
              const std::function<void(int)>& during, bool& filled) {
  std::vector<std::thread> others;
  std::atomic<int> served{0};
  int reads = 0;
  filled = index.ensureLoaded([&](YdoStringListPtr& out) {
    const int read = ++reads;
    others.emplace_back([&, read] {
      during(read);
      ++served;
    });
    EXPECT_TRUE(waitFor([&] { return served.load() == read; }))
        << "read " << read << " kept the index from others";
    out = std::make_shared<YdoStringList>(values);
    return 0;
  });
  for (auto& t : others) t.join();
  return reads;
}

TEST(JobIndexTest, AFillReadsWithoutTheIndexMutexAndKeepsWhatChangedMeanwhile) {
  const YdoStringList stored{record("1", "nimbo://b/a"), record("2", "nimbo://b/old"),
                             record("3", "nimbo://b/c")};
  // A record moved and one removed while the records are read: the fill
  // keeps both changes over what it read.
  YfsxNsJobIndex index;
  bool filled = false;
  EXPECT_EQ(fillWhile(
                index, stored,
                [&](int) {
                  (void)index.overlapping("nimbo://b/");
                  EXPECT_TRUE(index.put(record("2", "nimbo://b/moved")));
                  index.removeId("3");
                },
                filled),
            1);
  EXPECT_TRUE(filled);
  EXPECT_EQ(idsOf(index.at("nimbo://b/a")), std::vector<std::string>{"1"});
  EXPECT_EQ(idsOf(index.at("nimbo://b/moved")), std::vector<std::string>{"2"});
  EXPECT_TRUE(index.at("nimbo://b/old").empty());
  EXPECT_TRUE(index.at("nimbo://b/c").empty());
  EXPECT_EQ(index.size(), 2u);

  // Invalidated during a read (a change it may have missed): read again.
  YfsxNsJobIndex again;
  EXPECT_EQ(fillWhile(
                again, stored,
                [&](int read) {
                  if (read == 1) again.invalidate();
                },
                filled),
            2);
  EXPECT_TRUE(filled);
  EXPECT_EQ(again.size(), 3u);
  // Invalidated during every read: left unfilled, never half read.
  YfsxNsJobIndex never;
  EXPECT_EQ(fillWhile(
                never, stored, [&](int) { never.invalidate(); }, filled),
            3);
  EXPECT_FALSE(filled);
  EXPECT_FALSE(never.loaded());
}

std::string cacheRecord(const std::string& path) {
  YfsxNssFileletCacheRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(TS(path));
  return *r.encode();
}

std::string uncacheRecord(const std::string& path) {
  YfsxNssFileletUncacheRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(TS(path));
  return *r.encode();
}

// What a record says, as compared between the store and the index.
std::string describe(YfsxTaskInfoProto& r) {
  auto rule = r.getRule();
  std::string text = std::string(YdoStrUtil::toPrint(r.getId())) + " " + EnumNameYfsxTaskState(r.getState()) +
                     " " + YdoStrUtil::toPrint(r.getLaunchedTime()) + " " +
                     YdoStrUtil::toPrint(TaskRuleManipulator::getPath(rule)) + " " +
                     std::to_string(static_cast<int>(TaskRuleManipulator::getCachePolicy(rule))) + " " +
                     std::to_string(rule ? static_cast<int>(rule->getTaskType()) : -1);
  for (const auto& out : TaskRuleManipulator::getLeftOut(rule)) text += " -" + out;
  return text;
}

class JobIndexRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    env_.addNode("ha");
    env_.filelets().svc().start();
    rpc_ = std::make_unique<YfsxNsRpcService>(env_.filelets().root(), TS("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
    for (const char* f : {"/j/a", "/j/sub/b", "/j/sub/deep/c", "/jj/y", "/k/x"}) {
      ids_[f] = env_.createFile(kRoot + f, 8 * kMiB, true);
    }
  }
  void TearDown() override { rpc_->stop(); }

  raw::Reply call(int method, const std::string& body) {
    raw::Socket s(port_);
    EXPECT_TRUE(s.connected());
    return sendCall(s, ++callId_, method, body);
  }
  void scan() { env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>()); }

  // The index of `tracker` holds every stored record at its path and
  // nothing else, and finds for each probe the job the records give: the
  // innermost one being worked on over the path.
  void expectAgrees(YfsxNsTaskTracker& tracker, const std::vector<std::string>& probes = {
                                                    "/j/a", "/j/sub/b", "/j/sub/deep/c",
                                                    "/j/sub/deep", "/jj/y", "/k/x", "/j"}) {
    ASSERT_TRUE(tracker.loadJobIndex());
    auto& index = *tracker.getJobIndex();
    auto stored = env_.tasks();
    EXPECT_EQ(index.size(), stored.size());
    for (const auto& r : stored) {
      ASSERT_TRUE(r);
      const std::string path = YdoStrUtil::toPrint(TaskRuleManipulator::getPath(r->getRule()));
      bool found = false;
      for (const auto& listed : index.at(path)) found = found || describe(*listed) == describe(*r);
      EXPECT_TRUE(found) << "not in the index: " << describe(*r);
    }
    for (const auto& probe : probes) {
      const std::string target = kRoot + probe;
      std::string best;
      std::string expected;
      for (const auto& r : stored) {
        const std::string key = yfsxNormalTaskPath(YdoStrUtil::toPrint(TaskRuleManipulator::getPath(r->getRule())));
        if (yfsxPathWithin(key, target) && key.size() > best.size() && tracker.getUnfinished()->hasTask(key)) {
          best = key;
          expected = describe(*r);
        }
      }
      std::string taskPath;
      auto got = tracker.getTaskRecordOf(TS(target), &taskPath);
      EXPECT_EQ(got ? describe(*got) : "", expected) << probe;
      EXPECT_EQ(taskPath, best) << probe;
    }
  }

  const std::string kRoot = "nimbo://bkt";
  TaskServiceEnv env_;
  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  uint64_t callId_ = 0;
  std::map<std::string, std::string> ids_;
};

TEST_F(JobIndexRecordsTest, AgreesWithTheRecordsThroughAJobsLife) {
  auto tracker = env_.svc().getTracker();
  ASSERT_TRUE(tracker);
  // Records stored before the index is first used are read at that use.
  YfsxNsHandleCtx ctx;
  env_.svc().storeTask(ctx, TS(kRoot + "/k"), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(ctx.isOk());
  ASSERT_EQ(call(3012, cacheRecord(kRoot + "/j/sub")).error_code, 0);
  expectAgrees(*tracker);

  // A job above or below a running one conflicts; one beside it does not.
  auto r = call(3012, cacheRecord(kRoot + "/j"));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Conflict task with " + kRoot + "/j/sub");
  r = call(3012, cacheRecord(kRoot + "/j/sub/deep/c"));
  EXPECT_EQ(r.error_code, 14113);
  ASSERT_EQ(call(3012, cacheRecord(kRoot + "/jj/y")).error_code, 0);
  expectAgrees(*tracker);

  // The record of jj/y moves to a new id (a sync replaced the entry): the
  // index follows at once, and a new job above it still conflicts.
  YfsxInodeInfoListPtr inodes;
  auto& filelets = env_.filelets().svc();
  auto old = filelets.getInternalInfo(ctx, YfsxResolvedPathInfo(kRoot + "/jj/y"), inodes);
  ASSERT_TRUE(old);
  auto fresh = std::make_shared<YfsxInodeInfo>(*old);
  fresh->setId(filelets.getNextEntryId(ctx));
  filelets.updateInternalInfo(ctx, YfsxResolvedPathInfo(kRoot + "/jj/y"), fresh);
  ASSERT_TRUE(ctx.isOk());
  ASSERT_EQ(filelets.carryTaskToNewEntry(*old, fresh->getId()), 0);
  ids_["/jj/y"] = *fresh->getId();
  expectAgrees(*tracker);
  r = call(3012, cacheRecord(kRoot + "/jj"));
  EXPECT_EQ(r.error_code, 14113);
  EXPECT_EQ(r.error_text, "Conflict task with " + kRoot + "/jj/y");
  expectAgrees(*tracker);


  // Walked: PROGRESSING, and found for the files below them.
  scan();
  expectAgrees(*tracker);
  for (const auto& r2 : env_.tasks()) EXPECT_EQ(r2->getState(), YfsxTaskState_PROGRESSING);

  // A nested job stored beside the one below it: the innermost one is found.
  env_.svc().storeTask(ctx, TS(kRoot + "/j"), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
  ASSERT_TRUE(ctx.isOk());
  scan();
  scan();
  expectAgrees(*tracker);
  std::string taskPath;
  ASSERT_TRUE(tracker->getTaskRecordOf(TS(kRoot + "/j/sub/deep/c"), &taskPath));
  EXPECT_EQ(taskPath, kRoot + "/j/sub");
  ASSERT_TRUE(tracker->getTaskRecordOf(TS(kRoot + "/j/a"), &taskPath));
  EXPECT_EQ(taskPath, kRoot + "/j");

  // Finished: marked, then removed by the reload.
  env_.reportCached("ha", kRoot + "/k/x", ids_["/k/x"], 2);
  ASSERT_EQ(env_.status(kRoot + "/k")->getCacheStatus(), YfsxCacheStatus_WARM);
  scan();
  expectAgrees(*tracker);
  scan();
  expectAgrees(*tracker);
  for (const auto& r2 : env_.tasks()) {
    EXPECT_NE(YdoStrUtil::toPrint(TaskRuleManipulator::getPath(r2->getRule())), kRoot + "/k");
  }

  // An uncache below a cache job rewrites it to leave the path out; one at
  // a cache job's path ends it and is stored itself.
  ASSERT_EQ(call(3013, uncacheRecord(kRoot + "/j/a")).error_code, 0);
  expectAgrees(*tracker);
  ASSERT_EQ(call(3013, uncacheRecord(kRoot + "/j/sub")).error_code, 0);
  expectAgrees(*tracker);
  scan();
  expectAgrees(*tracker);

  // A new tracker (a restart, a new leader) reads the same index from the
  // records.
  YfsxNsTaskTracker restarted(env_.filelets().root());
  ASSERT_TRUE(restarted.init());
  expectAgrees(restarted);
  EXPECT_EQ(restarted.getJobIndex()->size(), tracker->getJobIndex()->size());
}

// The paths of the stored job records, with "(uncache)" after those of
// uncache jobs.
std::multiset<std::string> storedPaths(TaskServiceEnv& env, const std::string& root) {
  std::multiset<std::string> paths;
  for (const auto& r : env.tasks()) {
    auto rule = r ? r->getRule() : nullptr;
    std::string path = YdoStrUtil::toPrint(TaskRuleManipulator::getPath(rule));
    if (path.starts_with(root)) path = path.substr(root.size());
    if (rule && rule->getTaskType() == YfsxTaskType_UNCACHE_TASK) path += " (uncache)";
    paths.insert(path);
  }
  return paths;
}

TEST_F(JobIndexRecordsTest, JobsFollowTheRenameOfTheirEntries) {
  auto tracker = env_.svc().getTracker();
  ASSERT_TRUE(tracker);
  for (const char* f : {"/m/keep", "/n/keep"}) env_.createFile(kRoot + f, 8 * kMiB, true);
  // Two jobs below j/sub, one on k itself, one above jj/y.
  for (const char* job : {"/j/sub/b", "/j/sub/deep", "/k", "/jj"}) {
    ASSERT_EQ(call(3012, cacheRecord(kRoot + job)).error_code, 0) << job;
  }
  for (int i = 0; i < 4; ++i) scan();
  for (const char* walked : {"/j/sub/b", "/j/sub/deep/c", "/k/x", "/jj/y"}) {
    ASSERT_EQ(env_.status(kRoot + walked)->getCacheStatus(), YfsxCacheStatus_ToWarm) << walked;
  }

  // A directory with jobs below it, a job's own entry, and (by a glob) a
  // file in a job above it.
  for (const auto& [src, dst] : std::vector<std::pair<std::string, std::string>>{
           {"/j/sub", "/m/sub"}, {"/k", "/n/k"}, {"/jj/y*", "/m"}}) {
    raw::Reply r =
        call(3003, filelet_rpc::renameRecord((kRoot + src).c_str(), (kRoot + dst).c_str()));
    ASSERT_EQ(r.error_code, 0) << src << ": " << r.error_text;
  }
  const std::multiset<std::string> moved{"/m/sub/b", "/m/sub/deep", "/n/k", "/jj", "/m/y"};
  EXPECT_EQ(storedPaths(env_, kRoot), moved);
  const std::vector<std::string> probes{"/m/sub/b", "/m/sub/deep/c", "/m/sub",  "/n/k/x",
                                        "/m/y",     "/jj",           "/j/sub/b"};
  expectAgrees(*tracker, probes);
  // The reload of the next scan finds every job where it is now.
  scan();
  EXPECT_EQ(storedPaths(env_, kRoot), moved);
  expectAgrees(*tracker, probes);

  // A new job meets the moved ones at their new paths, and no longer at
  // the old ones.
  struct Case {
    std::string path;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"/m", 14113, "Conflict task with " + kRoot + "/m/sub/b"},
      {"/m/sub", 14113, "Conflict task with " + kRoot + "/m/sub/b"},
      {"/n", 14113, "Conflict task with " + kRoot + "/n/k"},
      {"/j", 0, ""},
  };
  for (const auto& c : cases) {
    raw::Reply r = call(3012, cacheRecord(kRoot + c.path));
    EXPECT_EQ(r.error_code, c.code) << c.path << ": " << r.error_text;
    EXPECT_EQ(r.error_text, c.text) << c.path;
  }
  // An uncache above the moved jobs ends them.
  ASSERT_EQ(call(3013, uncacheRecord(kRoot + "/m/sub")).error_code, 0);
  const std::multiset<std::string> ended{"/m/sub (uncache)", "/n/k", "/jj", "/m/y", "/j"};
  EXPECT_EQ(storedPaths(env_, kRoot), ended);
  expectAgrees(*tracker, probes);

  // A restarted namespace (a new tracker) finds them where they are; the
  // job above the moved file, with nothing left under it, has ended.
  YfsxNsTaskTracker restarted(env_.filelets().root());
  ASSERT_TRUE(restarted.init());
  expectAgrees(restarted, probes);
  scan();
  EXPECT_EQ(storedPaths(env_, kRoot),
            (std::multiset<std::string>{"/m/sub (uncache)", "/n/k", "/m/y", "/j"}));
}

// The index lists a job whose record is not stored under its id (written
// there by hand): the records, read again, still say so. A new job over it
// is refused, never let through on the jobs that could be read.
TEST_F(JobIndexRecordsTest, AJobLookupThatCannotCompleteIsRefused) {
  auto& store = env_.filelets().svc().getStore();
  ASSERT_EQ(store.putTask(TS("Task_stray"), record("elsewhere", kRoot + "/jj")), 0);
  for (const auto& [method, path] :
       std::vector<std::pair<int, std::string>>{{3012, "/jj/y"}, {3012, "/jj"}, {3013, "/jj"}}) {
    raw::Reply r =
        call(method, method == 3012 ? cacheRecord(kRoot + path) : uncacheRecord(kRoot + path));
    EXPECT_EQ(r.error_code, 14113) << method << " " << path;
    EXPECT_EQ(r.error_text, "Failed to get all task ") << method << " " << path;
  }
  // Beside it, jobs are taken as before.
  EXPECT_EQ(call(3012, cacheRecord(kRoot + "/k")).error_code, 0);
}

}  // namespace
