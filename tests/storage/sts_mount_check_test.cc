#include "storage/details/sts_mount_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_gate.h"
#include "common/test_wait.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_errors.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "filestore/store_places.h"
#include "storage/details/sts_linked_places.h"
#include "storage/sts_main.h"
#include "sts_test_util.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

TEST(StsMountCheckTest, AcceptsOnlyPathsUnderAKnownMount) {
  const YfsxStsMountCheck check(
      {"s3://bk.endpoint.example:9000/data/", "nimbo://bucket.region.example/a/b", "hdfs://ns1/warehouse",
       "local:///srv/cache/in", "nimbo://whole.region.example/"},
      {"/srv/cache", "/opt/more/"});
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"s3://bk.endpoint.example:9000/data/f", true},
      {"s3://bk.endpoint.example:9000/data", true},
      {"s3://bk.endpoint.example:9000/DATA/f", false},  // keys keep their case
      {"s3://bk.endpoint.example:9000/Data", false},
      {"s3://BK.endpoint.example:9000/data/sub/f", true},  // host ignores case
      {"S3://bk.endpoint.example:9000/data/f", true},
      {"s3://bk.endpoint.example:9000/datafile", false},  // components, not text
      {"s3://bk.endpoint.example:9001/data/f", false},    // other port
      {"s3://bk.endpoint.example/data/f", false},         // no port
      {"s3://other.endpoint.example:9000/data/f", false},
      {"s3a://bk.endpoint.example:9000/data/f", false},
      {"s3://bk.endpoint.example:9000/data/../secret", false},
      {"s3://bk.endpoint.example:9000/data/x/../y", true},
      {"s3://bk.endpoint.example:9000//data//./f", true},
      {"s3://bk.endpoint.example:9000/../data/f", false},  // climbs above the root
      {"nimbo://bucket.region.example/a/b/c.txt", true},
      {"nimbo://bucket.region.example/A/b/c.txt", false},
      {"nimbo://bucket.region.example/a/bc", false},
      {"nimbo://bucket.region.example/a", false},
      {"nimbo://whole.region.example/any/key", true},
      {"hdfs://ns1/warehouse/t/p=1/f", true},
      {"hdfs://ns2/warehouse/t", false},
      {"local:///srv/cache/in/f", true},
      {"local:///srv/cache/in/../../../etc/passwd", false},
      {"local:///srv/cache/other", false},  // under a root, not a mount
      {"local:///etc/passwd", false},
      {"local://host/srv/cache/in/f", false},
      {"file:///srv/cache/in/f", false},
      {"/srv/cache/in/f", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check.allows(c.path), c.allowed) << c.path;
  EXPECT_FALSE(check.allows(std::string("s3://bk.endpoint.example:9000/data/f\0/../../x", 44)));
}

TEST(StsMountCheckTest, LocalPathsStayUnderTheConfiguredRoots) {
  // A mount of a local directory outside every root.
  EXPECT_FALSE(YfsxStsMountCheck({"local:///srv/in"}, {"/srv/other"}).allows("local:///srv/in/f"));
  EXPECT_TRUE(YfsxStsMountCheck({"local:///srv/in"}, {"/"}).allows("local:///srv/in/f"));
  EXPECT_TRUE(YfsxStsMountCheck({"local:///srv/in"}, {"/srv/other", "/srv/in"}).allows("local:///srv/in/f"));
  // No roots configured: the mounts decide.
  EXPECT_TRUE(YfsxStsMountCheck({"local:///srv/in"}, {}).allows("local:///srv/in/f"));
  EXPECT_FALSE(YfsxStsMountCheck({"local:///srv/in"}, {}).allows("local:///srv/out/f"));
  // Relative roots from the working directory.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_TRUE(YfsxStsMountCheck({"local://" + cwd + "/data/ufs"}, {"data/ufs"}).allows("local://" + cwd + "/data/ufs/f"));
  EXPECT_FALSE(YfsxStsMountCheck({"local:///srv/in"}, {"srv/in"}).allows("local:///srv/in/f") &&
               cwd != "/");
  // No mounts: nothing, whatever the roots.
  EXPECT_FALSE(YfsxStsMountCheck({}, {"/"}).allows("local:///srv/in/f"));
}

