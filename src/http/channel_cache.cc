/*
 * Hands out shared channels by key and creates them on demand. The map's lock is held just long
 * enough to find or replace the key's item. The item's own lock then covers the reuse check, the
 * creation attempts and their pauses, so callers of one key wait for a single creation.
 */
#include "http/channel_cache.h"

#include <chrono>
#include <thread>

#include "common/logging.h"

namespace {

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<yrpc::ChannelBase> YcomChannelCache::get(const std::string& key, bool renew,
                                                         const CreatePolicy& policy,
                                                         const Factory& make) {
  const int64_t now = nowSeconds();
  std::shared_ptr<Item> item;
  {
    YcomMutexLock l(mu_);
    auto& slot = items_[key];
    // Renewal swaps in an empty item; a caller still working in the old one keeps it alive through
    // its own pointer.
    if (renew || slot == nullptr) slot = std::make_shared<Item>();
    item = slot;
  }
  YcomMutexLock l(item->mu);
  if (item->channel != nullptr && now - item->lastUse <= policy.idleLimitSec) {
    item->lastUse = now;
    return item->channel;
  }
  for (int32_t i = 0; i < policy.attempts; ++i) {
    std::shared_ptr<yrpc::ChannelBase> channel = make();
    if (channel != nullptr) {
      item->channel = std::move(channel);
      item->lastUse = now;
      return item->channel;
    }
    // An idle channel beats none: the first failed attempt returns it without pausing.
    if (item->channel != nullptr) {
      VLOG(99) << "Channel init failed " << key << " and reuse the cached one.";
      item->lastUse = now;
      return item->channel;
    }
    if (i + 1 < policy.attempts && policy.pauseMs) {
      const int64_t ms = policy.pauseMs(i);
      if (policy.pause) {
        policy.pause(ms);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    }
  }
  return nullptr;
}
