// Synchronisation of the namespace with a real local under-storage in a
// temp directory: lazy loading, merges, sync requests, diff and atomic
// cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/log_capture.h"
#include "common/test_ports.h"
#include "common/test_wait.h"
#include "credential/cloud_auth.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "filestore/remote_stores.h"
#include "inode/path.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/raw_client.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

namespace raw = yrpc::test::raw;
namespace fs = boost::filesystem;
using Code = YfsxNsErrorCode;

void writeLocal(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << content;
}

// Waits until the meta sync or the atomic cache preparation `id` finished;
// false when it did not within 60 s (or is not registered at all).
bool syncFinished(YfsxNsFileletService& svc, const YdoStringPtr& id) {
  return id && waitFor([&] {
    auto task = svc.getSyncTasks().findMetaSync(*id);
    return task && task->finished();
  }, 60000);
}
bool preparationFinished(YfsxNsFileletService& svc, const YdoStringPtr& id) {
  return id && waitFor([&] {
    auto task = svc.getSyncTasks().findAtomic(*id);
    return task && task->finished();
  }, 60000);
}

// A filelet service whose under-storage is a local temp directory.
class FileletSyncTest : public ::testing::Test {
 protected:
  static std::string config(const std::string& under, const std::string& extra) {
    return "namespace.mount.local.roots = " + under + "\n" + extra;
  }
  explicit FileletSyncTest(const std::string& extra = "",
                           YfsxNsFileletServiceSettings settings = {})
      : env_(std::make_unique<FileletServiceEnv>(std::move(settings),
                                                 config(under_.path(), extra))) {}

  void SetUp() override {
    ASSERT_TRUE(env_->inited());
    env_->root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
    env_->svc().start();
  }

  YfsxNsFileletService& svc() { return env_->svc(); }
  // The under-storage URI of a path below the temp directory.
  std::string uri(const std::string& rel = "") const { return "local://" + under_.path() + (rel.empty() ? "" : "/" + rel); }
  std::string local(const std::string& rel) const { return under_.path() + "/" + rel; }

  YfsxInodeInfoPtr status(const std::string& rel, int32_t* code = nullptr) {
    YfsxNsHandleCtx ctx;
    auto inode = svc().getFileletStatus(ctx, S(uri(rel)));
    if (code != nullptr) *code = ctx.getErrCode();
    EXPECT_TRUE(code != nullptr || ctx.isOk()) << rel << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
    return inode;
  }
  // The records of a listing by name (relative to the temp directory).
  std::map<std::string, YfsxInodeInfoPtr> listed(const std::string& rel, bool recursive = false,
                                                 int32_t* code = nullptr) {
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr result;
    svc().listStatus(ctx, S(uri(rel)), recursive, result, false);
    if (code != nullptr) *code = ctx.getErrCode();
    EXPECT_TRUE(code != nullptr || ctx.isOk()) << rel << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
    std::map<std::string, YfsxInodeInfoPtr> records;
    if (result) {
      for (const auto& e : *result)
        records[YdoStrUtil::toPrint(e->getName()) + uri().size() + 1] = e;
    }
    return records;
  }
  // Names (relative to the temp directory) of a listing, sorted.
  std::set<std::string> list(const std::string& rel, bool recursive = false,
                             int32_t* code = nullptr) {
    std::set<std::string> names;
    for (const auto& [name, record] : listed(rel, recursive, code)) names.insert(name);
    return names;
  }
  // The stored record of a path, read without any sync.
  YfsxInodeInfoPtr stored(const std::string& rel) {
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr inodes;
    auto inode = svc().getInternalInfo(ctx, YfsxResolvedPathInfo(uri(rel)), inodes);
    return ctx.isOk() && inode && !inode->isEmpty() ? inode : nullptr;
  }
  // Syncs `dir`/f by a merge of `dir` or by the file's single-path sync.
  void syncFileIn(YfsxNsHandleCtx& ctx, const std::string& dir, bool merge) {
    if (merge) {
      svc().metaSync(ctx, S(uri(dir)), false);
    } else {
      svc().syncSinglePathMetadata(ctx, S(uri(dir + "/f")), nullptr, false);
    }
  }
  // Id-index records: one per entry ever written.
  size_t idIndexCount() {
    YdoStringList keys;
    YdoStringList values;
    env_->backend().listAll(std::make_shared<YdoMetaBackendHandleCtx>(), svc().getStore().getColumnFamily(), keys,
                            values);
    size_t n = 0;
    for (const auto& k : keys) {
      if (k && !k->empty() && k->find_first_not_of("0123456789") == std::string::npos) ++n;
    }
    return n;
  }

  NsTempDir under_;
  std::unique_ptr<FileletServiceEnv> env_;
};

class FileletSyncNeverTest : public FileletSyncTest {
 protected:
  FileletSyncNeverTest() : FileletSyncTest("namespace.cache.sync.load-type = never\n") {}
};

class FileletSyncAlwaysIntervalTest : public FileletSyncTest {
 protected:
  FileletSyncAlwaysIntervalTest()
      : FileletSyncTest("namespace.cache.sync.load-type = never\nnamespace.cache.sync.interval.second = 0\n") {}
};

// Records that expire: the interval is the parameter, in seconds of a
// clock the test moves (ids are drawn from it too: a time after their
// epoch).
class FileletSyncExpiryTest : public FileletSyncTest, public ::testing::WithParamInterface<int> {
 protected:
  FileletSyncExpiryTest()
      : FileletSyncTest(
            "namespace.cache.sync.interval.second = " + std::to_string(GetParam()) + "\n",
            clockSettings()) {}

  // Set before the base class builds the service on it.
  static YfsxNsFileletServiceSettings clockSettings() {
    now_ = 1800000000;
    YfsxNsFileletServiceSettings settings;
    settings.clock = [] { return now_.load(); };
    return settings;
  }
  // Writes `status` into the stored record of `rel`, as a job's end does.
  void markStored(const std::string& rel, YfsxCacheStatus status) {
    auto inode = stored(rel);
    ASSERT_TRUE(inode) << rel;
    inode->setCacheStatus(status);
    YfsxNsHandleCtx ctx;
    svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri(rel)), inode);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }

  static inline std::atomic<int64_t> now_{0};
};

// Entries synced again once a minute has passed on the test's clock.
class FileletSyncIntervalTest : public FileletSyncTest {
 protected:
  FileletSyncIntervalTest()
      : FileletSyncTest("namespace.cache.sync.interval.second = 60\n", clocked()) {}
  static YfsxNsFileletServiceSettings clocked() {
    YfsxNsFileletServiceSettings settings;
    settings.clock = [] { return now_.load(); };
    return settings;
  }
  static void minutePasses() { now_ += 61; }
  static inline std::atomic<int64_t> now_{1700000000};
};

TEST(FileletLoadTypeTest, TextsAndDefault) {
  EXPECT_EQ(YfsxNsFileletService::getLoadType(S("once")), LoadType::ONCE);
  EXPECT_EQ(YfsxNsFileletService::getLoadType(S("always")), LoadType::ALWAYS);
  EXPECT_EQ(YfsxNsFileletService::getLoadType(S("never")), LoadType::NEVER);
  EXPECT_EQ(YfsxNsFileletService::getLoadType(S("Once")), LoadType::ONCE);
  EXPECT_EQ(YfsxNsFileletService::getLoadType(nullptr), LoadType::ONCE);
}

