// The two real programs on loopback for the end-to-end tests: namespace
// services (one, or a three-member Raft group), storage services linked to
// them, a local under-storage tree of test files, and a client that speaks
// the wire records over baidu_std to both.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"
#include "inode/inode_info.h"
#include "metrics/http_get.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/reply_framing.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_summary_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace e2e {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kBlocklet = 8 * kMiB;
// Generous: the programs run under the sanitizers on a shared machine.
constexpr int64_t kJobMs = 600000;
constexpr int64_t kCallMs = 60000;

inline YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// The byte at `offset` of a test file whose name hashes to `seed`: differs
// between files and between blocklets of one file.
inline char patternByte(uint64_t seed, int64_t offset) {
  uint64_t h = seed ^ (static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull);
  h ^= h >> 29;
  return static_cast<char>(h & 0xff);
}

// Writes `size` pattern bytes of the file named `name` into `path`.
inline void writePatternFile(const std::string& path, const std::string& name, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  for (int64_t at = 0; at < size;) {
    const int64_t n = std::min<int64_t>(kMiB, size - at);
    chunk.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = patternByte(seed, at + i);
    out.write(chunk.data(), n);
    at += n;
  }
}

// The `size` pattern bytes writePatternFile writes for `name`.
inline std::string patternText(const std::string& name, int64_t size) {
  const uint64_t seed = std::hash<std::string>{}(name);
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = patternByte(seed, i);
  return out;
}

