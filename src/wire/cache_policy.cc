/*
 * Maps a cache policy to the state a filelet shows while a job runs and to the state it ends in,
 * and sorts states into final, cached and in memory. The two policy switches mirror each other
 * case by case, so a new policy needs an entry in both. The completion check builds on the second
 * switch, while the state predicates stand alone; nothing here keeps data between calls.
 */
#include "wire/cache_policy.h"

#include "common/logging.h"

YfsxCacheStatus yfsxTransitionStatusOf(YfsxCachePolicy policy) {
  switch (policy) {
    case YfsxCachePolicy_DISK:
    case YfsxCachePolicy_TIERED:
      return YfsxCacheStatus_ToWarm;
    case YfsxCachePolicy_MEM:
      return YfsxCacheStatus_ToHot;
    case YfsxCachePolicy_DISK_PIN:
    case YfsxCachePolicy_TIERED_PIN:
      return YfsxCacheStatus_ToWarmPin;
    case YfsxCachePolicy_MEM_PIN:
      return YfsxCacheStatus_ToHotPin;
    case YfsxCachePolicy_NONE:
      return YfsxCacheStatus_ToCold;
    // An unlisted value is logged and then treated like NONE, whereas yfsxFinalStatusOf answers
    // UNKNOWN for it.
    default:
      LOG(WARNING) << "Invalid policy " << EnumNameYfsxCachePolicy(policy);
      return YfsxCacheStatus_ToCold;
  }
}

YfsxCacheStatus yfsxFinalStatusOf(YfsxCachePolicy policy) {
  switch (policy) {
    case YfsxCachePolicy_NONE:
      return YfsxCacheStatus_COLD;
    case YfsxCachePolicy_DISK:
    case YfsxCachePolicy_TIERED:
      return YfsxCacheStatus_WARM;
    case YfsxCachePolicy_MEM:
      return YfsxCacheStatus_HOT;
    case YfsxCachePolicy_DISK_PIN:
    case YfsxCachePolicy_TIERED_PIN:
      return YfsxCacheStatus_WARM_PIN;
    case YfsxCachePolicy_MEM_PIN:
      return YfsxCacheStatus_HOT_PIN;
    default:
      LOG(WARNING) << "Invalid policy " << EnumNameYfsxCachePolicy(policy);
      return YfsxCacheStatus_UNKNOWN;
  }
}

bool yfsxReachesFinalStatus(YfsxCacheStatus status, YfsxCachePolicy policy) {
  const YfsxCacheStatus final = yfsxFinalStatusOf(policy);
  // A pinned state satisfies the unpinned policy but not the reverse: WARM does not end a DISK_PIN
  // job, whose final state is WARM_PIN.
  return status == final || (final == YfsxCacheStatus_WARM && status == YfsxCacheStatus_WARM_PIN) ||
         (final == YfsxCacheStatus_HOT && status == YfsxCacheStatus_HOT_PIN);
}

bool yfsxIsFinalCacheStatus(YfsxCacheStatus status) {
  switch (status) {
    case YfsxCacheStatus_UNKNOWN:
    case YfsxCacheStatus_COLD:
    case YfsxCacheStatus_WARM:
    case YfsxCacheStatus_WARM_PIN:
    case YfsxCacheStatus_HOT:
    case YfsxCacheStatus_HOT_PIN:
      return true;
    // The ToWarm, ToHot and other transition states land here, so a job still under way is not
    // final.
    default:
      return false;
  }
}

bool yfsxIsCachedStatus(YfsxCacheStatus status) {
  return status == YfsxCacheStatus_WARM || status == YfsxCacheStatus_WARM_PIN || status == YfsxCacheStatus_HOT ||
         status == YfsxCacheStatus_HOT_PIN;
}

bool yfsxIsInMemoryStatus(YfsxCacheStatus status) {
  return status == YfsxCacheStatus_HOT || status == YfsxCacheStatus_HOT_PIN;
}
