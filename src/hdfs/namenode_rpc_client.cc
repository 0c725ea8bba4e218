/*
 * Reads the namenodes of a nameservice from the settings and sends calls to the one believed
 * active, moving along the list when a reply calls for failover. GetHANamenodeInfo yields the
 * address list, init turns such a list into servers_, and invoke needs init to have succeeded
 * first. The index of the active namenode is shared between calls under mu_, so after one call has
 * failed over, later calls start at the namenode it reached.
 */
#include "hdfs/namenode_rpc_client.h"

#include <exception>

#include "common/logging.h"

YfsStatusPtr YhdfsNamenodeInfo::GetHANamenodeInfo(const std::string& ns, const YhdfsSessionConfig& conf,
                                                  std::shared_ptr<YhdfsNamenodeInfoList>& out) {
  // Replaced before any lookup, so after an error out holds an empty list or just the namenodes
  // read up to then.
  out = std::make_shared<YhdfsNamenodeInfoList>();
  try {
    const std::string prefix = YdoStrUtil::toTrim("fs.hdfs." + ns + ".");
    const std::string prefixedKey = YdoStrUtil::toTrim(prefix + "dfs.ha.namenodes");
    const std::string plainKey = YdoStrUtil::toTrim("dfs.ha.namenodes." + ns);
    std::string names = YdoStrUtil::toTrim(conf.getString(prefixedKey, ""));
    const bool prefixed = !names.empty();
    if (!prefixed) names = YdoStrUtil::toTrim(conf.getString(plainKey, ""));
    if (names.empty()) {
      return YfsStatus::InvalidArgument("Neither " + prefixedKey + " nor " + plainKey +
                                        " is configured for HA namenodes");
    }
    YdoStringListPtr list = YdoStrUtil::splitString(names, ",");
    if (!list || list->empty()) {
      return YfsStatus::InvalidArgument("No namenode is named by " + (prefixed ? prefixedKey : plainKey));
    }
    for (const YdoStringPtr& n : *list) {
      // The form of the names key decides the form of the address keys. For ns1 and the name nn1,
      // the prefixed form is fs.hdfs.ns1.dfs.namenode.rpc-address.nn1 and the plain one
      // dfs.namenode.rpc-address.ns1.nn1.
      const std::string rpcKey = YdoStrUtil::toTrim(prefixed ? prefix + "dfs.namenode.rpc-address." + *n
                                                              : "dfs.namenode.rpc-address." + ns + "." + *n);
      const std::string httpKey = YdoStrUtil::toTrim(prefixed ? prefix + "dfs.namenode.http-address." + *n
                                                               : "dfs.namenode.http-address." + ns + "." + *n);
      const std::string rpc = YdoStrUtil::toTrim(conf.getString(rpcKey, ""));
      if (rpc.empty()) return YfsStatus::InvalidArgument(rpcKey + " is not configured");
      auto info = std::make_shared<YhdfsNamenodeInfo>();
      info->setRpcAddr(YdoStrUtil::toPtr(rpc));
      // The http address is optional: a missing one is stored empty, whereas a missing rpc address
      // ends the lookup.
      info->setHttpAddr(YdoStrUtil::toPtr(YdoStrUtil::toTrim(conf.getString(httpKey, ""))));
      out->push_back(info);
    }
  } catch (const std::exception&) {
    return YfsStatus::InvalidArgument("Cannot parse uri");
  }
  return YfsStatus::OK();
}

YhdfsNamenodeRpcClient::YhdfsNamenodeRpcClient(const std::shared_ptr<YhdfsNamenodeInfoList>& namenodes,
                                               const YdoStringPtr& tokenService, const YhdfsSessionConfigPtr& conf,
                                               const YhdfsRpcAuthPtr& auth)
    : auth_(auth),
      brpcClient_(YhdfsBrpcClient::getClient()),
      conf_(conf),
      rpcConf_(std::make_shared<YhdfsRpcConfig>(*conf)),
      protocol_(std::make_shared<YhdfsRpcProtocolInfo>(1, NAMENODE_PROTOCOL, "HDFS_DELEGATION_TOKEN")),
      tokenService_(tokenService),
      namenodes_(namenodes) {}

