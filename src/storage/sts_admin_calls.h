// Administrative calls that carry no blocklet data and answer at once on
// the RPC worker: add blacklist path (2012) puts a data directory under the
// disk health probe; flush local replica (2006) is acknowledged and does
// nothing. The dispatch decides who may send them.
#pragma once

#include "storage/sts_call_base.h"
#include "storage/sts_write_call.h"

class YfsxStsAddBlacklistCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};

// Keeps what the request named in the write-call fields (no use is made
// of them) and succeeds.
class YfsxStsFlushLocalReplicaCall : public YfsxStsWriteCall {
 public:
  using YfsxStsWriteCall::YfsxStsWriteCall;

  void execute() override;
  void handle() override {}
};
