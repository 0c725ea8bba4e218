// A storage service's link with the namespace service: connect (1001) and
// heartbeat (1002). Both run on the system manager's "SystemManagerHandler"
// pool. The namespace never calls a storage service: commands travel in
// heartbeat replies, and what a storage service reports (usage, dropped
// locations, command results, metrics) in heartbeat requests.
//
// A storage service registers one transfer address of its own host (the
// peer's address, or a name that stands for it only); its later calls are
// admitted from what that registration resolved, and a heartbeat applies
// nothing unless its storage id is registered at the same transfer address.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "namespace/call/call_base.h"
#include "namespace/filelet/filelet_calls.h"

class YfsxNsHeartbeatWorkCall;
namespace yrpc {
class IpAddress;
}

class YfsxNssConnectRequestProto;
class YfsxNssHeartbeatRequestProto;

class YfsxNode;
class YfsxNssHeartbeatReplyProto;
class YfsxNsSystemManager;

class YfsxNs4StsConnectCall : public YfsxNsRecordCall<YfsxNssConnectRequestProto> {
 public:
  explicit YfsxNs4StsConnectCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  // Checks the transfer address (one host:port of the peer's host; a host
  // name is resolved on the system manager's resolver, within its bound)
  // before the call goes to the system manager.
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  // Keeps |addresses| when they are the peer's host (else the refusal).
  void admit(const std::vector<yrpc::IpAddress>& addresses);
  // What the node's later calls are admitted from; empty: refused.
  std::vector<std::string> hostAddresses_;
  std::string refusal_;
};

class YfsxNs4StsHeartbeatCall : public YfsxNsRecordCall<YfsxNssHeartbeatRequestProto> {
 public:
  // Outer entries of a pending-delete map one reply takes at most; the
  // rest waits for the next heartbeat.
  static constexpr size_t kMaxPendingDeleteEntries = 5000;

  explicit YfsxNs4StsHeartbeatCall(YfsxNsRpcCallContextPtr context);
  ~YfsxNs4StsHeartbeatCall() override;
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

  // Steps of doHandle. Deletes and command results go into `work`, posted
  // to the blocklet executor and not waited for.
  void processDeleteResult(const std::shared_ptr<YfsxNode>& node, YfsxNsHeartbeatWorkCall& work);
  // Results naming another storage service's address are skipped.
  void processCmdletResult(const std::shared_ptr<YfsxNode>& node, YfsxNsHeartbeatWorkCall& work);
  // Pending deletes, then queued commands, into the reply's batch.
  void setCmdletReply(const std::shared_ptr<YfsxNode>& node);

 private:
  std::shared_ptr<YfsxNssHeartbeatReplyProto> reply_;
};

// 1013: the status of the entry the namespace holds at a path, as 3009
// gives it but without loading from the under-storage, for a storage
// service about to fill or take blocklets of that file (it checks the
// file's id, size, state and owner against what its client claims).
// Answered only to the host of a registered storage service.
class YfsxNs4StsFileletStatusCall : public YfsxNsStatusFileletCall {
 public:
  explicit YfsxNs4StsFileletStatusCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsStatusFileletCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