TEST_F(FileletSyncTest, StatusAndListingLoadNestedPathsOnFirstUse) {
  writeLocal(local("a/b/c/f1"), "hello");
  writeLocal(local("a/b/f2"), "xy");
  fs::create_directories(local("a/empty"));

  // The parents of the file are not in the namespace yet.
  auto f1 = status("a/b/c/f1");
  ASSERT_TRUE(f1);
  EXPECT_TRUE(f1->isFile());
  EXPECT_EQ(f1->getSize(), 5);
  EXPECT_TRUE(stored("a/b/c"));

  EXPECT_EQ(list("a"), (std::set<std::string>{"a/b", "a/empty"}));
  EXPECT_TRUE(stored("a")->getDirectChildrenLoaded());
  EXPECT_EQ(list("a", true), (std::set<std::string>{"a/b", "a/empty", "a/b/c", "a/b/f2", "a/b/c/f1"}));
  for (const char* dir : {"a", "a/b", "a/b/c", "a/empty"}) {
    EXPECT_TRUE(stored(dir)->getDirectChildrenLoaded()) << dir;
  }
  // Listing a file syncs it and lists the file itself.
  EXPECT_EQ(list("a/b/f2").size(), 1u);

  // Loaded once: a new under-storage entry stays unseen until the record is
  // forgotten.
  writeLocal(local("a/new"), "n");
  EXPECT_EQ(list("a").count("a/new"), 0u);
  YfsxNsHandleCtx ctx;
  svc().invalidSyncRecord(ctx, S(uri("a")));
  ASSERT_TRUE(ctx.isOk());
  EXPECT_FALSE(stored("a")->getDirectChildrenLoaded());
  EXPECT_EQ(list("a").count("a/new"), 1u);

  // Missing everywhere.
  int32_t code = 0;
  EXPECT_FALSE(status("nothing/here", &code));
  EXPECT_EQ(code, Code::kNotFound);
  list("nothing", false, &code);
  EXPECT_EQ(code, Code::kNotFound);
}

TEST_F(FileletSyncTest, FirstListingAnswersAsTheStoredDirectoryDoes) {
  for (const char* f : {"-a", "b", "Z"}) writeLocal(local("o/" + std::string(f)), f);
  for (const char* d : {"c", "A"}) fs::create_directories(local("o/" + std::string(d)));
  // The first listing writes the children and answers from what it wrote;
  // the second reads them back: both alike, field by field, in key order.
  auto listing = [this](const std::string& path) {
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr result;
    svc().listStatus(ctx, S(path), false, result, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    std::vector<std::string> shown;
    for (const auto& e : *result) {
      std::ostringstream line;
      line << *e << " dir " << e->isDir() << " location " << YdoStrUtil::toPrint(e->getLocation());
      shown.push_back(line.str());
    }
    return shown;
  };
  const auto first = listing(uri("o") + "/");
  ASSERT_EQ(first.size(), 5u);
  EXPECT_NE(first[0].find(uri("o/-a")), std::string::npos) << first[0];
  EXPECT_NE(first[1].find(uri("o/A")), std::string::npos) << first[1];
  EXPECT_EQ(listing(uri("o") + "/"), first);
}

// `entry` as lstat shows `path`: kind, size, owner and group by the names
// the system gives them, permission bits, and times (a directory's may be
// 0 when `timesMayWait`: its status completes them).
void expectAsStat(const YfsxInodeInfo& entry, const std::string& path, bool timesMayWait) {
  SCOPED_TRACE(path);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  const struct passwd* user = getpwuid(st.st_uid);
  const std::string owner = user != nullptr ? user->pw_name : "";
  const struct group* group = getgrgid(st.st_gid);
  const std::string groupName = group != nullptr ? group->gr_name : "";
  EXPECT_EQ(entry.isDir(), S_ISDIR(st.st_mode));
  if (!S_ISDIR(st.st_mode)) {
    EXPECT_EQ(entry.getSize(), st.st_size);
  }
  EXPECT_EQ(YdoStrUtil::toPrint(entry.getOwner()), owner);
  EXPECT_EQ(YdoStrUtil::toPrint(entry.getOwnerGroup()), groupName);
  EXPECT_EQ(entry.getPermission(), static_cast<int16_t>(st.st_mode & 01777));
  auto millis = [](const struct timespec& t) {
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
  };
  if (timesMayWait && S_ISDIR(st.st_mode) && entry.getMtime() == 0) return;
  EXPECT_EQ(entry.getMtime(), millis(st.st_mtim));
  if (S_ISDIR(st.st_mode)) {
    // Reading a folder after its mode changed moves its access time (relatime),
    // and a sync may list the folder after taking its status.
    EXPECT_LE(entry.getAtime(), millis(st.st_atim));
  } else {
    EXPECT_EQ(entry.getAtime(), millis(st.st_atim));
  }
}

TEST_F(FileletSyncTest, ListingsRecordEachEntrysOwnerGroupAndMode) {
  // Owned by root, or by nobody and nobody's group (which needs root).
  struct Entry {
    std::string name;
    bool dir;
    mode_t mode;
    bool nobody;
  };
  const std::vector<Entry> table = {{"f600", false, 0600, false},
                                    {"f640", false, 0640, true},
                                    {"f755", false, 0755, false},
                                    {"d700", true, 0700, false},
                                    {"d700/in", false, 0644, true}};
  const struct passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (nobody == nullptr)
    std::printf("Entries owned by nobody left out: not root, or no user nobody\n");
  // Loaded first by a plain listing (p) and by a recursive one (r).
  for (const char* top : {"p", "r"}) {
    for (const auto& e : table) {
      const std::string path = local(std::string(top) + "/" + e.name);
      if (e.dir) {
        fs::create_directories(path);
      } else {
        writeLocal(path, e.name);
      }
      if (e.nobody && nobody != nullptr) {
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
    }
    for (const auto& e : table)
      ASSERT_EQ(chmod(local(std::string(top) + "/" + e.name).c_str(), e.mode), 0);
    // A directory last changed long ago.
    const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, local(std::string(top) + "/d700").c_str(), old, 0), 0);
  }
  for (const bool recursive : {false, true}) {
    const std::string top = recursive ? "r" : "p";
    SCOPED_TRACE(recursive ? "recursive listing" : "plain listing");
    const auto records = listed(top, recursive);
    for (const auto& e : table) {
      const std::string rel = top + "/" + e.name;
      if (!recursive && e.name.find('/') != std::string::npos) continue;
      auto it = records.find(rel);
      ASSERT_NE(it, records.end()) << rel;
      expectAsStat(*it->second, local(rel), true);
      auto record = stored(rel);
      ASSERT_TRUE(record) << rel;
      expectAsStat(*record, local(rel), true);
    }
    // Then a status answers all of it.
    for (const auto& e : table) {
      const std::string rel = top + "/" + e.name;
      auto inode = status(rel);
      ASSERT_TRUE(inode) << rel;
      expectAsStat(*inode, local(rel), false);
    }
  }
}

// An entry an older listing stored without owner and group and with the
// default mode takes the store's at its next sync, keeping its id and its
// cache state: its content did not change.
TEST_F(FileletSyncTest, EntriesStoredWithoutOwnerOrModeTakeTheStoresAtTheNextSync) {
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "by the merge" : "by the single-path sync");
    const std::string dir = merge ? "om" : "os";
    writeLocal(local(dir + "/f"), "1");
    ASSERT_EQ(chmod(local(dir + "/f").c_str(), 0600), 0);
    ASSERT_EQ(list(dir).size(), 1u);
    auto old = std::make_shared<YfsxInodeInfo>(*stored(dir + "/f"));
    old->setOwner(S(""));
    old->setOwnerGroup(S(""));
    old->setPermission(0775);
    old->setCacheStatus(YfsxCacheStatus_WARM);
    YfsxNsHandleCtx ctx;
    svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri(dir + "/f")), old);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    syncFileIn(ctx, dir, merge);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    const auto now = stored(dir + "/f");
    ASSERT_TRUE(now);
    expectAsStat(*now, local(dir + "/f"), false);
    EXPECT_EQ(*now->getId(), *old->getId());
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_WARM);
  }
}

