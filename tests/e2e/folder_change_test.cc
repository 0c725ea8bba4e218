// A folder that changes in the local under-storage behind the cache, with
// both real programs and yelvofsx-cli: where the folder's record expires (a
// sync interval of 0, and of 1 s once it has passed) its status takes in the
// files put there since and a cache call over it caches them, the file it
// held keeping its id and its copy; with the settings conf/yelvofsx.cfg
// ships, the README's example caches what is put into the folder before or
// after a first cache call.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/cli_runner.h"
#include "e2e/conf_examples.h"
#include "e2e/e2e_cluster.h"
#include "e2e/job_helpers.h"
#include "wire/cache_policy.h"

namespace e2e {
namespace {

// One namespace service (each set up by `configure`) and one storage
// service over a local under-storage folder of the test's own.
class FolderChangeE2e : public ::testing::Test {
 protected:
  void start(const std::function<void(ServiceProcess&, bool)>& configure) {
    ASSERT_NO_FATAL_FAILURE(
        startOneOfEach(nsDir_, stsDir_, ufs_.path(), configure, &ns_, &sts_, &client_));
  }
  std::string uri(const std::string& rel) const { return "local://" + ufs_.sub(rel); }
  void put(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(ufs_.sub(rel)).parent_path());
    writePatternFile(ufs_.sub(rel), rel, kMiB);
  }
  std::string cli(const std::string& args, int* status) {
    return runCli(ns_->address(), args, status);
  }

  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
  std::unique_ptr<NsClient> client_;
};

// The sync interval, in seconds.
class ExpiringFolderE2e : public FolderChangeE2e, public ::testing::WithParamInterface<int> {};

TEST_P(ExpiringFolderE2e, ACacheCallOverTheChangedFolderCachesWhatWasPutThereAndKeepsWhatIsCached) {
  const int interval = GetParam();
  ASSERT_NO_FATAL_FAILURE(start([&](ServiceProcess& p, bool isNamespace) {
    if (isNamespace) p.setKey("namespace.cache.sync.interval.second", std::to_string(interval));
  }));
  put("d/first.bin");
  put("d/old/o.bin");
  const std::string dir = uri("d");
  int status = -1;
  std::string out = cli("cache " + dir, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_NE(out.find("2 of 2 files cached\n"), std::string::npos) << out;
  auto first = client_->status(uri("d/first.bin"));
  ASSERT_TRUE(first);
  const std::string firstId = YdoStrUtil::toPrint(first->getId());

  const std::vector<std::string> added = {"d/later.bin", "d/sub/x.bin", "d/old/y.bin"};
  for (const auto& rel : added) put(rel);
  // Read at once with 0; with 1 s once the folder's record is that old.
  EXPECT_TRUE(waitFor([&] { return !yfsxIsCachedStatus(client_->cacheStatus(dir)); },
                      interval == 0 ? 0 : kCallMs, 100))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(dir));

  out = cli("cache " + dir, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("5 of 5 files cached\n"), std::string::npos) << out;
  for (const auto& rel : added)
    EXPECT_NE(out.find(uri(rel) + "\tWARM\n"), std::string::npos) << rel << "\n" << out;
  auto kept = client_->status(uri("d/first.bin"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(YdoStrUtil::toPrint(kept->getId()), firstId);
  EXPECT_STREQ(EnumNameYfsxCacheStatus(kept->getCacheStatus()), "WARM");
  EXPECT_EQ(occurrences(sts_->ownLog(), "Successfully cache blocklet " + firstId + "-0/"), 1u)
      << "the first file was cached again";
  for (const std::string rel : {"d/first.bin", "d/sub/x.bin"}) {
    Download got = downloadFile(*client_, {sts_.get()}, uri(rel), kMiB);
    EXPECT_EQ(got.code, 0) << rel << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText(rel, kMiB)) << rel;
  }
  if (interval != 0) return;

  // Put only into a folder below that was cached: the folder itself shows
  // no new entry; the listing before the job finds it.
  put("d/old/z.bin");
  out = cli("cache " + dir, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(uri("d/old/z.bin") + "\tWARM\n"), std::string::npos) << out;
  EXPECT_NE(out.find("6 of 6 files cached\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(SyncIntervals, ExpiringFolderE2e, ::testing::Values(0, 1));

// The README's run section: programs with the settings conf/yelvofsx.cfg
// ships (but for this test's ports and folders), and its example
// `yelvofsx-cli cache local://<root>` with files put into the root before
// the first call, or after it.
class ShippedConfigurationE2e : public FolderChangeE2e,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(ShippedConfigurationE2e, TheReadmeExampleCachesTheFilesPutIntoTheFolder) {
  const bool filesFirst = GetParam();
  ASSERT_NO_FATAL_FAILURE(start([](ServiceProcess& p, bool isNamespace) {
    if (isNamespace) {
      applyShippedConf(p, "yelvofsx-namespace",
                       {"namespace.rpc.port", "namespace.meta-dir", "namespace.mount.local.roots"});
    } else {
      applyShippedConf(p, "yelvofsx-storage",
                       {"storage.rpc.port", "storage.namespace.rpc.address", "storage.data-dirs",
                        "storage.data-dirs.capacities"});
    }
  }));
  const std::string root = "local://" + ufs_.path();
  int status = -1;
  if (!filesFirst) {
    const std::string out = cli("cache " + root, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("0 of 0 files cached\n"), std::string::npos) << out;
  }
  for (const std::string rel : {"a.bin", "f/b.bin"}) put(rel);
  const std::string out = cli("cache " + root, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("2 of 2 files cached\n"), std::string::npos) << out;
  for (const std::string rel : {"a.bin", "f/b.bin"})
    EXPECT_STREQ(EnumNameYfsxCacheStatus(client_->cacheStatus(uri(rel))), "WARM") << rel;
}

INSTANTIATE_TEST_SUITE_P(Orders, ShippedConfigurationE2e, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FilesFirst" : "CacheCallFirst";
                         });

}  // namespace
}  // namespace e2e
