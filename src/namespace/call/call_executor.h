// The call executor of the namespace services: calls a stopped executor
// does not run are answered with 13000 "service is stopped". One whose calls
// may wait on the under-storage (through the store gate) lets up to
// `maxLetGo` threads go while they wait long (YcomCallExecutor::Lease), so
// that such waits leave its other calls their threads.
#pragma once

#include <cstdint>

#include "namespace/call/call_base.h"
#include "service/call_executor.h"

class YfsxNsCallExecutor : public YcomCallExecutor {
 public:
  YfsxNsCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t maxLetGo = 0)
      : YcomCallExecutor(std::move(name), threadCount, kYfsxNsServiceStoppedCode,
                         kYfsxNsServiceStoppedMsg, maxLetGo) {}
};
