// Clients' and managers' link with the namespace service: client connect
// (1003) and heartbeat (1004) hand out the storage services, mount points and
// peer-to-peer settings and register nothing; manager connect (1008) and
// heartbeat (1009) register a manager with the system manager. All run on
// the "SystemManagerHandler" pool.
#pragma once

#include "namespace/call/call_base.h"

class YfsxCltConnectRequestProto;
class YfsxCltHeartbeatRequestProto;
class YfsxMgConnectRequestProto;
class YfsxMgHeartbeatRequestProto;

class YfsxNs4ClientConnectCall : public YfsxNsRecordCall<YfsxCltConnectRequestProto> {
 public:
  explicit YfsxNs4ClientConnectCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4ClientHeartbeatCall : public YfsxNsRecordCall<YfsxCltHeartbeatRequestProto> {
 public:
  explicit YfsxNs4ClientHeartbeatCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4MgConnectCall : public YfsxNsRecordCall<YfsxMgConnectRequestProto> {
 public:
  explicit YfsxNs4MgConnectCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4MgHeartbeatCall : public YfsxNsRecordCall<YfsxMgHeartbeatRequestProto> {
 public:
  explicit YfsxNs4MgHeartbeatCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
