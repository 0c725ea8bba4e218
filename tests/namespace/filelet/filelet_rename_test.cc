// Rename (3003), plain and glob, through the real RPC endpoint: the conflict
// rules, what the move leaves in the store, task records following a moved
// entry, and races with creates of the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_utils.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

using namespace filelet_rpc;  // NOLINT

// A finalised entry whose cache status is `cache`.
YdoStringPtr finalStatus(bool dir, YfsxCacheStatus cache) {
  YfsxInodeInfo inode;
  inode.setType(dir ? YfsxFileletType_Directory : YfsxFileletType_File);
  inode.setOwner(S("bob"));
  inode.setOwnerGroup(S("users"));
  inode.setState(YfsxFileState_FINALIZED);
  inode.setCacheStatus(cache);
  return inode.encodeForRpc();
}

// The layers are encoded inside out: arguments into the rule, the rule into the task. The path is
// argument 0, the one the tests read back after a move. The state starts as INITIALIZED, so a
// record the rename has written as PROGRESSING can be told from this one.
YdoStringPtr taskRecord(const std::string& id, YfsxTaskType type, const std::string& path) {
  YfsxStringListProto args;
  args.addString(S(path));
  args.addString(S("1"));
  YfsxTaskRuleProto rule;
  rule.setTaskType(type);
  rule.setTaskOpArgsData(args.encode());
  YfsxTaskInfoProto task;
  task.setId(S(id));
  task.setState(YfsxTaskState_INITIALIZED);
  task.setRuleData(rule.encode());
  return task.encode();
}

// Hides the base fixture's create with one that uses call 3017, and adds helpers that show the
// tree before and after a rename, either by listing it over RPC or by reading the raw records.
class FileletRenameTest : public FileletRpcTest {
 protected:
  // Finalised entries: a rename refuses one still being written.
  YfsxInodeInfoPtr create(const std::string& path, bool dir = false) {
    // statusOf marks the record CREATING here too, so the finalised result comes from call 3017
    // and not from the state sent. Missing parents are created on the way, which lets a test build
    // a directory from one file path.
    raw::Reply r = call(3017, createRecord(path.c_str(), statusOf(dir)));
    EXPECT_EQ(r.error_code, 0) << path << ": " << r.error_text;
    return inodeOfReply(r.attachment);
  }
  raw::Reply rename(const std::string& src, const std::string& dst, bool appendName = false,
                    bool ignoreHidden = false) {
    return call(3003, renameRecord(src.c_str(), dst.c_str(), appendName, ignoreHidden));
  }
  bool exists(const std::string& path) { return status(path) != nullptr; }
  std::set<std::string> children(const std::string& dir) {
    auto names = list(dir, false);
    std::set<std::string> out;
    for (const auto& n : names) out.insert(n.substr(dir.size() + 1));
    return out;
  }
  // The stored records of yfsx_namespace as ldb reads them (the program's
  // store closed meanwhile).
  std::map<std::string, std::string> storedRecords() {
    // The endpoint stops before the store closes and starts again once it is open. SetUp binds a
    // new port and updates port_, so a socket opened before this call is of no use after it. The
    // framework's own TearDown at the end of the test pairs with the SetUp made here.
    TearDown();
    env_.close();
    auto records = ldbScan(env_.dbPath());
    env_.open();
    SetUp();
    return records;
  }
};

