// Calls of clients on the same host, through the real storage RPC server on
// loopback over a real blocklet service and cache store in temp dirs:
// write directory and registration, short-circuit read with its read
// locks, and the administration calls. Request records are hand-built with
// the record wrappers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/cache_store.h"
#include "cachestore/cachestore_test_peer.h"
#include "cachestore/partition_manager.h"
#include "common/log_capture.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_local_peer.h"
#include "storage/details/sts_main_impl.h"
#include "storage/sts_call_base.h"
#include "storage/sts_main.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

namespace fs = std::filesystem;
using yelvofsxrpc::StorageMethod;

constexpr int64_t kSlot = 8388608;

struct Outcome {
  int code = 0;
  std::string text;
  YdoStringPtr record;
};

Outcome outcome(RpcOutcome out) {
  return {out.code, std::move(out.text), std::make_shared<std::string>(std::move(out.attachment))};
}

struct Done : google::protobuf::Closure {
  void Run() override {}
};

// A blocklet of a client-written container: id, data and thumbnail.
struct Piece {
  std::string id;
  std::string data;
};

std::string pattern(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7) % 251);
  return out;
}

std::string readAt(const std::string& path, int64_t offset, int64_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  std::string out(static_cast<size_t>(size), '\0');
  ssize_t n = ::pread(fd, out.data(), out.size(), offset);
  ::close(fd);
  return n == size ? out : "<short>";
}

class StsLocalCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs.capacities"] = "2g,2g";
    conf["storage.handler.threads"] = "2";
    conf["storage.health.check.interval"] = "1";
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok);
    ASSERT_TRUE(ok) << options_->error;
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    main_->setYfsxStsOptions(options_);
    main_->impl()->setDestroyPause(std::chrono::milliseconds(1));
    blocklets_ = std::make_shared<YfsxStsBlockletService>(main_, options_, nullptr);
    blocklets_->setPartitionIdRequester(fixedPartitionIds());
    // No namespace here: every registered blocklet is of a file being written.
    blocklets_->setRegisterCheck(
        [](const YdoStringPtr&, const YdoStringPtr&) { return std::string(); });
    ASSERT_EQ(blocklets_->init(), 0);
    blocklets_->start();
    main_->setBlockletService(blocklets_);
    main_->setCacheStore(blocklets_->getCacheStore());
    server_ = std::make_unique<YfsxStsRpcService>(main_, "127.0.0.1:0");
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(server_->isRunning());
    ASSERT_TRUE(connectLoopback(channel_, server_->port()));
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (blocklets_) blocklets_->stop();
    // The blocklet service holds the root: break the cycle.
    main_->setBlockletService(nullptr);
    main_->setCacheStore(nullptr);
  }

  Outcome call(int method, const YdoStringPtr& record) {
    return outcome(storageCall(channel_, static_cast<StorageMethod>(method), record ? *record : std::string(),
                               20000, 5));
  }

  // The same request handed to the service as if |peer| had sent it; only
  // for requests refused before they are dispatched (the reply is read at
  // once).
  Outcome callFrom(const std::string& peer, int method, const YdoStringPtr& record) {
    YfsxStsRpcServiceImpl service(main_, std::make_shared<YfsxStsAdminHosts>(options_->getAdminHosts()));
    yrpc::Controller cntl;
    yrpc::EndPoint end;
    end.ip = yrpc::IpAddress::FromString(peer);
    end.port = 40000;
    cntl.set_remote_side(end);
    if (record) cntl.request_attachment().append(*record);
    yelvofsxrpc::StorageRequest request;
    request.set_method(static_cast<StorageMethod>(method));
    yelvofsxrpc::StorageReply reply;
    Done done;
    service.storageRpcCall(&cntl, &request, &reply, &done);
    return {cntl.ErrorCode(), cntl.ErrorText(), nullptr};
  }

  // A whole blocklet through the transfer service (random download), its
  // start verified against the stored thumbnail.
  Outcome download(const std::string& id, int64_t length) {
    YfsxStsDownloadBlockletRequestProto record;
    record.setRequestHeaderData(make_request_header_data());
    record.setBlockletId(YdoStrUtil::toPtr(id));
    record.setOffset(0);
    record.setLength(length);
    record.setPartitionId(-1);
    return outcome(transferCall(channel_, yelvofsxrpc::randomDownloadRequestId, 8, *record.encode()));
  }

  std::string tempDir() {
    YfsxStsWriteDirRequestProto request;
    request.setRequestHeaderData(make_request_header_data());
    Outcome out = call(StorageMethod::stsGetWriteDirRequestId, request.encode());
    EXPECT_EQ(out.code, 0) << out.text;
    auto reply = YfsxStsWriteDirReplyProto::fromData(out.record);
    return reply && reply->getTempDir() ? *reply->getTempDir() : "";
  }

  // Writes the pieces as a container file at |path|, slot by slot.
  static void writeContainer(const std::string& path, const std::vector<Piece>& pieces) {
    std::string bytes;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) bytes.resize(i * kSlot, '\0');
      bytes += pieces[i].data;
    }
    testfiles::writeFile(path, bytes);
  }

  static YdoStringPtr registerRequest(const std::string& path, const std::vector<Piece>& pieces,
                                      int policy = 0) {
    auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
    infos->setPath(YdoStrUtil::toPtr(path));
    if (policy != 0) infos->setReplicaPolicy(static_cast<int8_t>(policy));
    for (const auto& p : pieces) {
      auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
      info->setBlockletId(YdoStrUtil::toPtr(p.id));
      info->setThumbnail(YdoStrUtil::toPtr(p.data.substr(0, 100)));
      info->setSize(static_cast<int64_t>(p.data.size()));
      infos->addRegisterInfo(info);
    }
    YfsxStsRegisterBlockletsRequestProto request;
    request.setRequestHeaderData(make_request_header_data());
    request.setBlockletRegisterInfosData(infos->encode());
    return request.encode();
  }

  static YdoStringPtr shortCircuitRequest(const std::vector<std::pair<std::string, int>>& blocklets,
                                          bool setVerify = false, bool verify = true) {
    YfsxStsShortCircuitReadRequestProto request;
    request.setRequestHeaderData(make_request_header_data());
    if (setVerify) request.setDataVerify(verify);
    for (const auto& [id, partition] : blocklets) {
      auto b = std::make_shared<YfsxShortCircuitReadBlockletRequestProto>();
      if (!id.empty()) b->setBlockletId(YdoStrUtil::toPtr(id));
      b->setPartitionId(partition);
      request.addBlockletRequest(b);
    }
    return request.encode();
  }

  static YdoStringPtr renewRequest(const std::string& id, const YdoStringPtr& lock) {
    YfsxStsRenewReadLockRequestProto request;
    if (!id.empty()) request.setBlockletId(YdoStrUtil::toPtr(id));
    if (lock) request.setExpiredLockData(lock);
    return request.encode();
  }

  static YdoStringPtr releaseRequest(const std::vector<YdoStringPtr>& locks) {
    YfsxReadBlockletLockListProto list;
    for (const auto& l : locks) list.addLock(YfsxReadBlockletLockProto::fromData(l));
    YfsxStsReleaseReadLockRequestProto request;
    request.setLocksData(list.encode());
    return request.encode();
  }

  // Registers three blocklets of filelet 77 (8 MiB, 8 MiB, 5000 bytes).
  std::vector<Piece> registerThree(std::string* partition) {
    std::vector<Piece> pieces = {{"77-0", pattern(kSlot, 'a')},
                                 {"77-1", pattern(kSlot, 'k')},
                                 {"77-2", pattern(5000, 'u')}};
    const std::string path = tempDir() + "/client-container";
    writeContainer(path, pieces);
    Outcome out = call(StorageMethod::stsBlockletsRegisterRequestId, registerRequest(path, pieces));
    EXPECT_EQ(out.code, 0) << out.text;
    auto reply = YfsxStsRegisterBlockletsReplyProto::fromData(out.record);
    auto infos = reply ? reply->getBlockletPartionInfos() : nullptr;
    EXPECT_TRUE(infos && infos->getInfos());
    if (!infos || !infos->getInfos()) return pieces;
    EXPECT_EQ(infos->getInfos()->size(), 3u);
    for (size_t i = 0; i < infos->getInfos()->size() && i < 3; ++i) {
      const auto& info = (*infos->getInfos())[i];
      EXPECT_EQ(*info->getBlockletId(), pieces[i].id);
      EXPECT_EQ(info->getSize(), static_cast<int64_t>(pieces[i].data.size()));
      EXPECT_EQ(*info->getPartitionId(), *(*infos->getInfos())[0]->getPartitionId());
    }
    *partition = *(*infos->getInfos())[0]->getPartitionId();
    EXPECT_FALSE(fs::exists(path));
    return pieces;
  }

  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxStsBlockletService> blocklets_;
  std::unique_ptr<YfsxStsRpcService> server_;
  yrpc::Channel channel_;
};

