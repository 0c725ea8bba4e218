// The data path over HDFS with both real programs: a directory on the fake
// namenode and datanode (in this process, on loopback) listed and stated
// through the namespace, cached by a cache job, downloaded byte-exact from
// the storage service, and a file changed at the source after caching seen
// as changed: a new entry whose bytes come from the source again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/conf_examples.h"
#include "e2e/e2e_cluster.h"
#include "namespace/ns_error_codes.h"
#include "fake_datanode.h"
#include "fake_namenode.h"

namespace e2e {
namespace {

using yfs::test::FakeDatanode;
using yfs::test::FakeNamenode;
using yfs::test::FakeNamenodeServer;

struct TestFile {
  std::string name;
  int64_t size;
};

const std::vector<TestFile> kFiles = {{"empty", 0},          {"one", 1},
                                      {"below", kBlocklet - 1}, {"exact", kBlocklet},
                                      {"above", kBlocklet + 1}, {"large", 40 * kMiB}};
// HDFS blocks that do not line up with the blocklets.
constexpr int64_t kHdfsBlock = 5 * kMiB;

int64_t blocklets(int64_t size) { return (size + kBlocklet - 1) / kBlocklet; }

std::string patternBytes(const std::string& seedName, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(seedName);
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = patternByte(seed, i);
  return out;
}

class HdfsDataPathE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nn_.ok());
    nn_.nn().addDir("/data");
    for (const auto& f : kFiles) put("/data/" + f.name, patternBytes(f.name, f.size));
  }

  // The file's bytes on the fake cluster, cut into HDFS blocks.
  void put(const std::string& path, const std::string& bytes) {
    std::vector<FakeNamenode::FakeBlock> blocks;
    for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += kHdfsBlock) {
      FakeDatanode::Replica r;
      r.data = bytes.substr(static_cast<size_t>(at), static_cast<size_t>(kHdfsBlock));
      const uint64_t id = ++nextBlock_;
      dn_.setReplica(static_cast<int64_t>(id), r);
      blocks.push_back({id, r.data.size(), {dn_.port()}});
    }
    nn_.nn().setBlocks(path, blocks);
    content_[path] = bytes;
  }

  std::string uri(const std::string& path) const { return "hdfs://" + nn_.address() + path; }

  // Both programs trust this cluster and reach it as user "svc": the
  // documented example at the fake namenode's address.
  void configure(ServiceProcess& p, const std::map<std::string, std::string>& extra) {
    applyConfExample(p, "hdfs", {{"yelvofsx.hdfs.authority.allowlist", nn_.address()}});
    for (const auto& [key, value] : extra) p.setCommonKey(key, value);
  }

  void startCluster() {
    startOneOfEach(
        nsDir_, stsDir_, ufsDir_.path(),
        [this](ServiceProcess& p, bool isNs) {
          configure(p, isNs ? nsExtra_ : stsExtra_);
          // Every status is read from the cluster again, so a change shows.
          if (isNs) p.setKey("namespace.cache.sync.load-type", "always");
        },
        &ns_, &sts_, &client_);
  }

  ::testing::AssertionResult waitWarm(const std::vector<std::string>& paths) {
    std::string last;
    const bool warm = waitFor(
        [&] {
          for (const auto& p : paths) {
            if (client_->cacheStatus(uri(p)) != YfsxCacheStatus_WARM) {
              last = p;
              return false;
            }
          }
          return true;
        },
        kJobMs, 200);
    if (warm) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << " not warm: " << client_->cacheStatus(uri(last));
  }

  // Every blocklet of `path` from the storage service, as one string;
  // `code` is the first failure's.
  std::string download(const std::string& path, int64_t size, int* code) {
    *code = 0;
    auto inode = client_->status(uri(path), code);
    if (!inode) return "";
    const std::string id = YdoStrUtil::toPrint(inode->getId());
    std::string all;
    StsClient reader(sts_->port());
    for (int64_t index = 0; index < blocklets(size); ++index) {
      const int64_t start = index * kBlocklet;
      Download got = reader.read(id + "-" + std::to_string(index), 0, std::min(kBlocklet, size - start));
      if (got.code != 0) {
        *code = got.code;
        return all;
      }
      all += got.bytes;
    }
    return all;
  }

  // Further common settings of each program.
  std::map<std::string, std::string> nsExtra_;
  std::map<std::string, std::string> stsExtra_;
  FakeNamenodeServer nn_;
  FakeDatanode dn_{64};
  std::map<std::string, std::string> content_;
  uint64_t nextBlock_ = 5000;
  ScopedTempDir ufsDir_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;
};

