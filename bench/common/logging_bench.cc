// Cost of log statements: disabled verbose statements, statements dropped
// by the level, and lines written through the synchronous and asynchronous
// file back ends and the fallback log.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/log_backend.h"
#include "common/logging.h"
#include "common/safe_log.h"

namespace {

// Installs a logger that formats every line and writes it nowhere.
class NullLogger {
 public:
  // Replaces the process-wide default logger and keeps the old one, which the destructor puts
  // back. The object therefore has to live as long as the measured loop.
  explicit NullLogger(spdlog::level::level_enum level)
      : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>(
        "bench_null", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_pattern(kYcomLogPattern, spdlog::pattern_time_type::local);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  ~NullLogger() { spdlog::set_default_logger(previous_); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
};

std::string makeTempDir() {
  // mkdtemp overwrites the X characters in place, so the template has to be a writable string and
  // not a literal.
  std::string tmpl = "/tmp/yelvo-logbench-XXXXXX";
  return mkdtemp(tmpl.data());
}

void BM_VlogBelowThreshold(benchmark::State& state) {
  NullLogger null(spdlog::level::info);
  // With the verbosity at 0, a level 99 statement is disabled.
  FLAGS_v = 0;
  int64_t i = 0;
  for (auto _ : state) {
    VLOG(99) << "trace " << i++;
  }
}
BENCHMARK(BM_VlogBelowThreshold)->ThreadRange(1, 8);

void BM_InfoDroppedByLevel(benchmark::State& state) {
  NullLogger null(spdlog::level::warn);
  int64_t i = 0;
  for (auto _ : state) {
    LOG(INFO) << "request /a/b/c from user " << i++ << " took " << 12.5 << "us";
  }
}
BENCHMARK(BM_InfoDroppedByLevel)->ThreadRange(1, 8);

void BM_InfoFormattedToNullSink(benchmark::State& state) {
  // Same statement as in BM_InfoDroppedByLevel, but the level lets it through; the difference
  // between the two is the cost of a line that is not dropped.
  NullLogger null(spdlog::level::info);
  int64_t i = 0;
  for (auto _ : state) {
    LOG(INFO) << "request /a/b/c from user " << i++ << " took " << 12.5 << "us";
  }
}
BENCHMARK(BM_InfoFormattedToNullSink)->ThreadRange(1, 8);

void fileBackEnd(benchmark::State& state, bool sync,
                 google::LogSeverity severity = google::GLOG_INFO) {
  static std::string dir;
  // Only thread 0 sets up and shuts down the process-wide logging. The library holds all threads
  // at the start and at the end of the timed loop, so none logs before the setup is done or after
  // the shutdown begins.
  if (state.thread_index() == 0) {
    dir = makeTempDir();
    (void)YcomLogging::initWith(
        YcomLoggingConf(std::make_shared<std::string>(dir),
                        std::make_shared<std::string>("bench"), 2, 0, sync,
                        !sync, false, false, nullptr, nullptr),
        YcomFileLogging::create);
  }
  int64_t i = 0;
  for (auto _ : state) {
    // Builds the message object directly because the severity is a runtime argument, while LOG
    // takes it as a fixed token.
    google::Spd2GlogLogMessage(__FILE__, __LINE__, severity).stream()
        << "request /a/b/c from user " << i++ << " took " << 12.5 << "us";
  }
  // The library adds up the counts of the threads, so the rate is for all of them together.
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Runs after the timed loop, so lines still queued in the asynchronous case are written
    // outside the measure. It has to come before the directory is removed.
    YcomLogging::shutDown();  // includes draining the queue
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

void BM_AsyncFileLogger(benchmark::State& state) { fileBackEnd(state, false); }
// Wall time, because CPU time of the calling threads would leave out their waiting and any work
// done on another thread.
BENCHMARK(BM_AsyncFileLogger)->ThreadRange(1, 8)->UseRealTime();

// Warnings are written and flushed before the statement returns.
void BM_AsyncFileWarning(benchmark::State& state) {
  fileBackEnd(state, false, google::GLOG_WARNING);
}
BENCHMARK(BM_AsyncFileWarning)->ThreadRange(1, 8)->UseRealTime();

void BM_SyncFileLogger(benchmark::State& state) { fileBackEnd(state, true); }
BENCHMARK(BM_SyncFileLogger)->ThreadRange(1, 8)->UseRealTime();

void BM_FallbackLogLine(benchmark::State& state) {
  std::string dir = makeTempDir();
  // Has to come before getInstance is used. The benchmark sets up and shuts down this shared
  // logger itself, without a thread 0 check, so it is registered for one thread only.
  SyncLogger::initWithFilePath(dir + "/fallback.log", 0, true);
  for (auto _ : state) {
    SyncLogger::getInstance()->log(__FILE__, __LINE__, google::GLOG_INFO,
                                   "configuration line");
  }
  SyncLogger::shutDown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_FallbackLogLine);

}  // namespace
