// A cache of shared RPC-layer channels by key (a service's root URL), used by
// the HTTP back-end client and the security-token client so that every
// client and thread of the process shares one channel per service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>
#include "common/mutex.h"

#include "rpc/channel.h"

class YcomChannelCache {
 public:
  struct CreatePolicy {
    // Seconds a cached channel stays usable after its last use.
    int64_t idleLimitSec = 30;
    // Creation attempts (0: none, only a cached channel is returned).
    int32_t attempts = 1;
    // Pause in milliseconds after failed attempt i (0-based).
    std::function<int64_t(int32_t)> pauseMs;
    // Waits that long; null: sleeps.
    std::function<void(int64_t ms)> pause;
  };
  using Factory = std::function<std::shared_ptr<yrpc::ChannelBase>()>;

  // The channel of key: the cached one while it was used within the idle
  // limit, else a new one from make. When creation fails the older channel
  // is reused; renew drops it first. Null when no channel can be had.
  // Callers of one key are serialized; other keys are not held up.
  std::shared_ptr<yrpc::ChannelBase> get(const std::string& key, bool renew,
                                         const CreatePolicy& policy, const Factory& make);

 private:
  struct Item {
    YcomMutex mu;
    int64_t lastUse ABSL_GUARDED_BY(mu) = 0;  // seconds since the epoch
    std::shared_ptr<yrpc::ChannelBase> channel ABSL_GUARDED_BY(mu);
  };

  YcomMutex mu_;
  // Entries are replaced on renewal, never removed.
  std::unordered_map<std::string, std::shared_ptr<Item>> items_ ABSL_GUARDED_BY(mu_);
};
