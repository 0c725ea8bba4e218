// What a client can make a storage service cache under a file's id, with
// both real programs: a dynamic cache request binds its blob id to the file
// at its path, a transmit writes only blocklets of a file its sender is
// writing, as does a local client's registration, a batch cache task caches
// only the file at its path under that file's id and size, and a cache job
// never keeps a blocklet it was not given. Every byte a reader gets is
// checked against the file's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "auth/gssapi_login.h"
#include "auth/krb5_realm.h"
#include "e2e/e2e_cluster.h"
#include "namespace/ns_error_codes.h"
#include "namespace/rpc/peer_check.h"
#include "rpc/raw_client.h"
#include "service/node.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "storage/transmit_framing.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace e2e {
namespace {

namespace raw = yrpc::test::raw;

constexpr int64_t kSize = 3 * kMiB;

class BlockletBindingE2e : public ::testing::Test {
 protected:
  // Files of one size and different bytes.
  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    std::filesystem::create_directories(ufs_->sub("d"));
    for (const char* name : {"public.txt", "private.txt", "g"}) {
      writePatternFile(ufs_->sub(std::string("d/") + name), name, kSize);
    }
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  static std::string uri(const std::string& name) {
    return "local://" + ufs_->path() + "/d/" + name;
  }

  // The namespace with `d` mounted, then one storage service.
  void SetUp() override {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_->path());
    configureNamespace(*ns_);
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    ASSERT_NO_FATAL_FAILURE(beforeStorage());
    YfsxNssMountRequestProto mount;
    mount.setRequestHeaderData(make_request_header_data());
    mount.setMountPath(S("/m/d"));
    mount.setUnderPath(S("local://" + ufs_->path() + "/d"));
    NsReply mounted = client_->call(3033, mount.encode());
    ASSERT_EQ(mounted.code, 0) << mounted.text;
    sts_ = makeStorage(stsDir_, ns_->address());
    sts_->setCommonKey("yelvofsx.local.roots", ufs_->path());
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  // A new file `name` of `size` bytes being written (3001), owned by
  // "alice" by its record.
  void createBeingWritten(const std::string& name, YfsxInodeInfo& made, int64_t size = 0) {
    YfsxInodeInfo entry;
    entry.setType(YfsxFileletType_File);
    entry.setOwner(S("alice"));
    entry.setOwnerGroup(S("users"));
    entry.setPermission(0644);
    entry.setState(YfsxFileState_CREATING);
    entry.setSize(size);
    entry.setAtime(1700000000000);
    entry.setMtime(1700000000000);
    YfsxNssFileletCreateRequestProto create;
    create.setRequestHeaderData(NsClient::header());
    create.setPath(S(uri(name)));
    create.setStatusData(entry.encodeForRpc());
    NsReply created = client_->call(3001, create.encode());
    ASSERT_EQ(created.code, 0) << created.text;
    auto reply = YfsxNssFileletStatusReplyProto::fromData(created.record);
    ASSERT_TRUE(reply && made.decodeForRpc(reply->getStatusData()));
  }

  // Settings of a fixture of its own, before the namespace starts.
  virtual void configureNamespace(E2eNsProcess&) {}
  // What a fixture of its own does once the namespace serves, before the
  // mount and before any storage service has registered.
  virtual void beforeStorage() {}

  std::string idOf(const std::string& name) {
    auto inode = client_->status(uri(name));
    EXPECT_TRUE(inode) << name;
    return inode ? YdoStrUtil::toPrint(inode->getId()) : std::string();
  }

  int dynamicCache(const std::string& path, const std::string& blobId, int32_t size) {
    YfsxStsDynamicCacheRequestProto r;
    r.setRequestHeaderData(NsClient::header());
    r.setPath(S(path));
    r.setBlobId(S(blobId));
    auto e = std::make_shared<YfsxDynamicCacheBlockletProto>();
    e->setBlockletIdx(0);
    e->setSize(size);
    r.addBlocklet(e);
    return callStorage(sts_->port(), yelvofsxrpc::stsDynamicCacheRequestId, r.encode()).code;
  }