TEST_F(StsLocalCallsTest, RegisteredBlockletsAreReadThroughReadLocks) {
  std::string partition;
  const std::vector<Piece> pieces = registerThree(&partition);
  ASSERT_FALSE(partition.empty());

  // Registered blocklets are served remotely too, verified by their
  // thumbnails.
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece.id);
    Outcome whole = download(piece.id, static_cast<int64_t>(piece.data.size()));
    ASSERT_EQ(whole.code, 0) << whole.text;
    EXPECT_TRUE(*whole.record == piece.data);
  }

  // One of three found: one element with its lock and thumbnail.
  LogCapture log;
  Outcome out = call(StorageMethod::stsShortCircuitReadRequestId,
                     shortCircuitRequest({{"77-1", -1}, {"77-9", -1}, {"", -1}}));
  ASSERT_EQ(out.code, 0) << out.text;
  EXPECT_TRUE(log.contains("Successfully request short circuit for 1 blocklets among totally 3 blocklets"))
      << log.text();
  auto reply = YfsxStsShortCircuitReadReplyProto::fromData(out.record);
  ASSERT_TRUE(reply && reply->getBlockletReplys());
  ASSERT_EQ(reply->getBlockletReplys()->size(), 1u);
  auto element = (*reply->getBlockletReplys())[0];
  EXPECT_EQ(*element->getBlockletId(), "77-1");
  ASSERT_TRUE(element->getThumbnail());
  EXPECT_EQ(*element->getThumbnail(), pieces[1].data.substr(0, 100));
  auto lock = element->getReadLock();
  ASSERT_TRUE(lock && lock->getContainerPath());
  EXPECT_EQ(std::to_string(lock->getPartitionId()), partition);
  EXPECT_EQ(lock->getSize(), kSlot);
  // The client reads the container file itself.
  EXPECT_EQ(readAt(*lock->getContainerPath(), lock->getOffset(), lock->getSize()), pieces[1].data);

  // Without data verification no thumbnail; a blocklet named twice gets
  // two locks; a partition of its own id finds it too.
  out = call(StorageMethod::stsShortCircuitReadRequestId,
             shortCircuitRequest({{"77-2", std::stoi(partition)}, {"77-2", -1}}, true, false));
  ASSERT_EQ(out.code, 0) << out.text;
  reply = YfsxStsShortCircuitReadReplyProto::fromData(out.record);
  ASSERT_EQ(reply->getBlockletReplys()->size(), 2u);
  std::set<uint64_t> ids;
  for (const auto& e : *reply->getBlockletReplys()) {
    EXPECT_FALSE(e->getThumbnail());
    auto l = e->getReadLock();
    ASSERT_TRUE(l);
    ids.insert(l->getId());
    EXPECT_EQ(readAt(*l->getContainerPath(), l->getOffset(), l->getSize()), pieces[2].data);
  }
  EXPECT_EQ(ids.size(), 2u);

  // Renewal: a new lock for the same slot; a released token renews too.
  for (int round = 0; round < 2; ++round) {
    Outcome renewed = call(StorageMethod::stsRenewReadLockRequestId, renewRequest("77-1", element->getReadLockData()));
    ASSERT_EQ(renewed.code, 0) << renewed.text;
    auto fresh = YfsxStsRenewReadLockReplyProto::fromData(renewed.record);
    ASSERT_TRUE(fresh && fresh->getReadLock());
    EXPECT_NE(fresh->getReadLock()->getId(), lock->getId());
    EXPECT_EQ(fresh->getReadLock()->getOffset(), lock->getOffset());
    EXPECT_EQ(*fresh->getReadLock()->getContainerPath(), *lock->getContainerPath());
    EXPECT_EQ(call(StorageMethod::stsReleaseReadLockRequestId, releaseRequest({fresh->getReadLockData()})).code, 0);
  }
}

