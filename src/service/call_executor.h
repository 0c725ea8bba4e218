// A named pool of single-threaded I/O contexts that runs server calls;
// calls are handed to the contexts in turn, and the calls posted to one
// context run one after another in posting order.
//
// No call is ever dropped: a call posted before start or after stop is
// finished at once with the executor's stop code and message, and so is
// every call still queued when the executor stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/io_service_pool.h"
#include "common/mutex.h"
#include "service/server_call.h"

class YcomCallExecutor : public YcomExecutorService {
 public:
  using CallPtr = std::shared_ptr<YcomServerCall>;

  // |stopCode| and |stopMessage| answer the calls a stopped executor does
  // not run; |stopMessage| must outlive the executor (a literal).
  YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                   const char* stopMessage);
  ~YcomCallExecutor() override;

  // Starts one thread per context; the executor then takes calls.
  void start() override;
  // Refuses new calls, stops the contexts (a running call completes), then
  // finishes every call that was still queued with the stop code. Once.
  void stop() override;
  bool isStopped() const;

  // Posts call->handle() to the next context and returns at once.
  void asyncHandle(const CallPtr& call);

  // Calls posted and not yet started.
  size_t pendingCalls() const;

 private:
  // Queued calls by id, spread over shards so that posting threads and
  // executor threads rarely meet on one lock (a post that waits there makes
  // the RPC layer take its method for a blocking one).
  static constexpr size_t kShards = 64;
  struct alignas(64) Shard {
    YcomMutex mu;
    std::unordered_map<uint64_t, CallPtr> calls ABSL_GUARDED_BY(mu);
  };

  void run(uint64_t id);
  void finishStopped(const CallPtr& call) const;

  const int32_t stopCode_;
  const char* const stopMessage_;
  // Guards the stopped flag against start and stop; posts and runs read it
  // through stopped_.
  YcomMutex stateMu_;
  std::atomic<bool> stopped_{true};
  std::atomic<uint64_t> nextId_{0};
  mutable Shard shards_[kShards];
};