  // The storage log line after byte `from` that ends a dynamic cache
  // request for `path`.
  std::string dynamicOutcome(const std::string& path, size_t from) {
    std::string line;
    EXPECT_TRUE(waitFor(
        [&] {
          const std::string log = sts_->ownLog();
          for (const char* start :
               {"Refuse async cache for path ", "Successfully finish async cache for path "}) {
            const size_t at = log.find(start + path, from);
            if (at != std::string::npos) {
              line = log.substr(at, log.find('\n', at) - at);
              return true;
            }
          }
          return false;
        },
        kJobMs, 50));
    return line;
  }

  struct Transmission {
    RpcOutcome sent;    // the first refused piece's, or the last piece's
    RpcOutcome closed;  // lists where the blocklets became readable
  };
  // Whole blocklets (id, bytes) in pieces of at most 1 MiB under `callId`
  // on one connection, then its close.
  Transmission transmitBlocklets(
      uint64_t callId, const std::string& path, const std::string& user,
      const std::vector<std::pair<std::string, std::string>>& blocklets) {
    yrpc::Channel channel;
    EXPECT_TRUE(connectLoopback(channel, sts_->port()));
    YfsxRequestHeaderProto header;
    header.setUsername(S(user));
    Transmission out;
    for (const auto& [blockletId, data] : blocklets) {
      for (size_t at = 0; out.sent.code == 0 && (at == 0 || at < data.size()); at += kMiB) {
        const std::string piece = data.substr(at, kMiB);
        YfsxStsTransmitBlockletRequestProto record;
        record.setRequestHeaderData(header.encode());
        record.setFullPath(S(path));
        record.setBlockletId(S(blockletId));
        record.setOffset(static_cast<int32_t>(at));
        record.setLength(static_cast<int32_t>(piece.size()));
        record.setLocalReplicaPolicy(1);
        record.setEndOfBlocklet(at + piece.size() == data.size());
        yrpc::IOBuf payload;
        payload.append(piece);
        yrpc::IOBuf attachment;
        EXPECT_EQ(YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment), 0);
        out.sent = transferCall(channel, yelvofsxrpc::TransferMethod::transmitRequestId, callId,
                                attachment);
      }
    }
    YfsxStsCloseTransmitRequestProto close;
    close.setRequestHeaderData(header.encode());
    out.closed = transferCall(channel, yelvofsxrpc::TransferMethod::closeTransmitRequestId, callId,
                              *close.encode());
    EXPECT_EQ(out.closed.code, 0) << out.closed.text;
    return out;
  }

  // One whole blocklet under `callId`, then its close.
  RpcOutcome transmit(uint64_t callId, const std::string& blockletId, const std::string& path,
                      const std::string& user, const std::string& data) {
    return transmitBlocklets(callId, path, user, {{blockletId, data}}).sent;
  }

  // A container of one blocklet written into a temporary directory the
  // service names (2011), then registered as `user` (2009).
  StsReply registerLocal(const std::string& container, const std::string& blockletId,
                         const std::string& data, const std::string& user) {
    YfsxRequestHeaderProto header;
    header.setUsername(S(user));
    YfsxStsWriteDirRequestProto dirRequest;
    dirRequest.setRequestHeaderData(header.encode());
    StsReply dir =
        callStorage(sts_->port(), yelvofsxrpc::stsGetWriteDirRequestId, dirRequest.encode());
    EXPECT_EQ(dir.code, 0);
    auto dirReply = YfsxStsWriteDirReplyProto::fromData(S(dir.record));
    if (!dirReply || !dirReply->getTempDir()) {
      ADD_FAILURE() << "no temporary directory";
      return {-1, {}};
    }
    const std::string path = *dirReply->getTempDir() + "/" + container;
    std::ofstream(path, std::ios::binary) << data;
    auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
    infos->setPath(S(path));
    auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
    info->setBlockletId(S(blockletId));
    info->setThumbnail(S(data.substr(0, 100)));
    info->setSize(static_cast<int64_t>(data.size()));
    infos->addRegisterInfo(info);
    YfsxStsRegisterBlockletsRequestProto registration;
    registration.setRequestHeaderData(header.encode());
    registration.setBlockletRegisterInfosData(infos->encode());
    return callStorage(sts_->port(), yelvofsxrpc::stsBlockletsRegisterRequestId,
                       registration.encode());
  }