TEST_F(StsLocalCallsTest, ReadLockCallFailures) {
  std::string partition;
  registerThree(&partition);
  auto stale = std::make_shared<YfsxReadBlockletLockProto>();
  stale->setContainerId(424242);
  stale->setPartitionId(std::stoi(partition));
  stale->setId(99);
  const YdoStringPtr staleLock = stale->encode();
  YfsxStsReleaseReadLockRequestProto noList;
  struct Case {
    int method;
    YdoStringPtr record;
    int code;
    std::string text;
  } cases[] = {
      {StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({}), 13007, "Empty request argument"},
      // Each found blocklet would take a read lock.
      {StorageMethod::stsShortCircuitReadRequestId,
       shortCircuitRequest(std::vector<std::pair<std::string, int>>(1025, {"77-0", -1})), 13005,
       "Too many blocklets in the request: 1025 asked, at most 1024 (storage.shortcircuit.read.max.count)"},
      {StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-0", 0}, {"88-0", -1}}), 13006,
       "Failed to find any blocklets for short circuit read"},
      {StorageMethod::stsRenewReadLockRequestId, renewRequest("77-0", nullptr), 13006, "Expired lock is null"},
      {StorageMethod::stsRenewReadLockRequestId, renewRequest("77-0", YdoStrUtil::toPtr("not a lock")), 13006,
       "Expired lock is null"},
      {StorageMethod::stsRenewReadLockRequestId, renewRequest("88-0", staleLock), 13006,
       "Failed to renew read lock due to failure to find blocklet"},
      {StorageMethod::stsRenewReadLockRequestId, renewRequest("", staleLock), 13006,
       "Failed to renew read lock due to failure to find blocklet"},
      // Release always succeeds: empty, unknown or absent lists.
      {StorageMethod::stsReleaseReadLockRequestId, releaseRequest({}), 0, ""},
      {StorageMethod::stsReleaseReadLockRequestId, releaseRequest({staleLock, staleLock}), 0, ""},
      {StorageMethod::stsReleaseReadLockRequestId, noList.encode(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.method));
    Outcome out = call(c.method, c.record);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.text, c.text);
  }
  // As many as the setting allows are served.
  Outcome most = call(StorageMethod::stsShortCircuitReadRequestId,
                      shortCircuitRequest(std::vector<std::pair<std::string, int>>(1024, {"77-0", -1})));
  ASSERT_EQ(most.code, 0) << most.text;
  auto reply = YfsxStsShortCircuitReadReplyProto::fromData(most.record);
  ASSERT_TRUE(reply && reply->getBlockletReplys());
  EXPECT_EQ(reply->getBlockletReplys()->size(), 1024u);
  std::vector<YdoStringPtr> locks;
  for (const auto& element : *reply->getBlockletReplys()) locks.push_back(element->getReadLockData());
  EXPECT_EQ(call(StorageMethod::stsReleaseReadLockRequestId, releaseRequest(locks)).code, 0);
}

