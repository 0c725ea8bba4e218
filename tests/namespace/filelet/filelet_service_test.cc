/*
 * Drives the filelet service directly, without an RPC endpoint, and compares its answers with the
 * raw records it leaves in the store. The tests go from start-up and the stored version, through
 * the drawing of ids, to looking up, creating and updating paths. They reach the service through
 * an environment that also owns the store; a raw scan needs the store closed, so close, scan and
 * open come in that order. A clock that the test sets and read or write failures that it switches
 * on steer the service into the id collisions and error paths.
 */
#include "namespace/filelet/filelet_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "namespace/call/call_executor.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"
#include "rpc/vars/variable.h"
#include "wire/yfsx_inode_proto.h"

namespace {

constexpr int64_t kBase = YfsxNsConstants::BASE_SECONDS;

// The clock is shared, not copied, so a test can move the time while the service runs, and can set
// it between a close and the next open.
YfsxNsFileletServiceSettings clockAt(std::shared_ptr<std::atomic<int64_t>> seconds) {
  YfsxNsFileletServiceSettings s;
  s.clock = [seconds] { return seconds->load(); };
  return s;
}

std::string imageBytes(int16_t major, int16_t minor) {
  YfsxImageInfoProto image;
  image.setMajorVersion(major);
  image.setMinorVersion(minor);
  return *image.encode();
}

// Records of the closed database whose key is an inode id (the id index).
std::map<std::string, std::string> idIndex(const std::map<std::string, std::string>& records) {
  std::map<std::string, std::string> index;
  for (const auto& [k, v] : records) {
    // Index keys consist of digits only, which sets them apart from entry keys with their "/DIR/"
    // part and from "Deleted_" keys. The value of an index record is the key under which the entry
    // itself is stored.
    if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos) index[k] = v;
  }
  return index;
}

TEST(FileletServiceFrameTest, InitOnFreshStoreAndStats) {
  // The capture begins before the environment is built, because the lines checked next are logged
  // while the service initialises.
  LogCapture log;
  FileletServiceEnv env;
  ASSERT_TRUE(env.inited());
  EXPECT_TRUE(log.contains("Cannot find image version, store it for"));
  EXPECT_TRUE(log.contains("Init Successfully, cache size 100000 max copy size 1073741824 timeout 600, "
                           "image version 2.1, atime enable false"));
  EXPECT_EQ(*env.svc().getStats(), "Namespace cache capacity 100000, inode cache size 0");
  EXPECT_EQ(*env.svc().getFileletExecutor()->getName(), "CacheFileletHandler");
  EXPECT_EQ(*env.svc().getLongRunningExecutor()->getName(), "CacheFileletHandler");
  // Compaction is expected to report failure with this store and to log it.
  EXPECT_FALSE(env.svc().compaction());
  EXPECT_TRUE(log.contains("Filelet space compaction error "));

  // Two entries result, the namespace root and "d". The gauge does not follow by itself:
  // updateMetrics has to run before it, or the exposed variable, is read.
  env.mkdirs("nimbo://bkt/d");
  env.svc().updateMetrics();
  EXPECT_EQ(env.svc().getInodeCountGauge(), 2u);
  std::ostringstream exposed;
  ASSERT_EQ(yrpc::vars::Variable::describe_exposed("yfsx_inode_count", exposed), 0);
  EXPECT_EQ(exposed.str(), "2");
  EXPECT_EQ(*env.svc().getStats(), "Namespace cache capacity 100000, inode cache size 2");
  // This empties the inode cache, so the gauge falls from 2 to 0 at the next update although both
  // entries are still stored.
  ASSERT_EQ(env.svc().prepareTransitionToActive(), 0);
  env.svc().updateMetrics();
  EXPECT_EQ(env.svc().getInodeCountGauge(), 0u);

  // The stored current version is accepted after a restart.
  ASSERT_EQ(env.svc().storeImageVersion(nullptr), 0);
  env.close();
  EXPECT_EQ(ldbScan(env.dbPath()).at(*YfsxNsFileletService::imageVersionKey()), imageBytes(2, 1));
  env.open();
  EXPECT_TRUE(env.inited());
}