TEST(StsMountCheckTest, SymbolicLinksMustNotLeadOutOfTheMount) {
  ScopedTempDir dir;
  namespace fs = std::filesystem;
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directories(root + "/in/sub");
  fs::create_directories(root + "/out");
  std::ofstream(root + "/in/sub/f") << "x";
  std::ofstream(root + "/out/secret") << "x";
  fs::create_directory_symlink(root + "/out", root + "/in/escape");
  fs::create_symlink(root + "/out/secret", root + "/in/secret");
  fs::create_directory_symlink(root + "/in/sub", root + "/in/inner");
  fs::create_directory_symlink(root + "/in", root + "/alias");
  struct Case {
    std::vector<std::string> roots;
    std::string path;
    bool allowed;
    std::string mount = "/in";
  };
  const Case cases[] = {
      {{}, "/in/sub/f", true},
      {{}, "/in/escape/secret", false},
      {{}, "/in/secret", false},
      {{}, "/in/escape", false},
      {{}, "/in/inner/f", true},  // a link that stays inside
      {{}, "/in/missing", true},  // nothing to resolve: lexical
      {{root + "/in"}, "/in/inner/f", true},
      {{root + "/alias/sub"}, "/in/inner/f", false},  // roots are first compared as given
      {{root + "/in/sub"}, "/in/inner/f", false},     // outside the root lexically
      {{root + "/out"}, "/in/escape/secret", false},  // under the root, not the mount
      // Under a wider mount, the link leads out of the root.
      {{root + "/in"}, "/in/escape/secret", false, ""},
      {{root + "/in"}, "/in/secret", false, ""},
      {{root + "/in"}, "/in/inner/f", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YfsxStsMountCheck({"local://" + root + c.mount}, c.roots)
                  .allows("local://" + root + c.path),
              c.allowed)
        << c.path << " under mount " << root + c.mount;
  }
  // A mount given through a link: paths through the link and the real one.
  const YfsxStsMountCheck viaLink({"local://" + root + "/alias"}, {});
  EXPECT_TRUE(viaLink.allows("local://" + root + "/alias/sub/f"));
  EXPECT_FALSE(viaLink.allows("local://" + root + "/alias/escape/secret"));
  // What an open of such a path reached, by its real path.
  EXPECT_TRUE(viaLink.allowsOpened(root + "/in/sub/f"));
  EXPECT_FALSE(viaLink.allowsOpened(root + "/out/secret"));
  EXPECT_FALSE(YfsxStsMountCheck({"local://" + root + "/in"}, {root + "/out"})
                   .allowsOpened(root + "/in/sub/f"));
}

// Real paths found through a gate, at two places: the file system of
// `hung` (its calls wait at a test gate until it opens) and another one;
// how often each path was resolved.
class TwoPlaces {
 public:
  explicit TwoPlaces(std::string hung) : hung_(std::move(hung)) {
    YfsxStoreGate::Options options;
    options.hungAfter = std::chrono::milliseconds(300);
    gate_ = std::make_shared<YfsxStoreGate>(options);
  }
  ~TwoPlaces() {
    state_->latch.open();
    waitFor([&] { return gate_->counts().running == 0; });
  }
  YfsxStsRealPaths::Resolve resolve() {
    return [gate = gate_, state = state_, hung = hung_](YcomHandleCtx& ctx, const std::string& path,
                                                        YfsxStsRealPaths::Real* real) {
      const bool there = path.rfind(hung, 0) == 0;
      {
        std::lock_guard<std::mutex> l(state->mu);
        ++state->resolved[path];
      }
      auto found = std::make_shared<YfsxStsRealPaths::Real>();
      YfsxStoreGate::Call call;
      call.place =
          there ? YfsxStorePlace{"h", "the file system at " + hung} : YfsxStorePlace{"n", "n"};
      call.what = "Real path of local://" + path;
      call.work = [state, found, path, there] {
        if (there) state->latch.wait();
        YcomHandleCtx unused;
        (void)YfsxStsRealPaths::resolveHere(unused, path, found.get());
      };
      if (!gate->run(ctx, std::move(call))) return false;
      *real = *found;
      return true;
    };
  }
  void answer() { state_->latch.open(); }
  // Resolutions of paths below `prefix`.
  int resolvedBelow(const std::string& prefix) {
    std::lock_guard<std::mutex> l(state_->mu);
    int n = 0;
    for (const auto& [path, count] : state_->resolved) {
      if (path.rfind(prefix, 0) == 0) n += count;
    }
    return n;
  }

