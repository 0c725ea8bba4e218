// Administrative calls that carry no blocklet data and answer at once on
// the RPC worker: add blacklist path (2012) puts a data directory under the
// disk health probe; flush local replica (2006) is acknowledged and does
// nothing. The dispatch decides who may send them.
#pragma once

#include <cstdint>

#include "common/str_util.h"
#include "storage/sts_call_base.h"

class YfsxStsAddBlacklistCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};

// Keeps what the request named (no use is made of it) and succeeds.
class YfsxStsFlushLocalReplicaCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}

 private:
  YdoStringPtr blockletId_;
  YdoStringPtr fullPath_;
  int32_t size_ = 0;
};