  // One blocklet task (2014) for the file at `name` as `id` of `size`
  // bytes; the batch's error count once it has finished, -1 if it does not.
  int batchCache(const std::string& name, const std::string& id, int64_t size) {
    StsReply added = callStorage(sts_->port(), yelvofsxrpc::stsBatchCacheFileletRequestId,
                                 batchCacheAddRequest(NsClient::header(), uri(name), id, size));
    auto reply = YfsxStsBatchCacheFileletReplyProto::fromData(S(added.record));
    if (added.code != 0 || !reply || !reply->getBatchId()) return -1;
    const YdoStringPtr batchId = reply->getBatchId();
    std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> progress;
    const bool done = waitFor(
        [&] {
          YfsxStsBatchCacheFileletRequestProto query;
          query.setRequestHeaderData(NsClient::header());
          query.setCmd(S("progress"));
          query.setBatchId(batchId);
          StsReply out =
              callStorage(sts_->port(), yelvofsxrpc::stsBatchCacheFileletRequestId, query.encode());
          progress = YfsxStsBatchCacheFileletReplyProto::fromData(S(out.record));
          return progress && progress->getState() == 0;
        },
        kJobMs, 50);
    return done ? progress->getErrorCount() : -1;
  }

  // Caches `name` and waits until it reads WARM.
  void cacheAndWait(const std::string& name) {
    NsReply started = client_->cache(uri(name));
    ASSERT_EQ(started.code, 0) << started.text;
    ASSERT_TRUE(waitFor([&] { return client_->cacheStatus(uri(name)) == YfsxCacheStatus_WARM; },
                        kJobMs, 100))
        << name << " " << client_->cacheStatus(uri(name));
  }

  // Every byte a reader of `name` gets, following the namespace's
  // locations, is the file's own.
  void expectOwnBytes(const std::string& name) {
    Download got = downloadFile(*client_, {sts_.get()}, uri(name), kSize);
    ASSERT_EQ(got.code, 0) << name << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText(name, kSize)) << name << " serves other bytes";
  }

  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::unique_ptr<StsProcess> sts_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(BlockletBindingE2e, DynamicCacheFillsOnlyUnderThePathsOwnId) {
  const std::string pub = idOf("public.txt");
  const std::string priv = idOf("private.txt");
  ASSERT_FALSE(pub.empty());
  ASSERT_NE(pub, priv);
  // Answered at once either way; the fill is refused: private.txt's bytes
  // under public.txt's id, a short blocklet, a blocklet past the end.
  struct Case {
    std::string path, blobId;
    int32_t size;
  };
  for (const auto& c :
       std::vector<Case>{{uri("private.txt"), pub, static_cast<int32_t>(kSize)},
                         {uri("public.txt"), pub, static_cast<int32_t>(kSize - 1)},
                         {uri("public.txt"), "123456789", static_cast<int32_t>(kSize)}}) {
    const size_t from = sts_->ownLog().size();
    ASSERT_EQ(dynamicCache(c.path, c.blobId, c.size), 0);
    const std::string line = dynamicOutcome(c.path, from);
    EXPECT_NE(line.find("Refuse async cache"), std::string::npos)
        << c.path << " " << c.blobId << ": " << line;
    EXPECT_NE(line.find(std::to_string(YfsxStsErrorCode::kNotFileBlocklet)), std::string::npos)
        << line;
  }
  EXPECT_NE(StsClient(sts_->port()).read(pub + "-0", 0, 1).code, 0)
      << "something cached under " << pub;
  // A cache job of public.txt then serves its own bytes.
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("public.txt"));
  expectOwnBytes("public.txt");
  // The sound request: private.txt under its own id, located and served.
  const size_t from = sts_->ownLog().size();
  ASSERT_EQ(dynamicCache(uri("private.txt"), priv, static_cast<int32_t>(kSize)), 0);
  const std::string line = dynamicOutcome(uri("private.txt"), from);
  ASSERT_NE(line.find("Successfully finish async cache"), std::string::npos) << line;
  EXPECT_TRUE(waitFor(
      [&] {
        auto groups = client_->blockLocations(uri("private.txt"), 0, kSize);
        auto list = groups.empty() ? nullptr : groups[0]->getLocations();
        auto strings = list ? list->getStrings() : nullptr;
        return strings && !strings->empty() && strings->front() &&
               strings->front()->rfind(sts_->address(), 0) == 0;
      },
      kJobMs, 50));
  expectOwnBytes("private.txt");
}

