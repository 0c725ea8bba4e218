// The gate of a program's calls of the under-storage (filestore/store_gate.h)
// with the bounds its settings give. A caller on an executor's thread that
// waits on the under-storage for long lets that thread go out of its pool
// (YcomCallExecutor::Lease, within the pool's own bound), so that waits on a
// hung place do not shrink the pools that serve everything else.
#pragma once

#include <cstdint>
#include <memory>

#include "common/options.h"
#include "filestore/store_gate.h"

std::shared_ptr<YfsxStoreGate> ycomMakeStoreGate(const YcomOptions& options, int32_t stopCode,
                                                 const char* stopMessage);
