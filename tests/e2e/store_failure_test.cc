// Under-storage and disk failures with both real programs: a store that
// refuses the connection or the credentials, or a path it may not reach,
// answers list, status and cache with the store's own code (13001 only for
// a path the store says is not there); a file that cannot be cached (a
// replica that fails its checksum, lost objects, a file cut short at the
// source, a full cache disk) is given up after a bounded number of tries:
// 3018 shows it COLD with the failure, its directory stays COLD with the
// count of such files and the first one's failure, and the job ends; a new
// job on the file or its directory tries the file again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/reference_tools.h"
#include "common/test_files.h"
#include "common/test_ports.h"
#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/lake_store.h"
#include "e2e/store_peers.h"

namespace e2e {
namespace {

constexpr int kNotFound = 13001;

// The entry among `entries` whose path ends with `name`; null when none.
YfsxInodeInfoPtr entryNamed(const std::map<std::string, YfsxInodeInfoPtr>& entries, const std::string& name) {
  for (const auto& [path, inode] : entries) {
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) return inode;
  }
  return nullptr;
}

class StoreFailureE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = S3Peer::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(s3_.ready());
    ASSERT_TRUE(hdfs_.ready());
    ASSERT_TRUE(lake_.ok());
    ASSERT_TRUE(refused_.ok());
  }

  // Both programs: the stores, with a wrong S3 secret, and an HDFS
  // authority nothing listens on among the allowed ones.
  void configure(ServiceProcess& p) {
    s3_.configure(p);
    p.setCommonKey("yelvofsx.s3.accessKeySecret", "not-the-secret");
    hdfs_.configure(p);
    p.setCommonKey("yelvofsx.hdfs.authority.allowlist", hdfsAuthority() + "," + refusedAuthority());
    lake_.configure(p);
  }
  std::string hdfsAuthority() const { return hdfs_.uri("").substr(std::string("hdfs://").size()); }
  std::string refusedAuthority() const { return "127.0.0.1:" + std::to_string(refused_.port()); }

  // `dataDir`: the storage service's only cache directory (default: two
  // of its own); `nsKeys`: more settings of the namespace service.
  void startCluster(const std::string& dataDir = "",
                    const std::map<std::string, std::string>& nsKeys = {}) {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    configure(*ns_);
    for (const auto& [key, value] : nsKeys) ns_->setKey(key, value);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    sts_ = makeStorage(stsDir_, ns_->address());
    if (!dataDir.empty()) {
      sts_->setKey("storage.data-dirs", dataDir);
      sts_->setKey("storage.data-dirs.capacities", "1g");
    }
    configure(*sts_);
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  // Caches `dir` (holding `good` and `bad`) and waits until the job has
  // ended: `bad` given up (COLD with a failure), `good` WARM and `dir` COLD
  // with the count and the first failed file. The failure's message
  // otherwise empty, with a failure added.
  std::string cacheAndWaitForFailure(const std::string& dir, const std::string& good, const std::string& bad) {
    NsReply started = client_->cache(dir);
    EXPECT_EQ(started.code, 0) << started.text;
    YfsxInodeInfoPtr failed;
    const bool ended = waitFor(
        [&] {
          failed = client_->status(bad);
          auto over = client_->status(dir);
          return failed && failed->hasCacheFailure() &&
                 client_->cacheStatus(good) == YfsxCacheStatus_WARM && over &&
                 over->hasCacheFailure();
        },
        kJobMs, 200);
    if (!ended) {
      ADD_FAILURE() << dir << ": job did not end; " << bad << " "
                    << (failed ? YdoStrUtil::toPrint(failed->getCacheErrMsg()) : std::string("<no status>"))
                    << ", " << good << " " << client_->cacheStatus(good) << ", dir " << client_->cacheStatus(dir)
                    << "\n" << sts_->ownLog();
      return "";
    }
    EXPECT_EQ(failed->getCacheStatus(), YfsxCacheStatus_COLD);
    EXPECT_NE(failed->getCacheErrCode(), 0);
    expectOverFailed(dir, 1, bad);
    // 3018 over the directory shows the failed file with its reason.
    int code = -1;
    auto entries = client_->progressEntries(dir, &code);
    EXPECT_EQ(code, 0);
    auto shown = entryNamed(entries, bad.substr(bad.rfind('/')));
    EXPECT_TRUE(shown && shown->hasCacheFailure() && shown->getCacheStatus() == YfsxCacheStatus_COLD) << bad;
    auto cached = entryNamed(entries, good.substr(good.rfind('/')));
    EXPECT_TRUE(cached && !cached->hasCacheFailure() && cached->getCacheStatus() == YfsxCacheStatus_WARM) << good;
    // The job has ended: a new one on the file is no conflict, and tries
    // the file again.
    EXPECT_TRUE(waitFor([&] { return client_->cache(bad).code == 0; }, kCallMs, 200)) << bad;
    const std::string job = YdoStrUtil::toPrint(failed->getCacheErrJob());
    EXPECT_TRUE(waitFor(
        [&] {
          auto now = client_->status(bad);
          return now && (!now->hasCacheFailure() || YdoStrUtil::toPrint(now->getCacheErrJob()) != job);
        },
        kJobMs, 200))
        << bad << " not tried again";
    return YdoStrUtil::toPrint(failed->getCacheErrMsg());
  }

  // 3009 of `dir`: COLD, with the count of files given up under it and the
  // first of them named, never a cached status.
  void expectOverFailed(const std::string& dir, int count, const std::string& first) {
    auto over = client_->status(dir);
    ASSERT_TRUE(over) << dir;
    EXPECT_EQ(over->getCacheStatus(), YfsxCacheStatus_COLD) << dir;
    EXPECT_NE(over->getCacheErrCode(), 0) << dir;
    const std::string why = YdoStrUtil::toPrint(over->getCacheErrMsg());
    const std::string expected = std::to_string(count) + (count == 1 ? " file" : " files") +
                                 " not cached, first " + first + ": ";
    EXPECT_EQ(why.rfind(expected, 0), 0u) << dir << ": " << why;
  }

  // `yelvofsx-cli <command> <path>`: its exit status and what it printed.
  std::string cli(const std::string& command, const std::string& path, int* status) {
    return runCli(ns_->address(), command + " '" + path + "'", status);
  }

  void expectCachedBytes(const std::string& uri, const std::string& name, int64_t size) {
    Download got = downloadFile(*client_, {sts_.get()}, uri, size);
    EXPECT_EQ(got.code, 0) << uri << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText(name, size))
        << uri << ": " << got.bytes.size() << " bytes";
  }

  ScopedTempDir ufs_;
  S3Peer s3_;
  HdfsPeer hdfs_;
  LakeStore lake_;
  testports::ClosedPort refused_{0};
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;
};