TEST_F(FileletRenameTest, ConflictRulesRefuseAndChangeNothing) {
  // One tree serves all the cases, since a refused rename leaves it as it was. "a" is a directory
  // because of its child, and "c" already holds a directory "b", so moving "b" into "c" collides
  // at c/b, not at "c" itself.
  create("nimbo://bkt/r/a/child");
  create("nimbo://bkt/r/file");
  create("nimbo://bkt/r/c/b", true);
  create("nimbo://bkt/r/b", true);
  create("nimbo://bkt/r/x", true);
  // The qualified call reaches the hidden base version, which uses 3001 and leaves the entry in
  // the state a rename refuses.
  FileletRpcTest::create("nimbo://bkt/r/creating");  // not finalised
  // The texts are compared exactly. A missing parent of the destination reads "File Not Found: "
  // with a colon, a missing source reads the same without it. When the destination's parent is a
  // file, the message names the full destination, r/file/x, and not the parent.
  struct Case {
    const char* src;
    const char* dst;
    int code;
    std::string text;
  } cases[] = {
      {"nimbo://bkt/r/a", "nimbo://bkt/r/a", Code::kIoFailed,
       "Dstpath nimbo://bkt/r/a is children of srcPath nimbo://bkt/r/a"},
      {"nimbo://bkt/r/a", "nimbo://bkt/r/a/x", Code::kIoFailed,
       "Dstpath nimbo://bkt/r/a/x is children of srcPath nimbo://bkt/r/a"},
      {"nimbo://bkt/r/a", "nimbo://bkt/r/a/x/y", Code::kNotFound, "File Not Found: nimbo://bkt/r/a/x/y"},
      {"nimbo://bkt/r/none", "nimbo://bkt/r/n2", Code::kNotFound, "File Not Found nimbo://bkt/r/none"},
      {"nimbo://bkt/r/a", "nimbo://bkt/r/file/x", Code::kWrongFileType,
       "Dst parent nimbo://bkt/r/file/x exist as file"},
      {"nimbo://bkt/r/a", "nimbo://bkt/r/file", Code::kDestinationIsFile, "Dst nimbo://bkt/r/file exist as file"},
      {"nimbo://bkt/r/b", "nimbo://bkt/r/c", Code::kDestinationExists, "Dst nimbo://bkt/r/c/b exist as Directory"},
      {"nimbo://bkt/r/b", "nimbo://bkt/r/c/", Code::kDestinationExists, "Dst nimbo://bkt/r/c/b exist as Directory"},
      {"nimbo://bkt/r/creating", "nimbo://bkt/r/x/new", Code::kIoFailed,
       "File not finalized nimbo://bkt/r/creating"},
      {"bad path", "nimbo://bkt/r/z", Code::kInvalidPath, "Not valid bad path"},
  };
  for (const Case& c : cases) {
    raw::Reply r = rename(c.src, c.dst);
    EXPECT_EQ(r.error_code, c.code) << c.src << " -> " << c.dst << ": " << r.error_text;
    EXPECT_EQ(r.error_text, c.text);
    EXPECT_TRUE(r.attachment.empty());
  }
  // A null destination leaves the field out of the request, so the message ends after "Not valid "
  // with no path.
  raw::Reply noDst = call(3003, renameRecord("nimbo://bkt/r/a", nullptr));
  EXPECT_EQ(noDst.error_code, Code::kInvalidPath);
  EXPECT_EQ(noDst.error_text, "Not valid ");
  // The same six names as at the start: no source has left, and none of the destinations tried,
  // such as n2 or z, has appeared.
  EXPECT_EQ(children("nimbo://bkt/r"), (std::set<std::string>{"a", "file", "c", "b", "x", "creating"}));
  EXPECT_EQ(children("nimbo://bkt/r/a"), std::set<std::string>{"child"});
}