// `length` bytes of the file at `path` from `offset`.
inline std::string readRange(const std::string& path, int64_t offset, int64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string out(static_cast<size_t>(length), '\0');
  in.read(out.data(), length);
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// One namespace call's outcome.
struct NsReply {
  int code = -1;
  std::string text;
  YdoStringPtr record;  // unframed
};

// A namespace client over baidu_std; with several members it asks each in
// turn until one serves the call (the Raft leader).
class NsClient {
 public:
  explicit NsClient(std::vector<int> ports) : ports_(std::move(ports)) {
    for (int port : ports_) {
      channels_.push_back(std::make_unique<yrpc::Channel>());
      if (!connectLoopback(*channels_.back(), port)) {
        channels_.back().reset();
      }
    }
  }

  // The client time-out of every call from now on (kCallMs at first).
  void setTimeoutMs(int64_t ms) { timeoutMs_ = ms; }

  NsReply call(int method, const YdoStringPtr& record) {
    NsReply last;
    for (size_t i = 0; i < ports_.size(); ++i) {
      const size_t at = (preferred_ + i) % ports_.size();
      last = callOne(channels_[at].get(), method, record);
      // 15103: a member that serves but has not seen this connection log in.
      if (last.code == 15103 && onUnauthenticated_ && channels_[at] && onUnauthenticated_(at, *channels_[at])) {
        last = callOne(channels_[at].get(), method, record);
      }
      if (last.code == 0 || ports_.size() == 1) {
        preferred_ = at;
        return last;
      }
    }
    return last;
  }

  // Runs `f` on the channel to each member that connected (its index
  // given); false as soon as one gives false.
  bool forEachChannel(const std::function<bool(size_t member, yrpc::Channel& channel)>& f) {
    for (size_t i = 0; i < channels_.size(); ++i) {
      if (channels_[i] && !f(i, *channels_[i])) return false;
    }
    return true;
  }

  // Called when a member refuses a call as unauthenticated (15103) with
  // that member's index and channel; true when it logged the connection
  // in, and the call is sent once more.
  void setOnUnauthenticated(std::function<bool(size_t member, yrpc::Channel& channel)> login) {
    onUnauthenticated_ = std::move(login);
  }

  static YdoStringPtr header() {
    YfsxRequestHeaderProto h;
    h.setUsername(S("alice"));
    h.setIp(S("127.0.0.1"));
    return h.encode();
  }

  // The entry as 3009 shows it (null on failure, `code` set).
  YfsxInodeInfoPtr status(const std::string& path, int* code = nullptr) {
    YfsxNssFileletStatusRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    NsReply got = call(3009, r.encode());
    if (code != nullptr) *code = got.code;
    if (got.code != 0) return nullptr;
    auto reply = YfsxNssFileletStatusReplyProto::fromData(got.record);
    auto inode = std::make_shared<YfsxInodeInfo>();
    if (!reply || !inode->decodeForRpc(reply->getStatusData())) return nullptr;
    return inode;
  }
  YfsxCacheStatus cacheStatus(const std::string& path) {
    auto inode = status(path);
    return inode ? inode->getCacheStatus() : YfsxCacheStatus_UNKNOWN;
  }

  // The statuses of a 3010 listing, in reply order.
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> listStatuses(const std::string& path,
                                                                    bool recursive,
                                                                    int* code = nullptr) {
    YfsxNssFileletListRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    r.setRecursive(recursive);
    NsReply got = call(3010, r.encode());
    if (code != nullptr) *code = got.code;
    auto reply = got.code == 0 ? YfsxNssFileletListReplyProto::fromData(got.record) : nullptr;
    auto statuses = reply ? reply->getStatuses() : nullptr;
    auto files = statuses ? statuses->getFiles() : nullptr;
    return files ? *files : std::vector<std::shared_ptr<YfsxFileletStatusProto>>();
  }
  // Paths a 3010 listing names, sorted.
  std::vector<std::string> list(const std::string& path, bool recursive, int* code = nullptr) {
    std::vector<std::string> names;
    for (const auto& f : listStatuses(path, recursive, code))
      names.push_back(YdoStrUtil::toPrint(f->getFilePath()));
    std::sort(names.begin(), names.end());
    return names;
  }
  // The entries of a 3010 listing by path.
  std::map<std::string, YfsxInodeInfoPtr> listEntries(const std::string& path, bool recursive,
                                                      int* code = nullptr) {
    std::map<std::string, YfsxInodeInfoPtr> entries;
    for (const auto& f : listStatuses(path, recursive, code)) {
      auto inode = std::make_shared<YfsxInodeInfo>();
      if (inode->decodeForRpc(f->encode())) entries[YdoStrUtil::toPrint(f->getFilePath())] = inode;
    }
    return entries;
  }

  NsReply cache(const std::string& path, bool loadMemory = false, bool pin = false) {
    YfsxNssFileletCacheRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    r.setLoadMemory(loadMemory);
    r.setShouldPin(pin);
    return call(3012, r.encode());
  }
  // The 1010 cluster report (null on failure).
  std::shared_ptr<YfsxNssReportSummaryReplyProto> summary() {
    YfsxNssReportSummaryRequestProto r;
    r.setRequestHeaderData(header());
    NsReply got = call(1010, r.encode());
    return got.code == 0 ? YfsxNssReportSummaryReplyProto::fromData(got.record) : nullptr;
  }
  // 3003 and 3002: the entry and its under-storage object move or go.
  NsReply rename(const std::string& src, const std::string& dst) {
    YfsxNssFileletRenameRequestProto r;
    r.setRequestHeaderData(header());
    r.setSrcPath(S(src));
    r.setDstPath(S(dst));
    return call(3003, r.encode());
  }
  NsReply remove(const std::string& path, bool recursive = false) {
    YfsxNssFileletDeleteRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    r.setRecursive(recursive);
    return call(3002, r.encode());
  }
  NsReply uncache(const std::string& path) {
    YfsxNssFileletUncacheRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    return call(3013, r.encode());
  }

  // Per-file blocklet hosts of a 3018 progress check over `path`'s tree:
  // file path -> one host list per cached blocklet.
  std::map<std::string, std::vector<std::string>> progress(const std::string& path, int* code = nullptr) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& f : progressFiles(path, code)) {
      auto& hosts = out[YdoStrUtil::toPrint(f->getFilePath())];
      auto groups = f->getLocations();
      auto blocks = groups ? groups->getBlocks() : nullptr;
      for (const auto& b : blocks ? *blocks : std::vector<std::shared_ptr<YfsxBlockletGroupProto>>()) {
        auto list = b->getLocations();
        auto strings = list ? list->getStrings() : nullptr;
        std::string joined;
        for (const auto& s : strings ? *strings : YdoStringList()) joined += (joined.empty() ? "" : ",") + *s;
        hosts.push_back(joined);
      }
    }
    return out;
  }

  // The file entries of a 3018 progress check over `path`'s tree, by the
  // path each names, with their cache status and any recorded failure.
  std::map<std::string, YfsxInodeInfoPtr> progressEntries(const std::string& path, int* code = nullptr) {
    std::map<std::string, YfsxInodeInfoPtr> out;
    for (const auto& f : progressFiles(path, code)) {
      out[YdoStrUtil::toPrint(f->getFilePath())] = YfsxInodeInfo::convertFrom(f);
    }
    return out;
  }

  // The file records of a detailed 3018 over `path`'s tree.
  std::vector<std::shared_ptr<YfsxFileletStatusProto>> progressFiles(const std::string& path, int* code = nullptr) {
    YfsxNssCheckProgressRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    r.setDetailed(true);
    NsReply got = call(3018, r.encode());
    if (code != nullptr) *code = got.code;
    auto reply = got.code == 0 ? YfsxNssCheckProgressReplyProto::fromData(got.record) : nullptr;
    auto statuses = reply ? reply->getStatuses() : nullptr;
    auto files = statuses ? statuses->getFiles() : nullptr;
    return files ? *files : std::vector<std::shared_ptr<YfsxFileletStatusProto>>();
  }

  // The 3011 block groups of [start, start + length) of `path`.
  std::vector<std::shared_ptr<YfsxBlockletGroupProto>> blockLocations(const std::string& path, int64_t start,
                                                                      int64_t length, int* code = nullptr) {
    YfsxNssGetCacheBlockLocationsRequestProto r;
    r.setRequestHeaderData(header());
    r.setPath(S(path));
    r.setEtag(S(""));
    r.setStart(start);
    r.setLen(length);
    NsReply got = call(3011, r.encode());
    if (code != nullptr) *code = got.code;
    auto reply = got.code == 0 ? YfsxNssGetCacheBlockLocationsReplyProto::fromData(got.record) : nullptr;
    auto list = reply ? reply->getValue() : nullptr;
    auto blocks = list ? list->getBlocks() : nullptr;
    return blocks ? *blocks : std::vector<std::shared_ptr<YfsxBlockletGroupProto>>();
  }

 private:
  NsReply callOne(yrpc::Channel* channel, int method, const YdoStringPtr& record) const {
    NsReply out;
    if (channel == nullptr) return out;
    RpcOutcome got = namespaceCall(*channel, method, *record, timeoutMs_);
    out.code = got.code;
    out.text = std::move(got.text);
    if (out.code == 0 && yfsxReadReplyAttachment(toIOBuf(got.attachment), 1ull << 30, &out.record) != 0) {
      out.code = -2;
    }
    return out;
  }

  std::vector<int> ports_;
  std::vector<std::unique_ptr<yrpc::Channel>> channels_;
  size_t preferred_ = 0;
  int64_t timeoutMs_ = kCallMs;
  std::function<bool(size_t member, yrpc::Channel& channel)> onUnauthenticated_;
};