TEST_F(StoreFailureE2e, ListStatusAndCacheAnswerWithTheStoresCode) {
  ASSERT_TRUE(s3_.put("d/f", "bytes"));
  ASSERT_NO_FATAL_FAILURE(startCluster());
  struct Case {
    std::string name;
    std::string uri;
    // 0: any code but 0 and 13001; else exactly this code.
    int code;
  };
  const std::vector<Case> cases = {
      {"local, not there", "local://" + ufs_.path() + "/missing", kNotFound},
      {"hdfs, not there", hdfs_.uri("/missing"), kNotFound},
      {"lake, not there", lake_.uri("/missing"), kNotFound},
      {"hdfs, connection refused", "hdfs://" + refusedAuthority() + "/d", 0},
      {"hdfs, authority not allowed", "hdfs://127.0.0.2:" + std::to_string(refused_.port()) + "/d", 14112},
      {"s3, signature refused", s3_.uri("d/f"), 0},
      {"s3, directory signature refused", s3_.uri("d"), 0},
  };
  for (const auto& c : cases) {
    int status = -1;
    int list = -1;
    EXPECT_FALSE(client_->status(c.uri, &status)) << c.name;
    EXPECT_TRUE(client_->list(c.uri, false, &list).empty()) << c.name;
    NsReply cache = client_->cache(c.uri);
    for (const auto& [call, code] : {std::pair{"status", status}, {"list", list}, {"cache", cache.code}}) {
      if (c.code != 0) {
        EXPECT_EQ(code, c.code) << c.name << ", " << call;
      } else {
        EXPECT_NE(code, 0) << c.name << ", " << call;
        EXPECT_NE(code, kNotFound) << c.name << ", " << call;
      }
    }
    if (c.code != kNotFound) {
      EXPECT_TRUE(!cache.text.empty() && cache.text.find("Not Found") == std::string::npos)
          << c.name << ": " << cache.text;
    }
  }
}

