// A namespace member that answers a heartbeat only after the storage service
// gave it up (a slow leader), between the real programs on loopback: both
// members of the storage service's list are ports of one proxy in front of
// the namespace service, which holds the first heartbeat reply that carries
// commands until the storage service has sent the heartbeat again. The
// commands that reply carried come with a later one, and the job caches its
// files within a few heartbeats, not at the tasklet time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_wait.h"
#include "rpc/channel.h"
#include "rpc/holding_proxy.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/reply_framing.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

namespace raw = yrpc::test::raw;

constexpr int64_t kBlocklet = 8388608;
constexpr int kFiles = 4;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A heartbeat reply (method 1002) with commands in it.
bool carriesCommands(const raw::Frame& request, const raw::Frame& reply) {
  auto envelope = raw::Decode(request.payload);
  if (!envelope || envelope->ints[1] != 1002) return false;
  YdoStringPtr record;
  YcomHandleCtx ctx;
  if (!yfsxUnframeReply(YdoStrUtil::toPtr(reply.attachment), 1ull << 30, &record, &ctx))
    return false;
  auto decoded = YfsxNssHeartbeatReplyProto::fromData(record);
  auto list = decoded ? decoded->getBatchTaskList() : nullptr;
  return list && list->getBatchTasks() && !list->getBatchTasks()->empty();
}

TEST(StsLateReplyProcessTest, CommandsOfAReplyThatCameTooLateComeWithALaterOne) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "the first reply with commands held" : "nothing held");
    ScopedTempDir dir;
    const std::string under = dir.sub("under");
    std::filesystem::create_directories(under + "/job");
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream out(under + "/job/f" + std::to_string(i), std::ios::binary);
      const std::string bytes(static_cast<size_t>(kBlocklet), static_cast<char>('a' + i));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    StsProcess p(dir);
    raw::HoldingProxy proxy(p.ns().port(), 2,
                            hold ? raw::HoldingProxy::Chooser(carriesCommands) : nullptr);
    p.setKey("storage.namespace.rpc.address", "127.0.0.1:" + std::to_string(proxy.port(0)) +
                                                  ",127.0.0.1:" + std::to_string(proxy.port(1)));
    p.setKey("storage.data-dirs.capacities", "1g,1g");
    p.setKey("storage.heartbeat.interval.millisecond", "1000");
    p.ns().setKey("namespace.mount.local.roots", under);
    p.ns().setKey("namespace.tasklet.scan.interval.second", "1");
    p.ns().setKey("namespace.tasklet.timeout", "600");
    p.start();
    ASSERT_TRUE(p.waitRunning()) << p.err();
    ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();

    YfsxNssFileletCacheRequestProto cache;
    cache.setRequestHeaderData(make_request_header_data());
    cache.setPath(YdoStrUtil::toPtr("local://" + under + "/job"));
    yrpc::Channel channel;
    ASSERT_TRUE(connectLoopback(channel, p.ns().port()));
    RpcOutcome started = namespaceCall(channel, 3012, *cache.encode());
    ASSERT_EQ(started.code, 0) << started.text;

    if (hold) {
      ASSERT_TRUE(waitFor([&] { return proxy.holding(); }, 60000)) << p.ns().ownLog();
      // Sent again to the other member; the held reply then comes too late.
      ASSERT_TRUE(p.waitLog(" ms, passed over")) << p.ownLog();
      proxy.release();
    }
    // Each file cached within a few heartbeats (the tasklet time-out is
    // ten minutes away).
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(p.ns().waitLog("All blocklet tasks for local://" + under + "/job/f" +
                                 std::to_string(i) + ","))
          << p.ns().ownLog();
    }
    const std::string log = p.ownLog();
    // Each command carried out once.
    EXPECT_EQ(count(log, "Receive cache Blocklet "), static_cast<size_t>(kFiles)) << log;
    EXPECT_EQ(count(p.ns().ownLog(), "did not take in the last reply"), hold ? 1u : 0u)
        << p.ns().ownLog();
  }
}

}  // namespace