TEST_F(FileletRenameTest, DirectoryRenameMovesExactlyOneKey) {
  create("nimbo://bkt/m/a/bc/f1");
  create("nimbo://bkt/m/a/bc/sub/f2");
  create("nimbo://bkt/m/c", true);
  // Both records are read before the move, because afterwards the old path no longer resolves and
  // the test still needs the ids to work out the keys.
  auto moved = status("nimbo://bkt/m/a/bc");
  auto target = status("nimbo://bkt/m/c");
  ASSERT_TRUE(moved && target);
  const auto before = storedRecords();

  // Into an existing directory: a/bc ends as c/bc.
  raw::Reply r = rename("nimbo://bkt/m/a/bc", "nimbo://bkt/m/c");
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  EXPECT_TRUE(r.attachment.empty());
  const auto after = storedRecords();

  // A directory's key is its parent's id passed through be64, then "/DIR/" and the bare name.
  // Descendants are keyed by the id of bc, which the move keeps, so f1, sub and f2 need no new
  // records. The ids are parsed as unsigned, since they can exceed the signed 64-bit range.
  const std::string oldKey = be64(std::stoull(*status("nimbo://bkt/m/a")->getId())) + "/DIR/bc";
  const std::string newKey = be64(std::stoull(*target->getId())) + "/DIR/bc";
  std::vector<std::string> removed;
  std::vector<std::string> added;
  std::vector<std::string> changed;
  // Sorts the differences into three groups: keys that are gone, keys whose value differs, and,
  // from the second loop, keys that are new. Checking each group against an exact list also
  // catches a stray write to an unrelated record.
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end()) {
      removed.push_back(k);
    } else if (it->second != v) {
      changed.push_back(k);
    }
  }
  for (const auto& [k, v] : after) {
    if (!before.count(k)) added.push_back(k);
  }
  EXPECT_EQ(removed, std::vector<std::string>{oldKey});
  EXPECT_EQ(added, std::vector<std::string>{newKey});
  // Besides the record, only the id index moves (to the new key).
  EXPECT_EQ(changed, std::vector<std::string>{*moved->getId()});
  EXPECT_EQ(after.at(*moved->getId()), newKey);
  auto record = YfsxNsFileletStore::decodeInodeInfo(true, S(after.at(newKey)));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record->getId(), *moved->getId());
  EXPECT_EQ(*record->getParentId(), *target->getId());
  // The stored record keeps the last component only; the full path is put together from the chain
  // of parents.
  EXPECT_EQ(*record->getName(), "bc");

  EXPECT_FALSE(exists("nimbo://bkt/m/a/bc"));
  EXPECT_EQ(children("nimbo://bkt/m/c/bc"), (std::set<std::string>{"f1", "sub"}));
  EXPECT_TRUE(exists("nimbo://bkt/m/c/bc/sub/f2"));

  // Components compare whole: a/bc -> a/b is no move into itself, and a
  // file keeps its id under its new name.
  auto f1 = status("nimbo://bkt/m/c/bc/f1");
  // The file takes the name "b", a string prefix of its own parent's name "bc", and then leaves it
  // again. That frees c/b, so the directory rename below meets a missing destination and "bc"
  // becomes "b" instead of moving into it.
  ASSERT_EQ(rename("nimbo://bkt/m/c/bc/f1", "nimbo://bkt/m/c/b").error_code, 0);
  ASSERT_EQ(rename("nimbo://bkt/m/c/b", "nimbo://bkt/m/c/bc/sub/f1").error_code, 0);
  EXPECT_EQ(*status("nimbo://bkt/m/c/bc/sub/f1")->getId(), *f1->getId());
  ASSERT_EQ(rename("nimbo://bkt/m/c/bc", "nimbo://bkt/m/c/b").error_code, 0);
  EXPECT_EQ(children("nimbo://bkt/m/c/b/sub"), (std::set<std::string>{"f1", "f2"}));
}

TEST_F(FileletRenameTest, GlobMovesEveryMatchOfOneDirectory) {
  // The names sit on both sides of the prefix "ab": "a" is too short, "xab", "_ab" and ".ab" have
  // it in the wrong place, and "a*b" and "a*c" carry a literal star where "b" would have to be.
  for (const char* n : {"ab", "abc", "ab1", "a", "xab", "a*b", "a*c", "_ab", ".ab"}) {
    create(std::string("nimbo://bkt/g/") + n);
  }
  create("nimbo://bkt/g/abd", true);
  create("nimbo://bkt/out", true);
  create("nimbo://bkt/hid", true);

  ASSERT_EQ(rename("nimbo://bkt/g/ab*", "nimbo://bkt/out", false, true).error_code, 0);
  EXPECT_EQ(children("nimbo://bkt/out"), (std::set<std::string>{"ab", "abc", "ab1", "abd"}));
  // Hidden names stay with ignoreHidden, move without it.
  ASSERT_EQ(rename("nimbo://bkt/g/*", "nimbo://bkt/hid", false, true).error_code, 0);
  EXPECT_EQ(children("nimbo://bkt/g"), (std::set<std::string>{"_ab", ".ab"}));
  ASSERT_EQ(rename("nimbo://bkt/g/*", "nimbo://bkt/hid").error_code, 0);
  EXPECT_TRUE(children("nimbo://bkt/g").empty());
  // Matches directly in a namespace root, into a directory beside them.
  create("nimbo://top/x1");
  create("nimbo://top/x2", true);
  create("nimbo://top/into", true);
  // "into" does not begin with "x", so the destination is not among its own matches.
  ASSERT_EQ(rename("nimbo://top/x*", "nimbo://top/into").error_code, 0);
  EXPECT_EQ(children("nimbo://top/into"), (std::set<std::string>{"x1", "x2"}));
  ASSERT_EQ(rename("nimbo://top/into/x1", "nimbo://top/y").error_code, 0);
  EXPECT_TRUE(exists("nimbo://top/y"));
  // The "*" inside a pattern is a plain character.
  ASSERT_EQ(rename("nimbo://bkt/hid/a*b", "nimbo://bkt/g").error_code, 0);
  // Both names that begin with "a*" arrive for the pattern a*b, while "a", which has no star, does
  // not.
  EXPECT_EQ(children("nimbo://bkt/g"), (std::set<std::string>{"a*b", "a*c"}));

  // The code tells apart what the shared "Not valid" text does not: a pattern without a match in
  // an existing directory gives kNotFound, while a missing directory, a star in an earlier
  // component or a star in the destination gives kInvalidPath.
  struct Case {
    const char* src;
    const char* dst;
    int code;
    std::string text;
  } refusals[] = {
      {"nimbo://bkt/h*/x", "nimbo://bkt/out", Code::kInvalidPath, "Not valid nimbo://bkt/h*/x"},
      {"nimbo://bkt/hid/zz*", "nimbo://bkt/out", Code::kNotFound, "Not valid nimbo://bkt/hid/zz*"},
      {"nimbo://bkt/none/a*", "nimbo://bkt/out", Code::kInvalidPath, "Not valid nimbo://bkt/none/a*"},
      {"nimbo://bkt/hid/x*", "nimbo://bkt/o*t", Code::kInvalidPath, "Not valid nimbo://bkt/o*t"},
  };
  for (const Case& c : refusals) {
    raw::Reply r = rename(c.src, c.dst);
    EXPECT_EQ(r.error_code, c.code) << c.src;
    EXPECT_EQ(r.error_text, c.text);
  }
}