TEST_F(StoreFailureE2e, AFileThatCannotBeCachedEndsItsJobAndShowsWhy) {
  const std::string good = patternText("good", kMiB);
  // Local: a file cut short at the source after its length was loaded.
  std::filesystem::create_directories(ufs_.sub("cut"));
  writePatternFile(ufs_.sub("cut/good"), "good", kMiB);
  writePatternFile(ufs_.sub("cut/short"), "short", 2 * kBlocklet);
  // HDFS: every replica of the file fails its checksum.
  hdfs_.addDir("/corrupt");
  hdfs_.put("/corrupt/good", good);
  hdfs_.put("/corrupt/bad", patternText("bad", kMiB), 100);
  // Data lake: the objects behind the file's blocks are gone.
  lake_.addDir("/lost");
  lake_.put("/lost/good", good);
  lake_.put("/lost/gone", patternText("gone", kMiB));
  lake_.loseBlocks("/lost/gone");
  ASSERT_NO_FATAL_FAILURE(startCluster());
  int code = -1;
  ASSERT_EQ(client_->list("local://" + ufs_.path() + "/cut", false, &code).size(), 2u) << code;
  std::filesystem::resize_file(ufs_.sub("cut/short"), kBlocklet + 10);

  struct Case {
    std::string dir;
    std::string good;
    std::string bad;
  };
  const std::vector<Case> cases = {
      {"local://" + ufs_.path() + "/cut", "good", "short"},
      {hdfs_.uri("/corrupt"), "good", "bad"},
      {lake_.uri("/lost"), "good", "gone"},
  };
  for (const auto& c : cases) {
    const std::string why = cacheAndWaitForFailure(c.dir, c.dir + "/" + c.good, c.dir + "/" + c.bad);
    EXPECT_NE(why.find("Gave up after 3 tries"), std::string::npos) << c.dir << ": " << why;
  }
  // The storage service said why, and never that a failed fill succeeded.
  EXPECT_TRUE(sts_->waitLog("Failed to cache blocklets")) << sts_->ownLog();
}

TEST_F(StoreFailureE2e, AFullCacheDiskFailsTheFileWithTheReason) {
  ScopedTempDir mountDir;
  const std::string disk = mountDir.sub("disk");
  std::filesystem::create_directories(disk);
  // A cache directory much smaller than the file.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=12m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::filesystem::create_directories(ufs_.sub("big"));
  writePatternFile(ufs_.sub("big/good"), "good", kMiB);
  writePatternFile(ufs_.sub("big/large"), "large", 3 * kBlocklet);
  ASSERT_NO_FATAL_FAILURE(startCluster(disk + "/d1"));
  const std::string dir = "local://" + ufs_.path() + "/big";
  const std::string why = cacheAndWaitForFailure(dir, dir + "/good", dir + "/large");
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  EXPECT_NE(why.find(disk), std::string::npos) << why;
}