// The stored version must equal the current one. A lower minor and a higher major version are both
// refused, and so are bytes that do not decode.
TEST(FileletServiceFrameTest, UnusableImageVersionFailsInit) {
  struct Case {
    std::string bytes;
    const char* log;
  } cases[] = {
      {imageBytes(2, 0), "Current version 2.1 is not equal with stored version 2.0"},
      {imageBytes(3, 1), "Current version 2.1 is not equal with stored version 3.1"},
      {"not a record", "Failed to decode image version"},
  };
  for (const auto& c : cases) {
    FileletServiceEnv env;
    // The first open has already stored a valid version, so the store is closed, that record is
    // overwritten, and the second open meets the bad one.
    env.close();
    ASSERT_EQ(ldbPut(env.dbPath(), *YfsxNsFileletService::imageVersionKey(), c.bytes), 0);
    LogCapture log;
    env.open();
    EXPECT_FALSE(env.inited()) << c.log;
    EXPECT_TRUE(log.contains(c.log)) << log.text();
    // A failed init leaves no executor behind, which is why stop has to cope with there being
    // none.
    EXPECT_FALSE(env.svc().getFileletExecutor());
    env.svc().stop();  // nothing to stop
  }
}

TEST(FileletServiceIdTest, IdLayout) {
  auto clock = std::make_shared<std::atomic<int64_t>>(kBase + 1);
  LogCapture log;
  FileletServiceEnv env(clockAt(clock), "namespace.index = 17\n");
  YfsxNsHandleCtx drawn;
  EXPECT_TRUE(log.contains("namespace.index 17 is outside 0..15"));
  const uint64_t first = std::stoull(*env.svc().getNextEntryId(drawn));
  // The number is 2^63 + 2^24 + 1. Second 1 after the base is reversed into bit 63, the host
  // number 1 sits at bit 24, and the counter starts at 1 in the low 24 bits.
  EXPECT_EQ(first, 9223372036871553025ull);  // host 17 counts as 1
  const uint64_t second = std::stoull(*env.svc().getNextEntryId(drawn));
  // Within one second the time and host bits stay the same and the counter alone moves, here from
  // 1 to 2.
  EXPECT_EQ(first >> 24, second >> 24);
  EXPECT_EQ(second & 0xffffff, 2u);
  EXPECT_EQ((first >> 24) & 0xf, 1u);
  clock->store(kBase + 2);
  const uint64_t later = std::stoull(*env.svc().getNextEntryId(drawn));
  // The shift drops 24 counter bits and 4 host bits. Bit 62 less those 28 is bit 34, hence 1 <<
  // 34.
  EXPECT_EQ(later >> 28, 1ull << 34);  // bit 1 of the time reversed into bit 62
}

// A restart in the same second, or after the clock stepped back to a second
// an earlier process used, draws ids again that are in use: they are
// skipped.
TEST(FileletServiceIdTest, RestartNeverReusesAnId) {
  struct Case {
    const char* what;
    std::vector<int64_t> secondsPerProcess;
  } cases[] = {
      {"restart in the same second", {kBase + 100, kBase + 100}},
      {"clock stepped back", {kBase + 100, kBase + 101, kBase + 100}},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<std::atomic<int64_t>>(0);
    FileletServiceEnv env(clockAt(clock));
    std::set<std::string> ids;
    size_t created = 0;
    for (size_t p = 0; p < c.secondsPerProcess.size(); ++p) {
      // The clock is set while no service is running, so each new process sees its second from the
      // start, with its counter begun afresh.
      env.close();
      clock->store(c.secondsPerProcess[p]);
      env.open();
      for (int i = 0; i < 3; ++i) {
        // Each process writes to a directory of its own, so the creates never meet an existing
        // path and a clash can come from the ids alone.
        auto inode = env.createFile("nimbo://bkt/p" + std::to_string(p) + "/f" + std::to_string(i));
        ids.insert(*inode->getId());
        ++created;
      }
    }
    env.close();
    auto index = idIndex(ldbScan(env.dbPath()));
    // A reused id would shrink the set, and it would also overwrite an index record, which the
    // next check sees. For the restart case that is 6 files, 2 directories and the root, 9
    // records; for the clock case 9, 3 and 1, so 13.
    EXPECT_EQ(ids.size(), created) << c.what;
    // Every entry (files, their parents, the namespace root) has its own id.
    EXPECT_EQ(index.size(), created + c.secondsPerProcess.size() + 1) << c.what;
    env.open();
  }
}

