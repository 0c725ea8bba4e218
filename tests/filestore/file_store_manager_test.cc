/*
 * Checks which store the manager hands out for a path and how long that store lives. Factories
 * registered for the remote kinds make recording stores, so a test can see how often one was made
 * and initialised, and with which location and user. Object stores and the local store are shared
 * within a manager; HDFS stores are made per request in server mode and cached by location and
 * user in client mode. Factory registration is static, so the fixture sets it up before a test and
 * takes it back afterwards. A request reports through both the returned pointer and the context.
 */
#include "filestore/file_store_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "common/scoped_temp_dir.h"
#include "filestore/file_store_base.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_file_store.h"
#include "inode/path.h"

namespace {

// A remote store stand-in that records how it was made and initialised.
class RecordingStore : public YfsxFileStoreBase {
 public:
  RecordingStore(YdoStringPtr location, YdoStringPtr user, int32_t initCode)
      : location(std::move(location)), user(std::move(user)), initCode_(initCode) {}

  // Replaces the caller's context through the reference: a fresh one on success, or one with
  // initCode_ and the text "no name node", which the failure tests look for in the manager's
  // messages.
  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>&) override {
    ++inits;
    ctx = initCode_ == 0
              ? std::make_shared<YcomHandleCtx>()
              : std::make_shared<YcomHandleCtx>(initCode_, YdoStrUtil::toPtr("no name node"));
  }

  YdoStringPtr location;
  YdoStringPtr user;
  // Tells a store that was reused from one that was initialised again.
  int inits = 0;

 private:
  int32_t initCode_;
};

YfsxPathPtr makePath(const std::string& url) {
  return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(url));
}

class FileStoreManagerTest : public FlagSavingTest {
 protected:
  void SetUp() override {
    // Gives the stores that need a user their names, and marks the bucket "lake" for the lkv
    // store.
    conf->setKv({{"yelvofsx.hdfs.user", "alice"},
                 {"yelvofsx.nimbo.user", "bob"},
                 {"yelvofsx.nimbo.lake.lkv.enable", "true"}});
    for (auto kind : {YfsxRemoteStoreKind::kNimbo, YfsxRemoteStoreKind::kS3,
                      YfsxRemoteStoreKind::kLkv, YfsxRemoteStoreKind::kHdfs}) {
      // The factory captures this fixture, so it must not stay registered once the fixture is
      // gone; TearDown replaces it.
      YfsxFileStoreManager::registerStoreFactory(
          kind, [this, kind](const YdoStringPtr& location, const YdoStringPtr& user) {
            ++made[static_cast<int>(kind)];
            return std::make_shared<RecordingStore>(location, user, initCode.load());
          });
    }
  }
  void TearDown() override {
    for (auto kind : {YfsxRemoteStoreKind::kNimbo, YfsxRemoteStoreKind::kS3,
                      YfsxRemoteStoreKind::kLkv, YfsxRemoteStoreKind::kHdfs}) {
      // A null factory stands for a kind that has no store in this process. One test calls
      // TearDown early to get that state; gtest then runs it again, which just sets null once
      // more.
      YfsxFileStoreManager::registerStoreFactory(kind, nullptr);
    }
  }

  // Starts from a clean context so that a code seen afterwards belongs to this request. The
  // manager may replace the context, so tests read the member and keep no copy.
  YfsxFileStorePtr get(YfsxFileStoreManager& manager, const YfsxPathPtr& path) {
    ctx = std::make_shared<YcomHandleCtx>();
    return manager.getFileStore(ctx, path, conf);
  }

  std::shared_ptr<YfsxFileStoreConf> conf = std::make_shared<YfsxFileStoreConf>();
  YcomHandleCtxPtr ctx;
  // Atomic because factories read it on the request threads of the concurrent test.
  std::atomic<int32_t> initCode{0};
  // Indexed by the numeric value of the kind, so those values must stay within 0 to 3.
  int made[4] = {0, 0, 0, 0};
};