TEST_F(FileletRenameTest, GlobAppendNameAndSharedDestinationsNeverLoseEntries) {
  create("nimbo://bkt/s/f");
  create("nimbo://bkt/d/f");
  create("nimbo://bkt/d/f_copy");
  // "d" exists, so the match goes to d/f, which is taken. With appendName the suffix is added
  // until a name is free: f is taken, f_copy is taken, f_copy_copy is used.
  ASSERT_EQ(rename("nimbo://bkt/s/*", "nimbo://bkt/d").error_code, Code::kDestinationExists);
  ASSERT_EQ(rename("nimbo://bkt/s/*", "nimbo://bkt/d", true).error_code, 0);
  EXPECT_EQ(children("nimbo://bkt/d"), (std::set<std::string>{"f", "f_copy", "f_copy_copy"}));

  // Two matches, one destination that does not exist yet: the second is a
  // conflict, never an entry lost.
  create("nimbo://bkt/two/x1");
  create("nimbo://bkt/two/x2");
  // "new" does not exist, so the first match would become "new" itself, as a file, and the second
  // would then meet that file. The whole rename is refused, and the first match stays where it was
  // as well.
  raw::Reply r = rename("nimbo://bkt/two/x*", "nimbo://bkt/new");
  EXPECT_EQ(r.error_code, Code::kDestinationIsFile) << r.error_text;
  EXPECT_EQ(children("nimbo://bkt/two"), (std::set<std::string>{"x1", "x2"}));
  EXPECT_FALSE(exists("nimbo://bkt/new"));
  ASSERT_EQ(rename("nimbo://bkt/two/x*", "nimbo://bkt/new", true).error_code, 0);
  EXPECT_TRUE(children("nimbo://bkt/two").empty());
  // One match becomes "new" and the other "new_copy". Which one gets the plain name is left open
  // here.
  EXPECT_TRUE(exists("nimbo://bkt/new"));
  EXPECT_TRUE(exists("nimbo://bkt/new_copy"));
}

TEST_F(FileletRenameTest, GlobWritesInBatches) {
  // The batch size is configuration read when the store is opened, so the restart comes before the
  // entries are made.
  restart("namespace.backend.batch.size = 10\n");
  for (int i = 0; i < 25; ++i) create("nimbo://bkt/b/f" + std::to_string(i));
  create("nimbo://bkt/to", true);
  // The capture starts after the creates, so the counts below belong to the rename: 25 matches in
  // batches of 10 give two full batches and a last one of 5.
  LogCapture log;
  ASSERT_EQ(rename("nimbo://bkt/b/f*", "nimbo://bkt/to").error_code, 0);
  EXPECT_EQ(log.count("Rename batch is full 10"), 2u);
  EXPECT_EQ(log.count("Last rename batch 5"), 1u);
  EXPECT_EQ(children("nimbo://bkt/to").size(), 25u);
}

