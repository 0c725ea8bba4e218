// Mounts and the reads under them between the real programs: every under
// path a mount names passes the check of every other path (its one form,
// the local roots by real path, the configured stores), and a slicelet read
// of the storage service serves only what lies under a mount so made.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "rpc/channel.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

RpcOutcome callNamespace(int port, int method, const YdoStringPtr& record,
                         int64_t timeoutMs = 10000) {
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return namespaceCall(channel, method, *record, timeoutMs);
}

RpcOutcome mount(int port, const std::string& mountPath, const std::string& underPath,
                 int64_t timeoutMs = 10000) {
  YfsxNssMountRequestProto r;
  r.setRequestHeaderData(make_request_header_data());
  r.setMountPath(YdoStrUtil::toPtr(mountPath));
  r.setUnderPath(YdoStrUtil::toPtr(underPath));
  return callNamespace(port, 3033, r.encode(), timeoutMs);
}

// A request record of class Record naming `path`.
template <typename Record>
YdoStringPtr pathRecord(const std::string& path) {
  Record r;
  r.setRequestHeaderData(make_request_header_data());
  r.setPath(YdoStrUtil::toPtr(path));
  return r.encode();
}

RpcOutcome readSlicelet(int port, const std::string& path, int64_t size,
                        int64_t timeoutMs = 20000) {
  YfsxStsGetSliceletRequestProto r;
  r.setPath(YdoStrUtil::toPtr(path));
  r.setEtag(YdoStrUtil::toPtr("e1"));
  r.setOffset(0);
  r.setSize(size);
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return transferCall(channel, yelvofsxrpc::TransferMethod::getSliceletRequestId, 1, *r.encode(),
                      timeoutMs);
}

