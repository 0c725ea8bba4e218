// The example client of docs/clients.md (docs/examples/client.py) against
// both real programs, two storage services: status, listing, a cache job
// and its end, every blocklet downloaded and compared with the source, and
// the uncache, for a folder of files at the blocklet edges, for a file of
// three logical blocks held by both storage services and for a file cached
// into RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/reference_tools.h"
#include "common/test_ports.h"
#include "e2e/e2e_cluster.h"
#include "e2e/example_client.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

const std::vector<TestFile> kEdges = {
    {"empty", 0}, {"one", 1}, {"b8m", kBlocklet}, {"b8m1", kBlocklet + 1}, {"b20m", 20 * kMiB}};
const TestFile kInRam = {"ram", kBlocklet + 1};

class ExampleClientE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    std::filesystem::create_directories(ufs_->sub("edges"));
    for (const auto& f : kEdges) writePatternFile(ufs_->sub("edges/" + f.name), f.name, f.size);
    writePatternFile(ufs_->sub(kInRam.name), kInRam.name, kInRam.size);
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  void SetUp() override {
    python_ = pythonForExample();
    if (python_.empty())
      GTEST_SKIP()
          << "python3-flatbuffers or python3-zstandard missing: run scripts/install-deps.sh --test";
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_->path());
    ASSERT_TRUE(startAndWait(*ns_));
    for (auto* dir : {&stsDir_, &stsDir2_}) {
      auto sts = std::make_unique<StsProcess>(*dir, ns_->address());
      sts->setKey("storage.data-dirs", dir->sub("d1"));
      sts->setKey("storage.data-dirs.capacities", "1g");
      sts->setKey("storage.ram.cache.size", "32m");
      ASSERT_TRUE(startAndWait(*sts));
      ASSERT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
      sts_.push_back(std::move(sts));
    }
  }

  std::string logs() const {
    std::string out;
    for (const auto& sts : sts_) out += sts->ownLog();
    return out;
  }

  static std::string uri(const std::string& rel) { return "local://" + ufs_->path() + "/" + rel; }

  // The client's output on `path`; its exit status in *status.
  std::string runClient(const std::string& path, const std::string& flags, int* status) {
    return runExampleClient(python_, ns_->address(), path, flags, status);
  }

  // The line of `out` that starts with `prefix`, or "".
  static std::string lineOf(const std::string& out, const std::string& prefix) {
    for (size_t at = 0; at < out.size();) {
      const size_t end = std::min(out.find('\n', at), out.size());
      if (out.compare(at, prefix.size(), prefix) == 0) return out.substr(at, end - at);
      at = end + 1;
    }
    return "";
  }

  // The client's line for a download of `path` that matched its source.
  static std::string downloadLine(const std::string& out, const std::string& path) {
    const std::string line = lineOf(out, "download\t" + path + "\t");
    const std::string same = "\tsame as the source";
    return line.size() >= same.size() &&
                   line.compare(line.size() - same.size(), same.size(), same) == 0
               ? line
               : "";
  }

  std::string python_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  ScopedTempDir stsDir2_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::vector<std::unique_ptr<StsProcess>> sts_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(ExampleClientE2e, FolderOfBlockletEdgesIsListedCachedDownloadedAndUncached) {
  int status = -1;
  const std::string out = runClient(uri("edges"), "", &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(lineOf(out, "status\tdir\t"), "") << out;
  EXPECT_NE(lineOf(out, "cached\tdir\t0\tWARM\t"), "") << out;
  for (const auto& f : kEdges) {
    const std::string path = uri("edges/" + f.name);
    EXPECT_NE(lineOf(out, "list\tfile\t" + std::to_string(f.size) + "\t"), "") << f.name << "\n"
                                                                               << out;
    EXPECT_EQ(
        downloadLine(out, path).rfind(
            "download\t" + path + "\t" + std::to_string(f.size) + " bytes\tpartition -1\t", 0),
        0u)
        << f.name << "\n"
        << out;
  }
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
  // The uncache is what the namespace holds now, not only what the client saw.
  NsClient client({ns_->port()});
  EXPECT_EQ(client.cacheStatus(uri("edges/b20m")), YfsxCacheStatus_COLD);
}

// The file is cached over both storage services first (the client's job
// then ends at once): each blocklet is read where 3011 says for its block.
TEST_F(ExampleClientE2e, FileOfThreeBlocksOnTwoStorageServicesIsDownloaded) {
  const std::string dir = "blocks";
  const int64_t size = 40 * kBlocklet - 1000;  // three logical blocks
  std::filesystem::create_directories(ufs_->sub(dir));
  writePatternFile(ufs_->sub(dir + "/f"), "f", size);
  NsClient client({ns_->port()});
  ASSERT_FALSE(cacheOverSeveral(client, uri(dir), uri(dir + "/f"), 40).empty())
      << "the file stayed on one storage service";
  int status = -1;
  const std::string out = runClient(uri(dir), "", &status);
  std::filesystem::remove_all(ufs_->sub(dir));
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_EQ(downloadLine(out, uri(dir + "/f")).rfind(
                "download\t" + uri(dir + "/f") + "\t" + std::to_string(size) + " bytes\tpartition -1\t2 session(s)",
                0),
            0u)
      << out;
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
}

TEST_F(ExampleClientE2e, FileCachedIntoRamIsReadFromTheRamCache) {
  int status = -1;
  const std::string out = runClient(uri(kInRam.name), "--memory", &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(lineOf(out, "cached\tfile\t" + std::to_string(kInRam.size) + "\tHOT\t"), "") << out;
  // Both blocklets from the RAM cache (partition 0) through one session.
  EXPECT_EQ(downloadLine(out, uri(kInRam.name)),
            "download\t" + uri(kInRam.name) + "\t" + std::to_string(kInRam.size) +
                " bytes\tpartition 0\t1 session(s)\tsame as the source")
      << out;
}

// Given a member that accepts connections and never answers (a stopped
// leader) before the one that serves, the client passes it over.
TEST_F(ExampleClientE2e, AMemberThatDoesNotAnswerIsPassedOver) {
  testports::SilentPort silentPort;
  ASSERT_TRUE(silentPort.ok());
  const std::string silent = silentPort.address();
  int status = -1;
  const std::string path = uri("edges/b8m1");
  // The later --namespace wins.
  const std::string out = runClient(path, "--namespace " + silent + "," + ns_->address(), &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(downloadLine(out, path), "") << out;
  EXPECT_NE(lineOf(out, "uncached\tfile\t"), "") << out;
}

}  // namespace
}  // namespace e2e
