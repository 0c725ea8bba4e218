// The filelet service inside the real namespace service program: start-up
// checks, entries kept across a restart, and iterate-list tasks over a local
// root.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/ns_process.h"
#include "common/test_files.h"
#include "wire/yfsx_inode_proto.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FileletServiceProcessTest, ImageVersionDecidesTheStart) {
  NsTempDir dir;
  NsProcess p(dir);
  // The first run finds no stored image version, so it stores its own, 2.1, and goes on to serve.
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGTERM);
  // 16 is the exit status of a run ended by SIGTERM. The refused start below exits with 13, so the
  // two endings can be told apart.
  EXPECT_EQ(p.wait(), 16);
  std::string log = p.log();
  EXPECT_TRUE(contains(log, "fileletService init")) << log;
  EXPECT_TRUE(contains(log, "Cannot find image version, store it for"));
  EXPECT_TRUE(contains(log, "Init Successfully, cache size 100000 max copy size 1073741824 timeout 600, "
                            "image version 2.1, atime enable false"));
  EXPECT_TRUE(contains(log, "fileletServiceMap stop"));

  YfsxImageInfoProto old;
  old.setMajorVersion(2);
  old.setMinorVersion(0);
  // Written straight into the program's database between two runs, so the next start reads 2.0
  // where the first run had stored 2.1.
  ASSERT_EQ(ldbPut(p.metaDir() + "/local_db", *YfsxNsFileletService::imageVersionKey(), *old.encode()), 0);
  // No signal is sent this time: the program has to end by itself when the versions differ.
  EXPECT_EQ(p.run(), 13);
  // Read again because `log` still holds the text fetched after the first run.
  log = p.log();
  EXPECT_TRUE(contains(log, "Current version 2.1 is not equal with stored version 2.0")) << log;
  EXPECT_TRUE(contains(log, "failed fileletService init"));
}

// What a client sees of an entry: everything the namespace stores of it.
std::string shown(const YfsxInodeInfoPtr& inode) {
  // A missing entry gets a text of its own, so the comparison after the restart fails with a
  // readable difference instead of dereferencing null.
  if (!inode) return "<none>";
  std::ostringstream os;
  os << *inode;
  return os.str();
}

