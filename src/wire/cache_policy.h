// Pairing of cache policies with the cache states of a filelet.
#ifndef YELVO_WIRE_CACHE_POLICY_H_
#define YELVO_WIRE_CACHE_POLICY_H_

#include "wire/yfsx_inode_generated.h"

// The state a filelet takes while a job of |policy| runs: ToCold for NONE,
// ToWarm for DISK and TIERED, ToHot for MEM, ToWarmPin for DISK_PIN and
// TIERED_PIN, ToHotPin for MEM_PIN; ToCold for any other value.
YfsxCacheStatus yfsxTransitionStatusOf(YfsxCachePolicy policy);

// The state a filelet takes when a job of |policy| is done: COLD, WARM,
// HOT, WARM_PIN or HOT_PIN as above; UNKNOWN for any other value.
YfsxCacheStatus yfsxFinalStatusOf(YfsxCachePolicy policy);

// True when |status| ends a job of |policy|: the policy's final state, or
// that state pinned (WARM_PIN ends a DISK job, HOT_PIN a MEM one). HOT
// ends no DISK job: the files are cached to disk as well.
bool yfsxReachesFinalStatus(YfsxCacheStatus status, YfsxCachePolicy policy);

// True for the final states UNKNOWN, COLD, WARM, WARM_PIN, HOT and HOT_PIN.
bool yfsxIsFinalCacheStatus(YfsxCacheStatus status);

// True for the states that say the data is cached: WARM, WARM_PIN, HOT and
// HOT_PIN.
bool yfsxIsCachedStatus(YfsxCacheStatus status);

// True for the states that say every blocklet is in a RAM cache: HOT and
// HOT_PIN.
bool yfsxIsInMemoryStatus(YfsxCacheStatus status);

#endif  // YELVO_WIRE_CACHE_POLICY_H_