// A chmod or chown in the under-storage (of a file, of a folder, of a link's
// target) leaves size, times and ETag as they were: the next sync once the
// interval has passed takes the new permission, owner and group into the
// entry, which keeps its id and its cache state (its bytes did not change).
TEST_F(FileletSyncIntervalTest, AChangedModeOwnerOrGroupIsTakenInByTheNextSync) {
  const struct passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (nobody == nullptr) std::printf("Owners left as they are: not root, or no user nobody\n");
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "by the merge" : "by the status's sync");
    const std::string dir = merge ? "cm" : "cs";
    writeLocal(local(dir + "/f"), "1");
    writeLocal(local(dir + "/target"), "22");
    fs::create_symlink(local(dir + "/target"), local(dir + "/link"));
    fs::create_directories(local(dir + "/d"));
    // The entry and the path whose status it shows.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {dir + "/f", dir + "/f"}, {dir + "/link", dir + "/target"}, {dir + "/d", dir + "/d"}};
    ASSERT_EQ(list(dir).size(), 4u);
    std::map<std::string, YfsxInodeInfoPtr> before;
    for (const auto& [rel, shown] : entries) {
      auto warm = stored(rel);
      ASSERT_TRUE(warm) << rel;
      warm->setCacheStatus(YfsxCacheStatus_WARM);
      YfsxNsHandleCtx ctx;
      svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri(rel)), warm);
      ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
      before[rel] = warm;
    }
    for (const auto& [rel, shown] : entries) {
      ASSERT_EQ(chmod(local(shown).c_str(), rel == dir + "/d" ? 0700 : 0604), 0) << shown;
      if (nobody != nullptr) {
        ASSERT_EQ(chown(local(shown).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << shown;
      }
    }
    minutePasses();
    const auto records = merge ? listed(dir) : std::map<std::string, YfsxInodeInfoPtr>();
    for (const auto& [rel, shown] : entries) {
      SCOPED_TRACE(rel);
      if (merge) {
        ASSERT_EQ(records.count(rel), 1u);
        expectAsStat(*records.at(rel), local(shown), true);
      } else {
        auto inode = status(rel);
        ASSERT_TRUE(inode);
        expectAsStat(*inode, local(shown), false);
      }
      const auto now = stored(rel);
      ASSERT_TRUE(now);
      expectAsStat(*now, local(shown), true);
      EXPECT_EQ(*now->getId(), *before[rel]->getId());
      EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_WARM);
    }
  }
}

// A cached file changed in the under-storage gets a new id and is no longer
// cached: its blocklets hold the old bytes.
TEST_F(FileletSyncTest, ChangedCachedFileLosesItsCacheStatus) {
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "by the merge" : "by the single-path sync");
    const std::string dir = merge ? "wm" : "ws";
    writeLocal(local(dir + "/f"), "1");
    ASSERT_EQ(list(dir).size(), 1u);
    auto warm = stored(dir + "/f");
    ASSERT_TRUE(warm);
    warm->setCacheStatus(YfsxCacheStatus_WARM);
    YfsxNsHandleCtx ctx;
    svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri(dir + "/f")), warm);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    ASSERT_EQ(stored(dir + "/f")->getCacheStatus(), YfsxCacheStatus_WARM);

    writeLocal(local(dir + "/f"), "123");
    syncFileIn(ctx, dir, merge);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    const auto now = stored(dir + "/f");
    ASSERT_TRUE(now);
    EXPECT_NE(*now->getId(), *warm->getId());
    EXPECT_EQ(now->getSize(), 3);
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  }
}

// A file whose content changed gets a new id. A cache job still working on
// it follows it there (its record rewritten to the new id); a job that had
// failed, or had already brought the old content to its final status, ends
// with the old entry and leaves no record that would hold up a new job.
TEST_F(FileletSyncTest, AChangedFileTakesAJobWithWorkLeftAlongAndEndsASettledOne) {
  struct Case {
    const char* name;
    YfsxCacheStatus entry;
    YfsxTaskState state;
    bool carried;
  };
  const Case cases[] = {
      {"stored, not started", YfsxCacheStatus_UNKNOWN, YfsxTaskState_INITIALIZED, true},
      {"being cached", YfsxCacheStatus_ToWarm, YfsxTaskState_PROGRESSING, true},
      {"finished, awaiting removal", YfsxCacheStatus_WARM, YfsxTaskState_PROGRESSING, false},
      {"marked finished", YfsxCacheStatus_WARM, YfsxTaskState_FINISHED, false},
      {"failed", YfsxCacheStatus_ToWarm, YfsxTaskState_FAILED, false},
  };
  auto records = [&] {
    YdoStringListPtr values;
    EXPECT_EQ(svc().getTasks(S("Task_"), S(std::string("Task_") + '\xff'), values), 0);
    std::vector<std::shared_ptr<YfsxTaskInfoProto>> out;
    for (const auto& v : values ? *values : YdoStringList()) out.push_back(YfsxTaskInfoProto::fromData(v));
    return out;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "jobs/f" + std::to_string(n++);
    writeLocal(local(file), "1");
    ASSERT_TRUE(status(file));
    YfsxNsHandleCtx ctx;
    svc().storeTask(ctx, S(uri(file)), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    auto before = records();
    ASSERT_EQ(before.size(), 1u);
    before[0]->setState(c.state);
    ASSERT_EQ(svc().updateTaskInfo(before[0]->encode()), 0);
    auto old = stored(file);
    ASSERT_TRUE(old);
    old->setCacheStatus(c.entry);
    svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri(file)), old);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());

    writeLocal(local(file), "123");
    svc().syncSinglePathMetadata(ctx, S(uri(file)), nullptr, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    const auto now = stored(file);
    ASSERT_TRUE(now);
    ASSERT_NE(*now->getId(), *old->getId());
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
    auto after = records();
    if (!c.carried) {
      EXPECT_TRUE(after.empty());
    } else {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(*after[0]->getId(), *now->getId());
      EXPECT_EQ(after[0]->getState(), c.state);
      YdoStringPtr value;
      ASSERT_EQ(svc().getStore().getTask(S("Task_" + *now->getId()), value), 0);
      EXPECT_TRUE(value);
      ASSERT_EQ(svc().removeTasks(std::make_shared<YdoStringList>(YdoStringList{S("Task_" + *now->getId())})), 0);
    }
  }
}