TEST_F(FileletRenameTest, EntryInATaskTakesItsTaskRecordAlong) {
  create("nimbo://bkt/t/dir", true);
  // Both files are finalised but have a cache status of ToWarm or ToHot, which ties them to a
  // task. The task stored below is for "dir", so it covers dir/f but not "lone".
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/t/dir/f", finalStatus(false, YfsxCacheStatus_ToWarm))).error_code, 0);
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/t/lone", finalStatus(false, YfsxCacheStatus_ToHot))).error_code, 0);
  create("nimbo://bkt/t/out", true);
  auto dir = status("nimbo://bkt/t/dir");
  auto f = status("nimbo://bkt/t/dir/f");
  auto& store = env_.svc().getStore();
  const std::string taskKey = std::string(YfsxNsConstants::ASYNC_TASK_FLAG) + *dir->getId();
  // Written straight into the store, under the task flag followed by the directory's id. The file
  // f has no task record of its own at this point.
  ASSERT_EQ(store.putTask(S(taskKey), taskRecord(*dir->getId(), YfsxTaskType_CACHE_TASK, "nimbo://bkt/t/dir")),
            Code::kOk);

  // No task covers "lone": refused, nothing moved.
  raw::Reply r = rename("nimbo://bkt/t/lone", "nimbo://bkt/t/out");
  // The refusal carries the bare code -1, and its text names the resolved destination, out/lone,
  // not the directory that was asked for.
  EXPECT_EQ(r.error_code, -1);
  EXPECT_EQ(r.error_text, "Failed to find task for rename nimbo://bkt/t/lone to nimbo://bkt/t/out/lone");
  EXPECT_TRUE(exists("nimbo://bkt/t/lone"));

  // Moving f out of "dir" takes it out of the task's path, so it gets a record of its own: keyed
  // by its id, of the same task type, with the new path as argument 0 and already PROGRESSING.
  ASSERT_EQ(rename("nimbo://bkt/t/dir/f", "nimbo://bkt/t/out").error_code, 0);
  YdoStringPtr value;
  ASSERT_EQ(store.getTask(S(std::string(YfsxNsConstants::ASYNC_TASK_FLAG) + *f->getId()), value), Code::kOk);
  auto moved = YfsxTaskInfoProto::fromData(value);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved->getId(), *f->getId());
  EXPECT_EQ(moved->getState(), YfsxTaskState_PROGRESSING);
  ASSERT_TRUE(moved->getRule() && moved->getRule()->getTaskOpArgs());
  EXPECT_EQ(*(*moved->getRule()->getTaskOpArgs()->getStrings())[0], "nimbo://bkt/t/out/f");
  EXPECT_EQ(moved->getRule()->getTaskType(), YfsxTaskType_CACHE_TASK);
  // The task's own record is unchanged.
  ASSERT_EQ(store.getTask(S(taskKey), value), Code::kOk);
  EXPECT_EQ(*(*YfsxTaskInfoProto::fromData(value)->getRule()->getTaskOpArgs()->getStrings())[0],
            "nimbo://bkt/t/dir");

  // An undecodable task record ends the check.
  ASSERT_EQ(store.putTask(S(std::string(YfsxNsConstants::ASYNC_TASK_FLAG) + "0"), S("garbage")), Code::kOk);
  // The same rename that gave -1 above now gives kParseFailed. The bad record is stored under the
  // id "0", which has nothing to do with "lone", so the search for a covering task reads unrelated
  // records too.
  r = rename("nimbo://bkt/t/lone", "nimbo://bkt/t/out");
  EXPECT_EQ(r.error_code, Code::kParseFailed);
  EXPECT_EQ(r.error_text, "corrupt task info");
}

