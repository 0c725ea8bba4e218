// Cache fills between the real programs on loopback, from a local
// under-storage directory: a cache job (the namespace cuts it into Cache
// commands carried by heartbeat replies; the storage service fills the
// blocklets and reports them on a later heartbeat) and dynamic cache
// requests of a client (copied in groups, reported with method 1006).
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/test_wait.h"
#include "inode/inode_info.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/sts_call_base.h"
#include "storage/sts_dynamic_cache_call.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/reply_framing.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

constexpr int64_t kBlocklet = 8388608;

struct NsReply {
  int code = 0;
  std::string text;
};

NsReply callNamespace(int port, int method, const YdoStringPtr& record, std::string* body = nullptr) {
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  RpcOutcome out = namespaceCall(channel, method, *record);
  if (body != nullptr) *body = std::move(out.attachment);
  return {out.code, std::move(out.text)};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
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

// A dynamic cache request: `path`, `blobId`, entries {index, size}.
YdoStringPtr dynamicRequest(const std::string& path, const std::string& blobId,
                            const std::vector<std::pair<int32_t, int32_t>>& entries) {
  YfsxStsDynamicCacheRequestProto r;
  r.setRequestHeaderData(make_request_header_data());
  r.setPath(YdoStrUtil::toPtr(path));
  r.setBlobId(YdoStrUtil::toPtr(blobId));
  for (const auto& [index, size] : entries) {
    auto e = std::make_shared<YfsxDynamicCacheBlockletProto>();
    e->setBlockletIdx(index);
    e->setSize(size);
    r.addBlocklet(e);
  }
  return r.encode();
}

TEST(StsCacheProcessTest, DynamicCacheCopiesGroupsAndReportsEachGroup) {
  ScopedTempDir dir;
  const std::string under = dir.sub("under");
  std::filesystem::create_directories(under);
  // 33 blocklets, sparse.
  const std::string file = under + "/big";
  std::ofstream(file).close();
  std::filesystem::resize_file(file, 33 * kBlocklet);
  const std::string url = "local://" + under + "/big";

  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  p.setCommonKey("yelvofsx.local.roots", under);
  p.ns().setKey("namespace.mount.local.roots", under);
  // The mount exists before the storage service connects, so the connect
  // reply hands it the mount point.
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();
  YfsxNssMountRequestProto mount;
  mount.setRequestHeaderData(make_request_header_data());
  mount.setMountPath(YdoStrUtil::toPtr("/m/under"));
  mount.setUnderPath(YdoStrUtil::toPtr("local://" + under));
  NsReply mounted = callNamespace(p.ns().port(), 3033, mount.encode());
  ASSERT_EQ(mounted.code, 0) << mounted.text;
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();

  // The file's id, as the namespace holds it.
  YfsxNssFileletStatusRequestProto stat;
  stat.setRequestHeaderData(make_request_header_data());
  stat.setPath(YdoStrUtil::toPtr(url));
  std::string statBody;
  ASSERT_EQ(callNamespace(p.ns().port(), 3009, stat.encode(), &statBody).code, 0);
  YdoStringPtr statRecord;
  ASSERT_EQ(yfsxReadReplyAttachment(toIOBuf(statBody), 1ull << 30, &statRecord), 0);
  auto statReply = YfsxNssFileletStatusReplyProto::fromData(statRecord);
  YfsxInodeInfo inode;
  ASSERT_TRUE(statReply && inode.decodeForRpc(statReply->getStatusData()));
  const std::string id = YdoStrUtil::toPrint(inode.getId());

  // 33 whole blocklets: answered at once, then three groups of 16, 16 and 1.
  std::vector<std::pair<int32_t, int32_t>> entries;
  for (int32_t i = 32; i >= 0; --i) entries.emplace_back(i, kBlocklet);
  ASSERT_EQ(
      callStorage(p.port(), yelvofsxrpc::stsDynamicCacheRequestId, dynamicRequest(url, id, entries))
          .code,
      0);
  ASSERT_TRUE(
      p.waitLog("Successfully finish async cache for path " + url + " with totally 33 blocklets"))
      << p.ownLog();
  std::string log = p.ownLog();
  EXPECT_EQ(count(log, "Send add blocklet request to namespace service with total count 16: (" +
                           id + "-"),
            2u)
      << log;
  EXPECT_EQ(count(log, "Send add blocklet request to namespace service with total count 1: (" + id +
                           "-0, 127.0.0.1:"),
            1u)
      << log;
  EXPECT_EQ(count(log, "Add blocklet response error"), 0u) << log;
  YfsxNssGetBlockletRequestProto ask;
  ask.setRequestHeaderData(make_request_header_data());
  ask.setBlobId(YdoStrUtil::toPtr(id));
  ask.setStartIndex(-1);
  std::string body;
  ASSERT_EQ(callNamespace(p.ns().port(), 1005, ask.encode(), &body).code, 0);
  auto listed = YfsxNssGetBlockletReplyProto::fromData(YdoStrUtil::toPtr(body));
  ASSERT_TRUE(listed && listed->getBlocklets() && listed->getBlocklets()->getBlocklets());
  size_t located = 0;
  for (const auto& b : *listed->getBlocklets()->getBlocklets()) {
    if (!YdoStrUtil::isEmpty(b->getStorageIds()) &&
        b->getBlockletSize() == static_cast<uint64_t>(kBlocklet))
      ++located;
  }
  EXPECT_EQ(located, 33u);

  // Refused before anything is read: in the answer, a size that does not
  // fit a blocklet, a negative one, a path outside every mount or not in
  // its one form; after an answer of success (the namespace's record
  // decides), another id than the file's and a blocklet that is not whole
  // or past the end; an empty list has nothing to do.
  struct Case {
    std::string path;
    std::vector<std::pair<int32_t, int32_t>> entries;
    std::string line;
    std::string blobId = "9002";
    int code = 0;
    std::string text = "";
  };
  const std::vector<Case> refused = {
      {url, {{0, 4096}, {1, 9000000}}, "size 9000000 out of range", "9002",
       YfsxStsErrorCode::kBadClientRequest, YfsxStsDynamicCacheCall::kEntryOutOfRangeMessage},
      {url, {{0, -1}}, "size -1 out of range", "9002", YfsxStsErrorCode::kBadClientRequest,
       YfsxStsDynamicCacheCall::kEntryOutOfRangeMessage},
      {"local:///etc/hostname", {{0, 10}}, "Refuse under-storage path local:///etc/hostname", "9002",
       YfsxStsErrorCode::kFailed,
       std::string("Path local:///etc/hostname ") + YfsxStsDynamicCacheCall::kNotMountedMessage},
      {"local://" + under + "//big", {{0, kBlocklet}}, "Refuse under-storage path of ", "9002",
       YfsxStsErrorCode::kInvalidPath, ""},
      {url, {{0, kBlocklet}}, "is not the file's id " + id},
      {url, {{0, 4096}}, "blocklet 0 of size 4096 is not the whole blocklet of 8388608 bytes", id},
      {url, {{33, 1}}, "blocklet 33 of size 1 is beyond the end of the file's 276824064 bytes", id},
      {url + "-empty",
       {},
       "Successfully finish async cache for path " + url + "-empty with totally 0 blocklets"},
  };
  for (const auto& c : refused) {
    yrpc::Channel channel;
    ASSERT_TRUE(connectLoopback(channel, p.port()));
    RpcOutcome answer = storageCall(channel, yelvofsxrpc::stsDynamicCacheRequestId,
                                    *dynamicRequest(c.path, c.blobId, c.entries));
    EXPECT_EQ(answer.code, c.code) << c.path << " " << answer.text;
    if (!c.text.empty()) {
      EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_TRUE(p.waitLog(c.line)) << c.line;
  }

  // A read failure at entry 20 (the file shrank under the namespace's
  // record): the first group is kept and reported, the interrupted one is
  // discarded.
  std::filesystem::resize_file(file, 20 * kBlocklet);
  entries.clear();
  for (int32_t i = 0; i < 24; ++i) entries.emplace_back(i, kBlocklet);
  const size_t before = p.ownLog().size();
  ASSERT_EQ(
      callStorage(p.port(), yelvofsxrpc::stsDynamicCacheRequestId, dynamicRequest(url, id, entries))
          .code,
      0);
  ASSERT_TRUE(p.waitLog("discarded 4 blocklets of the interrupted group")) << p.ownLog();
  log = p.ownLog().substr(before);
  EXPECT_EQ(count(log, "with total count 16: (" + id + "-0, "), 1u);
  EXPECT_EQ(count(log, "(" + id + "-16, "), 0u);
  EXPECT_EQ(count(p.ownLog(), "9002-"), 0u);  // nothing of the refused requests
  for (const auto& d : {dir.sub("d1"), dir.sub("d2")}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
      EXPECT_FALSE(e.is_regular_file() && e.path().parent_path().filename() == "tmp") << e.path();
    }
  }

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

// Stops a process (SIGSTOP) until resume() or the end of the scope.
class StoppedProcess {
 public:
  explicit StoppedProcess(ServiceProcess& p) : pid_(p.pid()) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~StoppedProcess() { resume(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

YdoStringPtr pathRecord(int method, const std::string& path) {
  if (method == 3013) {
    YfsxNssFileletUncacheRequestProto r;
    r.setRequestHeaderData(make_request_header_data());
    r.setPath(YdoStrUtil::toPtr(path));
    return r.encode();
  }
  YfsxNssFileletCacheRequestProto r;
  r.setRequestHeaderData(make_request_header_data());
  r.setPath(YdoStrUtil::toPtr(path));
  return r.encode();
}

// The cache status of `url` as the namespace answers 3009; -1 when it
// cannot be read.
int cacheStatusOf(int port, const std::string& url) {
  YfsxNssFileletStatusRequestProto stat;
  stat.setRequestHeaderData(make_request_header_data());
  stat.setPath(YdoStrUtil::toPtr(url));
  std::string body;
  YdoStringPtr record;
  if (callNamespace(port, 3009, stat.encode(), &body).code != 0 ||
      yfsxReadReplyAttachment(toIOBuf(body), 1ull << 30, &record) != 0) {
    return -1;
  }
  auto reply = YfsxNssFileletStatusReplyProto::fromData(record);
  YfsxInodeInfo inode;
  if (!reply || !inode.decodeForRpc(reply->getStatusData())) return -1;
  return inode.getCacheStatus();
}

// Jobs whose storage service stopped answering stay in ToWarm; a job's own
// directory and a directory holding two jobs are renamed (the under-storage
// moved after them, as a client keeping its cache in step does). The running
// jobs are met at their new paths as a job that was not renamed is, also
// after a restart of the namespace, and no longer at the old paths; an
// uncache ends them and a new job caches the files once the storage service
// answers again.
TEST(StsCacheProcessTest, RenamedRunningJobsAreMetAtTheirNewPaths) {
  constexpr int kFiles = 4;
  ScopedTempDir dir;
  const std::string under = dir.sub("under");
  const std::vector<std::string> jobs{"/p/a", "/r/a", "/r/c", "/still/a"};
  for (const auto& job : jobs) {
    std::filesystem::create_directories(under + job);
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream out(under + job + "/f" + std::to_string(i), std::ios::binary);
      std::string bytes(static_cast<size_t>(kBlocklet + 1), static_cast<char>('a' + i));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  std::filesystem::create_directories(under + "/q");
  const std::string root = "local://" + under;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  p.setKey("storage.heartbeat.interval.millisecond", "500");
  p.ns().setKey("namespace.mount.local.roots", under);
  p.ns().setKey("namespace.tasklet.scan.interval.second", "1");
  // A command the stopped service holds is neither timed out nor lost.
  p.ns().setKey("namespace.tasklet.timeout", "600");
  p.ns().setKey("namespace.storage.offline.second", "600");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();

  StoppedProcess stopped(p);
  for (const auto& job : jobs) {
    NsReply r = callNamespace(p.ns().port(), 3012, pathRecord(3012, root + job));
    ASSERT_EQ(r.code, 0) << job << ": " << r.text;
  }
  for (const auto& job : jobs) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string url = root + job + "/f" + std::to_string(i);
      ASSERT_TRUE(waitFor(
          [&] { return cacheStatusOf(p.ns().port(), url) == YfsxCacheStatus_ToWarm; }, 60000))
          << url;
    }
  }
  for (const auto& [src, dst] :
       std::vector<std::pair<std::string, std::string>>{{"/p/a", "/q/b"}, {"/r", "/s"}}) {
    NsReply renamed = callNamespace(p.ns().port(), 3003, [&] {
      YfsxNssFileletRenameRequestProto r;
      r.setRequestHeaderData(make_request_header_data());
      r.setSrcPath(YdoStrUtil::toPtr(root + src));
      r.setDstPath(YdoStrUtil::toPtr(root + dst));
      return r.encode();
    }());
    ASSERT_EQ(renamed.code, 0) << src << ": " << renamed.text;
    std::filesystem::rename(under + src, under + dst);
  }

  // A new job over a running one is refused, renamed or not.
  struct Case {
    std::string path;
    std::string text;
  };
  const Case refused[] = {
      {"/still", "Conflict task with " + root + "/still/a"},
      {"/q", "Conflict task with " + root + "/q/b"},
      {"/q/b", "Cache is not allow because of file " + root + "/q/b is in ToWarm"},
      {"/s", "Conflict task with " + root + "/s/a"},
      {"/s/c", "Cache is not allow because of file " + root + "/s/c is in ToWarm"},
  };
  auto expectRefused = [&](const char* when) {
    for (const auto& c : refused) {
      NsReply r = callNamespace(p.ns().port(), 3012, pathRecord(3012, root + c.path));
      EXPECT_EQ(r.code, 14113) << when << " " << c.path << ": " << r.text;
      EXPECT_EQ(r.text, c.text) << when << " " << c.path;
    }
  };
  expectRefused("after the renames");
  p.ns().signal(SIGTERM);
  ASSERT_EQ(p.ns().wait(), 16);
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();
  expectRefused("after a restart of the namespace");
  NsReply old = callNamespace(p.ns().port(), 3012, pathRecord(3012, root + "/p"));
  EXPECT_EQ(old.code, 0) << "nothing runs at the old path: " << old.text;

  for (const char* job : {"/q/b", "/s"}) {
    NsReply uncache = callNamespace(p.ns().port(), 3013, pathRecord(3013, root + job));
    ASSERT_EQ(uncache.code, 0) << job << ": " << uncache.text;
  }
  stopped.resume();
  EXPECT_TRUE(waitFor(
      [&] { return callNamespace(p.ns().port(), 3012, pathRecord(3012, root + "/q/b")).code == 0; },
      60000));
  for (int i = 0; i < kFiles; ++i) {
    const std::string url = root + "/q/b/f" + std::to_string(i);
    EXPECT_TRUE(
        waitFor([&] { return cacheStatusOf(p.ns().port(), url) == YfsxCacheStatus_WARM; }, 60000))
        << url << " " << cacheStatusOf(p.ns().port(), url);
  }

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

}  // namespace