TEST_F(FileletSyncTest, MergeRefreshesChangedRemovesVanishedAndKeepsFilesBeingWritten) {
  writeLocal(local("d/same"), "1");
  writeLocal(local("d/changed"), "1");
  writeLocal(local("d/gone"), "1");
  fs::create_directories(local("d/sub"));
  ASSERT_EQ(list("d").size(), 4u);
  const auto sameId = *stored("d/same")->getId();
  const auto changedId = *stored("d/changed")->getId();

  // A file the namespace is writing (CREATING) and a finalised one, neither
  // in the under-storage.
  auto writing = std::make_shared<YfsxInodeInfo>();
  writing->setState(YfsxFileState_CREATING);
  YfsxNsHandleCtx ctx;
  svc().createFilelet(ctx, S(uri("d/writing")), writing, false);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  auto done = std::make_shared<YfsxInodeInfo>();
  done->setState(YfsxFileState_FINALIZED);
  svc().createFilelet(ctx, S(uri("d/done")), done, false);
  ASSERT_TRUE(ctx.isOk());

  // The changed file was cached: its new entry must not read as cached.
  auto warm = std::make_shared<YfsxInodeInfo>(*stored("d/changed"));
  warm->setCacheStatus(YfsxCacheStatus_WARM);
  svc().updateInternalInfo(ctx, YfsxResolvedPathInfo(uri("d/changed")), warm);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  ASSERT_EQ(stored("d/changed")->getCacheStatus(), YfsxCacheStatus_WARM);

  writeLocal(local("d/changed"), "12345");
  fs::remove(local("d/gone"));
  fs::remove(local("d/sub"));
  writeLocal(local("d/added"), "a");

  svc().metaSync(ctx, S(uri("d")), false);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_EQ(list("d"), (std::set<std::string>{"d/same", "d/changed", "d/added", "d/writing"}));
  EXPECT_EQ(*stored("d/same")->getId(), sameId);
  EXPECT_NE(*stored("d/changed")->getId(), changedId);
  EXPECT_EQ(stored("d/changed")->getSize(), 5);
  EXPECT_EQ(stored("d/changed")->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  EXPECT_EQ(stored("d/writing")->getState(), YfsxFileState_CREATING);
  EXPECT_TRUE(stored("d")->getDirectChildrenLoaded());

  // The single-path sync keeps a file being written, removes a finalised
  // one and still reports it missing.
  int32_t code = 0;
  svc().syncSinglePathMetadata(ctx, S(uri("d/writing")), nullptr, false);
  EXPECT_EQ(ctx.getErrCode(), Code::kNotFound);
  EXPECT_TRUE(stored("d/writing"));
  ctx.clear();
  EXPECT_FALSE(status("d/done", &code));
  EXPECT_EQ(code, Code::kNotFound);
}

TEST_F(FileletSyncTest, AnEntryThatChangesKindLeavesOneRecordAndNoOldSubtree) {
  struct Case {
    bool wasDir;
    bool merge;  // the directory merge, else the single-path sync
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.wasDir ? "directory to file" : "file to directory") +
                 (c.merge ? " by the merge" : " by the single-path sync"));
    const std::string dir = std::string("k") + (c.wasDir ? "d" : "f") + (c.merge ? "m" : "s");
    const std::string entry = dir + "/x";
    if (c.wasDir) {
      writeLocal(local(entry + "/sub/f"), "1");
      writeLocal(local(entry + "/g"), "1");
      ASSERT_EQ(list(entry, true).size(), 3u);
    } else {
      writeLocal(local(entry), "1");
      ASSERT_EQ(list(dir).size(), 1u);
    }
    const auto old = stored(entry);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->isDir(), c.wasDir);
    std::vector<YdoStringPtr> oldIds;
    if (c.wasDir) oldIds = {stored(entry + "/sub")->getId(), stored(entry + "/sub/f")->getId(),
                            stored(entry + "/g")->getId()};

    fs::remove_all(local(entry));
    if (c.wasDir) {
      writeLocal(local(entry), "12");
    } else {
      fs::create_directories(local(entry + "/y"));
    }
    YfsxNsHandleCtx ctx;
    if (c.merge) {
      svc().metaSync(ctx, S(uri(dir)), false);
    } else {
      svc().syncSinglePathMetadata(ctx, S(uri(entry)), nullptr, false);
    }
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());

    // One record under one key, also when read from the store again.
    const auto parentId = stored(dir)->getId();
    ASSERT_TRUE(svc().getStore().refreshBackend() == 0);
    EXPECT_EQ(list(dir), (std::set<std::string>{entry}));
    const auto now = stored(entry);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->isDir(), !c.wasDir);
    EXPECT_NE(*now->getId(), *old->getId());
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
    auto ctxOf = std::make_shared<YdoMetaBackendHandleCtx>();
    for (bool isDir : {true, false}) {
      YdoStringPtr key;
      YfsxNsFileletService::encodeStoreKey(parentId, S("x"), isDir, key);
      YdoStringPtr value;
      env_->backend().get(ctxOf, svc().getStore().getColumnFamily(), key, value);
      EXPECT_EQ(value != nullptr, isDir != c.wasDir) << (isDir ? "directory key" : "file key");
    }
    // Nothing is left below the old directory, nor in the id index.
    YdoStringPtr start;
    YdoStringPtr end;
    YfsxNsFileletService::getRange(old->getId(), start, end);
    YfsxInodeInfoList below;
    ASSERT_EQ(svc().getStore().list(start, end, below, false), 0);
    EXPECT_TRUE(below.empty());
    for (const auto& id : oldIds) {
      YdoStringPtr value;
      env_->backend().get(ctxOf, svc().getStore().getColumnFamily(), id, value);
      EXPECT_FALSE(value) << *id;
    }
    int32_t code = 0;
    if (c.wasDir) {
      EXPECT_EQ(now->getSize(), 2);
      EXPECT_FALSE(status(entry + "/g", &code));
    } else {
      EXPECT_EQ(list(entry), (std::set<std::string>{entry + "/y"}));
    }
  }
}

TEST_F(FileletSyncTest, LargeDirectoryIsWrittenInBatchesAndAFailedBatchLeavesItUnloaded) {
  for (int i = 0; i < 450; ++i) writeLocal(local("big/f" + std::to_string(i)), "");
  ASSERT_TRUE(status("big"));
  const std::string line = "batched added local metadata, size=";
  env_->backend().batchWritesBeforeFailure = 2;
  int32_t code = 0;
  {
    LogCapture log;
    list("big", false, &code);
    // 200, 200 and 50: the third write fails.
    EXPECT_EQ(log.count(line + "200\n"), 2u);
    EXPECT_EQ(log.count(line), 2u);
  }
  env_->backend().batchWritesBeforeFailure = -1;
  EXPECT_NE(code, Code::kOk);
  EXPECT_FALSE(stored("big")->getDirectChildrenLoaded());
  // The next listing merges again and completes what the failed one left.
  const size_t before = idIndexCount();
  {
    LogCapture log;
    EXPECT_EQ(list("big").size(), 450u);
    EXPECT_EQ(log.count(line + "50\n"), 1u);
    EXPECT_EQ(log.count(line), 1u);
  }
  EXPECT_TRUE(stored("big")->getDirectChildrenLoaded());
  EXPECT_EQ(idIndexCount() - before, 50u);
}

TEST_F(FileletSyncTest, OneUnreadableDirectoryFailsTheWholeRecursiveListing) {
  for (int d = 0; d < 8; ++d) writeLocal(local("w/d" + std::to_string(d) + "/f"), "1");
  ASSERT_EQ(list("w", true).size(), 16u);
  YdoStringPtr start;
  YdoStringPtr end;
  YfsxNsFileletService::getRange(stored("w/d5")->getId(), start, end);
  env_->backend().failListsOf(*start);
  // Through the load policy and the parallel walk, and the walk alone.
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr result;
  svc().listStatus(ctx, S(uri("w")), true, result, false);
  EXPECT_EQ(ctx.getErrCode(), Code::kStoreFailed);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(ctx.getErrMsg())).rfind("Failed to list", 0), 0u)
      << YdoStrUtil::toPrint(ctx.getErrMsg());
  YfsxNsHandleCtx walk;
  YfsxInodeInfoListPtr walked;
  svc().listStatusLocal(walk, S(uri("w")), true, walked);
  EXPECT_EQ(walk.getErrCode(), Code::kStoreFailed);
  env_->backend().failListsOf("");
  EXPECT_EQ(list("w", true).size(), 16u);
}

TEST_F(FileletSyncTest, ConcurrentMergesOfOneDirectoryAddEachChildOnce) {
  for (int i = 0; i < 300; ++i) writeLocal(local("c/f" + std::to_string(i)), "x");
  ASSERT_TRUE(status("c"));
  const size_t before = idIndexCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] { EXPECT_EQ(list("c").size(), 300u); });
  }
  for (auto& t : threads) t.join();
  // One id per child: no child was written twice under different ids.
  EXPECT_EQ(idIndexCount() - before, 300u);
}

// Loads that mark a directory loaded, invalidations that unmark it, and
// listings and lookups that copy its cached record and its children's, all
// at once: every record is replaced, never changed where others read it
// (a data race under ThreadSanitizer otherwise).
TEST_F(FileletSyncTest, LoadsMarksAndListingsOfOneDirectoryShareNoChangingRecord) {
  for (int i = 0; i < 20; ++i) writeLocal(local("shared/f" + std::to_string(i)), "x");
  writeLocal(local("shared/sub/g"), "y");
  ASSERT_EQ(list("shared").size(), 21u);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        EXPECT_EQ(list("shared").size(), 21u);
        EXPECT_TRUE(status("shared"));
        EXPECT_TRUE(status("shared/sub"));
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    YfsxNsHandleCtx ctx;
    svc().invalidSyncRecord(ctx, S(uri(round % 2 == 0 ? "shared" : "shared/sub")));
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    svc().metaSync(ctx, S(uri("shared")), round % 4 == 0);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(stored("shared")->getDirectChildrenLoaded());
}

