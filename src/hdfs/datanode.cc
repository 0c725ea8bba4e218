/*
 * Asks a datanode about a block through protobuf calls. Both queries fill a request on the stack,
 * pass it to invoke, which gets a channel and runs the call on it, and convert the response only
 * if the context is still OK. The constructor fixes the identity, server and settings that all
 * calls of the object share.
 */
#include "hdfs/datanode.h"

#include "ClientDatanodeProtocol.pb.h"
#include "common/logging.h"
#include "hadoop/pb_helper_client.h"

namespace hh = hadoop::hdfs;

DatanodeImpl::DatanodeImpl(const YdoStringPtr& host, uint32_t port, const YhdfsSessionConfigPtr& conf,
                           const YhdfsRpcAuthPtr& auth)
    : auth_(auth),
      client_(YhdfsBrpcClient::getClient()),
      conf_(std::make_shared<YhdfsRpcConfig>(*conf)),
      protocol_(std::make_shared<YhdfsRpcProtocolInfo>(1, DATANODE_PROTOCOL, "HDFS_BLOCK_TOKEN")),
      server_(std::make_shared<YhdfsRpcServerInfo>(host, port)) {
  server_->setTokenService(std::make_shared<std::string>());
  VLOG(99) << "Rpc call to datanode " << YdoStrUtil::toPrint(host) << ":" << port;
}

void DatanodeImpl::invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call) {
  // Requested for every call rather than kept; a failure to get one stays in ctx for the caller to
  // see.
  YhdfsBrpcChannelPtr channel = client_->getChannel(ctx, auth_, protocol_, server_, conf_);
  if (!ctx->isOk() || !channel) return;
  channel->invoke(ctx, call);
}

void DatanodeImpl::getReplicaVisibleLength(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                                           int64_t& length) {
  hh::GetReplicaVisibleLengthRequestProto req;
  hh::GetReplicaVisibleLengthResponseProto resp;
  YfsPBHelperClient::convertExtendedBlock(req.mutable_block(), block);
  // true marks the call as idempotent: it only asks for a value, so repeating it changes nothing.
  invoke(ctx, std::make_shared<YfsRpcCall>(true, "getReplicaVisibleLength", &req, &resp));
  if (ctx->isOk()) length = resp.length();
}

void DatanodeImpl::getBlockLocalPathInfo(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                                         const YfsTokenPtr& token, YfsBlockLocalPathInfoPtr& info) {
  hh::GetBlockLocalPathInfoRequestProto req;
  hh::GetBlockLocalPathInfoResponseProto resp;
  YfsPBHelperClient::convertExtendedBlock(req.mutable_block(), block);
  YfsPBHelperClient::convertToken(req.mutable_token(), token);
  invoke(ctx, std::make_shared<YfsRpcCall>(true, "getBlockLocalPathInfo", &req, &resp));
  if (!ctx->isOk()) return;
  // The strings are copied out because resp ends with this method. info is replaced only here,
  // after success.
  info = std::make_shared<YfsBlockLocalPathInfo>(YfsPBHelperClient::convertExtendedBlockProto(resp.block()),
                                                 std::make_shared<std::string>(resp.localpath()),
                                                 std::make_shared<std::string>(resp.localmetapath()));
}
