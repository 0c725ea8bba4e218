// Cache destroy (administrative): asks the root object to destroy the
// service and replies success at once, without waiting for the destroy.
#pragma once

#include "storage/sts_call_base.h"

class YfsxStsCacheDestroyCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};