// A batch of ids drawn after a restart in the same second runs into ids in
// use; each of those is replaced, and the batch holds only free ids.
TEST(FileletServiceIdTest, BatchDrawSkipsIdsInUse) {
  auto clock = std::make_shared<std::atomic<int64_t>>(kBase + 100);
  FileletServiceEnv env(clockAt(clock));
  std::set<uint64_t> inUse;
  for (int i = 0; i < 3; ++i) {
    inUse.insert(std::stoull(*env.createFile("nimbo://bkt/d/f" + std::to_string(i))->getId()));
  }
  // The reopened service counts from the beginning again while the clock stands still, so its
  // draws repeat ids that the files, "d" and the root already have.
  env.close();
  env.open();
  YfsxNsHandleCtx drawn;
  const auto first = env.svc().getNextEntryIds(drawn, 8);
  // The restarted counter's run of 8 covers the files' ids.
  for (const uint64_t id : inUse) EXPECT_LE(id & 0xffffff, 8u);
  clock->store(kBase + 101);
  const auto later = env.svc().getNextEntryIds(drawn, 8);
  std::set<std::string> distinct;
  for (const auto* ids : {&first, &later}) {
    ASSERT_EQ(ids->size(), 8u);
    for (const auto& id : *ids) {
      YdoStringPtr holder;
      // getKey succeeds for a key that is absent and leaves the holder null. The code therefore
      // shows that the read worked, and the null that the id is free.
      EXPECT_EQ(env.svc().getStore().getKey(id, holder), 0);
      EXPECT_FALSE(holder) << *id;
      EXPECT_FALSE(inUse.count(std::stoull(*id))) << *id;
      distinct.insert(*id);
    }
  }
  // Two batches of 8 without an overlap, either inside a batch or between the two.
  EXPECT_EQ(distinct.size(), 16u);
  EXPECT_TRUE(drawn.isOk());
  // Nothing in use in a new second: the batch is the drawn run.
  for (size_t i = 1; i < later.size(); ++i) EXPECT_EQ(std::stoull(*later[i]), std::stoull(*later[0]) + i);
}

// After a restart in the same second the drawn ids are those of the
// existing files: when the id index cannot be read, no id is handed out
// and the create fails instead of reusing one.
TEST(FileletServiceIdTest, IdIndexReadErrorFailsTheDrawAndTheCreate) {
  auto clock = std::make_shared<std::atomic<int64_t>>(kBase + 100);
  FileletServiceEnv env(clockAt(clock));
  std::map<std::string, std::string> owners;  // id -> path
  for (int i = 0; i < 3; ++i) {
    const std::string path = "nimbo://bkt/d/f" + std::to_string(i);
    owners[*env.createFile(path)->getId()] = path;
  }
  env.close();
  env.open();
  // Fails reads of the id index and nothing else, so paths still resolve and the failure comes
  // from the check whether a drawn id is free.
  env.backend().failReadsOf(
      [](const std::string& key) { return !key.empty() && key.find_first_not_of("0123456789") == std::string::npos; });

  YfsxNsHandleCtx one;
  // A failed check must not pass for "free": the single draw gives null, and the batch draw gives
  // an empty list, not a shorter one.
  EXPECT_EQ(env.svc().getNextEntryId(one), nullptr);
  EXPECT_EQ(one.getErrCode(), YfsxNsErrorCode::kStoreFailed);
  YfsxNsHandleCtx batch;
  EXPECT_TRUE(env.svc().getNextEntryIds(batch, 8).empty());
  EXPECT_EQ(batch.getErrCode(), YfsxNsErrorCode::kStoreFailed);
  // The first path needs an id for the file alone, the second also one for its missing parent
  // "other".
  for (const char* path : {"nimbo://bkt/d/new", "nimbo://bkt/other/new"}) {
    int32_t code = 0;
    env.createFile(path, false, &code);
    EXPECT_EQ(code, YfsxNsErrorCode::kStoreFailed) << path;
  }

  env.backend().failReadsOf(nullptr);
  // Reads work again, so a null here means that the entry is absent. Neither the new file nor the
  // parent "other" was left behind by the failed creates.
  for (const char* path : {"nimbo://bkt/d/new", "nimbo://bkt/other"}) {
    YfsxNsHandleCtx ctx;
    EXPECT_EQ(env.svc().getFileletStatus(ctx, S(path)), nullptr) << path;
  }
  // Every id still names the record of its own file.
  for (const auto& [id, path] : owners) {
    YfsxNsHandleCtx ctx;
    auto inode = env.svc().getFileletStatus(ctx, S(path));
    ASSERT_NE(inode, nullptr) << path;
    EXPECT_EQ(*inode->getId(), id) << path;
  }
  env.close();
  // An index record for each of the 3 files plus 2 makes 5; a partly written create would have
  // added more.
  EXPECT_EQ(idIndex(ldbScan(env.dbPath())).size(), owners.size() + 2);  // the files, d and the namespace root
  env.open();
}

class FileletPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.inited()); }
  YfsxNsFileletService& svc() { return env_.svc(); }
  // Leaves the error in ctx for tests that expect one. The version without ctx below fails the
  // test on an error, so it suits paths that have to resolve.
  YfsxInodeInfoPtr status(const std::string& uri, YfsxNsHandleCtx& ctx) {
    return svc().getFileletStatus(ctx, S(uri));
  }
  YfsxInodeInfoPtr status(const std::string& uri) {
    YfsxNsHandleCtx ctx;
    auto inode = status(uri, ctx);
    EXPECT_TRUE(ctx.isOk()) << uri << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
    return inode;
  }
  std::map<std::string, std::string> stored() {
    // The scan needs the store closed, and the service is reopened afterwards. Lookups after this
    // call therefore run against the reopened store.
    env_.close();
    auto records = ldbScan(env_.dbPath());
    env_.open();
    return records;
  }

  // The paths name stores this process cannot reach (no endpoints): what
  // is looked up is the namespace's own record, never the store's.
  FileletServiceEnv env_{{}, "namespace.cache.sync.load-type = never\n"};
};

TEST_F(FileletPathsTest, NamespaceRootCreatedOnceByStatus) {
  // The lookup itself creates the root record, with fixed owner, group and permission and with
  // parent id 1; nothing has created the bucket before.
  auto top = status("nimbo://mybucket/");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top->getName(), "nimbo://mybucket/");
  EXPECT_TRUE(top->isDir());
  EXPECT_EQ(*top->getParentId(), "1");
  EXPECT_EQ(*top->getOwner(), "hadoop");
  EXPECT_EQ(*top->getOwnerGroup(), "hadoop");
  // 509 is octal 0775.
  EXPECT_EQ(top->getPermission(), 509);
  auto before = stored();
  // The key joins scheme and bucket with a dash, while the name that a lookup returns is the URI
  // with its closing slash.
  const std::string rootKey = be64(1) + "/DIR/nimbo-mybucket";
  ASSERT_EQ(before.count(rootKey), 1u);
  YfsxNsHandleCtx ctx;
  svc().buildRootPath(ctx, S("nimbo://mybucket/"), false);
  EXPECT_TRUE(ctx.isOk());
  // Building a root that is already stored changes no record at all, so repeated calls do not use
  // up ids or rewrite the owner.
  EXPECT_EQ(stored(), before);
  // Without a bucket there is no root to build, and the path is refused as invalid.
  svc().buildRootPath(ctx, S("nimbo://"), false);
  EXPECT_EQ(ctx.getErrCode(), YfsxNsErrorCode::kInvalidPath);
}

// Many first lookups of one namespace's top at once write one root record.
TEST_F(FileletPathsTest, ConcurrentFirstRootCreationWritesOneRecord) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      YfsxNsHandleCtx ctx;
      // Half of the threads come in through a lookup and half through buildRootPath, so the two
      // ways to create a root race with each other as well.
      if (t % 2 == 0) {
        if (!svc().getFileletStatus(ctx, S("s3://race/"))) failures++;
      } else {
        svc().buildRootPath(ctx, S("s3://race/"), false);
      }
      if (ctx.hasErr()) failures++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string rootKey = be64(1) + "/DIR/s3-race";
  size_t pointing = 0;
  // Two creations would write the same root key, and the second would hide the first. Their ids
  // would differ, though, so counting the index records that point to the key shows a double
  // creation.
  for (const auto& [id, key] : idIndex(stored())) pointing += key == rootKey;
  EXPECT_EQ(pointing, 1u);
}