 private:
  struct State {
    TestGate latch;
    std::mutex mu;
    std::map<std::string, int> resolved;
  };
  const std::string hung_;
  std::shared_ptr<YfsxStoreGate> gate_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// While every call on one file system hangs, a check of a path on another
// answers touching nothing of the hung one, however the mounts and roots
// are listed, and gives the check of what an open reaches without calling
// anything; the real paths of the mounts and roots it found are kept a
// while. A check of a path on the hung one is refused within the gate's
// bound with its code, naming the place; once it answers, its paths pass.
TEST(StsMountCheckTest, AHungFileSystemCostsOnlyTheChecksThatNeedIt) {
  ScopedTempDir dir;
  namespace fs = std::filesystem;
  const std::string root = fs::canonical(dir.path()).string();
  for (const char* sub : {"/h/in", "/n/in"}) fs::create_directories(root + sub);
  std::ofstream(root + "/h/in/f") << "h";
  std::ofstream(root + "/n/in/f") << "n";
  TwoPlaces places(root + "/h");
  const YfsxStsMountCheck check(
      {"local://" + root + "/h/in", "local://" + root + "/n/in"}, {root + "/h", root + "/n"},
      std::make_shared<YfsxFileStoreConf>(),
      {places.resolve(), std::make_shared<YfsxStsRealPaths>(std::chrono::minutes(5))});
  YcomHandleCtx ctx;
  YfsxStsMountCheck::OpenedCheck opened;
  EXPECT_TRUE(check.allows(ctx, "local://" + root + "/n/in/f", &opened));
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(places.resolvedBelow(root + "/h"), 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened(root + "/n/in/f"));
  EXPECT_FALSE(opened(root + "/h/in/f"));
  // The mount and the root were kept: only the path is resolved again.
  const int before = places.resolvedBelow(root + "/n");
  EXPECT_TRUE(check.allows(ctx, "local://" + root + "/n/in/g"));
  EXPECT_EQ(places.resolvedBelow(root + "/n"), before + 1);
  EXPECT_EQ(places.resolvedBelow(root + "/h"), 0);

  for (int i = 0; i < 2; ++i) {
    YcomHandleCtx refused;
    EXPECT_FALSE(check.allows(refused, "local://" + root + "/h/in/f"));
    EXPECT_EQ(refused.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering) << i;
    EXPECT_NE(YdoStrUtil::toStrAllowingEmtpy(refused.getErrMsg())
                  .find("the file system at " + root + "/h"),
              std::string::npos)
        << YdoStrUtil::toPrint(refused.getErrMsg());
  }
  EXPECT_TRUE(check.allows(ctx, "local://" + root + "/n/in/f"));

  places.answer();
  EXPECT_TRUE(waitFor([&] {
    YcomHandleCtx again;
    return check.allows(again, "local://" + root + "/h/in/f");
  }));
}

// The roots and mounts that hold the path by its text are tried first, so
// that those listed before them (a hung mount's) are never touched for it,
// also when a root is itself a link (so that no root's text holds the real
// path).
TEST(StsMountCheckTest, RootsAndMountsListedFirstAreNotTouchedForAPathElsewhere) {
  ScopedTempDir dir;
  namespace fs = std::filesystem;
  const std::string root = fs::canonical(dir.path()).string();
  for (const char* sub : {"/h/in", "/disk/n/in", "/m"}) fs::create_directories(root + sub);
  std::ofstream(root + "/disk/n/in/f") << "n";
  fs::create_directory_symlink(root + "/disk/n", root + "/n");
  TwoPlaces places(root + "/h");
  const YfsxStsMountCheck check(
      {"local://" + root + "/h/in", "local://" + root + "/n/in"},
      {root + "/h", root + "/n", root + "/m"}, std::make_shared<YfsxFileStoreConf>(),
      {places.resolve(), std::make_shared<YfsxStsRealPaths>(std::chrono::minutes(5))});
  YcomHandleCtx ctx;
  EXPECT_TRUE(check.allows(ctx, "local://" + root + "/n/in/f"));
  EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  EXPECT_EQ(places.resolvedBelow(root + "/h"), 0);
}

// Folders n/in and h/in of a test folder, h its own file system by the
// mount table; checks of paths below the folder through a gate at those
// places, a learned link led where it leads; hang() holds the calls of h.
class StsMountCheckLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = fs::canonical(dir_.path()).string();
    for (const char* sub : {"/n/in", "/h/in"}) fs::create_directories(root_ + sub);
    std::ofstream(root_ + "/n/in/f") << "n";
    std::ofstream(root_ + "/h/in/f") << "h";
    const std::string mountinfo =
        "1 0 8:1 / / rw - ext4 /dev/one rw\n2 1 8:2 / " + root_ + "/h rw - fuse.test h rw\n";
    places_ = std::make_shared<YfsxStorePlaces>([mountinfo] { return mountinfo; });
    h_ = places_->placeOf(url("/h/in/f"));
    n_ = places_->placeOf(url("/n/in/f"));
    ASSERT_NE(h_.key, n_.key);
    YfsxStoreGate::Options options;
    options.hungAfter = std::chrono::milliseconds(300);
    gate_ = std::make_shared<YfsxStoreGate>(options);
    manager_->setGate(gate_);
  }
  void TearDown() override { answer(); }

  std::string url(const std::string& rel) const { return "local://" + root_ + rel; }
  YfsxStsMountCheck check() const {
    return YfsxStsMountCheck(
        {"local://" + root_}, {root_}, std::make_shared<YfsxFileStoreConf>(),
        {YfsxStsRealPaths::throughGate(
             manager_, linked_,
             [places = places_](const std::string& url) { return places->placeOf(url); }),
         std::make_shared<YfsxStsRealPaths>(std::chrono::minutes(5))});
  }
  // A call hangs at h, and the one call that sees whether it answers again
  // waits too, until answer().
  void hang() {
    for (const char* k : {"", "probe"}) {
      held_.emplace_back([this, key = std::string(k)] {
        YcomHandleCtx held;
        YfsxStoreGate::Call call;
        call.place = h_;
        call.what = "Held by the test";
        call.key = key;
        call.work = [this] { latch_.wait(); };
        (void)gate_->run(held, std::move(call));
      });
      if (held_.size() == 1) {
        ASSERT_TRUE(waitFor([&] { return gate_->isHung(h_.key); }));
      }
    }
    ASSERT_TRUE(waitFor([&] { return gate_->counts().running == 2; }));
  }
  void answer() {
    latch_.open();
    for (auto& t : held_) t.join();
    held_.clear();
  }
  // A check of `rel` refused at once naming h.
  void expectRefusedNamingH(const std::string& rel) {
    YcomHandleCtx refused;
    EXPECT_FALSE(check().allows(refused, url(rel))) << rel;
    EXPECT_EQ(refused.getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering) << rel;
    EXPECT_NE(YdoStrUtil::toStrAllowingEmtpy(refused.getErrMsg()).find(h_.name), std::string::npos)
        << rel << ": " << YdoStrUtil::toPrint(refused.getErrMsg());
  }

  ScopedTempDir dir_;
  std::string root_;
  std::shared_ptr<YfsxStorePlaces> places_;
  YfsxStorePlace h_;
  YfsxStorePlace n_;
  std::shared_ptr<YfsxStoreGate> gate_;
  std::shared_ptr<YfsxFileStoreManager> manager_ = std::make_shared<YfsxFileStoreManager>("server");
  std::shared_ptr<YfsxStsLinkedPlaces> linked_ = std::make_shared<YfsxStsLinkedPlaces>();
  TestGate latch_;
  std::vector<std::thread> held_;
};