TEST_F(BlockletBindingE2e, TransmitsOfFilesNobodyIsWritingAreRefused) {
  // Ids come from 3009 before anything is cached. Plants under g's id (whole
  // and short) and under an id nobody gave out.
  const std::string g = idOf("g");
  ASSERT_FALSE(g.empty());
  struct Plant {
    std::string blockletId, path;
    int64_t size;
  };
  uint64_t callId = 700;
  for (const auto& p : std::vector<Plant>{{g + "-0", uri("g"), kSize},
                                          {g + "-0", uri("g"), kMiB},
                                          {"123456789-0", uri("g"), kSize},
                                          {"123456789-0", "", kSize}}) {
    RpcOutcome sent = transmit(++callId, p.blockletId, p.path, "alice", std::string(p.size, 'Y'));
    EXPECT_EQ(sent.code, YfsxStsErrorCode::kNotFileBlocklet)
        << p.blockletId << " " << p.path << ": " << sent.text;
  }
  EXPECT_NE(StsClient(sts_->port()).read("123456789-0", 0, 1).code, 0);
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("g"));
  expectOwnBytes("g");
}

TEST_F(BlockletBindingE2e, TheWriterOfANewFileTransmitsItsBlocklets) {
  YfsxInodeInfo made;
  ASSERT_NO_FATAL_FAILURE(createBeingWritten("new", made));
  const std::string id = YdoStrUtil::toPrint(made.getId());
  ASSERT_FALSE(id.empty());
  const std::string data = patternText("new", kMiB);
  // Another user's transmit is refused; the writer's is kept and served.
  EXPECT_EQ(transmit(800, id + "-0", uri("new"), "bob", data).code,
            YfsxStsErrorCode::kNotFileBlocklet);
  RpcOutcome sent = transmit(801, id + "-0", uri("new"), "alice", data);
  ASSERT_EQ(sent.code, 0) << sent.text;
  Download got = StsClient(sts_->port()).read(id + "-0", 0, kMiB);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == data);
  // The same for a local client's registered container.
  EXPECT_EQ(registerLocal("bob", id + "-1", data, "bob").code, YfsxStsErrorCode::kNotFileBlocklet);
  StsReply registered = registerLocal("alice", id + "-1", data, "alice");
  ASSERT_EQ(registered.code, 0);
  got = StsClient(sts_->port()).read(id + "-1", 0, kMiB);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == data);
}

