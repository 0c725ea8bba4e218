// The storage service's housekeeping thread. Each tick it connects to the
// namespace service (while the node is not connected) or counts towards
// the next heartbeat (every 100th connected tick), then advances the
// session-expiry, status-report and usage steps. Ticks come 50 ms after the
// end of the previous one while connected and 5000 ms while not; one
// thread runs them all, so connect and heartbeat calls never overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class YfsxStsMain;

class YfsxStsTimerService {
 public:
  struct Periods {
    std::chrono::milliseconds connected{50};
    std::chrono::milliseconds disconnected{5000};
    // Connected ticks per heartbeat.
    int32_t heartbeatTicks = 100;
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
    // False when there is nothing to report.
    std::function<bool(Usage*)> readUsage;
  };

  static constexpr int32_t kSessionScanTicks = 48000;
  static constexpr int32_t kStatusReportTicks = 1200;
  static constexpr int32_t kTicksPerSecond = 20;

  explicit YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main);
  YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main, Periods periods);
  ~YfsxStsTimerService();

  // Before start.
  void setStatusHooks(StatusHooks hooks);
  void setMetricsIntervals(int32_t seconds);
  // Starts the thread; the first tick runs at once.
  void start();
  // A tick in progress runs to its end; no further tick starts; joins.
  void stop();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