// One download's outcome.
struct Download {
  int code = -1;
  std::string text;
  std::string bytes;
};

// A client of one storage service's transfer service.
class StsClient {
 public:
  // `timeoutMs`: the client time-out of each call.
  explicit StsClient(int port, int64_t timeoutMs = kCallMs) : port_(port), timeoutMs_(timeoutMs) {
    ok_ = connectLoopback(channel_, port);
  }

  // Method 5 (a range under `callId`'s session) or 7 (no session, callId 0)
  // for [offset, offset + length) of `blockletId`, wherever it is cached.
  // `partitionId` 0 reads the RAM cache, -1 the disk partitions.
  Download read(const std::string& blockletId, int64_t offset, int64_t length, uint64_t callId = 0,
                int32_t partitionId = -1) {
    YfsxStsDownloadBlockletRequestProto r;
    r.setRequestHeaderData(NsClient::header());
    r.setBlockletId(S(blockletId));
    r.setPartitionId(partitionId);
    r.setOffset(offset);
    r.setLength(length);
    return send(callId == 0 ? yelvofsxrpc::randomDownloadRequestId : yelvofsxrpc::downloadRequestId, callId,
                r.encode());
  }
  // Method 6: ends `callId`'s session.
  Download close(uint64_t callId) { return send(yelvofsxrpc::closeDownloadRequestId, callId, S("")); }