// A writer's whole life through the storage service: create, transmit,
// close, report (1006), finalize with the record create gave back. The file
// keeps its id, so what was written is what readers get.
TEST_F(BlockletBindingE2e, AFinalizedFileKeepsTheBlockletsItsWriterTransmitted) {
  const int64_t size = kBlocklet + 3 * kMiB + 17;
  YfsxInodeInfo made;
  ASSERT_NO_FATAL_FAILURE(createBeingWritten("written", made, size));
  const std::string id = YdoStrUtil::toPrint(made.getId());
  ASSERT_FALSE(id.empty());
  const std::string data = patternText("written", size);
  Transmission sent = transmitBlocklets(
      810, uri("written"), "alice",
      {{id + "-0", data.substr(0, kBlocklet)}, {id + "-1", data.substr(kBlocklet)}});
  ASSERT_EQ(sent.sent.code, 0) << sent.sent.text;
  auto infos = YfsxBlockletPartitionInfosProto::fromData(S(sent.closed.attachment));
  ASSERT_TRUE(infos && infos->getInfos());
  ASSERT_EQ(infos->getInfos()->size(), 2u);
  YfsxAddBlockletInfoListProto reports;
  for (const auto& info : *infos->getInfos()) {
    auto report = std::make_shared<YfsxAddBlockletInfoProto>();
    report->setBlockletId(info->getBlockletId());
    report->setLocation(S(sts_->address() + "#" + YdoStrUtil::toPrint(info->getPartitionId())));
    report->setSize(static_cast<uint64_t>(info->getSize()));
    reports.addBlockletInfo(report);
  }
  YfsxNssAddBlockletRequestProto add;
  add.setRequestHeaderData(NsClient::header());
  add.setBlockletsData(reports.encode());
  NsReply reported = client_->call(1006, add.encode());
  ASSERT_EQ(reported.code, 0) << reported.text;

  YfsxNssFileletCreateRequestProto finalize;
  finalize.setRequestHeaderData(NsClient::header());
  finalize.setPath(S(uri("written")));
  finalize.setOverWrite(1);
  finalize.setStatusData(made.encodeForRpc());
  NsReply finalized = client_->call(3017, finalize.encode());
  ASSERT_EQ(finalized.code, 0) << finalized.text;
  auto reply = YfsxNssFileletStatusReplyProto::fromData(finalized.record);
  YfsxInodeInfo answered;
  ASSERT_TRUE(reply && answered.decodeForRpc(reply->getStatusData()));
  EXPECT_EQ(YdoStrUtil::toPrint(answered.getId()), id);
  auto status = client_->status(uri("written"));
  ASSERT_TRUE(status);
  EXPECT_EQ(YdoStrUtil::toPrint(status->getId()), id);
  EXPECT_EQ(status->getState(), YfsxFileState_FINALIZED);
  EXPECT_EQ(status->getSize(), size);
  // 3011 names the storage service for each blocklet, which serves every
  // written byte.
  Download got = downloadFile(*client_, {sts_.get()}, uri("written"), size);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == data);
  // The file is no longer being written.
  EXPECT_EQ(transmit(811, id + "-0", uri("written"), "alice", data.substr(0, kBlocklet)).code,
            YfsxStsErrorCode::kNotFileBlocklet);

  // A finalize whose record names another file's id never takes it: not
  // over an entry being written, not where there is none.
  YfsxInodeInfo other;
  ASSERT_NO_FATAL_FAILURE(createBeingWritten("other", other));
  for (const char* name : {"other", "fresh"}) {
    YfsxInodeInfo claim = made;
    claim.setSize(0);
    finalize.setPath(S(uri(name)));
    finalize.setStatusData(claim.encodeForRpc());
    NsReply claimed = client_->call(3017, finalize.encode());
    ASSERT_EQ(claimed.code, 0) << name << ": " << claimed.text;
    auto entry = client_->status(uri(name));
    ASSERT_TRUE(entry) << name;
    EXPECT_NE(YdoStrUtil::toPrint(entry->getId()), id) << name;
  }
  got = downloadFile(*client_, {sts_.get()}, uri("written"), size);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == data);
}