TEST_F(StoreFailureE2e, ADirectoryOverGivenUpFilesStaysColdUntilAJobOnItCachesThem) {
  // d1: two files cut short at the source after their lengths were loaded;
  // d2: one good file and one such.
  const std::string root = "local://" + ufs_.path();
  for (const char* d : {"d1", "d2"}) std::filesystem::create_directories(ufs_.sub(d));
  const std::vector<std::string> cut = {"d1/x", "d1/y", "d2/short"};
  for (const auto& f : cut) writePatternFile(ufs_.sub(f), f, 2 * kBlocklet);
  writePatternFile(ufs_.sub("d2/good"), "d2/good", kMiB);
  ASSERT_NO_FATAL_FAILURE(startCluster());
  for (const char* d : {"d1", "d2"})
    ASSERT_EQ(client_->list(root + "/" + d, false).size(), 2u) << d;
  for (const auto& f : cut) std::filesystem::resize_file(ufs_.sub(f), kBlocklet + 10);

  for (const char* d : {"d1", "d2"}) ASSERT_EQ(client_->cache(root + "/" + d).code, 0) << d;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& f : cut) {
          auto now = client_->status(root + "/" + f);
          if (!now || !now->hasCacheFailure()) return false;
        }
        for (const char* d : {"d1", "d2"}) {
          auto over = client_->status(root + "/" + d);
          if (!over || !over->hasCacheFailure()) return false;
        }
        return client_->cacheStatus(root + "/d2/good") == YfsxCacheStatus_WARM;
      },
      kJobMs, 200))
      << sts_->ownLog();
  // Both directories COLD over the given-up files.
  expectOverFailed(root + "/d1", 2, root + "/d1/x");
  expectOverFailed(root + "/d2", 1, root + "/d2/short");
  int status = -1;
  const std::string shown = cli("status", root + "/d1", &status);
  EXPECT_NE(shown.find("dir\t0\tCOLD\t" + root + "/d1\t"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 files not cached, first " + root + "/d1/x: Gave up after 3 tries"),
            std::string::npos)
      << shown;

  // Restored at the source, the files are cached by a new job on d1 (its
  // first one has ended: no conflict).
  for (const auto& f : cut) writePatternFile(ufs_.sub(f), f, 2 * kBlocklet);
  ASSERT_TRUE(waitFor([&] { return client_->cache(root + "/d1").code == 0; }, kCallMs, 200));
  EXPECT_TRUE(waitFor([&] { return client_->cacheStatus(root + "/d1") == YfsxCacheStatus_WARM; },
                      kJobMs, 200))
      << ns_->ownLog();
  auto d1 = client_->status(root + "/d1");
  ASSERT_TRUE(d1);
  EXPECT_FALSE(d1->hasCacheFailure()) << YdoStrUtil::toPrint(d1->getCacheErrMsg());
  for (const char* f : {"d1/x", "d1/y"}) {
    auto now = client_->status(root + "/" + f);
    ASSERT_TRUE(now) << f;
    EXPECT_EQ(now->getCacheStatus(), YfsxCacheStatus_WARM) << f;
    EXPECT_FALSE(now->hasCacheFailure()) << f;
    expectCachedBytes(root + "/" + f, f, 2 * kBlocklet);
  }
}

TEST_F(StoreFailureE2e, ADirectoryAddedAfterItsParentWasCachedIsNotCached) {
  const std::string root = "local://" + ufs_.path();
  std::filesystem::create_directories(ufs_.sub("top"));
  writePatternFile(ufs_.sub("top/a"), "top/a", kMiB);
  ASSERT_NO_FATAL_FAILURE(startCluster());
  ASSERT_EQ(client_->cache(root + "/top").code, 0);
  ASSERT_TRUE(waitFor([&] { return client_->cacheStatus(root + "/top") == YfsxCacheStatus_WARM; },
                      kJobMs, 200));
  std::filesystem::create_directories(ufs_.sub("top/new2"));
  writePatternFile(ufs_.sub("top/new2/g"), "top/new2/g", kMiB);

  const std::string added = root + "/top/new2";
  auto fresh = client_->status(added);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->isDir());
  EXPECT_NE(fresh->getCacheStatus(), YfsxCacheStatus_WARM);
  int status = -1;
  std::string got = cli("status", added, &status);
  EXPECT_EQ(got.find("WARM"), std::string::npos) << got;
  // Its job caches what is in it (once the job on its parent, which has
  // work again, has ended: no conflict).
  EXPECT_TRUE(waitFor(
      [&] {
        got = cli("cache", added, &status);
        return status == 0;
      },
      kJobMs, 500))
      << got << ns_->ownLog();
  EXPECT_NE(got.find(added + "/g\tWARM\n"), std::string::npos) << got;
  EXPECT_EQ(client_->cacheStatus(added), YfsxCacheStatus_WARM);
  expectCachedBytes(added + "/g", "top/new2/g", kMiB);
}

