// What a storage service still holds of the blocklets a cache result names.
//
// A cache result waits in the done queue for a heartbeat; a blocklet it
// names may be evicted meanwhile, and that eviction's delete may reach the
// namespace service first. A result therefore names only blocklets held
// when it is sent, so the namespace never records a copy that is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/str_util.h"

class YcsCacheStore;
class YfsxCacheCmdletResult;
class YfsxCmdletResultProto;

// The decimal index after the last "-" of a blocklet id; false when absent.
bool yfsxStsBlockletIndex(const YdoStringPtr& blockletId, int32_t& index);

// Drops from `result` every blocklet `store` no longer holds in the
// partition the result names (the RAM cache for partition 0). Returns how
// many were dropped; a result whose start id names no blocklet is left.
size_t yfsxStsDropUnheldBlocklets(YfsxCacheCmdletResult& result, YcsCacheStore& store);

// The same for every cache result of `results`, re-encoded where changed;
// other results stay as they are. Returns how many blocklets were dropped.
size_t yfsxStsDropUnheldBlocklets(std::vector<std::shared_ptr<YfsxCmdletResultProto>>& results,
                                  YcsCacheStore& store);
