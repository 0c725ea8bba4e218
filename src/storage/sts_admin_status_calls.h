// Administration status calls: one container of one data directory (2013)
// and every cached copy of one filelet's blocklets (2007), read from the
// cache partitions. Read only.
#pragma once

#include "storage/sts_call_base.h"

class YfsxAdminContainerStatusCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;
  // Runs handle() when the cache partitions exist; otherwise answers that
  // the method is not served.
  void execute() override;
  void handle() override;
};

class YfsxAdminGetBlockletsStatusCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;
  void execute() override;
  void handle() override;
};