  // The whole file of inode `id` and `size` bytes, blocklet by blocklet
  // through one session; empty with `code` set on the first failure.
  Download file(const std::string& id, int64_t size, uint64_t callId) {
    Download all{0, "", ""};
    for (int64_t index = 0; index * kBlocklet < size; ++index) {
      Download part = read(id + "-" + std::to_string(index), 0, std::min(kBlocklet, size - index * kBlocklet),
                           callId);
      if (part.code != 0) {
        (void)close(callId);
        return part;
      }
      all.bytes += part.bytes;
    }
    all.code = close(callId).code;
    return all;
  }

 private:
  Download send(yelvofsxrpc::TransferMethod method, uint64_t callId, const YdoStringPtr& record) {
    Download out;
    if (!ok_) return out;
    RpcOutcome got = transferCall(channel_, method, callId, *record, timeoutMs_);
    out.code = got.code;
    out.text = std::move(got.text);
    out.bytes = std::move(got.attachment);
    return out;
  }

  int port_;
  int64_t timeoutMs_;
  bool ok_ = false;
  yrpc::Channel channel_;
};

// Every byte of the file at `uri` (`size` bytes) under the id the
// namespace gives it now: blocklet by blocklet from the first of the
// storage services 3011 names for its block that serves it (tried in
// order; each must be among `storages`), from `partition` (0: the RAM
// cache; -1: the one the service finds). The first failure's code and
// text otherwise (-3: no location, -4: a location that is none of
// `storages`; a blocklet no location serves: the last one's answer).
inline Download downloadFile(NsClient& client, const std::vector<StsProcess*>& storages, const std::string& uri,
                             int64_t size, int32_t partition = -1) {
  Download all{0, "", ""};
  int code = 0;
  auto inode = client.status(uri, &code);
  if (!inode) return {code == 0 ? -1 : code, "no status of " + uri, ""};
  const std::string id = YdoStrUtil::toPrint(inode->getId());
  for (int64_t index = 0; index * kBlocklet < size; ++index) {
    const int64_t start = index * kBlocklet;
    const int64_t length = std::min(kBlocklet, size - start);
    auto groups = client.blockLocations(uri, start, length, &code);
    auto list = groups.empty() ? nullptr : groups[0]->getLocations();
    auto strings = list ? list->getStrings() : nullptr;
    if (!strings || strings->empty() || !strings->front()) {
      return {code != 0 ? code : -3, "no location of blocklet " + std::to_string(index) + " of " + uri, all.bytes};
    }
    Download part;
    for (const auto& entry : *strings) {
      const std::string location = entry ? *entry : "";
      const std::string address = location.substr(0, location.find('#'));
      auto at = std::find_if(storages.begin(), storages.end(),
                             [&](StsProcess* s) { return s != nullptr && s->address() == address; });
      if (at == storages.end()) return {-4, "blocklet " + std::to_string(index) + " at " + location, all.bytes};
      part = StsClient((*at)->port()).read(id + "-" + std::to_string(index), 0, length, 0, partition);
      if (part.code == 0) break;
    }
    if (part.code != 0) {
      part.text = "blocklet " + std::to_string(index) + " of " + uri + ": " + part.text;
      part.bytes = all.bytes;
      return part;
    }
    all.bytes += part.bytes;
  }
  return all;
}

