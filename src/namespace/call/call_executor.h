// The call executor of the namespace services: calls a stopped executor
// does not run are answered with 13000 "service is stopped".
#pragma once

#include <cstdint>

#include "namespace/call/call_base.h"
#include "service/call_executor.h"

class YfsxNsCallExecutor : public YcomCallExecutor {
 public:
  YfsxNsCallExecutor(YdoStringPtr name, int32_t threadCount)
      : YcomCallExecutor(std::move(name), threadCount, kYfsxNsServiceStoppedCode,
                         kYfsxNsServiceStoppedMsg) {}
};