// A path through a link into a file system that does not answer is
// charged there, never to the file system the link lies on: the check is
// refused at once naming the one the link leads to, the link's own file
// system is not taken for hung, and its other paths pass meanwhile.
TEST_F(StsMountCheckLinkTest, ALinkIntoAFileSystemThatDoesNotAnswerIsChargedThere) {
  std::filesystem::create_directory_symlink(root_ + "/h/in", root_ + "/n/in/l");
  ASSERT_NO_FATAL_FAILURE(hang());
  expectRefusedNamingH("/n/in/l/f");
  EXPECT_FALSE(gate_->isHung(n_.key));
  YcomHandleCtx ctx;
  EXPECT_TRUE(check().allows(ctx, url("/n/in/f")));
  EXPECT_EQ(linked_->realUrlOf(url("/n/in/l/g")), url("/h/in/g"));
  answer();
  EXPECT_TRUE(check().allows(ctx, url("/n/in/l/f")));
}

// A path under a learned link is claimed where the link leads, but its walk
// begins where the link lies: told that place first, then where the link
// leads. So while the file system that holds the link does not answer, a
// check of the path is refused at once naming it, never walked there on the
// other one's account; a path under no learned link is told only its links.
TEST_F(StsMountCheckLinkTest, APathUnderALearnedLinkBeginsItsWalkWhereTheLinkLies) {
  std::filesystem::create_directory_symlink(root_ + "/n/in", root_ + "/h/in/l");
  std::vector<std::string> told;
  const auto tell = [&](const std::string& next) {
    told.push_back(next);
    return true;
  };
  (void)YfsxStsLinkedPlaces().walk(root_ + "/h/in/l/f", tell);
  EXPECT_EQ(told, std::vector<std::string>{root_ + "/n/in/f"});
  YcomHandleCtx ctx;
  EXPECT_TRUE(check().allows(ctx, url("/h/in/l/f"))) << YdoStrUtil::toPrint(ctx.getErrMsg());
  ASSERT_EQ(linked_->realUrlOf(url("/h/in/l/g")), url("/n/in/g"));
  told.clear();
  (void)linked_->walk(root_ + "/h/in/l/f", tell);
  EXPECT_EQ(told, (std::vector<std::string>{root_ + "/h/in/l/f", root_ + "/n/in/f"}));

  ASSERT_NO_FATAL_FAILURE(hang());
  expectRefusedNamingH("/h/in/l/f");
  EXPECT_FALSE(gate_->isHung(n_.key));
  EXPECT_TRUE(check().allows(ctx, url("/n/in/f")));
  answer();
  EXPECT_TRUE(waitFor([&] {
    YcomHandleCtx again;
    return check().allows(again, url("/h/in/l/f"));
  }));
}