TEST_F(FileletSyncTest, StorePathsAreCheckedBeforeAnyStoreCall) {
  struct Case {
    std::string path;
    std::string conf;
    int32_t code;
    const char* msg;
  };
  const std::vector<Case> cases = {
      {"nimbo://bkt/x", "", Code::kInvalidPath, "Not a valid path, lack of endpoint."},
      {"nimbo://bkt.evil.example/x", "", Code::kInvalidPath, "Not a valid path."},
      {"nimbo://bkt.ep.example/x", "yelvofsx.nimbo.bkt.endpoint = ep.example\n", Code::kFailed,
       "Failed to get credential from store conf."},
      {"hdfs://nn.example:8020/x", "", Code::kInvalidPath, "Not a valid path."},
      {"local:///etc/passwd", "", Code::kInvalidPath, "Not a valid path."},
      {"local://" + under_.path() + "/x", "", Code::kOk, ""},
      // Not out through "..", by text; nor through a link, existing or not
      // below it, by real path (the store step's check); a link that stays
      // inside is followed.
      {"local://" + under_.path() + "/../x", "", Code::kInvalidPath, "Not a valid path."},
      {"local://" + under_.path() + "/out", "", Code::kOk, "Not a valid path."},
      {"local://" + under_.path() + "/out/secret", "", Code::kOk, "Not a valid path."},
      {"local://" + under_.path() + "/out/not-yet", "", Code::kOk, "Not a valid path."},
      {"local://" + under_.path() + "/in/f", "", Code::kOk, ""},
      // The store is the one the parse names: text before the scheme does
      // not parse, and no store serves another scheme, whatever the text
      // begins with. Neither asks a credential provider.
      {" local://" + under_.path() + "/x", "", Code::kInvalidPath, "Not a valid path."},
      {"\tlocal://" + under_.path() + "/x", "", Code::kInvalidPath, "Not a valid path."},
      {"localx://" + under_.path() + "/x", "", Code::kInvalidPath, "Not a valid path."},
      {"yelvo:///a", "", Code::kInvalidPath, "Not a valid path."},
      {"foo://host/a", "", Code::kInvalidPath, "Not a valid path."},
      {"s3n://bkt.ep.example/x", "", Code::kInvalidPath, "Not a valid path."},
      {"nimbox://bkt.ep.example/x", "", Code::kInvalidPath, "Not a valid path."},
  };
  // Should a path still reach the default credential chain, it reads a
  // missing local file, never the network.
  auto auth = YcomNuboraCloudAuth::getInstance();
  auth->setDefaultProvider(S("secrets://" + under_.sub("no-secrets")), nullptr, nullptr);
  auth->setAttemptPauseUnitMs(1);
  NsTempDir outside;
  writeLocal(outside.sub("secret"), "s");
  writeLocal(local("inner/f"), "f");
  fs::create_symlink(outside.path(), local("out"));
  fs::create_symlink(local("inner"), local("in"));
  for (const auto& c : cases) {
    NsTempDir dir;
    auto options = loadNsOptions(dir, "[yelvofsx-common]\n" + c.conf + "[yelvofsx-namespace]\nnamespace.meta-dir = " +
                                          dir.sub("meta") + "\n" + config(under_.path(), ""));
    YfsxNsHandleCtx ctx;
    std::shared_ptr<YfsxFileStoreOpContext> storeCtx;
    YfsxPathPtr storePath;
    // The service reads its store settings from the root's options, and
    // makes its store steps through the root's store manager.
    auto root = fileletRoot(options, env_->root()->getStoreBackend());
    YfsxNsFileletService service(root);
    service.parseFsxPath(ctx, S(c.path), storeCtx, storePath);
    EXPECT_EQ(ctx.getErrCode(), c.code) << c.path;
    if (c.code != Code::kOk) {
      EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), std::string(c.msg)) << c.path;
      EXPECT_FALSE(storeCtx) << c.path;
    } else if (*c.msg != '\0') {
      // Refused by the store step before it reads anything.
      YfsxNsHandleCtx step;
      YfsxInodeInfoPtr remote;
      service.getRemoteInfo(step, S(c.path), remote);
      EXPECT_EQ(step.getErrCode(), Code::kInvalidPath) << c.path;
      EXPECT_EQ(YdoStrUtil::toPrint(step.getErrMsg()), std::string(c.msg)) << c.path;
    }
  }
  auth->resetForTest();
  // A configured endpoint with a credential gets a context for it.
  NsTempDir dir;
  auto options = loadNsOptions(
      dir, "[yelvofsx-common]\nyelvofsx.nimbo.bkt.endpoint = ep.example\nyelvofsx.nimbo.bkt.accessKeyId = id\n"
           "yelvofsx.nimbo.bkt.accessKeySecret = secret\n[yelvofsx-namespace]\nnamespace.meta-dir = " +
               dir.sub("meta") + "\n");
  YfsxNsFileletService service(fileletRoot(options, env_->root()->getStoreBackend()));
  YfsxNsHandleCtx ctx;
  std::shared_ptr<YfsxFileStoreOpContext> storeCtx;
  YfsxPathPtr storePath;
  service.parseFsxPath(ctx, S("nimbo://bkt.ep.example/x"), storeCtx, storePath);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  ASSERT_TRUE(storeCtx);
  EXPECT_EQ(YdoStrUtil::toPrint(storeCtx->getEndpoint()), std::string("ep.example"));
}

// A listing reads what it lists through the directory it opened: a link
// below a root that leads outside the roots is listed by its name only,
// with nothing of its target (no size, no directory); one that stays
// inside works as its target.
TEST_F(FileletSyncTest, LinksOutOfTheRootsShowNothingOfTheirTargets) {
  NsTempDir outside;
  writeLocal(outside.sub("secret"), std::string(17, 's'));
  writeLocal(outside.sub("hidden/deeper"), "d");
  writeLocal(local("inner/f"), "f");
  writeLocal(local("d/own"), "own");
  fs::create_symlink(outside.sub("secret"), local("d/to-secret"));
  fs::create_symlink(outside.path(), local("d/out"));
  fs::create_symlink(local("inner"), local("d/in"));

  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoListPtr result;
    svc().listStatus(ctx, S(uri("d")), recursive, result, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    ASSERT_TRUE(result);
    std::map<std::string, YfsxInodeInfoPtr> byName;
    for (const auto& e : *result) byName[YdoStrUtil::toPrint(e->getName()) + uri().size() + 1] = e;
    ASSERT_EQ(byName.count("d/own"), 1u);
    EXPECT_EQ(byName["d/own"]->getSize(), 3);
    ASSERT_EQ(byName.count("d/in"), 1u);
    EXPECT_TRUE(byName["d/in"]->isDir());
    for (const char* link : {"d/to-secret", "d/out"}) {
      ASSERT_EQ(byName.count(link), 1u) << link;
      EXPECT_EQ(byName[link]->getSize(), 0) << link;
      EXPECT_FALSE(byName[link]->isDir()) << link;
    }
    for (const auto& [name, e] : byName) {
      EXPECT_EQ(name.find("deeper"), std::string::npos) << name;
    }
  }
}

// A refused connection to an allowed HDFS namenode (the real client).
class FileletSyncStoreFailureTest : public FileletSyncTest {
 protected:
  FileletSyncStoreFailureTest()
      : FileletSyncTest("[yelvofsx-common]\nyelvofsx.hdfs.user = svc\nyelvofsx.hdfs.authority.allowlist = " +
                        refusedAuthority() + "\n") {}
  void SetUp() override {
    yfsxRegisterRemoteFileStores();
    FileletSyncTest::SetUp();
  }
  void TearDown() override {
    YfsxFileStoreManager::registerStoreFactory(YfsxRemoteStoreKind::kHdfs, nullptr);
    YfsxFileStoreManager::registerStoreFactory(YfsxRemoteStoreKind::kLkv, nullptr);
  }
  static std::string refusedAuthority() {
    static testports::ClosedPort refused(0);
    return "127.0.0.1:" + std::to_string(refused.port());
  }
};

