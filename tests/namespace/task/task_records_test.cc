// Task rules, blocklet tasks and the tracker's in-flight map.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "namespace/filelet/task_rule.h"
#include "namespace/task/blocklet_task.h"
#include "namespace/task/details/timed_filelet_task_map.h"
#include "wire/yfsx_records.h"

namespace {

// Each call makes a new string object, so a lookup by S("7-0") finds an entry inserted under
// another S("7-0") only because the map compares contents, not pointers.
YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// A rule record whose argument list holds `args` (decoded from its bytes).
std::shared_ptr<YfsxTaskRuleProto> ruleRecord(YfsxTaskType type, const std::vector<std::string>& args) {
  YfsxTaskRuleProto rule;
  rule.setTaskType(type);
  YfsxStringListProto list;
  for (const auto& a : args) list.addString(S(a));
  // The arguments go in as bytes of their own, nested in the rule; encoding and decoding the whole
  // rule below gives the tests a record as a reader would get it.
  rule.setTaskOpArgsData(list.encode());
  return YfsxTaskRuleProto::fromData(rule.encode());
}

TEST(TaskRuleTest, CacheRuleEncodesPathAndPolicy) {
  auto rule = TaskRuleManipulator::create(YfsxTaskType_CACHE_TASK);
  ASSERT_NE(rule, nullptr);
  rule->init(S("/a/b"), YfsxCachePolicy_MEM_PIN);
  // The first encode() gives a record and the second its bytes, so the checks below see only what
  // survives the trip.
  auto record = YfsxTaskRuleProto::fromData(rule->encode()->encode());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getTaskType(), YfsxTaskType_CACHE_TASK);
  // Fields that were never set come back as null, not as empty strings, so readers must check
  // before dereferencing.
  EXPECT_EQ(record->getName(), nullptr);
  EXPECT_EQ(record->getTaskOp(), nullptr);
  auto args = record->getTaskOpArgs()->getStrings();
  ASSERT_EQ(args->size(), 2u);
  EXPECT_EQ(*(*args)[0], "/a/b");
  // The policy travels as decimal text in the second argument: MEM_PIN is written as "5" and read
  // back from it.
  EXPECT_EQ(*(*args)[1], "5");
  EXPECT_EQ(*TaskRuleManipulator::getPath(record), "/a/b");
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(record), YfsxCachePolicy_MEM_PIN);

  // setPath keeps the type and the policy.
  auto moved = YfsxTaskRuleProto::fromData(TaskRuleManipulator::setPath(record, S("/c/d"))->encode());
  EXPECT_EQ(moved->getTaskType(), YfsxTaskType_CACHE_TASK);
  EXPECT_EQ(*TaskRuleManipulator::getPath(moved), "/c/d");
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(moved), YfsxCachePolicy_MEM_PIN);

  auto uncache = ruleRecord(YfsxTaskType_UNCACHE_TASK, {"nimbo://b/x", "0"});
  EXPECT_EQ(*TaskRuleManipulator::getPath(uncache), "nimbo://b/x");
  // NONE is also the answer for an unusable rule, so the path check above is what shows that this
  // record was accepted.
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(uncache), YfsxCachePolicy_NONE);
}

