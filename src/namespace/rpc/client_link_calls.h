// Clients' and managers' link with the namespace service: client connect
// (1003) and heartbeat (1004) hand out the storage services, mount points and
// peer-to-peer settings and register nothing; manager connect (1008) and
// heartbeat (1009) register a manager with the system manager. All run on
// the "SystemManagerHandler" pool.
#pragma once

#include "namespace/call/call_base.h"

class YfsxNs4ClientConnectCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNs4ClientConnectCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4ClientHeartbeatCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNs4ClientHeartbeatCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4MgConnectCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNs4MgConnectCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNs4MgHeartbeatCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNs4MgHeartbeatCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};