TEST_F(FileletSyncStoreFailureTest, WhatTheStoreCannotAnswerIsNotNotFound) {
  struct Case {
    std::string path;
    int32_t code;  // 0: any code but 0 and 13001
  };
  const std::vector<Case> cases = {
      {"hdfs://" + refusedAuthority() + "/d", 0},
      {"hdfs://" + refusedAuthority() + "/d/f", 0},
      {"hdfs://127.0.0.2:1/d", Code::kInvalidPath},
      {uri("missing"), Code::kNotFound},
  };
  for (const auto& c : cases) {
    YfsxNsHandleCtx status;
    EXPECT_FALSE(svc().getFileletStatus(status, S(c.path))) << c.path;
    for (bool recursive : {false, true}) {
      YfsxNsHandleCtx list;
      YfsxInodeInfoListPtr result;
      svc().listStatus(list, S(c.path), recursive, result, false);
      for (const auto* ctx : {&status, &list}) {
        if (c.code != 0) {
          EXPECT_EQ(ctx->getErrCode(), c.code) << c.path;
        } else {
          EXPECT_NE(ctx->getErrCode(), Code::kOk) << c.path;
          EXPECT_NE(ctx->getErrCode(), Code::kNotFound) << c.path << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
        }
      }
    }
  }
}

TEST_F(FileletSyncNeverTest, NeverLoadsWithANegativeInterval) {
  writeLocal(local("only-remote"), "x");
  int32_t code = 0;
  EXPECT_FALSE(status("only-remote", &code));
  EXPECT_EQ(code, Code::kNotFound);
}

TEST_F(FileletSyncAlwaysIntervalTest, IntervalZeroLoadsEvenWithNever) {
  writeLocal(local("only-remote"), "x");
  EXPECT_TRUE(status("only-remote"));
}

// A cached folder that changed in the store: once its record has expired
// its status takes in the entries added since (a new folder too) and no
// longer reads cached, while the file it held keeps its id and status.
TEST_P(FileletSyncExpiryTest, AFolderWhoseRecordExpiredReadsWhatItsEntriesAre) {
  const int interval = GetParam();
  writeLocal(local("d/first"), "1");
  ASSERT_EQ(list("d"), (std::set<std::string>{"d/first"}));
  ASSERT_NO_FATAL_FAILURE(markStored("d/first", YfsxCacheStatus_WARM));
  ASSERT_NO_FATAL_FAILURE(markStored("d", YfsxCacheStatus_WARM));
  const auto first = stored("d/first");
  writeLocal(local("d/later"), "22");
  writeLocal(local("d/sub/x"), "333");
  if (interval > 0) {
    // Not yet expired: the record stands.
    now_ += interval - 1;
    EXPECT_EQ(status("d")->getCacheStatus(), YfsxCacheStatus_WARM);
    EXPECT_FALSE(stored("d/later"));
    now_ += 1;
  }
  auto dir = status("d");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  for (const char* rel : {"d/later", "d/sub"}) EXPECT_TRUE(stored(rel)) << rel;
  const auto kept = stored("d/first");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->getId(), *first->getId());
  EXPECT_EQ(kept->getCacheStatus(), YfsxCacheStatus_WARM);
}

INSTANTIATE_TEST_SUITE_P(Intervals, FileletSyncExpiryTest, ::testing::Values(0, 5));

TEST_F(FileletSyncTest, DiffReportsEachKindOfDifference) {
  writeLocal(local("g/same"), "1");
  writeLocal(local("g/changed"), "1");
  writeLocal(local("g/gone"), "1");
  fs::create_directories(local("g/dir"));
  fs::create_directories(local("g/localdir"));
  ASSERT_EQ(list("g").size(), 5u);
  writeLocal(local("g/changed"), "123");
  fs::remove(local("g/gone"));
  fs::remove(local("g/localdir"));
  writeLocal(local("g/new"), "n");
  fs::create_directories(local("g/newdir"));

  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr notInLocal, notOnRemote, notSyncedLocal, notSyncedRemote;
  svc().metaDiff(ctx, S(uri("g")), false, notInLocal, notOnRemote, notSyncedLocal, notSyncedRemote);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  auto names = [this](const YfsxInodeInfoListPtr& l) {
    std::set<std::string> out;
    for (const auto& e : *l) out.insert(YdoStrUtil::toPrint(e->getName()) + uri().size() + 1);
    return out;
  };
  EXPECT_EQ(names(notInLocal), (std::set<std::string>{"g/new", "g/newdir"}));
  EXPECT_EQ(names(notOnRemote), (std::set<std::string>{"g/gone"}));
  EXPECT_EQ(names(notSyncedLocal), (std::set<std::string>{"g/changed"}));
  ASSERT_EQ(notSyncedRemote->size(), 1u);
  EXPECT_EQ(notSyncedRemote->front()->getSize(), 3);
  EXPECT_EQ(notSyncedLocal->front()->getSize(), 1);
  // The diff changes nothing.
  EXPECT_TRUE(stored("g/gone"));

  // Never loaded: every under-storage entry is missing locally.
  writeLocal(local("h/x/y"), "1");
  svc().metaDiff(ctx, S(uri("h")), true, notInLocal, notOnRemote, notSyncedLocal, notSyncedRemote);
  ASSERT_TRUE(ctx.isOk());
  EXPECT_EQ(names(notInLocal), (std::set<std::string>{"h/x", "h/x/y"}));
  EXPECT_TRUE(notOnRemote->empty() && notSyncedLocal->empty());

  // Only in the namespace: the under-storage lookup's error.
  auto inode = std::make_shared<YfsxInodeInfo>();
  inode->setState(YfsxFileState_FINALIZED);
  svc().createFilelet(ctx, S(uri("nsonly")), inode, false);
  ASSERT_TRUE(ctx.isOk());
  svc().metaDiff(ctx, S(uri("nsonly")), false, notInLocal, notOnRemote, notSyncedLocal, notSyncedRemote);
  EXPECT_EQ(ctx.getErrCode(), Code::kNotFound);
}

// Runs an atomic cache preparation to its end.
YdoStringPtr prepared(YfsxNsFileletService& svc, const std::string& path, bool recursive) {
  YfsxNsHandleCtx ctx;
  auto id = svc.initAtomicCache(ctx, S(path), recursive);
  EXPECT_TRUE(preparationFinished(svc, id)) << path;
  return id;
}