// Occupies every thread of the blocklet service's call pool until released
// (or 30 s passed).
class CallPoolBlocker {
 public:
  CallPoolBlocker(YfsxStsBlockletService& service, int threads) {
    for (int i = 0; i < threads; ++i) {
      service.handleCall(std::make_shared<Blocker>(std::make_shared<YfsxStsCallContext>(), this));
    }
    std::unique_lock<std::mutex> l(mu_);
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(20), [&] { return entered_ == threads; }));
  }
  // The blocked calls use this object until they have left.
  ~CallPoolBlocker() {
    release();
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return left_ == entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  class Blocker : public YfsxStsCallBase {
   public:
    Blocker(std::shared_ptr<YfsxStsCallContext> context, CallPoolBlocker* owner)
        : YfsxStsCallBase(std::move(context)), owner_(owner) {}
    void execute() override {}
    void handle() override {
      std::unique_lock<std::mutex> l(owner_->mu_);
      ++owner_->entered_;
      owner_->cv_.notify_all();
      owner_->cv_.wait_for(l, std::chrono::seconds(30), [&] { return owner_->released_; });
      ++owner_->left_;
      owner_->cv_.notify_all();
    }

   private:
    CallPoolBlocker* owner_;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  int left_ = 0;
  bool released_ = false;
};

// A storage call sent without waiting; its outcome arrives later.
struct PendingCall : google::protobuf::Closure {
  void Run() override {
    outcome.set_value({cntl.ErrorCode(), cntl.ErrorText(),
                       std::make_shared<std::string>(cntl.response_attachment().to_string())});
  }
  bool answeredWithin(std::chrono::milliseconds wait) {
    return answer.wait_for(wait) == std::future_status::ready;
  }
  yrpc::Controller cntl;
  yelvofsxrpc::StorageRequest request;
  yelvofsxrpc::StorageReply reply;
  std::promise<Outcome> outcome;
  std::future<Outcome> answer = outcome.get_future();
};

// Read locks are handed out on the RPC thread while the lookup need not
// wait, so a busy call pool does not delay them. A lookup that would wait
// (filelet lock held, index record on disk only) moves to the call pool and
// waits there, never on the RPC thread.
TEST_F(StsLocalCallsTest, ReadLocksAreServedInPlaceUnlessALookupWouldWait) {
  std::string partitionText;
  const std::vector<Piece> pieces = registerThree(&partitionText);
  ASSERT_FALSE(partitionText.empty());
  auto partition = YcsTestPeer::partition(*blocklets_->getCacheStore()->getPartitionManager(),
                                          std::stoi(partitionText));
  ASSERT_NE(partition, nullptr);
  auto send = [this](PendingCall& pending, int method, const YdoStringPtr& record) {
    pending.cntl.set_timeout_ms(20000);
    pending.cntl.request_attachment().append(*record);
    pending.request.set_method(static_cast<StorageMethod>(method));
    yelvofsxrpc::StorageService_Stub(&channel_).storageRpcCall(&pending.cntl, &pending.request, &pending.reply,
                                                               &pending);
  };
  auto lockOf = [](const Outcome& out) -> std::shared_ptr<YfsxReadBlockletLockProto> {
    auto reply = YfsxStsShortCircuitReadReplyProto::fromData(out.record);
    if (!reply || !reply->getBlockletReplys() || reply->getBlockletReplys()->size() != 1) return nullptr;
    return (*reply->getBlockletReplys())[0]->getReadLock();
  };
  // The lock of a one-blocklet answer, after checking that it reads |data|;
  // null (a failure recorded) when the answer holds none.
  auto lockReading = [&](const Outcome& out, const std::string& data) -> decltype(lockOf(out)) {
    EXPECT_EQ(out.code, 0) << out.text;
    auto lock = lockOf(out);
    if (!lock || !lock->getContainerPath()) {
      ADD_FAILURE() << "no read lock in the answer";
      return nullptr;
    }
    EXPECT_EQ(readAt(*lock->getContainerPath(), lock->getOffset(), lock->getSize()), data);
    return lock;
  };
  const auto quiet = std::chrono::milliseconds(300);

  // In memory, lock free: answered with every pool thread busy.
  {
    CallPoolBlocker busy(*blocklets_, 2);
    auto lock = lockReading(call(StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-0", -1}})),
                            pieces[0].data);
    ASSERT_TRUE(lock);
    Outcome renewed = call(StorageMethod::stsRenewReadLockRequestId, renewRequest("77-0", lock->encode()));
    ASSERT_EQ(renewed.code, 0) << renewed.text;
    auto fresh = YfsxStsRenewReadLockReplyProto::fromData(renewed.record);
    ASSERT_TRUE(fresh && fresh->getReadLock());
    EXPECT_EQ(fresh->getReadLock()->getOffset(), lock->getOffset());
    EXPECT_EQ(call(StorageMethod::stsReleaseReadLockRequestId, releaseRequest({fresh->getReadLockData()})).code, 0);
  }

  // The filelet lock is held: the request waits in the pool, not on the RPC
  // thread (a release sent after it is answered first), and is answered
  // once both the pool and the lock are free.
  {
    CallPoolBlocker busy(*blocklets_, 2);
    auto fileletLock = YcsTestPeer::fileletLock(*partition, "77-1");
    fileletLock->lock();
    PendingCall pending;
    send(pending, StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-1", -1}}));
    EXPECT_EQ(call(StorageMethod::stsReleaseReadLockRequestId, releaseRequest({})).code, 0);
    EXPECT_FALSE(pending.answeredWithin(quiet));
    fileletLock->unlock();
    EXPECT_FALSE(pending.answeredWithin(quiet));  // queued behind the busy pool
    busy.release();
    ASSERT_TRUE(pending.answeredWithin(std::chrono::seconds(20)));
    EXPECT_TRUE(lockReading(pending.answer.get(), pieces[1].data));
  }

  // The index is on disk only: the pool reads it; from then on the block
  // cache holds it and the RPC thread answers. A renewal that would wait
  // for the lock moves to the pool too.
  ASSERT_TRUE(YcsTestPeer::flushIndex(*partition));
  {
    CallPoolBlocker busy(*blocklets_, 2);
    PendingCall pending;
    send(pending, StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-2", -1}}));
    EXPECT_FALSE(pending.answeredWithin(quiet));
    busy.release();
    ASSERT_TRUE(pending.answeredWithin(std::chrono::seconds(20)));
    EXPECT_TRUE(lockReading(pending.answer.get(), pieces[2].data));
  }
  {
    CallPoolBlocker busy(*blocklets_, 2);
    Outcome out = call(StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-2", -1}}));
    ASSERT_EQ(out.code, 0) << out.text;
    auto fileletLock = YcsTestPeer::fileletLock(*partition, "77-0");
    fileletLock->lock();
    PendingCall renewal;
    send(renewal, StorageMethod::stsRenewReadLockRequestId, renewRequest("77-0", lockOf(out)->encode()));
    EXPECT_EQ(call(StorageMethod::stsReleaseReadLockRequestId, releaseRequest({})).code, 0);
    fileletLock->unlock();
    EXPECT_FALSE(renewal.answeredWithin(quiet));
    busy.release();
    ASSERT_TRUE(renewal.answeredWithin(std::chrono::seconds(20)));
    EXPECT_EQ(renewal.answer.get().code, 0);
  }
}

// Files a client names are taken only when they are regular files directly
// in a partition's temporary directory; refusals leave them alone.
TEST_F(StsLocalCallsTest, RegistrationRefusesPathsOutsideTheTempDirs) {
  const std::string tmp = tempDir();
  ASSERT_FALSE(tmp.empty());
  const std::string dataDir = fs::path(tmp).parent_path().string();
  const std::vector<Piece> one = {{"55-0", pattern(3000, 'q')}};
  const std::string secret = dir_.sub("secret");
  writeContainer(secret, one);
  fs::create_directories(tmp + "/sub");
  fs::create_directories(tmp + "/adir");
  writeContainer(tmp + "/sub/f", one);
  writeContainer(dataDir + "/outside", one);
  fs::create_symlink(secret, tmp + "/link");
  const std::string before = testfiles::readFile(secret);
  struct Case {
    std::string path;
    std::string mustStay;  // a file that is still there afterwards
  } cases[] = {
      {secret, secret},
      {tmp + "/../outside", dataDir + "/outside"},
      {tmp + "/sub/f", tmp + "/sub/f"},
      {tmp + "/sub/../../outside", dataDir + "/outside"},
      {tmp + "/link", tmp + "/link"},
      {tmp + "/adir", tmp + "/adir"},
      {tmp + "/.", tmp},
      {tmp + "/..", dataDir},
      {tmp + "/", tmp},
      {tmp, tmp},
      {"client-container", tmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    Outcome out = call(StorageMethod::stsBlockletsRegisterRequestId, registerRequest(c.path, one));
    EXPECT_EQ(out.code, 13008);
    EXPECT_EQ(out.text, "Failed to register " + c.path);
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.mustStay)));
    // A path outside every temporary directory is refused by its text,
    // before anything looks at it (it may lie on a mount that hangs).
    const fs::path normal = fs::path(c.path).lexically_normal();
    if (normal.parent_path() != fs::path(tmp) || normal.filename().empty()) {
      EXPECT_TRUE(log.contains("Refused to register " + c.path +
                               ": not in a cache partition's temporary directory"))
          << log.text();
    }
  }
  EXPECT_TRUE(fs::is_symlink(tmp + "/link"));
  EXPECT_EQ(testfiles::readFile(secret), before);
  // None of them became a readable blocklet.
  EXPECT_EQ(call(StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"55-0", -1}})).code, 13006);

  // A path that normalises into the temp dir is taken.
  writeContainer(tmp + "/good", one);
  Outcome taken = call(StorageMethod::stsBlockletsRegisterRequestId,
                       registerRequest(tmp + "/sub/..//./good", one));
  EXPECT_EQ(taken.code, 0) << taken.text;
  EXPECT_FALSE(fs::exists(tmp + "/good"));

  // Policy outside 0..2: 14000, the file stays; an empty list: 14000 and
  // the file is removed; no record: nothing touched.
  writeContainer(tmp + "/p3", one);
  Outcome policy = call(StorageMethod::stsBlockletsRegisterRequestId, registerRequest(tmp + "/p3", one, 3));
  EXPECT_EQ(policy.code, 14000);
  EXPECT_TRUE(fs::exists(tmp + "/p3"));
  Outcome empty = call(StorageMethod::stsBlockletsRegisterRequestId, registerRequest(tmp + "/p3", {}));
  EXPECT_EQ(empty.code, 14000);
  EXPECT_EQ(empty.text, "Failed to register " + tmp + "/p3");
  EXPECT_FALSE(fs::exists(tmp + "/p3"));
  YfsxStsRegisterBlockletsRequestProto noInfos;
  EXPECT_EQ(call(StorageMethod::stsBlockletsRegisterRequestId, noInfos.encode()).code, 13007);
}