TEST_F(StoreFailureE2e, ADirectoryOverAnEntryTheStoreAddedOrChangedIsNotCachedUntilAJobCachesIt) {
  const std::string root = "local://" + ufs_.path();
  writePatternFile(ufs_.sub("f"), "f", kMiB);
  ASSERT_NO_FATAL_FAILURE(startCluster("", {{"namespace.cache.sync.interval.second", "0"}}));
  ASSERT_EQ(client_->cache(root).code, 0);
  ASSERT_TRUE(
      waitFor([&] { return client_->cacheStatus(root) == YfsxCacheStatus_WARM; }, kJobMs, 200))
      << ns_->ownLog();

  struct Case {
    std::string name;
    std::string file;  // below the root, written with the pattern of `pattern`
    std::string pattern;
    int64_t size;
    std::vector<std::string> dirs;  // below the root, "" the root: none may read WARM
  };
  const std::vector<Case> cases = {
      {"a new file in a new directory", "new2/g", "new2/g", kMiB, {"", "new2"}},
      {"a new file directly under the root", "h", "h", 2 * kMiB, {""}},
      {"a file rewritten with another size", "f", "f again", 3 * kMiB, {""}},
  };
  // What the store holds: relative path -> pattern and size.
  std::map<std::string, std::pair<std::string, int64_t>> files = {{"f", {"f", kMiB}}};
  for (const auto& c : cases) {
    std::filesystem::create_directories(std::filesystem::path(ufs_.sub(c.file)).parent_path());
    writePatternFile(ufs_.sub(c.file), c.pattern, c.size);
    files[c.file] = {c.pattern, c.size};
    int code = -1;
    EXPECT_FALSE(client_->list(root, false, &code).empty()) << c.name << ": " << code;
    auto now = client_->status(root + "/" + c.file);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->getSize(), c.size) << c.name;
    EXPECT_NE(now->getCacheStatus(), YfsxCacheStatus_WARM) << c.name;
    for (const auto& d : c.dirs) {
      const std::string dir = d.empty() ? root : root + "/" + d;
      const YfsxCacheStatus reads = client_->cacheStatus(dir);
      EXPECT_NE(reads, YfsxCacheStatus_WARM)
          << c.name << ": " << dir << " " << yfsxCacheStatusName(reads);
    }
    // A job on the root caches it (the first one has ended: no conflict).
    ASSERT_TRUE(waitFor([&] { return client_->cache(root).code == 0; }, kCallMs, 200)) << c.name;
    ASSERT_TRUE(
        waitFor([&] { return client_->cacheStatus(root) == YfsxCacheStatus_WARM; }, kJobMs, 200))
        << c.name << "\n"
        << ns_->ownLog();
    for (const auto& [file, content] : files) {
      const YfsxCacheStatus reads = client_->cacheStatus(root + "/" + file);
      EXPECT_EQ(reads, YfsxCacheStatus_WARM)
          << c.name << ": " << file << " " << yfsxCacheStatusName(reads);
      expectCachedBytes(root + "/" + file, content.first, content.second);
    }
  }
}

}  // namespace
}  // namespace e2e
