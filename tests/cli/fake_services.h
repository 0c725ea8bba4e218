// Fakes of the namespace and transfer services on loopback for the tests
// of the two clients (yelvofsx-cli, docs/examples/client.py): a server that
// answers every call through the test's handler, and a namespace that plays
// one path through a cache job and an uncache as the test scripts it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <condition_variable>
#include <utility>
#include <vector>

#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/server.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"
#include "wire/yfsx_summary_proto.h"

namespace clitest {

// A call as a fake took it.
struct FakeCall {
  int32_t method = 0;
  uint64_t callId = 0;
  std::string record;
};

// What a fake answers: a failure (code, text), or the reply record.
struct FakeAnswer {
  int32_t code = 0;
  std::string text;
  std::string record;
};

// A server on 127.0.0.1 serving the namespace and the transfer service;
// every call is answered by `handler`, one call at a time.
class FakeServer {
 public:
  using Handler = std::function<FakeAnswer(const FakeCall&)>;

  explicit FakeServer(Handler handler)
      : handler_(std::move(handler)), namespace_(this), transfer_(this) {
    EXPECT_EQ(server_.AddService(&namespace_, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    EXPECT_EQ(server_.AddService(&transfer_, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    yrpc::ServerOptions options;
    EXPECT_EQ(server_.Start("127.0.0.1:0", &options), 0);
    port = server_.listen_address().port;
    address = "127.0.0.1:" + std::to_string(port);
  }
  ~FakeServer() {
    server_.Stop(0);
    server_.Join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // How many calls of `method` were taken (0: all).
  int calls(int32_t method = 0) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& c : taken_) n += method == 0 || c.method == method ? 1 : 0;
    return n;
  }

  std::chrono::steady_clock::time_point firstCallAt() const {
    std::lock_guard<std::mutex> lock(mu_);
    return first_;
  }

  int port = 0;
  std::string address;

 private:
  class Namespace : public yelvofsxrpc::NamespaceService {
   public:
    explicit Namespace(FakeServer* owner) : owner_(owner) {}
    void namespaceRpcCall(google::protobuf::RpcController* controller,
                          const yelvofsxrpc::NamespaceRequest* request,
                          yelvofsxrpc::NamespaceReply*, google::protobuf::Closure* done) override {
      owner_->answer(controller, request->method(), request->callid(), done);
    }

   private:
    FakeServer* owner_;
  };
  class Transfer : public yelvofsxrpc::TransferService {
   public:
    explicit Transfer(FakeServer* owner) : owner_(owner) {}
    void n4nTransferCall(google::protobuf::RpcController* controller,
                         const yelvofsxrpc::TransferRequest* request, yelvofsxrpc::TransferReply*,
                         google::protobuf::Closure* done) override {
      owner_->answer(controller, request->method(), request->callid(), done);
    }

   private:
    FakeServer* owner_;
  };

  void answer(google::protobuf::RpcController* controller, int32_t method, uint64_t callId,
              google::protobuf::Closure* done) {
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(controller);
    FakeCall call{method, callId, cntl->request_attachment().to_string()};
    FakeAnswer got;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (taken_.empty()) first_ = std::chrono::steady_clock::now();
      taken_.push_back(call);
      got = handler_(call);
    }
    if (got.code != 0) {
      cntl->SetFailed(got.code, "%s", got.text.c_str());
    } else {
      cntl->response_attachment().append(got.record);
    }
  }

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<FakeCall> taken_;
  std::chrono::steady_clock::time_point first_;
  Namespace namespace_;
  Transfer transfer_;
  yrpc::Server server_;
};

// A server that answers every call with `code` and `text` (0: an empty
// reply record).
inline std::unique_ptr<FakeServer> fixedServer(int32_t code, const std::string& text) {
  return std::make_unique<FakeServer>([=](const FakeCall&) { return FakeAnswer{code, text, ""}; });
}

// ---- records ----

inline YdoStringPtr bytesOf(const std::string& s) { return std::make_shared<std::string>(s); }

// One entry as the namespace shows it.
struct FakeEntry {
  std::string path{};
  bool dir = false;
  YfsxCacheStatus state = YfsxCacheStatus_UNKNOWN;
  int32_t errCode = 0;
  std::string errJob{};
  // A file a detailed 3018 leaves out (its blocklets could not be read):
  // 3009 still answers it.
  bool unlisted = false;
  // What 3009 on the file itself reads when its 3018 entry lags behind.
  std::optional<YfsxCacheStatus> ownState{};
  int64_t size = 0;
};

inline std::shared_ptr<YfsxFileletStatusProto> statusRecord(const FakeEntry& e, bool own) {
  YfsxInodeStatusProto inode;
  inode.setFileType(e.dir ? YfsxFileletType_Directory : YfsxFileletType_File);
  inode.setFileId(bytesOf("7301539853148471297"));
  inode.setFileSize(e.size);
  inode.setCacheStatus(own && e.ownState ? *e.ownState : e.state);
  if (e.errCode != 0) {
    inode.setCacheErrCode(e.errCode);
    inode.setCacheErrMsg(bytesOf("Gave up after 3 tries: failed"));
    inode.setCacheErrJob(bytesOf(e.errJob));
  }
  auto status = std::make_shared<YfsxFileletStatusProto>();
  status->setInodeData(inode.encode());
  status->setFilePath(bytesOf(e.path));
  // Written as the namespace writes it: empty when nothing is cached.
  status->setLocationsData(bytesOf(""));
  return status;
}

inline std::string statusListRecord(const std::vector<FakeEntry>& entries) {
  YfsxFileletStatusListProto list;
  for (const auto& e : entries) list.addFile(statusRecord(e, false));
  return *list.encode();
}

// The path and the files under it through one job: what the namespace
// shows before 3012, then at each poll (each 3009 of the path after 3012
// moves on to the next set, the last one stays), then likewise after 3013.
// A file missing from a set is gone (3009 answers 13001).
struct ScriptedJob {
  using Tree = std::vector<FakeEntry>;  // the path's own entry first

  Tree before{};
  // What a 3018 before 3012 finds and the namespace shows from then on (it
  // loaded files put in the store since): `before` when empty.
  Tree listed{};
  std::vector<Tree> caching{};
  std::vector<Tree> uncaching{};
  // Answered to 3012 (and 3013) before the one that is taken.
  std::vector<FakeAnswer> cacheRefusals{};
  std::vector<FakeAnswer> uncacheRefusals{};
  // Answered to the first reads (3009, 3018) before 3012.
  std::vector<FakeAnswer> readRefusals{};
  // A 3009 of a file 3018 leaves out is answered only once the test calls
  // ScriptedNamespace::release() (or the namespace goes): a member that
  // does not answer within the client's time.
  bool holdUnlistedStatus = false;
  // 1010: healthy storage services and the disk and RAM bytes they offer.
  int32_t healthyNodes = 1;
  int64_t diskBytes = 1ll << 30;
  int64_t memBytes = 1ll << 30;
  // 3011: the holders named for every block.
  std::vector<std::string> holders = {"127.0.0.1:1"};
};

// Short names of the states scripts use.
namespace states {
inline constexpr YfsxCacheStatus U = YfsxCacheStatus_UNKNOWN;
inline constexpr YfsxCacheStatus C = YfsxCacheStatus_COLD;
inline constexpr YfsxCacheStatus W = YfsxCacheStatus_WARM;
inline constexpr YfsxCacheStatus H = YfsxCacheStatus_HOT;
inline constexpr YfsxCacheStatus TW = YfsxCacheStatus_ToWarm;
inline constexpr YfsxCacheStatus TC = YfsxCacheStatus_ToCold;
}  // namespace states

// A failure recorded on an entry: its code and the job it came from.
inline FakeEntry failedBy(FakeEntry e, int32_t code, const std::string& job) {
  e.errCode = code;
  e.errJob = job;
  return e;
}

// A folder `dir` (in state `d`) over the files f1, f2, ... in `files`.
inline ScriptedJob::Tree folder(const std::string& dir, YfsxCacheStatus d,
                                const std::vector<YfsxCacheStatus>& files) {
  ScriptedJob::Tree tree = {{.path = dir, .dir = true, .state = d}};
  for (size_t i = 0; i < files.size(); ++i)
    tree.push_back({.path = dir + "/f" + std::to_string(i + 1), .state = files[i]});
  return tree;
}

// `tree` with its last file left out by 3018 (unlisted) or gone.
inline ScriptedJob::Tree lastUnlisted(ScriptedJob::Tree tree) {
  tree.back().unlisted = true;
  return tree;
}
inline ScriptedJob::Tree lastGone(ScriptedJob::Tree tree) {
  tree.pop_back();
  return tree;
}

// 14113 for a 3012 or 3013 while the running jobs could not be read.
inline const FakeAnswer kJobsUnreadable{14113, "Failed to get all task ", ""};

// A namespace that plays `job` to a client.
class ScriptedNamespace {
 public:
  explicit ScriptedNamespace(ScriptedJob job)
      : job_(std::move(job)), server_([this](const FakeCall& c) { return answer(c); }) {}
  ~ScriptedNamespace() { release(); }
  ScriptedNamespace(const ScriptedNamespace&) = delete;
  ScriptedNamespace& operator=(const ScriptedNamespace&) = delete;

  // Answers the calls holdUnlistedStatus holds, and those to come.
  void release() {
    {
      std::lock_guard<std::mutex> lock(holdMu_);
      released_ = true;
    }
    held_.notify_all();
  }

  const std::string& address() const { return server_.address; }
  int calls(int32_t method) const { return server_.calls(method); }
  // When the first call was taken.
  std::chrono::steady_clock::time_point firstCallAt() const { return server_.firstCallAt(); }

 private:
  template <class Request>
  static std::string pathOf(const std::string& record) {
    auto r = Request::fromData(bytesOf(record));
    auto path = r ? r->getPath() : nullptr;
    return path ? *path : "";
  }

  // What the namespace shows now.
  const ScriptedJob::Tree& tree() const {
    const auto& known = listedOnce_ && !job_.listed.empty() ? job_.listed : job_.before;
    if (phase_ == kBefore) return known;
    const auto& cached = job_.caching.empty() ? known : job_.caching.back();
    const auto& steps = phase_ == kCaching ? job_.caching : job_.uncaching;
    if (step_ == 0 || steps.empty()) return phase_ == kCaching ? known : cached;
    return steps[std::min(step_, steps.size()) - 1];
  }

  const FakeEntry* find(const std::string& path) const {
    for (const auto& e : tree()) {
      if (e.path == path) return &e;
    }
    return nullptr;
  }

  FakeAnswer answer(const FakeCall& c) {
    const std::string root = job_.before.front().path;
    const bool isRead = c.method == yelvofsxrpc::nssCacheStatusFileletRequestId ||
                        c.method == yelvofsxrpc::nssCacheCheckProgressRequestId;
    if (isRead && phase_ == kBefore && !job_.readRefusals.empty()) {
      FakeAnswer refused = job_.readRefusals.front();
      job_.readRefusals.erase(job_.readRefusals.begin());
      return refused;
    }
    switch (c.method) {
      case yelvofsxrpc::nssCacheStatusFileletRequestId: {
        const std::string path = pathOf<YfsxNssFileletStatusRequestProto>(c.record);
        if (path == root && phase_ != kBefore) ++step_;
        const FakeEntry* e = find(path);
        if (e == nullptr) return {13001, "No such file " + path, ""};
        if (e->unlisted && job_.holdUnlistedStatus) {
          std::unique_lock<std::mutex> lock(holdMu_);
          held_.wait(lock, [this] { return released_; });
        }
        YfsxNssFileletStatusReplyProto reply;
        reply.setStatusData(statusRecord(*e, true)->encode());
        return {0, "", *reply.encode()};
      }
      case yelvofsxrpc::nssCacheListFileletRequestId:
      case yelvofsxrpc::nssCacheCheckProgressRequestId: {
        std::vector<FakeEntry> files;
        const bool progress = c.method == yelvofsxrpc::nssCacheCheckProgressRequestId;
        if (progress && phase_ == kBefore) listedOnce_ = true;
        for (const auto& e : tree()) {
          if ((e.path != root || !e.dir) && !(progress && e.unlisted)) files.push_back(e);
        }
        if (progress) {
          YfsxNssCheckProgressReplyProto reply;
          reply.setStatusesData(bytesOf(statusListRecord(files)));
          return {0, "", *reply.encode()};
        }
        YfsxNssFileletListReplyProto reply;
        reply.setStatusesData(bytesOf(statusListRecord(files)));
        return {0, "", *reply.encode()};
      }
      case yelvofsxrpc::nssCacheCacheFileletRequestId:
      case yelvofsxrpc::nssCacheUncacheFileletRequestId: {
        const bool cache = c.method == yelvofsxrpc::nssCacheCacheFileletRequestId;
        auto& refusals = cache ? job_.cacheRefusals : job_.uncacheRefusals;
        if (!refusals.empty()) {
          FakeAnswer refused = refusals.front();
          refusals.erase(refusals.begin());
          return refused;
        }
        phase_ = cache ? kCaching : kUncaching;
        step_ = 0;
        return {};
      }
      case yelvofsxrpc::nssCacheGetFileletBlockLocationsRequestId: {
        YfsxStringListProto hosts;
        for (const auto& h : job_.holders) hosts.addString(bytesOf(h));
        auto group = std::make_shared<YfsxBlockletGroupProto>();
        group->setLocationsData(hosts.encode());
        group->setStart(0);
        group->setLength(157810688);
        group->setLogicBlockSize(157810688);
        YfsxBlockletGroupListProto list;
        list.addBlock(group);
        YfsxNssGetCacheBlockLocationsReplyProto reply;
        reply.setValueData(list.encode());
        return {0, "", *reply.encode()};
      }
      case yelvofsxrpc::nssReportSummaryRequestId: {
        YfsxNssReportSummaryReplyProto reply;
        reply.setLiveNodes(job_.healthyNodes);
        reply.setHealthyNodes(job_.healthyNodes);
        reply.setTotalDiskCapacity(job_.diskBytes);
        reply.setTotalMemCapacity(job_.memBytes);
        return {0, "", *reply.encode()};
      }
      default:
        return {14001, "n4c RPC request error with incorrect method type", ""};
    }
  }

  enum Phase { kBefore, kCaching, kUncaching };

  ScriptedJob job_;
  Phase phase_ = kBefore;
  bool listedOnce_ = false;
  size_t step_ = 0;
  std::mutex holdMu_;
  std::condition_variable held_;
  bool released_ = false;
  FakeServer server_;
};

}  // namespace clitest
