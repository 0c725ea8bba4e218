/*
 * Drives the storage service's periodic work from one thread that re-arms its own timer. start()
 * launches the thread, which runs the first tick directly and then lives in io_.run(); each tick
 * does its steps and schedules the next. The steps keep plain tick counters, reset when they fire,
 * and need no lock because only this thread uses them. Hooks and the metrics interval are read
 * without a lock too, so they must be set before start(), while serving_ may change at any time.
 */
#include "storage/sts_timer_service.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/logging.h"
#include "common/safe_log.h"
#include "service/node.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_main.h"
#include "storage/sts_metrics_system.h"

class YfsxStsTimerService::Impl {
 public:
  Impl(const std::shared_ptr<YfsxStsMain>& main, Periods periods)
      : main_(main),
        node_(main ? main->getCurrentNode() : nullptr),
        context_(std::make_shared<YfsxStsCallContext>(main)),
        timer_(io_),
        periods_(periods) {}
  // The thread captures this, so it has to be joined before any member goes away.
  virtual ~Impl() { join(); }

  void setStatusHooks(StatusHooks hooks) { hooks_ = std::move(hooks); }
  void setMetricsIntervals(int32_t seconds) { metricsInterval_ = seconds; }
  void holdUntilServing() { serving_ = false; }
  void startServing() { serving_ = true; }

  void start() {
    SAFE_LOG(INFO) << "Starting storage timer service";
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "StsTimer");
      // The first tick must come before run(): it arms the timer, and without a pending wait run()
      // would find no work and return, ending the thread.
      tick();
      io_.run();
    });
  }

  void stop() {
    SAFE_LOG(INFO) << "Stopping storage timer service";
    join();
  }

 private:
  // Does nothing when no thread is running, so the destructor can follow an explicit stop().
  void join() {
    if (!thread_.joinable()) return;
    // Thread-safe; a run() that has not begun yet returns at once.
    io_.stop();
    thread_.join();
  }

  bool connected() const { return node_ && node_->isConnected(); }

  void tick() {
    // Read once, so a startServing() in the middle of a tick takes effect as a whole on the next
    // one.
    const bool serving = serving_;
    if (!connected()) {
      connectStep();
    } else if (serving) {
      heartbeatStep();
    }
    if (serving) {
      if (hooks_.checkStuckFills) hooks_.checkStuckFills();
      sessionScanStep();
      statusReportStep();
      usageStep();
    }
    // The connection is checked again after the steps. When connectStep() has just succeeded, the
    // next tick comes after the short period (50 ms by default) and not after 5000 ms.
    timer_.expires_after(connected() ? periods_.connected : periods_.disconnected);
    // The error code can be ignored: a wait is armed only when the previous one has fired, and
    // join() stops io_ without cancelling the timer.
    timer_.async_wait([this](const boost::system::error_code&) { tick(); });
  }

  void connectStep() {
    auto call = std::make_shared<YfsxSts2NsConnectCall>(context_);
    call->execute();
  }

  void heartbeatStep() {
    // Nothing in the storage service produces messages.
    auto messages = std::make_shared<YfsxSts2NsHeartbeatCall::MessageList>();
    if (messages->empty()) {
      // With the default of 100, ticks 1 to 99 return here unless work is waiting, and the 100th
      // sends, about 5 s at 50 ms a tick. An early heartbeat also resets the counter, so the full
      // period starts over from it.
      if (++heartbeatCounter_ < periods_.heartbeatTicks && !workWaiting()) return;
      heartbeatCounter_ = 0;
    } else {
      LOG(INFO) << "Heartbeating with some changes";
    }
    auto call =
        std::make_shared<YfsxSts2NsHeartbeatCall>(context_, std::move(messages), lastReplyId_);
    call->execute();
    lastDelivered_ = call->delivered();
    lastReplyHadCommands_ = call->commandCount() > 0;
    // A reply id of 0 means the reply had none; the earlier id is kept and sent again with the
    // next heartbeat.
    if (call->replyId() != 0) lastReplyId_ = call->replyId();
  }

  // Whether this tick's heartbeat should not wait for the period: results
  // to report, or more commands likely queued. Never right after a
  // heartbeat that was not delivered, so a namespace service whose replies
  // do not decode is not called on every tick.
  bool workWaiting() const {
    if (!lastDelivered_) return false;
    if (lastReplyHadCommands_) return true;
    auto queues = main_ ? main_->getDoneQueues() : nullptr;
    return queues && queues->resultCount() > 0;
  }

  // Counts every serving tick, connected or not. The default 48000 ticks take at least 40 minutes
  // at 50 ms, and longer if the node was disconnected in between.
  void sessionScanStep() {
    if (++sessionScanCounter_ < periods_.sessionScanTicks) return;
    sessionScanCounter_ = 0;
    if (hooks_.scanExpiredSessions) hooks_.scanExpiredSessions();
  }

  void statusReportStep() {
    if (++statusReportCounter_ < kStatusReportTicks) return;
    statusReportCounter_ = 0;
    if (hooks_.statusReport) hooks_.statusReport();
  }

  // The interval is turned into ticks at 20 per second: 60 s gives 1200 ticks. This matches real
  // time only with a connected period of 50 ms; disconnected ticks count as well and stretch it.
  void usageStep() {
    if (++usageCounter_ < metricsInterval_ * kTicksPerSecond) return;
    usageCounter_ = 0;
    VLOG(99) << "update sts metrics";
    Usage usage;
    // The counter is already reset, so when there is nothing to report the next attempt comes a
    // full interval later.
    if (!hooks_.readUsage || !hooks_.readUsage(&usage)) return;
    const int64_t disk = usage.blockBytes + usage.sliceBytes;
    VLOG(99) << "Update storage usage, disk: " << disk << " mem: " << usage.memBytes;
    if (auto metrics = main_ ? main_->getMetricsSystem() : nullptr) {
      metrics->setStsUsedDiskCap(disk);
      metrics->setStsUsedMemCap(usage.memBytes);
      metrics->setCacheBlockDiskSize(usage.blockBytes);
      metrics->setCacheSliceDiskSize(usage.sliceBytes);
      metrics->setCacheSlots(usage.slots);
    }
    if (node_) {
      node_->setTotalDiskUsage(disk);
      node_->setTotalMemUsage(usage.memBytes);
    }
  }

  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxNode> node_;
  std::shared_ptr<YfsxStsCallContext> context_;
  // Must stay declared before timer_, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::asio::steady_timer timer_;
  Periods periods_;
  StatusHooks hooks_;
  std::thread thread_;
  // Touched by the timer thread only (hooks and interval: before start).
  int32_t heartbeatCounter_ = 0;
  bool lastDelivered_ = true;
  bool lastReplyHadCommands_ = false;
  // The replyId of the last reply taken in that had one.
  int64_t lastReplyId_ = 0;
  int32_t sessionScanCounter_ = 0;
  int32_t statusReportCounter_ = 0;
  int32_t usageCounter_ = 0;
  int32_t metricsInterval_ = 60;
  // Atomic because startServing() may run on another thread during a tick. It starts true, so
  // without holdUntilServing() the first tick already does the periodic steps.
  std::atomic<bool> serving_{true};
};

