// The life cycle in-process: the wait for the first namespace connection,
// the stop sequence run once, destroy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "common/safe_log.h"
#include "service/node.h"
#include "storage/details/sts_main_impl.h"
#include "storage/sts_main.h"
#include "storage/sts_test_util.h"
#include "storage/version_manager.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// A life cycle whose namespace link is a thread of the test: it connects
// after `connectAfter`, or never.
class LinkedStsMain : public YfsxStsMainImpl {
 public:
  // With connects false no thread is started and the node is never marked connected, whatever
  // connectAfter says.
  LinkedStsMain(std::shared_ptr<YfsxStsOptions> options, std::chrono::milliseconds connectAfter,
                bool connects)
      : YfsxStsMainImpl(std::move(options)), connectAfter_(connectAfter), connects_(connects) {}
  // The link thread captures this and may still be asleep when a test ends, and destroying a
  // joinable std::thread ends the program. Joining here also keeps connectAfter_ alive until the
  // thread has read it.
  ~LinkedStsMain() override {
    if (link_.joinable()) link_.join();
  }

  // Written on the thread in run() and polled by the signal test, hence atomic; it tells that
  // start-up has come as far as the link.
  std::atomic<bool> linkStarted{false};

 protected:
  // Returns true even when connects_ is false, so start-up takes the link as begun and then waits
  // for a connection that never comes.
  bool startNamespaceLink() override {
    linkStarted = true;
    if (connects_) {
      link_ = std::thread([this, node = currentNode()] {
        std::this_thread::sleep_for(connectAfter_);
        node->setConnected(true);
      });
    }
    return true;
  }

 private:
  std::chrono::milliseconds connectAfter_;
  bool connects_;
  std::thread link_;
};

class StsMainTest : public ::testing::Test {
 protected:
  // Writes the settings file and returns options that are not yet parsed. Entries in extra replace
  // the minimal settings of the same key, and args follow the two data directories on the command
  // line.
  std::shared_ptr<YfsxStsOptions> options(std::vector<std::string> args = {},
                                          const std::map<std::string, std::string>& extra = {}) {
    auto conf = minimalStorageConf(dir_);
    conf["storage.rpc.port"] = "0";
    for (const auto& [k, v] : extra) conf[k] = v;
    std::vector<std::string> all = {"-data-dirs", dir_.sub("d1") + "," + dir_.sub("d2")};
    all.insert(all.end(), args.begin(), args.end());
    // The options are parsed again by the life cycle; this writes the file.
    loadStsOptions(dir_, conf, all);
    // argv holds pointers into the strings of all, so all must not change once they are taken.
    std::vector<const char*> argv{YfsxStsOptions::kProgramName};
    for (const auto& a : all) argv.push_back(a.c_str());
    return std::make_shared<YfsxStsOptions>(
        std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data()));
  }

  void SetUp() override {
    env_.set("YELVOFSX_CONF_NAME", "yelvofsx.cfg");
    env_.set("YELVOFSX_CONF_DIR", dir_.path());
  }
  void TearDown() override {
    std::remove(SyncLogger::fallbackPath(YfsxStsOptions::kProgramName).c_str());
  }

  ScopedTempDir dir_;
  EnvGuard env_;
};