TEST_F(FileStoreManagerTest, UnknownSchemesAndKindsWithoutAStoreAreRefused) {
  YfsxFileStoreManager manager("server");
  LogCapture log;
  for (const char* url : {"yelvo:///a", "s3n://b/k"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(manager, makePath(url)), nullptr);
    EXPECT_EQ(ctx->getErrCode(), 13006);
    EXPECT_EQ(*ctx->getErrMsg(), "Unknown scheme for initialize YfsxFileStore.");
  }
  EXPECT_TRUE(log.contains("error Unknown scheme!"));

  TearDown();  // no remote store built into this process
  for (const char* url : {"nimbo://b/k", "s3://b/k", "hdfs://nn1:8020/a", "nimbo://lake/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(manager, makePath(url)), nullptr);
    EXPECT_EQ(ctx->getErrCode(), 13006);
  }
}

TEST_F(FileStoreManagerTest, InvalidPathGivesNoStoreAndKeepsTheContext) {
  YfsxFileStoreManager manager("server");
  LogCapture log;
  // A path that does not count as valid is handled differently from an unknown scheme: no store,
  // but a context that still says OK. Callers therefore have to check the pointer as well.
  EXPECT_EQ(get(manager, makePath("file:///tmp/x")), nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(get(manager, nullptr), nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(log.count("Input path is invalid."), 2u);
}

TEST_F(FileStoreManagerTest, LocalStoreIsSharedAndForceSyncedOnEveryRequest) {
  ScopedTempDir tmp;
  const std::string file = tmp.sub("watched");
  std::ofstream(file) << "x";
  // The watch counts opens of the file, the visible trace of the sync. IN_NONBLOCK makes read fail
  // once the queue is empty, which ends the loop below instead of blocking.
  const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(ino, 0);
  ASSERT_GE(inotify_add_watch(ino, file.c_str(), IN_OPEN), 0);
  // Drains the queue and returns the opens since the last call, so each check covers a single
  // request.
  auto opens = [&] {
    int n = 0;
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t len; (len = read(ino, buf, sizeof(buf))) > 0;) {
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        n += (e->mask & IN_OPEN) ? 1 : 0;
        // Records vary in length: a header plus e->len bytes of name. Stepping by the header size
        // alone would misread the next record whenever a name follows.
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return n;
  };

  YfsxFileStoreManager manager("server");
  LogCapture log;
  auto first = get(manager, makePath("local://" + file));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_NE(std::dynamic_pointer_cast<YfsxLocalFileStore>(first), nullptr);
  // The test opens nothing itself after the watch is set, so this one open comes from the request.
  EXPECT_EQ(opens(), 1);
  auto second = get(manager, makePath("local://" + file));
  EXPECT_EQ(second, first);
  // The store is the same object as before, yet the file is opened again: the sync belongs to the
  // request, not to the creation of the store.
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(log.count("Initialize YfsxLocalFileStore success,"), 1u);
  close(ino);
}

TEST_F(FileStoreManagerTest, LocalPathWithDotComponentsIsRefused) {
  YfsxFileStoreManager manager("server");
  // Both "." and ".." are refused, in the middle of the path and as its last part.
  for (const char* url : {"local:///tmp/../etc/passwd", "local:///tmp/./x", "local:///.."}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(manager, makePath(url)), nullptr);
    EXPECT_EQ(ctx->getErrCode(), 14112);
    EXPECT_EQ(*ctx->getErrMsg(), std::string("Not valid ") + url);
  }
}

TEST_F(FileStoreManagerTest, ObjectStoresAreOnePerProcess) {
  YfsxFileStoreManager manager("server");
  LogCapture log;
  auto b1 = get(manager, makePath("nimbo://b1/x"));
  ASSERT_NE(b1, nullptr);
  EXPECT_TRUE(ctx->isOk());
  // Another bucket with an endpoint still gets the same store, so neither is part of its identity.
  auto b2 = get(manager, makePath("nimbo://b2.ep/y"));
  EXPECT_EQ(b2, b1);
  EXPECT_EQ(std::static_pointer_cast<RecordingStore>(b1)->inits, 1);
  EXPECT_EQ(log.count("Initialize YfsxNimboFileStore success."), 1u);

  auto s3 = get(manager, makePath("s3a://b1/x"));
  ASSERT_NE(s3, nullptr);
  EXPECT_NE(s3, b1);
  // s3a and s3 lead to one store, which is separate from the nimbo one.
  EXPECT_EQ(get(manager, makePath("s3://other/x")), s3);
  EXPECT_EQ(log.count("Initialize YfsxS3FileStore success."), 1u);
  EXPECT_EQ(made[static_cast<int>(YfsxRemoteStoreKind::kNimbo)], 1);
}

TEST_F(FileStoreManagerTest, ConcurrentFirstRequestsMakeOneStoreOfEachKind) {
  YfsxFileStoreManager manager("server");
  LogCapture log;
  constexpr int kThreads = 16;
  // Sized up front: each thread writes its own element, and the vectors are not resized while the
  // threads run.
  std::vector<YfsxFileStorePtr> local(kThreads);
  std::vector<YfsxFileStorePtr> nimbo(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads may still be starting.
    threads.emplace_back([&, i] {
      YcomHandleCtxPtr c = std::make_shared<YcomHandleCtx>();
      local[i] = manager.getFileStore(c, makePath("local:///tmp"), conf);
      YcomHandleCtxPtr d = std::make_shared<YcomHandleCtx>();
      // Sixteen different buckets, b0 to b15, which must still end up at one store.
      nimbo[i] = manager.getFileStore(d, makePath("nimbo://b" + std::to_string(i) + "/k"), conf);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(local[i], nullptr);
    EXPECT_EQ(local[i], local[0]);
    EXPECT_EQ(nimbo[i], nimbo[0]);
  }
  // Counts what the factory made, not just what was returned: a thread that lost the race must not
  // have built or initialised a spare store.
  EXPECT_EQ(made[static_cast<int>(YfsxRemoteStoreKind::kNimbo)], 1);
  EXPECT_EQ(std::static_pointer_cast<RecordingStore>(nimbo[0])->inits, 1);
  EXPECT_EQ(log.count("Initialize YfsxLocalFileStore success,"), 1u);
}

TEST_F(FileStoreManagerTest, LkvBucketIsServedByTheDataLakeStore) {
  YfsxFileStoreManager manager("server");
  auto path = makePath("nimbo://lake.ep1:80/x");
  // Before the request this is a plain nimbo path. The lkv setting of the bucket is applied inside
  // getFileStore, which changes the caller's path object, as the two checks after it show.
  ASSERT_TRUE(path->isNimboPath());
  auto store = std::dynamic_pointer_cast<RecordingStore>(get(manager, path));
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(path->isLkvPath());
  EXPECT_FALSE(path->isNimboPath());
  EXPECT_EQ(*store->location, "nimbo://lake.ep1:80");
  EXPECT_EQ(*store->user, "bob");
  EXPECT_EQ(made[static_cast<int>(YfsxRemoteStoreKind::kNimbo)], 0);
}

TEST_F(FileStoreManagerTest, ServerModeMakesAStorePerRequest) {
  YfsxFileStoreManager manager("server");
  // Same name node and same user, so a cached store would be possible; server mode still makes and
  // initialises two.
  auto a = std::dynamic_pointer_cast<RecordingStore>(get(manager, makePath("hdfs://nn1:8020/a")));
  auto b = std::dynamic_pointer_cast<RecordingStore>(get(manager, makePath("hdfs://nn1:8020/b")));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->inits, 1);
  EXPECT_EQ(b->inits, 1);
  EXPECT_EQ(*a->location, "hdfs://nn1:8020/");
  EXPECT_EQ(*a->user, "alice");
}

TEST_F(FileStoreManagerTest, ClientModeCachesPerUrlAndUser) {
  FLAGS_v = 99;
  YfsxFileStoreManager manager("client");
  LogCapture log;
  auto a = get(manager, makePath("hdfs://nn1:8020/a"));
  // The file path is not part of the cache key, so this request is served by the first store; nn2
  // below is a different location and gets its own.
  auto b = get(manager, makePath("hdfs://nn1:8020/b"));
  auto c = get(manager, makePath("hdfs://nn2:8020/a"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b, a);
  EXPECT_NE(c, a);
  EXPECT_EQ(std::static_pointer_cast<RecordingStore>(a)->inits, 1);
  EXPECT_TRUE(log.contains("Get cached YfsxHdfsFileStore, key hdfs://nn1:8020/-alice"));
  // One line each for nn1 and nn2; the cached answer adds none.
  EXPECT_EQ(log.count("Initialize YfsxHdfsFileStore success."), 2u);
}

TEST_F(FileStoreManagerTest, FailedInitIsNeverCached) {
  YfsxFileStoreManager client("client");
  initCode = 11001;
  LogCapture log;
  EXPECT_EQ(get(client, makePath("hdfs://nn1:8020/a")), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 11001);
  EXPECT_EQ(*ctx->getErrMsg(), "no name node");  // client-mode HDFS keeps init's message
  EXPECT_TRUE(log.contains("Initialize YfsxHdfsFileStore failed. no name node"));

  EXPECT_EQ(get(client, makePath("nimbo://lake/x")), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 11001);
  // The lkv store wraps the message of init in its own text, even in client mode, where HDFS
  // passes it on unchanged.
  EXPECT_EQ(*ctx->getErrMsg(), "Initialize YfsxLkvFileStore failed, cause no name node");

  // The same URL now has to succeed, which it could not if the failed store had been kept. Two
  // HDFS stores were made: the failed one and this one.
  initCode = 0;
  auto store = get(client, makePath("hdfs://nn1:8020/a"));
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(made[static_cast<int>(YfsxRemoteStoreKind::kHdfs)], 2);

  YfsxFileStoreManager server("server");
  initCode = 11001;
  EXPECT_EQ(get(server, makePath("hdfs://nn1:8020/a")), nullptr);
  EXPECT_EQ(*ctx->getErrMsg(), "Initialize YfsxHdfsFileStore failed, cause no name node");
}

TEST_F(FileStoreManagerTest, PerUserStoresNeedAUserName) {
  YfsxFileStoreManager manager("server");
  // setKv is not called on this object, so getUser has neither a setting nor a process user and
  // answers an empty name.
  conf = std::make_shared<YfsxFileStoreConf>();  // no settings, no process user yet
  EXPECT_EQ(get(manager, makePath("hdfs://nn1:8020/a")), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 15000);
  EXPECT_EQ(*ctx->getErrMsg(), "YfsxHdfsFileStore need user name.");
  auto lkv = makePath("nimbo://b.lkv-ep/x");
  // Here the endpoint in the URL alone makes it an lkv path, with no bucket setting involved.
  ASSERT_TRUE(lkv->isLkvPath());
  EXPECT_EQ(get(manager, lkv), nullptr);
  EXPECT_EQ(ctx->getErrCode(), 15000);
  EXPECT_EQ(*ctx->getErrMsg(), "YfsxLkvFileStore need user name.");
  // The user name is checked before the factory is called, so no store is made just to be thrown
  // away.
  EXPECT_EQ(made[static_cast<int>(YfsxRemoteStoreKind::kHdfs)], 0);
}

}  // namespace