// A sync below a directory carries a job record to the entry that replaces
// a changed file while a rename of the directory waits for its locks: the
// rename moves the record where the sync put it, and writes none back under
// the id the sync left.
TEST_F(FileletRenameTest, ARenameMovesTheJobRecordASyncCarriedWhileItWaited) {
  create("nimbo://bkt/s/src", true);
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/s/src/q", finalStatus(false, YfsxCacheStatus_ToWarm))).error_code,
            0);
  auto q = status("nimbo://bkt/s/src/q");
  ASSERT_TRUE(q);
  auto& svc = env_.svc();
  auto& store = svc.getStore();
  auto key = [](const std::string& id) { return S(std::string(YfsxNsConstants::ASYNC_TASK_FLAG) + id); };
  ASSERT_EQ(store.putTask(key(*q->getId()), taskRecord(*q->getId(), YfsxTaskType_CACHE_TASK, "nimbo://bkt/s/src/q")),
            Code::kOk);

  // What a sync of "q" holds while it replaces the entry.
  std::optional<NsYcomGuardLock> sync;
  sync.emplace(&svc, YfsxResolvedPathInfo("nimbo://bkt/s/src/q"));
  raw::Reply renamed;
  std::thread renamer([&] {
    raw::Socket socket(port_);
    renamed = send(socket, 3003, renameRecord("nimbo://bkt/s/src", "nimbo://bkt/s/dst"));
  });
  // The rename waits for the source's lock.
  const auto prefixes =
      YfsxNsPathLockTable::prefixesOf(*YfsxResolvedPathInfo("nimbo://bkt/s/src").getInternalPathComponents());
  // One reference to the lock of "src" belongs to the guard above, and a second means that the
  // rename has arrived and queued. Carrying the record sooner would not test a rename that was
  // already waiting.
  const bool waits = waitFor([&] {
    auto lock = svc.getPathLockTable().find(prefixes.back());
    return lock && lock->getRefCount() >= 2;
  });
  // Plays the sync's part: the record moves from q's id to the made-up id 4242 while the lock is
  // still held. If the rename never queued, this is skipped and the checks below fail.
  const int32_t carried = waits ? svc.carryTaskToNewEntry(*q, S("4242")) : -1;
  // The lock is released and the thread joined before the first ASSERT. The rename cannot finish
  // while the lock is held, and an ASSERT that returned with the thread still joinable would end
  // the whole process.
  sync.reset();
  renamer.join();
  ASSERT_TRUE(waits);
  ASSERT_EQ(carried, Code::kOk);
  ASSERT_EQ(renamed.error_code, 0) << renamed.error_text;
  YdoStringPtr value;
  // getTask gives kOk for an id without a record as well, so the test has to look at the value to
  // see that nothing is there.
  ASSERT_EQ(store.getTask(key(*q->getId()), value), Code::kOk);
  EXPECT_TRUE(YdoStrUtil::isEmpty(value)) << "a record written back under the id the sync left";
  ASSERT_EQ(store.getTask(key("4242"), value), Code::kOk);
  auto moved = value ? YfsxTaskInfoProto::fromData(value) : nullptr;
  ASSERT_TRUE(moved && moved->getRule() && moved->getRule()->getTaskOpArgs());
  EXPECT_EQ(*(*moved->getRule()->getTaskOpArgs()->getStrings())[0], "nimbo://bkt/s/dst/q");
}

TEST_F(FileletRenameTest, RenameRacingACreateOfTheDestinationLosesNothing) {
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) create("nimbo://bkt/race/src" + std::to_string(i));
  create("nimbo://bkt/race/dst", true);
  // The ids are noted before the race, because they are the only way to tell afterwards whether
  // dst/dN is the moved source or a newly created file.
  std::vector<std::string> srcIds;
  for (int i = 0; i < kRounds; ++i) srcIds.push_back(*status("nimbo://bkt/race/src" + std::to_string(i))->getId());
  // Each thread fills its own vector, sized beforehand, and the main thread reads them after both
  // joins, so no lock is needed.
  std::vector<int> renamed(kRounds);
  std::vector<int> created(kRounds);
  std::thread renamer([&] {
    raw::Socket s(port_);
    for (int i = 0; i < kRounds; ++i) {
      const std::string n = std::to_string(i);
      renamed[i] = send(s, 3003, renameRecord(("nimbo://bkt/race/src" + n).c_str(),
                                              ("nimbo://bkt/race/dst/d" + n).c_str()))
                       .error_code;
    }
  });
  std::thread creator([&] {
    raw::Socket s(port_);
    for (int i = 0; i < kRounds; ++i) {
      const std::string path = "nimbo://bkt/race/dst/d" + std::to_string(i);
      // Sent without overwrite, so a create that comes second is refused, just as a rename onto an
      // existing file is.
      created[i] = send(s, 3001, createRecord(path.c_str(), statusOf(false))).error_code;
    }
  });
  renamer.join();
  creator.join();
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    auto src = status("nimbo://bkt/race/src" + n);
    auto dst = status("nimbo://bkt/race/dst/d" + n);
    ASSERT_TRUE(dst) << i;
    // Exactly one of the two won, and the other entry is still there.
    EXPECT_NE(renamed[i] == 0, created[i] == 0) << i << " " << renamed[i] << " " << created[i];
    // If the rename won, the source is gone and the destination has its id. If the create won, the
    // source still has its id and the destination has another.
    if (renamed[i] == 0) {
      EXPECT_FALSE(src) << i;
      EXPECT_EQ(*dst->getId(), srcIds[i]) << i;
    } else {
      ASSERT_TRUE(src) << i;
      EXPECT_EQ(*src->getId(), srcIds[i]) << i;
      EXPECT_NE(*dst->getId(), srcIds[i]) << i;
    }
  }
}

}  // namespace