// With 50 ms ticks, 120 ms gives (120 + 25) / 50 = 2 and 130 ms gives 3. An interval of 10 ms
// rounds to 0 and is raised to 1. A tick below 1 ms counts as 1 ms, which rules out a division by
// zero, and a negative interval counts as 0.
int32_t YfsxStsTimerService::Periods::ticksFor(int64_t intervalMs, std::chrono::milliseconds tick) {
  const int64_t tickMs = std::max<int64_t>(1, tick.count());
  // Nearest whole number of ticks.
  const int64_t ticks = (std::max<int64_t>(0, intervalMs) + tickMs / 2) / tickMs;
  return static_cast<int32_t>(std::clamp<int64_t>(ticks, 1, INT32_MAX));
}

YfsxStsTimerService::YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main)
    : YfsxStsTimerService(main, Periods{}) {}

YfsxStsTimerService::YfsxStsTimerService(const std::shared_ptr<YfsxStsMain>& main,
                                         Periods periods)
    : impl_(std::make_shared<Impl>(main, periods)) {}

YfsxStsTimerService::~YfsxStsTimerService() = default;

void YfsxStsTimerService::setStatusHooks(StatusHooks hooks) { impl_->setStatusHooks(std::move(hooks)); }
void YfsxStsTimerService::setMetricsIntervals(int32_t seconds) { impl_->setMetricsIntervals(seconds); }
void YfsxStsTimerService::holdUntilServing() { impl_->holdUntilServing(); }
void YfsxStsTimerService::startServing() { impl_->startServing(); }
void YfsxStsTimerService::start() { impl_->start(); }
void YfsxStsTimerService::stop() { impl_->stop(); }