TEST_F(BlockletBindingE2e, LocalRegistrationsUnderAFileNobodyIsWritingAreRefused) {
  // A local client registers g's first blocklet, short and whole, before
  // any cache job.
  const std::string g = idOf("g");
  ASSERT_FALSE(g.empty());
  int n = 0;
  for (const int64_t size : {kMiB, kSize}) {
    const std::string container = "plant" + std::to_string(++n);
    const StsReply registered =
        registerLocal(container, g + "-0", std::string(static_cast<size_t>(size), 'Y'), "alice");
    EXPECT_EQ(registered.code, YfsxStsErrorCode::kNotFileBlocklet) << size;
  }
  EXPECT_NE(StsClient(sts_->port()).read(g + "-0", 0, 1).code, 0) << "something registered under g";
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("g"));
  expectOwnBytes("g");
}

TEST_F(BlockletBindingE2e, BatchCacheTasksCacheOnlyTheFileAtTheirPath) {
  const std::string pub = idOf("public.txt");
  const std::string priv = idOf("private.txt");
  ASSERT_FALSE(pub.empty());
  ASSERT_NE(pub, priv);
  // private.txt's bytes under public.txt's id, and public.txt under its id
  // with another size: refused.
  struct Case {
    std::string name, id;
    int64_t size;
  };
  for (const auto& c : std::vector<Case>{{"private.txt", pub, kSize}, {"public.txt", pub, kMiB}}) {
    const size_t from = sts_->ownLog().size();
    EXPECT_EQ(batchCache(c.name, c.id, c.size), 1) << c.name << " " << c.id << " " << c.size;
    const std::string log = sts_->ownLog().substr(from);
    EXPECT_NE(log.find("Skip batch cache task for path " + uri(c.name) + " (" +
                       std::to_string(YfsxStsErrorCode::kNotFileBlocklet) + ")"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(StsClient(sts_->port()).read(pub + "-0", 0, 1).code, 0)
      << "something cached under " << pub;
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("public.txt"));
  expectOwnBytes("public.txt");
  // The sound task: private.txt under its own id and size.
  EXPECT_EQ(batchCache("private.txt", priv, kSize), 0);
  Download got = StsClient(sts_->port()).read(priv + "-0", 0, kSize);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == patternText("private.txt", kSize));
}

// The same programs with authentication on (GSSAPI against a KDC of the
// test's own). The test's client logs in; the storage service never does,
// and its lookups of a file by path (1013, a dynamic cache fill) and by id
// (3031, a local client's registration) are answered because they come
// from the host of a registered storage service. Everything here runs on
// one host, so a connection that has not logged in is shown refused those
// lookups while no storage service is registered, and refused everything
// else throughout.
class BlockletBindingAuthE2e : public BlockletBindingE2e {
 protected:
  void SetUp() override {
    realm_ = std::make_unique<TestKerberosRealm>();
    if (!realm_->ready()) GTEST_SKIP() << "no KDC (krb5-kdc and krb5-user are needed)";
    sasl_ = std::make_shared<YdoAuth>();
    ASSERT_TRUE(sasl_->init(S(AUTH_SASL_PLUGIN_DIR), std::make_shared<YdoOptions>())->isOk());
    BlockletBindingE2e::SetUp();
  }
  // The programs stop before the realm they use.
  void TearDown() override {
    sts_.reset();
    ns_.reset();
  }

  void configureNamespace(E2eNsProcess& ns) override {
    ns.setKey("namespace.plugin.dir", AUTH_SASL_PLUGIN_DIR);
    ns.setKey("namespace.auth.logger.dir", nsDir_.sub("authlog"));
    ns.setKey("namespace.authentication.enable", "true");
    ns.setKey("namespace.authentication.principal", TestKerberosRealm::kServicePrincipal);
    ns.setKey("namespace.authentication.keytab", realm_->path("server.keytab"));
    ns.setKey("namespace.authentication.session.expiry.seconds", "3600");
    // The proven user mounts.
    ns.setKey("namespace.permission.superuser", "user");
  }

  void beforeStorage() override {
    client_->setOnUnauthenticated([this](size_t, yrpc::Channel& channel) {
      return gssapilogin::login(*sasl_, "user", "binding-" + std::to_string(++logins_),
                                [&](const YdoStringPtr& record, std::string& attachment) {
                                  RpcOutcome got = namespaceCall(channel, 4201, *record, kCallMs);
                                  attachment = std::move(got.attachment);
                                  return got.code == 0;
                                }) == 0;
    });
    gId_ = idOf("g");
    ASSERT_FALSE(gId_.empty());
    early_ = strangerLookups(gId_);
  }

  struct Lookups {
    int byId = -1;    // 3031
    int byPath = -1;  // 1013
    int status = -1;  // 3009, a client's call
  };
  // The three calls of g over a connection of their own that never logs in.
  Lookups strangerLookups(const std::string& id) {
    yrpc::Channel channel;
    EXPECT_TRUE(connectLoopback(channel, ns_->port()));
    YfsxNssCacheGetBackendPathRequestProto byId;
    byId.setRequestHeaderData(NsClient::header());
    byId.setInodeId(S(id));
    YfsxNssFileletStatusRequestProto byPath;
    byPath.setRequestHeaderData(NsClient::header());
    byPath.setPath(S(uri("g")));
    Lookups out;
    out.byId = namespaceCall(channel, 3031, *byId.encode(), kCallMs).code;
    out.byPath = namespaceCall(channel, 1013, *byPath.encode(), kCallMs).code;
    out.status = namespaceCall(channel, 3009, *byPath.encode(), kCallMs).code;
    return out;
  }

  std::unique_ptr<TestKerberosRealm> realm_;
  std::shared_ptr<YdoAuth> sasl_;
  int logins_ = 0;
  std::string gId_;
  Lookups early_;
};

TEST_F(BlockletBindingAuthE2e, StorageLookupsAreAnsweredWithoutALoginOnlyFromItsHost) {
  // Before the storage service registered: refused without a login.
  EXPECT_EQ(early_.byId, 15103);
  EXPECT_EQ(early_.byPath, 13008);
  EXPECT_EQ(early_.status, 15103);

  // A local client's registration under a new file's id: the storage
  // service looks the file up by id (3031); only its writer, the proven
  // user, may register its blocklets.
  YfsxInodeInfo made;
  ASSERT_NO_FATAL_FAILURE(createBeingWritten("new", made));
  ASSERT_EQ(std::string(YdoStrUtil::toPrint(made.getOwner())), "user");
  const std::string id = YdoStrUtil::toPrint(made.getId());
  ASSERT_FALSE(id.empty());
  const std::string data = patternText("new", kMiB);
  EXPECT_EQ(registerLocal("alice", id + "-0", data, "alice").code,
            YfsxStsErrorCode::kNotFileBlocklet);
  StsReply registered = registerLocal("user", id + "-0", data, "user");
  ASSERT_EQ(registered.code, 0);
  Download got = StsClient(sts_->port()).read(id + "-0", 0, kMiB);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == data);

  // A dynamic cache fill: the storage service looks the file up by path
  // (1013) and caches it under its own id.
  const size_t from = sts_->ownLog().size();
  ASSERT_EQ(dynamicCache(uri("g"), gId_, static_cast<int32_t>(kSize)), 0);
  const std::string line = dynamicOutcome(uri("g"), from);
  EXPECT_NE(line.find("Successfully finish async cache"), std::string::npos) << line;
  // And a cache job completes and serves the file's own bytes.
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("public.txt"));
  expectOwnBytes("public.txt");

  // Now this host is a registered storage service's: its connections may
  // look files up without a login, and still nothing else.
  const Lookups late = strangerLookups(gId_);
  EXPECT_EQ(late.byId, 0);
  EXPECT_EQ(late.byPath, 0);
  EXPECT_EQ(late.status, 15103);
}