TEST_F(StsLocalCallsTest, RemotePeersAreRefusedBeforeAnythingHappens) {
  const std::string tmp = tempDir();
  const std::vector<Piece> one = {{"66-0", pattern(3000, 'r')}};
  writeContainer(tmp + "/remote", one);
  std::string partition;
  registerThree(&partition);
  struct Case {
    int method;
    YdoStringPtr record;
  } cases[] = {
      {StorageMethod::stsBlockletsRegisterRequestId, registerRequest(tmp + "/remote", one)},
      {StorageMethod::stsShortCircuitReadRequestId, shortCircuitRequest({{"77-0", -1}})},
      {StorageMethod::stsRenewReadLockRequestId, renewRequest("77-0", YfsxReadBlockletLockProto().encode())},
      {StorageMethod::stsGetWriteDirRequestId, YfsxStsWriteDirRequestProto().encode()},
      {StorageMethod::stsReleaseReadLockRequestId, releaseRequest({})},
  };
  for (const char* peer : {"192.0.2.7", "2001:db8::5", "::ffff:198.51.100.1"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(peer) + " " + std::to_string(c.method));
      Outcome out = callFrom(peer, c.method, c.record);
      EXPECT_EQ(out.code, 23006);
      EXPECT_EQ(out.text, "not authorized");
    }
  }
  EXPECT_TRUE(fs::exists(tmp + "/remote"));
  // The same register request from this host is served.
  EXPECT_EQ(call(StorageMethod::stsBlockletsRegisterRequestId, cases[0].record).code, 0);
  EXPECT_FALSE(fs::exists(tmp + "/remote"));
}

