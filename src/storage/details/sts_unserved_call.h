// The call of a storage method whose service does not run in this process
// yet: it answers 14001 naming the method, and does nothing else.
#pragma once

#include "storage/sts_call_base.h"

template <int32_t kMethod>
class YfsxStsUnservedCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override { finishNotServed(kMethod); }
  void handle() override {}
};