// namespace.storage.allowlist names the storage service's address: a peer
// on another loopback address that registers, heartbeats and reports a
// real file's first blocklet at its own address, as a storage service
// would, is refused each time, and block locations keep naming only the
// listed storage service, which caches and serves the file.
class StorageAllowlistE2e : public BlockletBindingE2e {
 protected:
  void configureNamespace(E2eNsProcess& ns) override {
    ns.setKey("namespace.storage.allowlist", "127.0.0.1");
  }

  raw::Reply forged(raw::Socket& s, int method, const YdoStringPtr& record) {
    const std::string envelope =
        raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, ++callId_);
    EXPECT_TRUE(
        s.Send(raw::RequestPacket(static_cast<int64_t>(callId_), "yelvofsxrpc.NamespaceService",
                                  "namespaceRpcCall", envelope, *record)));
    return s.ReadReply(kCallMs).value_or(raw::Reply{0, -1, "no reply", "", ""});
  }

  uint64_t callId_ = 0;
};

TEST_F(StorageAllowlistE2e, APeerAtAnotherAddressCannotActAsAStorageService) {
  ASSERT_NO_FATAL_FAILURE(cacheAndWait("public.txt"));
  const std::string id = idOf("public.txt");
  ASSERT_FALSE(id.empty());
  auto peer = raw::ConnectFrom(ns_->port(), 0, "127.0.0.2");
  ASSERT_TRUE(peer->connected());
  const int peerPort = raw::LocalPortOf(*peer);
  YfsxNode node;
  node.setTransferAddress(S("127.0.0.2"), peerPort);
  node.setClusterId(S("local"));
  node.setTotalCapacity(1 << 30);
  YfsxNssConnectRequestProto connect;
  connect.setRequestHeaderData(NsClient::header());
  connect.setNodeData(node.toNodeletInfoFbString());
  YfsxNssHeartbeatRequestProto heartbeat;
  heartbeat.setRequestHeaderData(NsClient::header());
  node.setStorageId(S("5"));
  heartbeat.setNodeData(node.toNodeletInfoFbString());
  auto info = std::make_shared<YfsxAddBlockletInfoProto>();
  info->setBlockletId(S(id + "-0"));
  info->setLocation(S("127.0.0.2:" + std::to_string(peerPort) + "#0"));
  info->setSize(static_cast<uint64_t>(kSize));
  YfsxAddBlockletInfoListProto list;
  list.addBlockletInfo(info);
  YfsxNssAddBlockletRequestProto report;
  report.setRequestHeaderData(NsClient::header());
  report.setBlockletsData(list.encode());
  for (const auto& [method, record] : std::vector<std::pair<int, YdoStringPtr>>{
           {1001, connect.encode()}, {1002, heartbeat.encode()}, {1006, report.encode()}}) {
    raw::Reply refused = forged(*peer, method, record);
    EXPECT_EQ(refused.error_code, YfsxNsErrorCode::kNotStorageService)
        << method << ": " << refused.error_text;
    EXPECT_EQ(refused.error_text, YfsxNsStorageAllowlist::kRefusedMessage) << method;
    EXPECT_TRUE(ns_->waitLog("Refused storage service request " + std::to_string(method) +
                             " from 127.0.0.2:" + std::to_string(peerPort) +
                             ": its address is not on namespace.storage.allowlist"))
        << ns_->ownLog();
  }
  // Only the listed storage service is named, and it serves the file.
  auto groups = client_->blockLocations(uri("public.txt"), 0, kSize);
  ASSERT_FALSE(groups.empty());
  for (const auto& group : groups) {
    auto locations = group->getLocations();
    auto strings = locations ? locations->getStrings() : nullptr;
    ASSERT_TRUE(strings && !strings->empty());
    for (const auto& location : *strings) {
      EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(location).rfind(sts_->address(), 0), 0u)
          << YdoStrUtil::toPrint(location);
    }
  }
  expectOwnBytes("public.txt");
}

}  // namespace
}  // namespace e2e