TEST(StsMountCheckTest, ReadsTheNodeMountsAndTheSharedLocalRoots) {
  ScopedTempDir dir;
  bool ok = false;
  auto options = loadStsOptions(
      dir, minimalStorageConf(dir), {}, &ok,
      {{"yelvofsx.local.roots", " /srv/a , /srv/b"}, {"yelvofsx.s3.endpoint", "e.example"}});
  ASSERT_TRUE(ok) << options->error;
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
  main->setYfsxStsOptions(options);
  // Before the first connect the node knows no mount.
  EXPECT_FALSE(yfsx_sts_client_path_allowed(main, YdoStrUtil::toPtr("local:///srv/b/in/f")));

  auto list = std::make_shared<YfsxMountPointletListProto>();
  for (const char* under : {"local:///srv/b/in", "s3://bk.e.example/d"}) {
    auto mount = std::make_shared<YfsxMountPointletProto>();
    mount->setMountPoint(YdoStrUtil::toPtr("/m"));
    mount->setUnderPath(YdoStrUtil::toPtr(under));
    list->addMessage(mount);
  }
  main->setMountPointConf(YfsxMountPointletListProto::fromData(list->encode()));
  EXPECT_TRUE(yfsx_sts_client_path_allowed(main, YdoStrUtil::toPtr("local:///srv/b/in/f")));
  EXPECT_TRUE(yfsx_sts_client_path_allowed(main, YdoStrUtil::toPtr("s3://bk.e.example/d/k")));
  EXPECT_FALSE(yfsx_sts_client_path_allowed(main, YdoStrUtil::toPtr("s3://bk.e.example/e/k")));
  EXPECT_FALSE(yfsx_sts_client_path_allowed(main, nullptr));
  EXPECT_FALSE(yfsx_sts_client_path_allowed(nullptr, YdoStrUtil::toPtr("local:///srv/b/in/f")));
  // Only the one form the namespace names entries by, whole: a mounted path
  // with a doubled or trailing slash, a NUL byte or an over-long name is
  // refused.
  for (const std::string& path :
       {std::string("s3://bk.e.example/d//k"), std::string("s3://bk.e.example/d/k/"),
        std::string("local:///srv/b/in/f\0/../../x", 28), "s3://bk.e.example/d/" + std::string(1000, 'k')}) {
    EXPECT_FALSE(yfsx_sts_client_path_allowed(main, std::make_shared<std::string>(path))) << path.size();
  }
}