YfsStatusPtr YhdfsNamenodeRpcClient::init() {
  const size_t count = namenodes_ ? namenodes_->size() : 0;
  if (count == 0) return YfsStatus::InvalidArgument("No namenode is configured");
  if (count == 1) {
    // A lone server has nowhere to fail over to, so the loop in invoke runs once.
    maxHaRetry_ = 0;
    VLOG(99) << "YhdfsNamenodeRpcClient initialized with single namenode";
  } else {
    maxHaRetry_ = conf_->getRpcMaxHaRetry();
    VLOG(99) << "YhdfsNamenodeRpcClient initialized with " << count << " namenodes, max HA retry " << maxHaRetry_;
  }
  for (const YhdfsNamenodeInfoPtr& nn : *namenodes_) {
    YdoStringListPtr parts = YdoStrUtil::splitString(nn->getRpcAddr() ? *nn->getRpcAddr() : "", ":");
    if (!parts || parts->size() != 2) {
      return YfsStatus::InvalidArgument("Namenode info does not contain host or port");
    }
    servers_.push_back(std::make_shared<YhdfsRpcServerInfo>(tokenService_, (*parts)[0], (*parts)[1]));
  }
  return YfsStatus::OK();
}

// Index and server are read under one lock so that they belong together. at() throws on an empty
// list, which invoke rules out first.
YhdfsRpcServerInfoPtr YhdfsNamenodeRpcClient::getActiveNamenode(int32_t& index) {
  std::lock_guard<std::mutex> l(mu_);
  index = active_;
  return servers_.at(static_cast<size_t>(active_));
}

void YhdfsNamenodeRpcClient::setActiveNamenode(int32_t index) {
  std::lock_guard<std::mutex> l(mu_);
  active_ = index;
}

bool YhdfsNamenodeRpcClient::isHAError(const YfsStatusPtr& status) {
  const uint16_t code = static_cast<uint16_t>(status->code());
  const bool ha = code < 30000 || code == static_cast<uint16_t>(YfsCode::kStandby);
  if (ha) VLOG(99) << "Error code " << code << " is HA error";
  return ha;
}

void YhdfsNamenodeRpcClient::invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call) {
  if (servers_.empty()) {
    ctx->setStatus(YfsStatus::IOError("YhdfsNamenodeRpcClient is not initialized"));
    return;
  }
  int32_t first = 0;
  YhdfsRpcServerInfoPtr server = getActiveNamenode(first);
  int32_t i = first;
  // Fixed once before the loop, as a new id for each attempt would make a resent call look like a
  // fresh one. An id that is already set is kept.
  if (call->getFixedCallId() < 0) call->setFixedCallId(YhdfsBrpcClient::getCallId());
  for (int32_t attempt = 0; attempt <= maxHaRetry_; ++attempt) {
    // Clears the last attempt's error so that the check below sees this attempt alone.
    ctx->reset();
    YhdfsBrpcChannelPtr channel = brpcClient_->getChannel(ctx, auth_, protocol_, server, rpcConf_);
    if (!channel) {
      LOG(WARNING) << "Failed to get channel for server " << YdoStrUtil::toPrint(server->getHost()) << ":"
                   << YdoStrUtil::toPrint(server->getPort()) << ", " << ctx->getStatus()->toString();
      return;
    }
    channel->invoke(ctx, call);
    if (ctx->isOk() || !isHAError(ctx->getStatus())) break;
    // Steps round the list: with 3 servers and i at 2, (2 + 1) % 3 gives 0.
    i = (i + 1) % static_cast<int32_t>(servers_.size());
    server = servers_[static_cast<size_t>(i)];
  }
  // After a last failed attempt i already points one further. With 2 servers and 1 retry starting
  // at 0, it goes 0, 1, 0 and nothing is stored.
  if (i != first) setActiveNamenode(i);
}
