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

class YfsxFileStoreManager;

std::shared_ptr<YfsxStoreGate> ycomMakeStoreGate(const YcomOptions& options, int32_t stopCode,
                                                 const char* stopMessage);
// A program's calls of the under-storage as its settings have them: the
// gate of `manager` (ycomMakeStoreGate) and the bound of the paths its
// checks keep (yelvofsx.ufs.admitted.paths.max). At start-up, before any
// call.
void ycomSetUpStoreCalls(YfsxFileStoreManager& manager, const YcomOptions& options,
                         int32_t stopCode, const char* stopMessage);