// The mounts a node received are read by every call's check at once: a
// freshly decoded list, shared, is checked from many threads together
// (fields decoded on a first read from two threads at once were a race
// that lost or freed the same string twice).
TEST(StsMountCheckTest, ManyThreadsCheckAFreshlyReceivedMountListAtOnce) {
  ScopedTempDir dir;
  bool ok = false;
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok,
                                {{"yelvofsx.s3.endpoint", "e.example"}});
  ASSERT_TRUE(ok) << options->error;
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
  main->setYfsxStsOptions(options);
  auto list = std::make_shared<YfsxMountPointletListProto>();
  for (int i = 0; i < 8; ++i) {
    auto mount = std::make_shared<YfsxMountPointletProto>();
    mount->setMountPoint(YdoStrUtil::toPtr("/m" + std::to_string(i)));
    mount->setUnderPath(YdoStrUtil::toPtr("s3://bk.e.example/d" + std::to_string(i)));
    list->addMessage(mount);
  }
  const auto encoded = list->encode();
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    main->setMountPointConf(YfsxMountPointletListProto::fromData(encoded));
    std::atomic<int> ready{0};
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        const auto path = YdoStrUtil::toPtr("s3://bk.e.example/d" + std::to_string(t) + "/k");
        if (yfsx_sts_client_path_allowed(main, path)) allowed.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(allowed.load(), kThreads) << "round " << round;
  }
}

// Without `yelvofsx.local.roots` the storage service takes the namespace's
// roots from the same file, as the namespace does, so that the file a cache
// command opens is checked again by its real path with the shipped settings.
TEST(StsMountCheckTest, CommandsCheckOpenedFilesAgainstTheNamespaceRootsToo) {
  ScopedTempDir dir;
  const std::string root = dir.sub("ufs");
  std::string text = "[yelvofsx-common]\nlogger.dir = " + dir.sub("log") + "\n[yelvofsx-namespace]\n" +
                     "namespace.mount.local.roots = " + root + "\n[yelvofsx-storage]\n";
  for (const auto& [k, v] : minimalStorageConf(dir)) text += k + " = " + v + "\n";
  testfiles::writeFile(dir.sub("yelvofsx.cfg"), text);
  EnvGuard env;
  env.set("YELVOFSX_CONF_NAME", "yelvofsx.cfg");
  env.set("YELVOFSX_CONF_DIR", dir.path());
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto args = std::make_shared<YcomArguments>(1, argv);
  auto options = std::make_shared<YfsxStsOptions>(args);
  ASSERT_TRUE(options->parse() && options->loadConfig() && options->validate());
  auto main = std::make_shared<YfsxStsMain>(args);
  main->setYfsxStsOptions(options);

  const auto check = yfsx_sts_command_real_path_check(main);
  ASSERT_TRUE(check) << "no check of opened files";
  EXPECT_TRUE(check(root + "/d/f"));
  EXPECT_FALSE(check(dir.sub("outside") + "/f"));
  EXPECT_FALSE(check("/etc/passwd"));
}

// Both the path and the mount it lies under pass the check the namespace
// service makes of every path: a mount table written before that check (or
// under other settings) opens nothing outside the roots and the stores.
TEST(StsMountCheckTest, MountsAndPathsOutsideTheConfiguredStoresOpenNothing) {
  ScopedTempDir dir;
  bool ok = false;
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok,
                                {{"yelvofsx.local.roots", "/srv/b"},
                                 {"yelvofsx.s3.endpoint", "e.example"},
                                 {"yelvofsx.hdfs.authority.allowlist", "nn1:8020"}});
  ASSERT_TRUE(ok) << options->error;
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
  main->setYfsxStsOptions(options);
  auto list = std::make_shared<YfsxMountPointletListProto>();
  for (const char* under :
       {"local:///srv/b/in", "LOCAL://somehost/srv/b/out", "Local:///srv/b/low",
        "local://somehost/srv/b/h", "s3://bk.e.example/d", "s3://bk.evil.invalid/d",
        "S3://bk.e.example/up", "hdfs://nn1:8020/w", "hdfs://evil.invalid:8020/x"}) {
    auto mount = std::make_shared<YfsxMountPointletProto>();
    mount->setMountPoint(YdoStrUtil::toPtr("/m"));
    mount->setUnderPath(YdoStrUtil::toPtr(under));
    list->addMessage(mount);
  }
  main->setMountPointConf(YfsxMountPointletListProto::fromData(list->encode()));
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"local:///srv/b/in/f", true},          {"local:///srv/b/out/f", false},
      {"local:///srv/b/low/f", false},        {"local:///srv/b/h/f", false},
      {"LOCAL://somehost/srv/b/in/f", false}, {"s3://bk.e.example/d/k", true},
      {"s3://bk.evil.invalid/d/k", false},    {"s3://bk.e.example/up/k", false},
      {"hdfs://nn1:8020/w/f", true},          {"hdfs://evil.invalid:8020/x/f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yfsx_sts_client_path_allowed(main, YdoStrUtil::toPtr(c.path)), c.allowed) << c.path;
  }
}

}  // namespace