TEST(TaskRuleTest, LeftOutPathsAreRelativeAndFollowTheRule) {
  // A record written before left-out paths existed: none.
  auto old = ruleRecord(YfsxTaskType_CACHE_TASK, {"local:///a/b", "1"});
  EXPECT_TRUE(TaskRuleManipulator::getLeftOut(old).empty());
  auto once = TaskRuleManipulator::addLeftOut(old, S("local:///a/b/sub/x"));
  ASSERT_NE(once, nullptr);
  // addLeftOut returns a new record, so the second call must start from the first result, or
  // "sub/x" would be lost.
  auto twice = TaskRuleManipulator::addLeftOut(YfsxTaskRuleProto::fromData(once->encode()),
                                               S("local:///a/b/f/"));
  ASSERT_NE(twice, nullptr);
  auto record = YfsxTaskRuleProto::fromData(twice->encode());
  // The argument list stays the two arguments older readers expect.
  EXPECT_EQ(record->getTaskOpArgs()->getStrings()->size(), 2u);
  EXPECT_EQ(TaskRuleManipulator::getLeftOut(record), (std::vector<std::string>{"sub/x", "f"}));
  EXPECT_EQ(*TaskRuleManipulator::getPath(record), "local:///a/b");
  EXPECT_EQ(TaskRuleManipulator::getCachePolicy(record), YfsxCachePolicy_DISK);
  // Added again, kept once; a move of the job keeps them.
  auto again = TaskRuleManipulator::addLeftOut(record, S("local:///a/b/f"));
  EXPECT_EQ(TaskRuleManipulator::getLeftOut(YfsxTaskRuleProto::fromData(again->encode())).size(),
            2u);
  auto moved =
      YfsxTaskRuleProto::fromData(TaskRuleManipulator::setPath(record, S("local:///c"))->encode());
  EXPECT_EQ(TaskRuleManipulator::getLeftOut(moved), (std::vector<std::string>{"sub/x", "f"}));
  // Only entries strictly below the job's path.
  for (const char* path : {"local:///a/b", "local:///a/b/", "local:///a/bc/d", "local:///a", ""}) {
    EXPECT_EQ(TaskRuleManipulator::addLeftOut(record, S(path)), nullptr) << path;
  }
}