TEST_F(FileletPathsTest, CreateWithMissingParentsInOneBatch) {
  env_.mkdirs("nimbo://bkt/a");
  auto a = status("nimbo://bkt/a");
  auto file = env_.createFile("nimbo://bkt/a/b/c/f");
  ASSERT_FALSE(file->isEmpty());
  for (const char* dir : {"nimbo://bkt/a/b", "nimbo://bkt/a/b/c"}) {
    auto d = status(dir);
    ASSERT_TRUE(d) << dir;
    // Parents made on the way to a file take the permission of the nearest existing directory,
    // here "a", plus all owner bits, so the owner can go on working in them. Owner and group come
    // from the file.
    EXPECT_EQ(d->getPermission(), a->getPermission() | 0700) << dir;
    EXPECT_EQ(*d->getOwner(), "bob");
    EXPECT_EQ(*d->getOwnerGroup(), "users");
  }
  auto f = status("nimbo://bkt/a/b/c/f");
  EXPECT_EQ(*f->getName(), "nimbo://bkt/a/b/c/f");
  EXPECT_EQ(*f->getId(), *file->getId());

  // A directory's missing parents take its own permission.
  YfsxResolvedPathInfo path("nimbo://bkt/n1/n2");
  {
    // protectedCreate takes no path lock on the test's behalf here: the guard is taken first, and
    // the block ends it before the lookups that follow.
    NsYcomGuardLock guard(&svc(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr dir = std::make_shared<YfsxInodeDirectoryInfo>();
    dir->setType(YfsxFileletType_Directory);
    dir->setPermission(0711);
    svc().protectedCreate(ctx, path, dir, false, true);
    ASSERT_TRUE(ctx.isOk());
  }
  // 0711 was given for n2, and the missing parent n1 has it too.
  EXPECT_EQ(status("nimbo://bkt/n1")->getPermission(), 0711);
  EXPECT_TRUE(status("nimbo://bkt/n1/n2")->getDirectChildrenLoaded());

  // A failed write leaves nothing behind: not the parents either, neither
  // stored nor cached.
  auto before = stored();
  env_.backend().failWrites = true;
  int32_t code = 0;
  // Three new entries, x, y and g, depend on this one write. If the parents were stored or cached
  // apart from the file, a/x would be found below.
  env_.createFile("nimbo://bkt/a/x/y/g", false, &code);
  EXPECT_EQ(code, YfsxNsErrorCode::kStoreFailed);
  env_.backend().failWrites = false;
  YfsxNsHandleCtx ctx;
  EXPECT_FALSE(status("nimbo://bkt/a/x", ctx));
  EXPECT_EQ(ctx.getErrCode(), YfsxNsErrorCode::kNotFound);
  EXPECT_EQ(stored(), before);
}

TEST_F(FileletPathsTest, CreateOverExistingEntries) {
  // An existing directory and an existing file stand for the two kinds of target; the table tries
  // each kind of new entry against them.
  env_.mkdirs("nimbo://bkt/d");
  auto old = env_.createFile("nimbo://bkt/d/f");
  struct Case {
    const char* uri;
    bool dir;
    bool overwrite;
    int32_t code;
    const char* msg;
  } cases[] = {
      {"nimbo://bkt/d", true, false, 0, nullptr},
      {"nimbo://bkt/d/f", false, false, YfsxNsErrorCode::kAlreadyExists, "File already exist nimbo://bkt/d/f"},
      {"nimbo://bkt/d/f", true, false, YfsxNsErrorCode::kAlreadyExists, "File already exist nimbo://bkt/d/f"},
      {"nimbo://bkt/d", false, true, YfsxNsErrorCode::kAlreadyExists, "File already exist nimbo://bkt/d"},
      {"nimbo://bkt/d/f/g", false, false, YfsxNsErrorCode::kWrongFileType, "Wrong file type"},
  };
  auto dBefore = status("nimbo://bkt/d");
  for (const auto& c : cases) {
    YfsxResolvedPathInfo path(c.uri);
    NsYcomGuardLock guard(&svc(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = c.dir ? std::make_shared<YfsxInodeDirectoryInfo>() : std::make_shared<YfsxInodeInfo>();
    if (c.dir) inode->setType(YfsxFileletType_Directory);
    svc().protectedCreate(ctx, path, inode, c.overwrite, false);
    EXPECT_EQ(ctx.getErrCode(), c.code) << c.uri;
    if (c.msg != nullptr) {
      EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), std::string(c.msg));
    }
    if (c.code == 0) {
      // The inode passed in is filled from the stored directory, so the caller ends up with the id
      // already in use and not a new one.
      EXPECT_EQ(*inode->getId(), *dBefore->getId());  // the existing record
    }
  }
  // Overwriting a file: a new id, the old record soft-deleted.
  int32_t code = -1;
  auto fresh = env_.createFile("nimbo://bkt/d/f", true, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(*fresh->getId(), *old->getId());
  auto records = stored();
  // The old record moves to a key made of "Deleted_" and its id, and the index record of that id
  // is pointed at it. The old id can thus still be resolved after the file's path has gone to the
  // new entry.
  const std::string deleted = "Deleted_" + *old->getId();
  ASSERT_EQ(records.count(deleted), 1u);
  YfsxInodeInfo back;
  ASSERT_TRUE(back.decodeForBackend(S(records.at(deleted))));
  EXPECT_EQ(*back.getId(), *old->getId());
  EXPECT_EQ(records.at(*old->getId()), deleted);
}

TEST_F(FileletPathsTest, LookupErrors) {
  env_.mkdirs("nimbo://bkt/d");
  // A missing last component and a missing parent share a code but not a text: the second has a
  // colon after "Found". The name of 1000 characters is refused as invalid, not reported as
  // missing, and a new bucket's root succeeds because the lookup creates it.
  struct Case {
    std::string uri;
    int32_t code;
    std::string msg;
  } cases[] = {
      {"nimbo://bkt/d/missing", YfsxNsErrorCode::kNotFound, "File Not Found nimbo://bkt/d/missing"},
      {"nimbo://bkt/nodir/f", YfsxNsErrorCode::kNotFound, "File Not Found: nimbo://bkt/nodir/f"},
      {"nimbo://bkt/d/" + std::string(1000, 'n'), YfsxNsErrorCode::kInvalidPath, "Not valid nimbo://bkt/d/" + std::string(1000, 'n')},
      {"nimbo://other/", 0, ""},
  };
  for (const auto& c : cases) {
    YfsxNsHandleCtx ctx;
    auto inode = status(c.uri, ctx);
    EXPECT_EQ(ctx.getErrCode(), c.code) << c.uri;
    if (c.code != 0) {
      EXPECT_FALSE(inode);
      EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), c.msg);
    }
  }
  // The walk itself: a missing last component is an empty entry, no error.
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr inodes;
  auto last = svc().getInternalInfo(ctx, YfsxResolvedPathInfo("nimbo://bkt/d/x"), inodes);
  EXPECT_TRUE(ctx.isOk());
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->isEmpty());
  // The walk lists the root, "d" and the empty entry for "x", so a caller can tell how far the
  // path resolved.
  EXPECT_EQ(inodes->size(), 3u);
}

