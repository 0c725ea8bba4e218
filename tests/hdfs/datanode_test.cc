// The datanode RPC proxy against a fake ClientDatanodeProtocol service.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ClientDatanodeProtocol.pb.h"
#include "hadoop/hadoop_rpc.h"
#include "hdfs/datanode.h"
#include "rpc/server.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;
namespace hh = hadoop::hdfs;

// Calls DatanodeImpl proxies against an in-process RPC server on loopback and checks replies,
// error mapping and channel reuse. The service derives its answers from the block id, so expected
// values follow from the request: id 7 gives length 70 and id 404 an error. What it sees of a call
// (count, user, token) is stored under a mutex before the call completes, which lets the test read
// it as soon as the proxy returns.
class FakeDatanode : public hh::ClientDatanodeProtocolService {
 public:
  void getReplicaVisibleLength(google::protobuf::RpcController* c, const hh::GetReplicaVisibleLengthRequestProto* req,
                               hh::GetReplicaVisibleLengthResponseProto* resp, google::protobuf::Closure* done) override {
    Note(c, req->block().blockid());
    if (req->block().blockid() == 404) {
      static_cast<yrpc::Controller*>(c)->SetFailed(static_cast<int>(YfsCode::kReplicaNotFound), "no replica");
    } else {
      resp->set_length(static_cast<int64_t>(req->block().blockid()) * 10);
    }
    done->Run();
  }
  void getBlockLocalPathInfo(google::protobuf::RpcController* c, const hh::GetBlockLocalPathInfoRequestProto* req,
                             hh::GetBlockLocalPathInfoResponseProto* resp, google::protobuf::Closure* done) override {
    Note(c, req->block().blockid());
    *resp->mutable_block() = req->block();
    resp->set_localpath("/data/blk_" + std::to_string(req->block().blockid()));
    resp->set_localmetapath("/data/blk_" + std::to_string(req->block().blockid()) + ".meta");
    {
      // Note has released the mutex by now; it is not recursive, so the two locked sections must
      // stay separate.
      std::lock_guard<std::mutex> l(mu_);
      token_ = req->token().identifier();
    }
    done->Run();
  }
  int calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  std::string user() {
    std::lock_guard<std::mutex> l(mu_);
    return user_;
  }
  std::string token() {
    std::lock_guard<std::mutex> l(mu_);
    return token_;
  }

 private:
  void Note(google::protobuf::RpcController* c, uint64_t) {
    auto* cntl = static_cast<yrpc::Controller*>(c);
    std::lock_guard<std::mutex> l(mu_);
    ++calls_;
    // A connection without an auth context leaves an empty user, not the previous caller's.
    user_ = cntl->auth_context() ? cntl->auth_context()->user : "";
  }
  std::mutex mu_;
  int calls_ = 0;
  std::string user_, token_;
};

TEST(HdfsDatanode, VisibleLengthAndLocalPaths) {
  FakeDatanode dn;
  yrpc::Server server;
  // The server borrows dn, which is declared before it and so is destroyed after it.
  ASSERT_EQ(server.AddService(&dn, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
  yrpc::ServerOptions options;
  options.extra_protocols.push_back(std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>());
  // Port 0 lets the system pick a free port, known once Start has returned.
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  const uint32_t port = static_cast<uint32_t>(server.listen_address().port);

  YhdfsUserInfo user;
  ASSERT_TRUE(user.parse(P("alice"))->isOk());
  user.addToken(YfsToken(P("blocktoken"), P("pw"), P("HDFS_BLOCK_TOKEN"), P("")));
  auto auth = std::make_shared<YhdfsRpcAuth>(SIMPLE, user);
  auto conf = std::make_shared<YhdfsSessionConfig>();
  conf->load(Options({}));
  auto block = std::make_shared<YfsExtendedBlock>(P("pool"), 7, 100, 1000);

  DatanodeImpl proxy(P("127.0.0.1"), port, conf, auth);
  auto ctx = std::make_shared<YhdfsContext>();
  int64_t length = -1;
  proxy.getReplicaVisibleLength(ctx, block, length);
  ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  EXPECT_EQ(length, 70);
  EXPECT_EQ(dn.user(), "alice");

  // Counted after the first proxy's call, so its channel is already included and a rise would mean
  // the second proxy opened another.
  const size_t channels = YhdfsBrpcClient::getClient()->channelCount();
  DatanodeImpl again(P("127.0.0.1"), port, conf, auth);
  auto missing = std::make_shared<YfsExtendedBlock>(P("pool"), 404, 0, 1000);
  auto failed = std::make_shared<YhdfsContext>();
  again.getReplicaVisibleLength(failed, missing, length);
  EXPECT_TRUE(failed->getStatus()->isReplicaNotFound());
  // The failed call leaves the output as the first call set it.
  EXPECT_EQ(length, 70);
  // The same datanode, user, settings and block token share the channel.
  EXPECT_EQ(YhdfsBrpcClient::getClient()->channelCount(), channels);

  YfsBlockLocalPathInfoPtr info;
  auto c2 = std::make_shared<YhdfsContext>();
  // This token travels in the request body and is separate from the block token in auth, hence tok
  // and not blocktoken below.
  again.getBlockLocalPathInfo(c2, block, std::make_shared<YfsToken>(P("tok"), P("pw"), P("k"), P("")), info);
  ASSERT_TRUE(c2->isOk()) << c2->getStatus()->toString();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->getBlock()->getBlockId(), 7);
  EXPECT_EQ(*info->getBlockPath(), "/data/blk_7");
  EXPECT_EQ(*info->getMetaPath(), "/data/blk_7.meta");
  EXPECT_EQ(dn.token(), "tok");
  // Two length calls and one path call; the failed one counts too, so it was sent once without a
  // retry.
  EXPECT_EQ(dn.calls(), 3);
  server.Stop(0);
  server.Join();
}

}  // namespace