// The address (no partition) of the first holder of each of the first
// `count` blocklets of the file at `uri`, by index, from a detailed 3018
// (which lists them in blocklet-id text order); empty where none.
inline std::vector<std::string> blockletHolders(NsClient& client, const std::string& uri, int64_t count) {
  std::vector<int64_t> byText(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (size_t i = 0; i < byText.size(); ++i) byText[i] = static_cast<int64_t>(i);
  std::sort(byText.begin(), byText.end(),
            [](int64_t a, int64_t b) { return std::to_string(a) < std::to_string(b); });
  const auto hosts = client.progress(uri)[uri];
  std::vector<std::string> out(byText.size());
  for (size_t i = 0; i < hosts.size() && i < byText.size(); ++i) {
    out[static_cast<size_t>(byText[i])] = hosts[i].substr(0, hosts[i].find_first_of("#;,"));
  }
  return out;
}

// Caches the directory `dirUri` until the file `fileUri` in it (`count`
// blocklets) is held by more than one storage service: a job sends each
// group of 16 blocklets to a live storage service chosen at random. The
// holders by blocklet index once it is; empty when a job did not end or
// ten jobs left the file on one.
inline std::vector<std::string> cacheOverSeveral(NsClient& client, const std::string& dirUri,
                                                 const std::string& fileUri, int64_t count) {
  constexpr int kCacheConflict = 14113;  // the finished job's record is not yet swept
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!waitFor([&] { return client.cache(dirUri).code == 0; }, kJobMs, 200)) return {};
    if (!waitFor(
            [&] {
              return client.cacheStatus(dirUri) == YfsxCacheStatus_WARM &&
                     client.cacheStatus(fileUri) == YfsxCacheStatus_WARM;
            },
            kJobMs, 200)) {
      return {};
    }
    auto holders = blockletHolders(client, fileUri, count);
    std::vector<std::string> distinct = holders;
    std::sort(distinct.begin(), distinct.end());
    if (std::unique(distinct.begin(), distinct.end()) - distinct.begin() > 1) return holders;
    NsReply r;
    if (!waitFor(
            [&] {
              r = client.uncache(dirUri);
              return r.code != kCacheConflict;
            },
            kJobMs, 200) ||
        r.code != 0 || !waitFor([&] { return client.progress(dirUri)[fileUri].empty(); }, kJobMs, 200)) {
      return {};
    }
  }
  return {};
}

// A namespace service for the end-to-end runs: local roots on the test's
// under-storage directory, a short task scan.
class E2eNsProcess : public LinkedNsProcess {
 public:
  E2eNsProcess(const ScopedTempDir& dir, const std::string& ufsRoot) : LinkedNsProcess(dir) {
    setKey("namespace.mount.local.roots", ufsRoot);
    setKey("namespace.tasklet.scan.interval.second", "1");
  }
};

// The storage services of a run: two cache directories of 1 GiB each.
inline std::unique_ptr<StsProcess> makeStorage(const ScopedTempDir& dir, const std::string& nsAddress) {
  auto sts = std::make_unique<StsProcess>(dir, nsAddress);
  sts->setKey("storage.data-dirs.capacities", "1g,1g");
  return sts;
}

// Starts `p` and waits until it serves; false (with a message) otherwise.
inline ::testing::AssertionResult startAndWait(ServiceProcess& p) {
  p.start();
  if (p.waitRunning()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p.err() << p.ownLog();
}

// One namespace service over the local roots `ufsRoot` and one storage
// service, each set up by `configure(process, isNamespace)` before it
// starts, and a client of the namespace. Call with ASSERT_NO_FATAL_FAILURE.
inline void startOneOfEach(const ScopedTempDir& nsDir, const ScopedTempDir& stsDir,
                           const std::string& ufsRoot,
                           const std::function<void(ServiceProcess&, bool)>& configure,
                           std::unique_ptr<E2eNsProcess>* ns, std::unique_ptr<StsProcess>* sts,
                           std::unique_ptr<NsClient>* client) {
  *ns = std::make_unique<E2eNsProcess>(nsDir, ufsRoot);
  configure(**ns, true);
  ASSERT_TRUE(startAndWait(**ns));
  *client = std::make_unique<NsClient>(std::vector<int>{(*ns)->port()});
  *sts = makeStorage(stsDir, (*ns)->address());
  configure(**sts, false);
  ASSERT_TRUE(startAndWait(**sts));
  ASSERT_TRUE((*sts)->waitLog(" initialized with partition id ")) << (*sts)->ownLog();
}

// Keeps a program stopped (SIGSTOP) while it lives and continues it when it
// goes, before the program's own teardown ends it.
class Stopped {
 public:
  explicit Stopped(ServiceProcess& p) : pid_(p.pid()) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~Stopped() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  pid_t pid_;
};

// SIGKILL, reaped.
inline void killHard(ServiceProcess& p) {
  p.signal(SIGKILL);
  (void)p.wait();
}

}  // namespace e2e