TEST_F(StsMainTest, SignalEndsTheWaitForAnUnreachableNamespace) {
  auto main = std::make_shared<LinkedStsMain>(options(), std::chrono::milliseconds(0), false);
  // The signal must not come before run() has reached the link: the default action of SIGTERM
  // would end the whole test program.
  std::thread signaller([&] {
    while (!main->linkStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // linkStarted is set before the wait itself begins, so this pause gives run() time to enter
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGTERM);
  });
  testing::internal::CaptureStderr();
  const auto begin = std::chrono::steady_clock::now();
  main->run();
  const auto took = std::chrono::steady_clock::now() - begin;
  testing::internal::GetCapturedStderr();
  signaller.join();
  EXPECT_EQ(main->getExitCode(), 16);
  EXPECT_FALSE(main->isStarted());
  EXPECT_TRUE(main->servicesStopped());
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(StsMainTest, FirstConnectionEndsTheWaitAndStartUpGoesOn) {
  auto main = std::make_shared<LinkedStsMain>(options(), std::chrono::milliseconds(150), true);
  // run() holds the test thread until the service stops, so a second thread has to call stop(),
  // and only once start-up is complete.
  std::thread stopper([&] {
    while (!main->isStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main->stop();
  });
  main->run();
  stopper.join();
  EXPECT_EQ(main->getExitCode(), 0);
  EXPECT_TRUE(main->currentNode()->isConnected());
  EXPECT_TRUE(main->servicesStopped());
}

TEST_F(StsMainTest, DestroyRunsOnceStopsAndRemovesTheDataDirectories) {
  auto opts = options();
  auto impl = std::make_shared<LinkedStsMain>(opts, std::chrono::milliseconds(0), true);
  impl->setDestroyPause(std::chrono::milliseconds(1));
  // The life cycle up to the services, without the event loop.
  std::thread runner([&] { impl->run(); });
  while (!impl->isStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(dir_.sub("d1/stsinfo")));
  // With d2 gone beforehand, destroy meets one missing directory and one to remove, which gives
  // both the "not exsits!" and the "Removed " lines looked for below.
  std::filesystem::remove_all(dir_.sub("d2"));
  // A destroy racing a stop: the stop sequence still runs once.
  impl->destroy();
  impl->destroy();
  impl->stopServices();
  while (!impl->isDestroyFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(impl->servicesStopped());
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("d1")));
  // The event loop keeps running after a destroy; a later request starts
  // nothing (the data directory stays as it is now).
  EXPECT_FALSE(impl->isStopped());
  // An empty d1 works as a probe: a destroy that ran again would remove it, and the check waits
  // until run() has returned.
  std::filesystem::create_directories(dir_.sub("d1"));
  impl->destroy();
  impl->stop();
  runner.join();
  EXPECT_TRUE(std::filesystem::exists(dir_.sub("d1")));
  const std::string log = testfiles::readFile(dir_.sub("log/yelvofsx-storageservice.LOG"));
  size_t stops = 0;
  // destroy(), stopServices() and stop() have all been called by now, and together they may log
  // this line once only.
  for (size_t p = log.find("Stopping YelvoFSx Sts Service"); p != std::string::npos;
       p = log.find("Stopping YelvoFSx Sts Service", p + 1)) {
    ++stops;
  }
  EXPECT_EQ(stops, 1u) << log;
  for (const char* line : {"!!!!! Received destroy request !!!!!", "Start to destroy version manager",
                           "not exsits!", "Removed ",
                           "!!!!! All data has been destroyed in this storage service !!!!!"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(StsMainTest, NodeRecordCapacities) {
  // Expected values follow from the settings: 2g + 3g is 5 * 1024^3 = 5368709120 bytes, and 64mb
  // is 64 * 1048576 = 67108864. A high watermark ratio of 0 brings the same 2g,3g down to 0.
  // noDisk expects unhealthy local storage, which in these rows goes with both capacities being 0:
  // the RAM-only row counts as healthy.
  struct Case {
    std::map<std::string, std::string> keys;
    int64_t disk, mem;
    bool noDisk;
  } cases[] = {
      {{{"storage.data-dirs.capacities", "2g,3g"}}, 5368709120, 0, false},
      {{{"storage.ram.cache.size", "64mb"}}, 0, 67108864, false},
      {{}, 0, 0, true},
      {{{"storage.watermark.high.ratio", "0"}, {"storage.data-dirs.capacities", "2g,3g"}}, 0, 0, true},
  };
  for (const auto& c : cases) {
    auto impl = std::make_shared<LinkedStsMain>(options({"-node-address", "n1"}, c.keys),
                                                std::chrono::milliseconds(0), true);
    std::thread runner([&] { impl->run(); });
    // A start-up that fails with a non-zero exit code also ends the loop, which isStarted() alone
    // would not do.
    while (!impl->isStarted() && impl->getExitCode() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    impl->stop();
    runner.join();
    // A failed ASSERT returns from the test at once, so it comes after the join; a runner still
    // joinable would end the program.
    ASSERT_NE(impl->currentNode(), nullptr);
    const auto& node = *impl->currentNode();
    EXPECT_EQ(node.getTotalCapacity(), c.disk);
    EXPECT_EQ(node.getTotalMemCapacity(), c.mem);
    EXPECT_EQ(!node.localStorageHealthy(), c.noDisk);
    EXPECT_EQ(*node.getTransferAddress(), "n1:0");
    EXPECT_EQ(*node.getVersion(), "4.6.9");
    EXPECT_EQ(*node.getClusterId(), "local");
  }
}

// The program opens its cache store in its data directory from the
// settings: the partition database and the RAM-cache index.
TEST_F(StsMainTest, CacheStoreOpensFromTheSettings) {
  auto opts = options({}, {{"storage.data-dirs.capacities", "2g,2g"}, {"storage.ram.cache.size", "64mb"}});
  const std::string dataDir = dir_.sub("d1");
  auto impl = std::make_shared<LinkedStsMain>(opts, std::chrono::milliseconds(0), true);
  std::thread runner([&] { impl->run(); });
  while (!impl->isStarted() && impl->getExitCode() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Partition directories carry the position of their data directory in -data-dirs: stspart0 lies
  // in d1 and stspart1 in d2. The RAM index is looked for in d1.
  EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/stspart0"));
  EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/ramBlockId"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.sub("d2") + "/stspart1"));
  impl->stop();
  runner.join();
  EXPECT_EQ(impl->getExitCode(), 0);
}

TEST_F(StsMainTest, MountPointListIsReplacedWhileReadersRun) {
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      auto list = std::make_shared<YfsxMountPointletListProto>();
      list->encode();
      main->setMountPointConf(list);
    }
    done = true;
  });
  while (!done) {
    // The reader works on the list it fetched, which the writer may replace meanwhile; null is
    // accepted, as before the first list is set.
    auto list = main->getMountPointConf();
    if (list) {
      EXPECT_NE(list->encode(), nullptr);
    }
  }
  writer.join();
}

// The object is only constructed and run() is not called, so the options are there already while
// the other objects are still null.
TEST_F(StsMainTest, AccessorsBeforeTheLifeCycleAreEmpty) {
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
  EXPECT_NE(main->getOptions(), nullptr);
  EXPECT_EQ(main->getCurrentNode(), nullptr);
  EXPECT_EQ(main->getYfsxVersionManager(), nullptr);
  EXPECT_EQ(main->getYfsxTrackingManager(), nullptr);
  EXPECT_EQ(main->getMetricsSystem(), nullptr);
  EXPECT_EQ(main->getMountPointConf(), nullptr);
  EXPECT_FALSE(main->isDestroyFinished());
}

}  // namespace
