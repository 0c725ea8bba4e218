// The storage service's housekeeping thread. Each tick it connects to the
// namespace service (while the node is not connected) or counts towards
// the next heartbeat (every 100th connected tick by default), then checks
// the cache fills stuck on the under-storage and advances the
// session-expiry, status-report and usage steps. Ticks come 50 ms after
// the end of the previous one while connected and 5000 ms while not; one
// thread runs them all, so connect and heartbeat calls never overlap.
//
// A busy node heartbeats early, at the next connected tick, while command
// results wait in the done queues or when the last reply carried commands
// (more may be queued for it). At most one heartbeat goes out per tick, and
// after a heartbeat that was not delivered the node waits for the period.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class YfsxStsMain;

class YfsxStsTimerService {
 public:
  static constexpr int32_t kSessionScanTicks = 48000;
  struct Periods {
    std::chrono::milliseconds connected{50};
    std::chrono::milliseconds disconnected{5000};
    // Connected ticks per heartbeat of an idle node.
    int32_t heartbeatTicks = 100;
    // Connected ticks per session-expiry scan.
    int32_t sessionScanTicks = kSessionScanTicks;

    // Connected ticks in `intervalMs` (at least 1).
    static int32_t ticksFor(int64_t intervalMs, std::chrono::milliseconds tick);
  };
  // What the usage step reads from the cache store.
  struct Usage {
    int64_t blockBytes = 0;
    int64_t sliceBytes = 0;
    int64_t memBytes = 0;
    std::vector<int64_t> slots;
  };
  // The periodic steps' work; each hook is optional (the service that
  // does the work may not run in this process).
  struct StatusHooks {
    std::function<void()> scanExpiredSessions;
    std::function<void()> statusReport;
    // Every tick: cache fills stuck on the under-storage.
    std::function<void()> checkStuckFills;
    // False when there is nothing to report.
    std::function<bool(Usage*)> readUsage;
  };

  static constexpr int32_t kStatusReportTicks = 1200;
  static constexpr int32_t kTicksPerSecond = 20;

  explicit YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main);
  YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main, Periods periods);
  ~YfsxStsTimerService();

  // Before start.
  void setStatusHooks(StatusHooks hooks);
  void setMetricsIntervals(int32_t seconds);
  // Before start: ticks only connect (while not connected) until
  // startServing(); no heartbeat, whose reply may carry commands, and no
  // periodic step goes out before the services they reach have started.
  void holdUntilServing();
  // Any thread: heartbeats and the periodic steps from the next tick on.
  void startServing();
  // Starts the thread; the first tick runs at once.
  void start();
  // A tick in progress runs to its end; no further tick starts; joins.
  void stop();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