TEST_F(FileletSyncTest, AtomicCachePagesAndCommitsInOneBatch) {
  writeLocal(local("t/same"), "1");
  writeLocal(local("t/changed"), "1");
  writeLocal(local("t/gone"), "1");
  fs::create_directories(local("t/keepdir"));
  ASSERT_EQ(list("t").size(), 4u);
  const auto changedId = *stored("t/changed")->getId();
  writeLocal(local("t/changed"), "22");
  fs::remove(local("t/gone"));
  fs::remove(local("t/keepdir"));
  writeLocal(local("t/x/y/deep"), "deep");
  writeLocal(local("t/empty"), "");

  auto id = prepared(svc(), uri("t"), true);
  YfsxNsHandleCtx ctx;
  bool synced = false;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> updated;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> unchanged;
  int32_t nextUpdated = 0;
  int32_t nextUnchanged = 0;
  svc().getAtomicCacheFiles(ctx, id, synced, 0, updated, nextUpdated, 0, unchanged, nextUnchanged);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  ASSERT_TRUE(synced);
  EXPECT_EQ(nextUpdated, -1);
  EXPECT_EQ(nextUnchanged, -1);
  std::set<std::string> updatedNames;
  YdoStringPtr newChangedId;
  for (auto& s : updated) {
    const std::string name = YdoStrUtil::toPrint(s->getFilePath());
    updatedNames.insert(name.substr(uri().size() + 1));
  }
  // Files of non-zero size only; directories and empty files never.
  EXPECT_EQ(updatedNames, (std::set<std::string>{"t/changed", "t/x/y/deep"}));
  ASSERT_EQ(unchanged.size(), 1u);
  // Nothing changed before the commit.
  EXPECT_EQ(*stored("t/changed")->getId(), changedId);
  EXPECT_FALSE(stored("t/x"));

  svc().completeAtomicCache(ctx, id);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_NE(*stored("t/changed")->getId(), changedId);
  EXPECT_EQ(stored("t/changed")->getSize(), 2);
  EXPECT_FALSE(stored("t/gone"));
  EXPECT_TRUE(stored("t/keepdir"));
  EXPECT_TRUE(stored("t/empty"));
  // Two mocked directories chained to the task root.
  auto x = stored("t/x");
  auto y = stored("t/x/y");
  ASSERT_TRUE(x && y);
  EXPECT_TRUE(x->isDir() && y->isDir());
  EXPECT_EQ(*x->getParentId(), *stored("t")->getId());
  EXPECT_EQ(*y->getParentId(), *x->getId());
  EXPECT_TRUE(x->getDirectChildrenLoaded());
  EXPECT_EQ(*stored("t/x/y/deep")->getParentId(), *y->getId());

  // Complete runs once.
  svc().completeAtomicCache(ctx, id);
  EXPECT_EQ(ctx.getErrCode(), Code::kMissingRecord);
}

TEST_F(FileletSyncTest, AtomicCacheRefusesEarlyCompleteOtherUsersAndChangedNamespaces) {
  writeLocal(local("r/f"), "1");
  ASSERT_EQ(list("r").size(), 1u);

  // A task whose preparation has not run cannot be completed.
  auto pending = std::make_shared<AtomicMetaSyncTask>(&svc(), S(uri("r")), false, S("alice"));
  svc().getSyncTasks().addAtomic(pending);
  YfsxNsHandleCtx ctx;
  ctx.setUserName(S("alice"));
  svc().completeAtomicCache(ctx, pending->getTaskId());
  EXPECT_EQ(ctx.getErrCode(), Code::kFailed);
  EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), std::string("Atomic cache task not finished"));
  ctx.clear();
  bool synced = true;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> a, b;
  int32_t na = 0, nb = 0;
  svc().getAtomicCacheFiles(ctx, pending->getTaskId(), synced, 0, a, na, 0, b, nb);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_FALSE(synced);
  // Another user does not see it.
  YfsxNsHandleCtx other;
  other.setUserName(S("mallory"));
  svc().getAtomicCacheFiles(other, pending->getTaskId(), synced, 0, a, na, 0, b, nb);
  EXPECT_EQ(other.getErrCode(), Code::kMissingRecord);
  other.clear();
  svc().abortAtomicCache(other, pending->getTaskId());
  EXPECT_EQ(other.getErrCode(), Code::kMissingRecord);
  svc().abortAtomicCache(ctx, pending->getTaskId());
  EXPECT_TRUE(ctx.isOk());
  svc().abortAtomicCache(ctx, S("12345"));
  EXPECT_TRUE(ctx.isOk());

  // A namespace change between preparation and commit fails the commit and
  // writes nothing.
  writeLocal(local("r/f"), "123");
  writeLocal(local("r/g"), "1");
  auto id = prepared(svc(), uri("r"), false);
  svc().removeFilelet(ctx, S(uri("r/f")), false);
  ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  svc().completeAtomicCache(ctx, id);
  EXPECT_EQ(ctx.getErrCode(), Code::kFailed);
  EXPECT_FALSE(stored("r/f"));
  EXPECT_FALSE(stored("r/g"));

  // Failed preparation: its error once, then gone.
  ctx.clear();
  auto failed = prepared(svc(), uri("missing"), false);
  svc().getAtomicCacheFiles(ctx, failed, synced, 0, a, na, 0, b, nb);
  EXPECT_EQ(ctx.getErrCode(), Code::kNotFound);
  ctx.clear();
  svc().getAtomicCacheFiles(ctx, failed, synced, 0, a, na, 0, b, nb);
  EXPECT_EQ(ctx.getErrCode(), Code::kMissingRecord);
}