TEST(TaskRuleTest, UnusableRulesGiveEmptyResults) {
  EXPECT_EQ(TaskRuleManipulator::create(YfsxTaskType_UPLOAD_TASK), nullptr);
  EXPECT_EQ(TaskRuleManipulator::create(YfsxTaskType_UNKNOWN_TASK), nullptr);
  struct Case {
    const char* name;
    std::shared_ptr<YfsxTaskRuleProto> record;
  };
  // A usable rule needs a record, exactly two arguments and a supported type; the upload case has
  // two good arguments and fails on its type alone.
  const std::vector<Case> cases = {
      {"missing", nullptr},
      {"one arg", ruleRecord(YfsxTaskType_CACHE_TASK, {"/a"})},
      {"three args", ruleRecord(YfsxTaskType_UNCACHE_TASK, {"/a", "1", "x"})},
      {"no args", ruleRecord(YfsxTaskType_CACHE_TASK, {})},
      {"upload", ruleRecord(YfsxTaskType_UPLOAD_TASK, {"/a", "1"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskRuleManipulator::getPath(c.record), nullptr) << c.name;
    EXPECT_EQ(TaskRuleManipulator::getCachePolicy(c.record), YfsxCachePolicy_NONE) << c.name;
    EXPECT_EQ(TaskRuleManipulator::setPath(c.record, S("/z")), nullptr) << c.name;
  }
  // A policy that is not a number reads as -1.
  EXPECT_EQ(static_cast<int>(TaskRuleManipulator::getCachePolicy(ruleRecord(YfsxTaskType_CACHE_TASK, {"/a", "abc"}))),
            -1);
}

TEST(BlockletTaskTest, FlagsLocationsAndPrintedForms) {
  CacheTaskInfo cache(S("7-16"));
  EXPECT_TRUE(cache.empty());
  cache.setLoadMemory(false);
  cache.setPin(false);
  // Setting both flags to false leaves nothing to wait for, so empty() is about work still to do
  // and not about which fields are filled.
  EXPECT_TRUE(cache.empty());  // a DISK task stays empty
  cache.setPath(S("nimbo://b/f"));
  cache.setPolicy(YfsxCachePolicy_MEM_PIN);
  cache.setSize(134217728);
  cache.setLocation(S("5"));
  cache.setLoadMemory(true);
  cache.setPin(true);
  EXPECT_EQ(cache.getFlags(), 3u);
  std::ostringstream printed;
  printed << cache;
  EXPECT_EQ(printed.str(), "Task 7-16, path nimbo://b/f, policy MEM_PIN/Cache, size 134217728, loc 5, state 3");
  // A location other than the task's own changes nothing; clearing "5" then completes the task
  // although both flags were set.
  cache.clearLocation(S("10"));
  EXPECT_FALSE(cache.empty());
  cache.clearLocation(S("5"));
  EXPECT_TRUE(cache.empty());

  UncacheTaskInfo uncache(S("7-3"));
  uncache.setPath(S("nimbo://b/f"));
  uncache.addLocation("5#1");
  std::ostringstream up;
  up << uncache;
  // A size that was never set prints as -1, and each location is followed by a comma, the last one
  // too.
  EXPECT_EQ(up.str(), "Task 7-3, path nimbo://b/f, policy NONE/Uncache, size -1, locs [5#1,]");
  uncache.addLocation("10");
  uncache.clearLocation("15");
  // Location "15" was never added, so clearing it leaves both entries; the task is empty only once
  // each added location has been cleared.
  EXPECT_EQ(uncache.getLocations().size(), 2u);
  uncache.clearLocation("5#1");
  uncache.clearLocation("10");
  EXPECT_TRUE(uncache.empty());
}

YfsxBlockletTaskMapPtr batchOf(const std::vector<std::string>& ids) {
  auto batch = std::make_shared<YfsxBlockletTaskMap>();
  for (const auto& id : ids) batch->insert(S(id), std::make_shared<CacheTaskInfo>(S(id)));
  return batch;
}

TEST(TimedFileletTaskMapTest, EntriesPerFileletAndRemoval) {
  TimedFileletTaskMap map;
  map.insertBlockletsTask(batchOf({"7-0", "7-1"}));
  // size() counts filelets, not tasks: "7-0" and "7-1" share the one entry "7".
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.blockletTasksSize(S("7")), 2u);
  EXPECT_TRUE(map.containsBlockletTask(S("7-0")));
  EXPECT_FALSE(map.containsBlockletTask(S("7-9")));
  EXPECT_TRUE(map.removeBlockletTaskAndReturnExist(S("7-0")));
  // The result tells whether the filelet still has tasks, not whether this one was found: removing
  // "7-0" leaves "7-1" and gives true, while removing "7-1" gives false and drops the filelet.
  EXPECT_FALSE(map.removeBlockletTaskAndReturnExist(S("7-1")));
  EXPECT_FALSE(map.containsBlockletTasksOfFilelet(S("7")));
  EXPECT_EQ(map.size(), 0u);
  // Never appended: false, nothing changes.
  map.insertBlockletsTask(batchOf({"8-0"}));
  EXPECT_FALSE(map.removeBlockletTaskAndReturnExist(S("9-0")));
  EXPECT_EQ(map.size(), 1u);
  // The filelet of a-b-3 is a-b; an id without "-" matches nothing.
  map.insertBlockletsTask(batchOf({"a-b-3", "12"}));
  EXPECT_TRUE(map.containsBlockletTasksOfFilelet(S("a-b")));
  EXPECT_EQ(map.getBlockletTask(S("12")), nullptr);
  // Filelets "8" and "a-b" are counted; "12" has no dash to split at, so it was not stored.
  EXPECT_EQ(map.size(), 2u);
  map.removeBlockletTasksOfFilelet(S("a-b"));
  EXPECT_EQ(map.getBlockletTask(S("a-b-3")), nullptr);
}

TEST(TimedFileletTaskMapTest, ExpiryKeepsTheFirstInsertTime) {
  int64_t now = 1000;
  // The clock is passed in and captures now by reference, so assigning to now moves the map's time
  // without waiting.
  TimedFileletTaskMap map([&now] { return now; });
  map.insertBlockletsTask(batchOf({"7-0", "7-1"}));
  now = 1600;
  // Filelet 7 gains a third task but keeps its time of 1000; filelet 8 starts at 1600.
  map.insertBlockletsTask(batchOf({"7-2", "8-0"}));
  EXPECT_EQ(map.blockletTasksSize(S("7")), 3u);
  now = 4600;
  // Filelet 7 is exactly 3600 old here (4600 - 1000), and an entry expires only when older than
  // the limit.
  EXPECT_EQ(map.removeExpired(3600), 0);
  now = 4601;
  // At 4601 filelet 7 is 3601 old and goes, while filelet 8 is 3001 old and stays. The result
  // counts filelets, hence 1 and not 3.
  EXPECT_EQ(map.removeExpired(3600), 1);  // filelet 7 with all three tasks
  EXPECT_FALSE(map.containsBlockletTasksOfFilelet(S("7")));
  EXPECT_TRUE(map.containsBlockletTasksOfFilelet(S("8")));
}

TEST(TimedFileletTaskMapTest, UpdateRunsUnderTheLockAndRemovesCompleteTasks) {
  TimedFileletTaskMap map;
  auto batch = std::make_shared<YfsxBlockletTaskMap>();
  auto task = std::make_shared<UncacheTaskInfo>(S("7-0"));
  task->addLocation("5");
  task->addLocation("10");
  batch->insert(S("7-0"), task);
  // This task has no locations and so is empty from the start, yet it stays in the map: completion
  // is judged only when a task is updated.
  batch->insert(S("7-1"), std::make_shared<UncacheTaskInfo>(S("7-1")));
  map.insertBlockletsTask(batch);
  // The returned updater tells the map whether the task is now complete, and true makes the map
  // remove it. It holds loc by value because it is used after clear has returned.
  auto clear = [](const std::string& loc) {
    return [loc](BlockletTaskInfo& t) {
      auto& u = dynamic_cast<UncacheTaskInfo&>(t);
      u.clearLocation(loc);
      return u.empty();
    };
  };
  bool pending = true;
  // True means the task was found, not that it is finished: location "10" is still to report, so
  // the task stays.
  EXPECT_TRUE(map.updateBlockletTask(S("7-0"), clear("5"), pending));
  EXPECT_TRUE(map.containsBlockletTask(S("7-0")));
  EXPECT_TRUE(map.updateBlockletTask(S("7-0"), clear("10"), pending));
  EXPECT_FALSE(map.containsBlockletTask(S("7-0")));
  EXPECT_TRUE(pending);  // 7-1 is still out
  // The task went with its last location, so a repeated report finds nothing and returns false.
  EXPECT_FALSE(map.updateBlockletTask(S("7-0"), clear("10"), pending));

  // The last report leaves the filelet in progress for the task scan until
  // its result has been applied.
  auto last = std::make_shared<YfsxBlockletTaskMap>();
  // The old "7-1" had no location to report, so it is replaced by one waiting for "5", whose
  // report is then the filelet's last.
  map.removeBlockletTask(S("7-1"));
  auto only = std::make_shared<UncacheTaskInfo>(S("7-1"));
  only->addLocation("5");
  last->insert(S("7-1"), only);
  map.insertBlockletsTask(last);
  EXPECT_TRUE(map.updateBlockletTask(S("7-1"), clear("5"), pending));
  // False tells the caller that no task of the filelet is left, so its result can be applied.
  EXPECT_FALSE(pending);
  EXPECT_FALSE(map.containsBlockletTask(S("7-1")));
  EXPECT_TRUE(map.containsBlockletTasksOfFilelet(S("7")));
  // Unlike removeBlockletTaskAndReturnExist, an update keeps the filelet's entry after its last
  // task, so the caller must call finishFilelet once the result is applied.
  map.finishFilelet(S("7"));
  EXPECT_FALSE(map.containsBlockletTasksOfFilelet(S("7")));
}

}  // namespace
