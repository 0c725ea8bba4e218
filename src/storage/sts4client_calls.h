// Calls a client library makes on this storage service: connect (hands the
// client an id and describes this service, the storage nodes, the mount
// points and the P2P settings) and heartbeat (takes the client's metric
// report; answers with fresh copies of the same facts, the mount points
// only when the client's copy is out of date). Both run at once on the RPC
// thread and keep no per-client state.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/sts_call_base.h"

class YfsxMountPointletListProto;

class YfsxSts4ClientConnectCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;
  void execute() override;
  void handle() override {}
};

class YfsxSts4ClientHeartbeatCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;
  void execute() override;
  void handle() override {}
};

// The version of a shared mount-point list, read from its encoded bytes
// (the wrapper's own getter caches and must not run on several threads).
int64_t yfsxMountPointsVersion(const std::shared_ptr<YfsxMountPointletListProto>& mountPoints);