TEST_F(HdfsDataPathE2e, ListCacheAndDownloadEveryByteThenSeeAChange) {
  ASSERT_NO_FATAL_FAILURE(startCluster());
  std::vector<std::string> expected;
  std::vector<std::string> paths = {"/data"};
  for (const auto& f : kFiles) {
    expected.push_back(uri("/data/" + f.name));
    paths.push_back("/data/" + f.name);
  }
  std::sort(expected.begin(), expected.end());
  int code = 0;
  EXPECT_EQ(client_->list(uri("/data"), false, &code), expected) << code;
  // The listing and the statuses after it carry the namenode's owner,
  // group and permission.
  const auto listed = client_->listEntries(uri("/data"), false, &code);
  EXPECT_EQ(listed.size(), kFiles.size()) << code;
  for (const auto& f : kFiles) {
    auto inode = client_->status(uri("/data/" + f.name), &code);
    ASSERT_TRUE(inode) << f.name << " code " << code;
    EXPECT_EQ(inode->getSize(), f.size) << f.name;
    EXPECT_FALSE(inode->isDir());
    auto entry = listed.find(uri("/data/" + f.name));
    ASSERT_NE(entry, listed.end()) << f.name;
    for (const auto& e : {entry->second, inode}) {
      EXPECT_EQ(YdoStrUtil::toPrint(e->getOwner()), std::string("alice")) << f.name;
      EXPECT_EQ(YdoStrUtil::toPrint(e->getOwnerGroup()), std::string("staff")) << f.name;
      EXPECT_EQ(e->getPermission(), 0644) << f.name;
    }
  }
  EXPECT_FALSE(client_->status(uri("/data/missing"), &code));
  EXPECT_NE(code, 0);

  NsReply started = client_->cache(uri("/data"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitWarm(paths));
  for (const auto& f : kFiles) {
    const std::string path = "/data/" + f.name;
    std::string got = download(path, f.size, &code);
    ASSERT_EQ(code, 0) << path;
    ASSERT_TRUE(got == content_[path]) << path << ": " << got.size() << " bytes";
  }

  // The source changes after caching: another length and time.
  const std::string changed = "/data/above";
  auto before = client_->status(uri(changed));
  ASSERT_TRUE(before);
  put(changed, patternBytes("above-changed", kBlocklet + 4096));
  nn_.nn().touch(changed, 1800000000000);
  auto after = client_->status(uri(changed), &code);
  ASSERT_TRUE(after) << code;
  EXPECT_EQ(after->getSize(), kBlocklet + 4096);
  EXPECT_EQ(after->getMtime(), 1800000000000);
  EXPECT_NE(YdoStrUtil::toPrint(after->getId()), YdoStrUtil::toPrint(before->getId()));
  EXPECT_NE(after->getCacheStatus(), YfsxCacheStatus_WARM);
  // Nothing of the old bytes is served under the new entry.
  std::string stale = download(changed, kBlocklet + 4096, &code);
  EXPECT_NE(code, 0) << "served " << stale.size() << " bytes before caching again";
  // The change lowers the file without giving the ended job work again: a
  // new job of the changed file brings its new bytes back (a 14113 while
  // the first job's end is still being stored is waited out).
  ASSERT_TRUE(waitFor(
      [&] {
        started = client_->cache(uri(changed));
        return started.code != YfsxNsErrorCode::kCacheConflict;
      },
      kJobMs, 200));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(waitFor(
      [&] {
        std::string got = download(changed, kBlocklet + 4096, &code);
        return code == 0 && got == content_[changed];
      },
      kJobMs, 200));
}

// A stop of a storage service whose cache worker is waiting to read a file
// again (its only replica refuses every read) does not wait for the
// remaining tries.
TEST_F(HdfsDataPathE2e, AStopEndsAStorageServiceBusyWithReadRetries) {
  nn_.nn().addDir("/refused");
  FakeDatanode::Replica r;
  r.data = patternBytes("refused", 4096);
  r.status = 1;
  dn_.setReplica(9001, r);
  nn_.nn().setBlocks("/refused/f", {{9001, r.data.size(), {dn_.port()}}});
  // Tries enough to keep the worker busy for ten minutes.
  nsExtra_ = stsExtra_ = {{"yelvofsx.hdfs.input.read.max.retry", "600"}};
  ASSERT_NO_FATAL_FAILURE(startCluster());
  NsReply started = client_->cache(uri("/refused"));
  ASSERT_EQ(started.code, 0) << started.text;
  ASSERT_TRUE(sts_->waitLog("retry after updating block informations")) << sts_->ownLog();
  sts_->signal(SIGTERM);
  EXPECT_EQ(sts_->wait(), 16) << "the stop waited for the read's tries";
}

}  // namespace
}  // namespace e2e