TEST_F(FileletSyncTest, BackgroundSyncReportsProgressAndErrors) {
  for (int i = 0; i < 5; ++i) writeLocal(local("s/d" + std::to_string(i) + "/f"), "1");
  YfsxNsHandleCtx ctx;
  ctx.setUserName(S("alice"));
  auto id = svc().asyncMetaSync(ctx, S(uri("s")), true);
  ASSERT_FALSE(YdoStrUtil::isEmpty(id));
  bool finished = false;
  int32_t dirs = 0;
  int32_t files = 0;
  for (int i = 0; i < 1000 && !finished; ++i) {
    svc().queryMetaSyncProgress(ctx, id, finished, dirs, files);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(files, 5);
  EXPECT_EQ(dirs, 6);
  EXPECT_TRUE(stored("s/d3/f"));
  EXPECT_TRUE(stored("s/d3")->getDirectChildrenLoaded());

  YfsxNsHandleCtx other;
  other.setUserName(S("mallory"));
  svc().queryMetaSyncProgress(other, id, finished, dirs, files);
  EXPECT_EQ(other.getErrCode(), Code::kMissingRecord);
  ctx.clear();
  svc().queryMetaSyncProgress(ctx, S(""), finished, dirs, files);
  EXPECT_EQ(ctx.getErrCode(), Code::kEmptyArgument);

  // A recursive sync of a path that exists nowhere fails with 13001, on
  // every query.
  ctx.clear();
  auto missing = svc().asyncMetaSync(ctx, S(uri("nowhere")), true);
  ASSERT_TRUE(syncFinished(svc(), missing));
  for (int i = 0; i < 2; ++i) {
    ctx.clear();
    svc().queryMetaSyncProgress(ctx, missing, finished, dirs, files);
    EXPECT_EQ(ctx.getErrCode(), Code::kNotFound);
  }
}

TEST_F(FileletSyncTest, RenameRacingABackgroundSyncLeavesNoEntryTwice) {
  // The rename is sent once the sync has made progress and before it ended;
  // an attempt whose sync ended first races nothing and is tried again on a
  // fresh tree.
  bool raced = false;
  for (int attempt = 0; attempt < 10 && !raced; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string top = "m" + std::to_string(attempt);
    for (int d = 0; d < 40; ++d) {
      for (int f = 0; f < 5; ++f) {
        writeLocal(local(top + "/a/d" + std::to_string(d) + "/f" + std::to_string(f)), "1");
      }
    }
    ASSERT_TRUE(status(top + "/a"));
    YfsxNsHandleCtx ctx;
    auto id = svc().asyncMetaSync(ctx, S(uri(top)), true);
    ASSERT_FALSE(YdoStrUtil::isEmpty(id)) << YdoStrUtil::toPrint(ctx.getErrMsg());
    auto task = svc().getSyncTasks().findMetaSync(*id);
    ASSERT_TRUE(task);
    while (!task->finished() && task->getFinishedDir() + task->getFinishedFile() == 0) std::this_thread::yield();
    raced = !task->finished();
    YfsxNsHandleCtx renameCtx;
    svc().renameFilelet(renameCtx, S(uri(top + "/a")), S(uri(top + "/b")), false, false);
    ASSERT_TRUE(syncFinished(svc(), id));
    // Whatever the order, no id names two live entries.
    YfsxInodeInfoListPtr all;
    svc().listStatusLocal(ctx, S(uri(top)), true, all);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    std::set<std::string> ids;
    for (const auto& e : *all) EXPECT_TRUE(ids.insert(*e->getId()).second) << *e->getName();
    EXPECT_FALSE(ids.empty());
  }
  EXPECT_TRUE(raced) << "every sync ended before its rename was sent";
}

TEST(FileletSyncTaskExpiryTest, FinishedTasksExpireOnlyInALargeRegistry) {
  std::atomic<int64_t> now{1000000};
  YfsxNsFileletServiceSettings settings;
  settings.clock = [&now] { return now.load(); };
  FileletServiceEnv env(settings);
  ASSERT_TRUE(env.inited());
  env.svc().start();
  // Tasks that end at once: the path lies outside every local root.
  auto add = [&env] {
    YfsxNsHandleCtx ctx;
    auto id = env.svc().asyncMetaSync(ctx, S("local:///nowhere/x"), false);
    EXPECT_TRUE(syncFinished(env.svc(), id));
    return id;
  };
  std::vector<YdoStringPtr> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(add());
  now += 601;
  // 50 tasks: no sweep.
  auto fifty = add();
  EXPECT_TRUE(env.svc().getSyncTasks().findMetaSync(*ids.front()));
  // 51: every finished task not visited for more than 600 s goes.
  auto last = add();
  EXPECT_FALSE(env.svc().getSyncTasks().findMetaSync(*ids.front()));
  EXPECT_TRUE(env.svc().getSyncTasks().findMetaSync(*fifty));
  EXPECT_TRUE(env.svc().getSyncTasks().findMetaSync(*last));
  EXPECT_EQ(env.svc().getSyncTasks().metaSyncCount(), 2u);
}

TEST(FileletSyncTaskExpiryTest, AtomicCacheTasksExpireOnceAnotherIsWaiting) {
  // A time after the entry ids' epoch: ids are drawn from this clock, and
  // before it every draw gives the same id, so a preparation that creates
  // records would draw until the clock moves.
  std::atomic<int64_t> now{1800000000};
  YfsxNsFileletServiceSettings settings;
  settings.clock = [&now] { return now.load(); };
  NsTempDir under;
  FileletServiceEnv env(settings, "namespace.mount.local.roots = " + under.path() + "\n");
  ASSERT_TRUE(env.inited());
  env.root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
  env.svc().start();
  // Tasks over an empty directory: they prepare at once, without failure.
  auto add = [&env, &under] {
    YfsxNsHandleCtx ctx;
    auto id = env.svc().initAtomicCache(ctx, S("local://" + under.path()), false);
    EXPECT_TRUE(preparationFinished(env.svc(), id));
    return id;
  };
  auto& tasks = env.svc().getSyncTasks();
  auto first = add();
  now += 3601;
  // Alone in the registry it stays, however old.
  auto second = add();
  EXPECT_TRUE(tasks.findAtomic(*first));
  // Next to another, a finished task unvisited for over an hour goes.
  auto third = add();
  EXPECT_FALSE(tasks.findAtomic(*first));
  EXPECT_TRUE(tasks.findAtomic(*second));
  EXPECT_TRUE(tasks.findAtomic(*third));
  // A fetch visits its task: an hour later only the unvisited one goes.
  now += 3000;
  YfsxNsHandleCtx ctx;
  bool synced = false;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> a;
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> b;
  int32_t na = 0;
  int32_t nb = 0;
  env.svc().getAtomicCacheFiles(ctx, third, synced, 0, a, na, 0, b, nb);
  ASSERT_TRUE(ctx.isOk() && synced) << YdoStrUtil::toPrint(ctx.getErrMsg());
  now += 1000;
  add();
  EXPECT_FALSE(tasks.findAtomic(*second));
  EXPECT_TRUE(tasks.findAtomic(*third));
}

// The calls over a real RPC endpoint.
class FileletSyncCallsTest : public FileletSyncTest {
 protected:
  void SetUp() override {
    FileletSyncTest::SetUp();
    env_->root()->setFileletService(env_->service());
    rpc_ = std::make_unique<YfsxNsRpcService>(env_->root(), S("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    rpc_->stop();
    env_->root()->setFileletService(nullptr);
  }
  raw::Reply call(int method, const YdoStringPtr& record) {
    raw::Socket s(port_);
    EXPECT_TRUE(s.connected());
    const uint64_t id = ++callId_;
    const std::string envelope = raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, id);
    EXPECT_TRUE(s.Send(raw::RequestPacket(static_cast<int64_t>(id), "yelvofsxrpc.NamespaceService",
                                          "namespaceRpcCall", envelope, *record)));
    auto reply = s.ReadReply();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(raw::Reply{});
  }
  static YdoStringPtr header() {
    YfsxRequestHeaderProto h;
    h.setUsername(S("alice"));
    h.setIp(S("127.0.0.1"));
    return h.encode();
  }
  std::set<std::string> listCall(const std::string& rel, bool recursive, int32_t* code = nullptr) {
    YfsxNssFileletListRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(uri(rel)));
    r.setRecursive(recursive);
    auto reply = call(3010, r.encode());
    if (code != nullptr) *code = reply.error_code;
    std::set<std::string> names;
    auto decoded = YfsxNssFileletListReplyProto::fromData(S(reply.attachment));
    if (!decoded || !decoded->getStatuses()) return names;
    for (auto& f : *decoded->getStatuses()->getFiles()) {
      names.insert(std::string(YdoStrUtil::toPrint(f->getFilePath())).substr(uri().size() + 1));
    }
    return names;
  }

  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  std::atomic<uint64_t> callId_{0};
};

TEST_F(FileletSyncCallsTest, StatusListDiffSyncAndInvalidRecordOverRpc) {
  writeLocal(local("p/q/r/f"), "abc");
  YfsxNssFileletStatusRequestProto st;
  st.setRequestHeaderData(header());
  st.setPath(S(uri("p/q/r/f")));
  auto reply = call(3009, st.encode());
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  auto status = YfsxNssFileletStatusReplyProto::fromData(S(reply.attachment));
  ASSERT_TRUE(status);
  YfsxInodeInfo inode;
  ASSERT_TRUE(inode.decodeForRpc(status->getStatusData()));
  EXPECT_EQ(inode.getSize(), 3);

  EXPECT_EQ(listCall("p", true), (std::set<std::string>{"p/q", "p/q/r", "p/q/r/f"}));

  writeLocal(local("p/later"), "1");
  YfsxNssFileletDiffRequestProto diff;
  diff.setRequestHeaderData(header());
  diff.setPath(S(uri("p")));
  reply = call(2018, diff.encode());
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  auto diffReply = YfsxNssFileletDiffReplyProto::fromData(S(reply.attachment));
  ASSERT_TRUE(diffReply);
  auto notInLocal = YfsxFileletStatusListProto::fromData(diffReply->getFilesNotInLocalOnNimboData());
  ASSERT_TRUE(notInLocal);
  ASSERT_EQ(notInLocal->getFiles()->size(), 1u);
  EXPECT_EQ(std::string(YdoStrUtil::toPrint(notInLocal->getFiles()->front()->getFilePath())), uri("p/later"));

  YfsxNssFileletSyncRequestProto sync;
  sync.setRequestHeaderData(header());
  sync.setPath(S(uri("p")));
  reply = call(2019, sync.encode());
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  EXPECT_EQ(listCall("p", false), (std::set<std::string>{"p/q", "p/later"}));
  sync.setPath(S("not a uri"));
  reply = call(2019, sync.encode());
  EXPECT_EQ(reply.error_code, Code::kInvalidPath);

  YfsxNssInvalidSyncRecordRequestProto inval;
  inval.setRequestHeaderData(header());
  reply = call(3036, inval.encode());
  EXPECT_EQ(reply.error_code, Code::kInvalidPath);
  EXPECT_EQ(reply.error_text, "Invalid path from request in YfsxNsInvalidSyncRecordCall.");
  inval.setPath(S(uri("p")));
  reply = call(3036, inval.encode());
  EXPECT_EQ(reply.error_code, 0) << reply.error_text;
  EXPECT_FALSE(stored("p")->getDirectChildrenLoaded());
  inval.setPath(S(uri("does/not/exist")));
  reply = call(3036, inval.encode());
  EXPECT_EQ(reply.error_code, 0) << reply.error_text;
}

}  // namespace
