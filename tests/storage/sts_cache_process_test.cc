// A cache job end to end between the real programs on loopback: the
// namespace cuts the job into Cache commands carried by heartbeat replies,
// the storage service fills the blocklets from a local under-storage
// directory and reports them on a later heartbeat, and the namespace
// finishes the job.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_cache_job_proto.h"

namespace {

constexpr int64_t kBlocklet = 8388608;

struct NsReply {
  int code = 0;
  std::string text;
};

NsReply callNamespace(int port, int method, const YdoStringPtr& record) {
  yrpc::Channel channel;
  EXPECT_EQ(channel.Init(("127.0.0.1:" + std::to_string(port)).c_str(), nullptr), 0);
  yelvofsxrpc::NamespaceService_Stub stub(&channel);
  yrpc::Controller cntl;
  cntl.set_timeout_ms(10000);
  cntl.request_attachment().append(*record);
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(method));
  request.set_callid(1);
  yelvofsxrpc::NamespaceReply reply;
  stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
  return {cntl.ErrorCode(), cntl.ErrorText()};
}

TEST(StsCacheProcessTest, CacheJobFillsBlockletsThroughHeartbeats) {
  ScopedTempDir dir;
  const std::string under = dir.sub("under");
  std::filesystem::create_directories(under + "/job");
  {
    std::ofstream out(under + "/job/f", std::ios::binary);
    std::string bytes(static_cast<size_t>(kBlocklet + 1), 'c');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  p.ns().setKey("namespace.mount.local.roots", under);
  p.ns().setKey("namespace.tasklet.scan.interval.second", "1");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();

  YfsxNssFileletCacheRequestProto cache;
  cache.setRequestHeaderData(make_request_header_data());
  cache.setPath(YdoStrUtil::toPtr("local://" + under + "/job"));
  NsReply r = callNamespace(p.ns().port(), 3012, cache.encode());
  ASSERT_EQ(r.code, 0) << r.text;

  // 8 MiB + 1: two blocklets written in one command, reported to the
  // namespace, which finishes the file and the job.
  ASSERT_TRUE(p.waitLog("/8388609 to partition ")) << p.ownLog();
  const std::string log = p.ownLog();
  EXPECT_NE(log.find("Receive cache Blocklet "), std::string::npos);
  for (const char* failure : {"Failed to read ", "Failed to write ", "Failed to close local stream"}) {
    EXPECT_EQ(log.find(failure), std::string::npos) << log;
  }
  ASSERT_TRUE(p.ns().waitLog("with cache result 127.0.0.1:")) << p.ns().ownLog();
  EXPECT_TRUE(p.ns().waitLog("All blocklet tasks for local://" + under + "/job/f")) << p.ns().ownLog();

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

}  // namespace