TEST(StsMountProcessTest, MountsAndReadsStayInTheRootsAndTheConfiguredStores) {
  ScopedTempDir dir;
  const std::string root = dir.sub("root");
  const std::string outside = dir.sub("outside");
  std::filesystem::create_directories(root + "/inside");
  std::filesystem::create_directories(outside);
  testfiles::writeFile(root + "/inside/f.txt", "inside bytes");
  testfiles::writeFile(outside + "/secret.txt", "outside secret 17");
  std::filesystem::create_directory_symlink(outside, root + "/link");

  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  // The namespace's roots: a relative one in the setting every path check
  // reads, and a wider legacy mount setting that it overrides. The storage
  // service names no roots: the mounts decide for it.
  p.ns().setCommonKey("yelvofsx.local.roots",
                      std::filesystem::relative(root, std::filesystem::current_path()).string());
  p.ns().setKey("namespace.mount.local.roots", "/");
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();

  struct Case {
    std::string under;
    std::string read;  // a file the mount would reach
    bool mounted;
  };
  const std::vector<Case> cases = {
      {"local://" + root + "/inside", "local://" + root + "/inside/f.txt", true},
      {"local://" + root + "/link", "local://" + root + "/link/secret.txt", false},
      {"LOCAL://somehost" + outside, "local://" + outside + "/secret.txt", false},
      {"Local://" + outside, "local://" + outside + "/secret.txt", false},
      {"local://" + root + "/inside/../../outside", "local://" + outside + "/secret.txt", false},
      {"local://" + outside, "local://" + outside + "/secret.txt", false},
      {"hdfs://evil.invalid:8020/x", "hdfs://evil.invalid:8020/x/f", false},
      {"s3://bucket.evil.invalid/x", "s3://bucket.evil.invalid/x/f", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const RpcOutcome r = mount(p.ns().port(), "/m/" + std::to_string(i), cases[i].under);
    EXPECT_EQ(r.code, cases[i].mounted ? 0 : 14112) << cases[i].under << ": " << r.text;
  }

  // The storage service gets the mount table when it connects.
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();
  for (const auto& c : cases) {
    const RpcOutcome r = readSlicelet(p.port(), c.read, c.mounted ? 12 : 100);
    if (c.mounted) {
      EXPECT_EQ(r.code, 0) << c.read << ": " << r.text;
      EXPECT_EQ(r.attachment, "inside bytes");
    } else {
      // Refused before anything of the file is read or told.
      EXPECT_EQ(r.code, 13005) << c.read;
      EXPECT_EQ(r.text, "Failed to init filestore.") << c.read;
      EXPECT_EQ(r.attachment, "") << c.read;
    }
  }

  // A status of a path in no one form says why.
  struct Refused {
    std::string path;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {"LOCAL://somehost" + outside + "/secret.txt", "Not valid path: a scheme not in lower case"},
      {"Local://" + outside + "/secret.txt", "Not valid path: a scheme not in lower case"},
      {"local://somehost" + outside + "/secret.txt", "Not valid path: a local path with a host"},
  };
  for (const auto& c : refused) {
    YfsxNssFileletStatusRequestProto r;
    r.setRequestHeaderData(make_request_header_data());
    r.setPath(YdoStrUtil::toPtr(c.path));
    const RpcOutcome got = callNamespace(p.ns().port(), 3009, r.encode());
    EXPECT_EQ(got.code, 14112) << c.path;
    EXPECT_EQ(got.text, c.text) << c.path;
  }

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  p.ns().signal(SIGTERM);
  EXPECT_EQ(p.ns().wait(), 16);
}

// White space or a control byte before the scheme: the one parse every
// check and use reads refuses the text at once, in both services, so no
// check sees a local path where a later use sees an unknown store (which
// went to the default credential chain).
TEST(StsMountProcessTest, TextBeforeTheSchemeIsRefusedAtOnceByBothServices) {
  ScopedTempDir dir;
  const std::string root = dir.sub("root");
  std::filesystem::create_directories(root + "/s");
  testfiles::writeFile(root + "/s/sync.txt", "sync bytes");

  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  // Should any call still reach the default credential chain, it reads a
  // missing local file: nothing goes beyond the loopback.
  const std::string noSecrets = "secrets://" + dir.sub("no-secrets");
  p.setCommonKey("default.credential.provider", noSecrets);
  p.ns().setCommonKey("default.credential.provider", noSecrets);
  p.ns().setCommonKey("yelvofsx.local.roots", root);
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();
  const std::string good = "local://" + root + "/s";
  RpcOutcome r = mount(p.ns().port(), "/m/good", good);
  ASSERT_EQ(r.code, 0) << r.text;
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();
  // The same texts without what comes first are served.
  r = readSlicelet(p.port(), good + "/sync.txt", 10);
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.attachment, "sync bytes");

  const size_t logBefore = p.ns().ownLog().size();
  // Each call is answered within this bound, or it counts as not refused.
  constexpr int64_t kBoundMs = 5000;
  int mounts = 0;
  for (const std::string first : {" ", "  ", "\t", "\n", "\r", "\x01", "\x7f"}) {
    for (const std::string& path : {first + good, first + "local://somehost" + root + "/s"}) {
      SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(path));
      const auto port = p.ns().port();
      r = mount(port, "/m/" + std::to_string(mounts++), path, kBoundMs);
      EXPECT_EQ(r.code, 14112) << "3033: " << r.text;
      r = callNamespace(port, 3009, pathRecord<YfsxNssFileletStatusRequestProto>(path), kBoundMs);
      EXPECT_EQ(r.code, 14112) << "3009: " << r.text;
      EXPECT_EQ(r.text, "Not valid " + path);
      r = callNamespace(port, 3010, pathRecord<YfsxNssFileletListRequestProto>(path), kBoundMs);
      EXPECT_EQ(r.code, 14112) << "3010: " << r.text;
      r = callNamespace(port, 3012, pathRecord<YfsxNssFileletCacheRequestProto>(path), kBoundMs);
      EXPECT_EQ(r.code, 14112) << "3012: " << r.text;
      r = readSlicelet(p.port(), path + "/sync.txt", 10, kBoundMs);
      EXPECT_EQ(r.code, 14112) << "slicelet read: " << r.text;
      EXPECT_EQ(r.text, "Not valid " + path + "/sync.txt");
      EXPECT_EQ(r.attachment, "");
    }
  }
  // The log is written in order: once a later call's line is there, so is
  // everything the refused ones logged.
  r = callNamespace(p.ns().port(), 3009,
                    pathRecord<YfsxNssFileletStatusRequestProto>(good + "/end-marker"));
  ASSERT_TRUE(p.ns().waitLog("end-marker")) << r.text;
  const std::string after = p.ns().ownLog().substr(logBefore);
  EXPECT_EQ(after.find("redential"), std::string::npos) << after;
  EXPECT_EQ(after.find("Fail to get secret"), std::string::npos) << after;
  EXPECT_EQ(p.ownLog().find("NimboCredential"), std::string::npos) << p.ownLog();

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  p.ns().signal(SIGTERM);
  EXPECT_EQ(p.ns().wait(), 16);
}

}  // namespace