TEST(FileletServiceProcessTest, EntriesMadeOverRpcSurviveARestartOfTheProgram) {
  using namespace filelet_rpc;  // NOLINT
  NsTempDir dir;
  NsProcess p(dir);
  // The namespace as stored: no under-storage behind it.
  p.setKey("namespace.cache.sync.load-type", "never");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  uint64_t id = 0;
  // Opens a new connection for each call and asks for the port again, so the same helper works
  // before and after the restart.
  auto call = [&](int method, const std::string& record) {
    raw::Socket s(p.port());
    EXPECT_TRUE(s.connected());
    return sendCall(s, ++id, method, record);
  };
  // An error of whatever kind comes back as null, which the last checks use to show that an entry
  // is gone.
  auto status = [&](const std::string& path) {
    raw::Reply r = call(3009, statusRecord(path));
    return r.error_code == 0 ? inodeOfReply(r.attachment) : nullptr;
  };
  auto listing = [&](const std::string& path) {
    raw::Reply r = call(3010, listRecord(path, true));
    EXPECT_EQ(r.error_code, 0) << r.error_text;
    auto names = namesOfListReply(r.attachment);
    // Sorted so that the comparisons don't depend on the order in which the service returns a
    // recursive listing.
    std::sort(names.begin(), names.end());
    return names;
  };

  // Pairs a path with the call that makes it. Files come from both 3001 and 3017, so entries left
  // in creation and finalised ones both go through the restart. keep/e is not in the table; it
  // appears as the parent of e/open.
  const std::vector<std::pair<std::string, int>> changes = {
      {"nimbo://bkt/keep/d", 3001},      {"nimbo://bkt/keep/d/f1", 3017}, {"nimbo://bkt/keep/f2", 3017},
      {"nimbo://bkt/keep/gone", 3017},   {"nimbo://bkt/keep/e/open", 3001},
  };
  for (const auto& [path, method] : changes) {
    const bool isDir = path == "nimbo://bkt/keep/d";
    raw::Reply r = call(method, createRecord(path.c_str(), statusOf(isDir, "bob", 0640, 11)));
    ASSERT_EQ(r.error_code, 0) << path << ": " << r.error_text;
  }
  // The target is an existing directory, so the file moves into it and becomes keep/d/f2, the path
  // looked up below.
  ASSERT_EQ(call(3003, renameRecord("nimbo://bkt/keep/f2", "nimbo://bkt/keep/d")).error_code, 0);
  ASSERT_EQ(call(3002, deleteRecord("nimbo://bkt/keep/gone", false)).error_code, 0);
  ASSERT_EQ(call(3027, truncateRecord("nimbo://bkt/keep/d/f1", 3)).error_code, 0);

  const std::vector<std::string> paths = {"nimbo://bkt/",           "nimbo://bkt/keep",   "nimbo://bkt/keep/d",
                                          "nimbo://bkt/keep/d/f1",  "nimbo://bkt/keep/d/f2",
                                          "nimbo://bkt/keep/e/open"};
  std::map<std::string, std::string> before;
  for (const auto& path : paths) {
    auto inode = status(path);
    ASSERT_TRUE(inode) << path;
    // Recorded after the rename, delete and truncate, so the restart has to preserve their results
    // too and not just the creations.
    before[path] = shown(inode);
  }
  const auto listed = listing("nimbo://bkt/keep");
  EXPECT_EQ(listed, (std::vector<std::string>{"nimbo://bkt/keep/d", "nimbo://bkt/keep/d/f1", "nimbo://bkt/keep/d/f2",
                                              "nimbo://bkt/keep/e", "nimbo://bkt/keep/e/open"}));

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  // The same process object keeps its directory, so this run opens the metadata the first one left
  // behind.
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  for (const auto& path : paths) EXPECT_EQ(shown(status(path)), before[path]) << path;
  EXPECT_EQ(listing("nimbo://bkt/keep"), listed);
  // The old path of the rename and the deleted path must stay gone. Coming back would mean that
  // the removal had not reached the disk.
  EXPECT_FALSE(status("nimbo://bkt/keep/gone"));
  EXPECT_FALSE(status("nimbo://bkt/keep/f2"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

namespace raw = yrpc::test::raw;

// The namespace program with the local root `ufs`, started.
class IterateListProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the start, since the program takes its settings when it comes up.
    p_.setKey("namespace.mount.local.roots", ufs_.path());
    p_.start();
    ASSERT_TRUE(p_.waitRunning()) << p_.err();
  }
  void TearDown() override {
    p_.signal(SIGTERM);
    // Checked after each test of this fixture, so a program that crashed or hung during a test
    // fails here even if the test body passed.
    EXPECT_EQ(p_.wait(), 16);
  }
  std::string uri(const std::string& name) const { return "local://" + ufs_.path() + "/" + name; }
  raw::Reply call(raw::Socket& s, int method, const std::string& record) {
    return filelet_rpc::sendCall(s, ++id_, method, record);
  }
  // The file paths of one page of task `task`.
  std::vector<std::string> page(raw::Socket& s, const YdoStringPtr& task, const char* user, bool* finished) {
    raw::Reply r = call(s, 3026, filelet_rpc::iterateRecord(task, 100, user));
    EXPECT_EQ(r.error_code, 0) << r.error_text;
    std::vector<std::string> names;
    // If the reply can't be decoded, `finished` is left untouched. The callers start it at false,
    // so their check of it fails too.
    auto reply = YfsxNssIterateListReplyProto::fromData(S(r.attachment));
    if (!reply) return names;
    *finished = reply->getFinished();
    auto files = reply->getStatuses() ? reply->getStatuses()->getFiles() : nullptr;
    // A reply without a file list counts as an empty page.
    if (files) {
      for (const auto& f : *files) names.push_back(YdoStrUtil::toPrint(f->getFilePath()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  NsTempDir dir_;
  ScopedTempDir ufs_;
  // Built from `dir_`, which therefore has to be declared first. Members are destroyed in reverse
  // order, so the process object goes before the directories it uses.
  NsProcess p_{dir_};
  uint64_t id_ = 0;
};

TEST_F(IterateListProcessTest, ADirectoryNoCallHasTouchedIsLoadedFromItsStore) {
  // Written directly to disk after the program has started. The namespace hears nothing of these
  // files through a call, so the totals below are right only if the init call loads the tree.
  testfiles::writeFileCreatingDirs(ufs_.path() + "/d/f1", "ab");
  testfiles::writeFileCreatingDirs(ufs_.path() + "/d/f2", "cde");
  testfiles::writeFileCreatingDirs(ufs_.path() + "/d/e/f3", "f");
  raw::Socket s(p_.port());
  ASSERT_TRUE(s.connected());
  raw::Reply r = call(s, 3025, filelet_rpc::initRecord(uri("d").c_str()));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  auto reply = YfsxNssInitIterateListReplyProto::fromData(S(r.attachment));
  ASSERT_TRUE(reply && reply->getTaskId() && reply->getSummary());
  // Three files with 2 + 3 + 1 = 6 bytes. The one directory counted is e; the listed directory d
  // itself is not included.
  EXPECT_EQ(reply->getSummary()->getFileCount(), 3);
  EXPECT_EQ(reply->getSummary()->getFileLength(), 6);
  EXPECT_EQ(reply->getSummary()->getDirectoryCount(), 1);
  bool finished = false;
  EXPECT_EQ(page(s, reply->getTaskId(), "alice", &finished),
            (std::vector<std::string>{uri("d/e/f3"), uri("d/f1"), uri("d/f2")}));
  EXPECT_TRUE(finished);
  // What the store does not have is still not found.
  r = call(s, 3025, filelet_rpc::initRecord(uri("none").c_str()));
  EXPECT_EQ(r.error_code, YfsxNsErrorCode::kNotFound) << r.error_text;
}

TEST_F(IterateListProcessTest, OneClientAddressNeverTakesEveryTask) {
  testfiles::writeFileCreatingDirs(ufs_.path() + "/t/f", "x");
  const std::string tree = uri("t");
  auto other = raw::ConnectFrom(p_.port(), 0, "127.0.0.1");
  ASSERT_TRUE(other->connected());
  ASSERT_EQ(call(*other, 3010, filelet_rpc::listRecord(tree, true)).error_code, 0);
  // From 127.0.0.2, as many user names as it takes to fill the table and
  // more: each call answers, the address giving up its own oldest tasks.
  auto flood = raw::ConnectFrom(p_.port(), 0, "127.0.0.2");
  ASSERT_TRUE(flood->connected());
  raw::Reply last;
  // Up to 17 names with 64 tasks each, 1088 in all, come from one address. Both loops stop at the
  // first error, so `last` keeps the failing reply for the check below.
  for (int user = 0; user < 17 && last.error_code == 0; ++user) {
    const std::string name = "user" + std::to_string(user);
    for (int i = 0; i < 64 && last.error_code == 0; ++i) {
      last = call(*flood, 3025, filelet_rpc::initRecord(tree.c_str(), name.c_str()));
    }
  }
  EXPECT_EQ(last.error_code, 0) << last.error_text;
  // Another client's task opens and pages.
  raw::Reply r = call(*other, 3025, filelet_rpc::initRecord(tree.c_str(), "alice"));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  auto reply = YfsxNssInitIterateListReplyProto::fromData(S(r.attachment));
  ASSERT_TRUE(reply && reply->getTaskId());
  bool finished = false;
  EXPECT_EQ(page(*other, reply->getTaskId(), "alice", &finished), std::vector<std::string>{uri("t/f")});
  EXPECT_TRUE(finished);
}

}  // namespace
