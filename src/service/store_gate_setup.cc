/*
 * Turns a program's settings into the gate that bounds its under-storage calls, and installs that
 * gate in the manager along with the limit on admitted paths.
 */
#include "service/store_gate_setup.h"

#include <chrono>

#include "filestore/file_store_manager.h"
#include "service/call_executor.h"

std::shared_ptr<YfsxStoreGate> ycomMakeStoreGate(const YcomOptions& options, int32_t stopCode,
                                                 const char* stopMessage) {
  YfsxStoreGate::Options gate;
  gate.hungAfter = std::chrono::seconds(options.getUfsHungSeconds());
  gate.callsPerPlace = options.getUfsPlaceCallsMax();
  gate.maxQuietThreads = options.getUfsHungCallsMax();
  gate.onLongWait = [] {
    // Past the executor's bound the thread stays in its pool: the wait
    // is bounded by the gate either way.
    if (auto lease = YcomCallExecutor::currentLease()) (void)lease->letGo();
  };
  // The lease is looked up on the calling thread and kept by the returned function, so calling
  // that later still reaches the same lease. An empty function tells the gate that there was no
  // lease here to let go of.
  gate.leaseHere = []() -> std::function<void()> {
    auto lease = YcomCallExecutor::currentLease();
    if (!lease) return {};
    return [lease = std::move(lease)] { (void)lease->letGo(); };
  };
  gate.stopCode = stopCode;
  gate.stopMessage = stopMessage;
  return std::make_shared<YfsxStoreGate>(std::move(gate));
}

void ycomSetUpStoreCalls(YfsxFileStoreManager& manager, const YcomOptions& options,
                         int32_t stopCode, const char* stopMessage) {
  manager.setGate(ycomMakeStoreGate(options, stopCode, stopMessage));
  manager.admittedPaths().setMaxKept(static_cast<size_t>(options.getUfsAdmittedPathsMax()));
}