TEST_F(FileletPathsTest, UpdateInfoRewritesUnderGuard) {
  env_.createFile("nimbo://bkt/d/f");
  auto f = status("nimbo://bkt/d/f");
  f->setOwner(S("carol"));
  YfsxNsHandleCtx ctx;
  svc().updateInfo(ctx, S("nimbo://bkt/d/f"), f, true, false);
  ASSERT_TRUE(ctx.isOk());
  // updateInfo takes the path's locks itself, so the caller holds none, and an empty table shows
  // that they were all released.
  EXPECT_EQ(svc().getPathLockTable().size(), 0u);
  ASSERT_EQ(svc().prepareTransitionToActive(), 0);  // read the store, not the cache
  EXPECT_EQ(*status("nimbo://bkt/d/f")->getOwner(), "carol");

  auto before = stored();
  // An inode that was never filled counts as empty, and writing it would replace a good record.
  // The call reports the path as not found instead, and the comparison at the end shows that
  // nothing was written.
  auto empty = std::make_shared<YfsxInodeInfo>();
  YfsxNsHandleCtx failed;
  svc().updateInfo(failed, S("nimbo://bkt/d/f"), empty, false, false);
  EXPECT_EQ(failed.getErrCode(), YfsxNsErrorCode::kNotFound);
  EXPECT_EQ(YdoStrUtil::toPrint(failed.getErrMsg()), std::string("File Not Found nimbo://bkt/d/f"));
  EXPECT_EQ(stored(), before);
}

}  // namespace
