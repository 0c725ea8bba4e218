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
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

RpcOutcome callNamespace(int port, int method, const YdoStringPtr& record) {
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return namespaceCall(channel, method, *record);
}

RpcOutcome mount(int port, const std::string& mountPath, const std::string& underPath) {
  YfsxNssMountRequestProto r;
  r.setRequestHeaderData(make_request_header_data());
  r.setMountPath(YdoStrUtil::toPtr(mountPath));
  r.setUnderPath(YdoStrUtil::toPtr(underPath));
  return callNamespace(port, 3033, r.encode());
}

RpcOutcome readSlicelet(int port, const std::string& path, int64_t size) {
  YfsxStsGetSliceletRequestProto r;
  r.setPath(YdoStrUtil::toPtr(path));
  r.setEtag(YdoStrUtil::toPtr("e1"));
  r.setOffset(0);
  r.setSize(size);
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return transferCall(channel, yelvofsxrpc::TransferMethod::getSliceletRequestId, 1, *r.encode());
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

}  // namespace
