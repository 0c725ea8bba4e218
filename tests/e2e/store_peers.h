// Under-storage peers of the end-to-end runs besides the local tree and
// the data-lake fake (lake_store.h): an S3 bucket on s3rver behind the
// signature-checking proxy, and the HDFS fakes (a namenode and a datanode
// in the test process, on loopback). Each puts files and configures both
// programs to reach it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/credential_info.h"
#include "common/service_process.h"
#include "e2e/conf_examples.h"
#include "e2e/s3_bucket_util.h"
#include "fake_datanode.h"
#include "fake_namenode.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"
#include "objfilestore/s3_file_store.h"

namespace e2e {

// Bucket "b1" with key and secret "S3RVER"; paths "s3://b1.<proxy>/<key>".
class S3Peer {
 public:
  // Empty when the peer can run; why not otherwise (the test skips).
  static std::string missing() {
    if (S3rverPeer::script().empty()) return "s3rver missing: run scripts/install-deps.sh --test";
    if (!VerifyingProxy::available()) return "botocore missing: run scripts/install-deps.sh --test";
    return "";
  }
  bool ready() const { return peer_.ready() && proxy_.ready(); }

  std::string uri(const std::string& key) const { return "s3://b1." + proxy_.endpoint() + "/" + key; }

  // Puts the object through the S3 store (signed, through the proxy).
  ::testing::AssertionResult put(const std::string& key, const std::string& data) {
    auto stored = s3Upload(proxy_.endpoint(), uri(key), data.data(), data.size());
    if (stored) content_[key] = data;
    return stored;
  }
  const std::string& content(const std::string& key) { return content_[key]; }

  void configure(ServiceProcess& p) const { configureS3(p, proxy_.endpoint()); }

 private:
  S3rverPeer peer_{{"b1"}};
  VerifyingProxy proxy_{peer_.port(), kS3rverKey, kS3rverKey};
  std::map<std::string, std::string> content_;
};

// The namenode and one datanode; paths "hdfs://<namenode><path>".
class HdfsPeer {
 public:
  // HDFS blocks that do not line up with the blocklets.
  static constexpr int64_t kBlock = 5 * 1048576;

  bool ready() const { return nn_.ok(); }
  std::string uri(const std::string& path) const { return "hdfs://" + nn_.address() + path; }

  void addDir(const std::string& path) { nn_.nn().addDir(path); }
  // The file's bytes on the fake cluster, cut into HDFS blocks; with
  // `corruptAt` every replica sends that byte of each block flipped (its
  // checksum fails).
  void put(const std::string& path, const std::string& bytes, int64_t corruptAt = -1) {
    std::vector<yfs::test::FakeNamenode::FakeBlock> blocks;
    for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += kBlock) {
      yfs::test::FakeDatanode::Replica r;
      r.data = bytes.substr(static_cast<size_t>(at), static_cast<size_t>(kBlock));
      r.corruptAt = corruptAt;
      const uint64_t id = ++nextBlock_;
      dn_.setReplica(static_cast<int64_t>(id), r);
      blocks.push_back({id, r.data.size(), {dn_.port()}});
    }
    nn_.nn().setBlocks(path, blocks);
    content_[path] = bytes;
  }
  const std::string& content(const std::string& path) { return content_[path]; }

  // Both programs trust this cluster and reach it as user "svc".
  void configure(ServiceProcess& p) const {
    applyConfExample(p, "hdfs", {{"yelvofsx.hdfs.authority.allowlist", nn_.address()}});
  }

 private:
  yfs::test::FakeNamenodeServer nn_;
  yfs::test::FakeDatanode dn_{64};
  std::map<std::string, std::string> content_;
  uint64_t nextBlock_ = 5000;
};

}  // namespace e2e