TEST(StsLocalPeerTest, LoopbackAndOwnAddressesAreLocal) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {{"127.0.0.1", true},       {"127.3.4.5", true},     {"::1", true},
               {"::ffff:127.0.0.1", true}, {"192.0.2.7", false},    {"2001:db8::5", false},
               {"::ffff:192.0.2.7", false}, {"0.0.0.0", false},     {"255.255.255.255", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(yfsx_sts_is_local_peer(yrpc::IpAddress::FromString(c.address)), c.local);
  }
  // Every IPv4 address of this host's interfaces counts as local.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    const auto own = yrpc::IpAddress::V4(ntohl(in->sin_addr.s_addr));
    SCOPED_TRACE(own.to_string());
    EXPECT_TRUE(yfsx_sts_is_local_peer(own));
  }
  freeifaddrs(list);
}

TEST_F(StsLocalCallsTest, AdministrationCalls) {
  // Flush local replica: success whatever it names, nothing changes.
  YfsxStsFlushLocalReplicaRequestProto flush;
  flush.setBlockletId(YdoStrUtil::toPtr("77-0"));
  flush.setFullPath(YdoStrUtil::toPtr(dir_.sub("d1")));
  flush.setSize(-4);
  for (const auto& record : {flush.encode(), YfsxStsFlushLocalReplicaRequestProto().encode()}) {
    Outcome out = call(StorageMethod::stsFlushLocalReplicaRequestId, record);
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(*out.record, "");
  }
  EXPECT_TRUE(fs::exists(dir_.sub("d1")));

  // Add blacklist path for a path that is no data directory: success; the
  // next probe says so and nothing is blacklisted.
  {
    LogCapture log;
    const std::string odd = dir_.sub("not-a-data-dir");
    YfsxStsAddBlacklistPathRequestProto add;
    add.setPath(YdoStrUtil::toPtr(odd));
    Outcome out = call(StorageMethod::stsAddBlacklistPathRequestId, add.encode());
    EXPECT_EQ(out.code, 0) << out.text;
    const std::string line = "Probe path " + odd + " is not among configured data dirs";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.contains(line) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(log.contains(line)) << log.text();
    // Both data directories still take writes, in turn.
    std::set<std::string> dirs = {tempDir(), tempDir()};
    EXPECT_EQ(dirs.size(), 2u);
  }

  // Cache destroy twice: both succeed, the destruction runs once.
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    Outcome out = call(StorageMethod::stsCacheDestroyRequestId, nullptr);
    EXPECT_EQ(out.code, 0) << out.text;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!main_->isDestroyFinished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(main_->isDestroyFinished());
  EXPECT_EQ(log.count("!!!!! Received destroy request !!!!!"), 1u);
  EXPECT_FALSE(fs::exists(dir_.sub("d1")));
  EXPECT_FALSE(fs::exists(dir_.sub("d2")));
}

}  // namespace
