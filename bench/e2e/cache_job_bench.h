// The cache-job measurement shared by the end-to-end benchmarks: both
// programs fresh on loopback, a cache job (3012 until WARM) sent once the
// namespace's timer ticks, its rate printed next to a baseline and where
// its time went, read from both programs' logs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_cluster.h"

namespace e2e::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seconds of the day of a log line ("I1218 06:41:18.123456 ..."), -1 when
// the line does not start with a time.
inline double lineTime(const std::string& log, size_t lineStart) {
  int h = 0, m = 0;
  double s = 0;
  if (lineStart + 21 > log.size()) return -1;
  if (sscanf(log.c_str() + lineStart + 6, "%2d:%2d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// Seconds of the day of the first (or last) log line holding `text`, -1
// when there is none.
inline double logTime(const std::string& log, const std::string& text, bool last = false) {
  const size_t at = last ? log.rfind(text) : log.find(text);
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  return lineTime(log, line == std::string::npos ? 0 : line + 1);
}

// Seconds of the day now, in the log lines' local time.
inline double nowOfDay() {
  const auto now = std::chrono::system_clock::now();
  const time_t secs = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  localtime_r(&secs, &tm);
  const double frac =
      std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(secs);
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + frac;
}

// b - a in seconds of the day, across midnight; -1 when either is missing.
inline double span(double a, double b) {
  if (a < 0 || b < 0) return -1;
  return b >= a ? b - a : b + 86400 - a;
}

// One figure next to its baseline and their ratio; a `target` below 0 is
// none.
inline void row(const char* what, double value, const char* unit, const char* baseline, double base,
                double target) {
  char goal[48] = "(no target)";
  if (target >= 0) snprintf(goal, sizeof(goal), "(target >= %.2f)", target);
  printf("%-44s %10.2f %-8s %-28s %10.2f %-8s ratio %.2f %s\n", what, value, unit, baseline, base, unit,
         base > 0 ? value / base : 0.0, goal);
  fflush(stdout);
}

// The mean and range of `ratios` when there are several.
inline void summary(const char* what, const std::vector<double>& ratios, const char* unit) {
  if (ratios.size() < 2) return;
  double sum = 0;
  for (double x : ratios) sum += x;
  printf("%s: mean %.2f, %.2f-%.2f over %zu %s\n", what, sum / static_cast<double>(ratios.size()),
         *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
         ratios.size(), unit);
  fflush(stdout);
}

// Both programs, fresh, with their cache directories on the disk the files
// are on.
struct Cluster {
  ScopedTempDir nsDir;
  ScopedTempDir stsDir;
  std::unique_ptr<E2eNsProcess> ns;
  std::unique_ptr<StsProcess> sts;
  std::string cacheDir;  // + "a", + "b"
  Clock::time_point nsStarted;
};

// `heartbeatMs` 0 keeps the storage service's default period; `configure`
// adds settings to both programs before they start.
inline std::unique_ptr<Cluster> startCluster(const ScopedTempDir& dir, const std::string& ufs, int round,
                                             int heartbeatMs,
                                             const std::function<void(ServiceProcess&)>& configure = {}) {
  auto c = std::make_unique<Cluster>();
  c->ns = std::make_unique<E2eNsProcess>(c->nsDir, ufs);
  // The default task scan interval (the test helpers shorten it).
  c->ns->removeKey("namespace.tasklet.scan.interval.second");
  // The default logging: INFO lines through the asynchronous writer (the
  // test helpers make it synchronous).
  c->ns->setCommonKey("logger.sync", "false");
  if (configure) configure(*c->ns);
  c->nsStarted = Clock::now();
  if (!startAndWait(*c->ns)) return nullptr;
  c->sts = std::make_unique<StsProcess>(c->stsDir, c->ns->address());
  const std::string cache = dir.sub("cache" + std::to_string(round) + "-" + std::to_string(heartbeatMs));
  c->cacheDir = cache;
  c->sts->setKey("storage.data-dirs", cache + "a," + cache + "b");
  c->sts->setKey("storage.data-dirs.capacities", "4g,4g");
  c->sts->setCommonKey("logger.sync", "false");
  if (heartbeatMs > 0) c->sts->setKey("storage.heartbeat.interval.millisecond", std::to_string(heartbeatMs));
  if (configure) configure(*c->sts);
  if (!startAndWait(*c->sts) || !c->sts->waitLog(" initialized with partition id ")) return nullptr;
  return c;
}

// One cache job over `root` on a fresh cluster: prints its rate next to the
// baseline's and where its time went; the ratio, -1 when a step failed.
inline double cacheJob(Cluster& c, const std::string& root, size_t files, double loadMB, double baseRate,
                       const char* label, const char* baseline, double target) {
  NsClient client({c.ns->port()});
  if (client.list(root, false).size() != files) return -1;
  // A job comes once the namespace's housekeeping timer ticks (its first
  // tick follows the start by 5 s), at a random point of the storage
  // service's 5 s heartbeat period as a user's would.
  static std::mt19937 random{std::random_device{}()};
  const int64_t phaseMs = std::uniform_int_distribution<int64_t>(0, 4999)(random);
  std::this_thread::sleep_until(c.nsStarted + std::chrono::milliseconds(5500 + phaseMs));
  const double sent = nowOfDay();
  const auto begin = Clock::now();
  if (client.cache(root).code != 0) return -1;
  if (!waitFor([&] { return client.cacheStatus(root) == YfsxCacheStatus_WARM; }, kJobMs, 20)) return -1;
  const double seconds = secondsSince(begin);
  const double warm = nowOfDay();
  row(label, loadMB / seconds, "MB/s", baseline, baseRate, target);
  // Lines of the asynchronous writer reach the file within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string nsLog = c.ns->ownLog();
  const std::string stsLog = c.sts->ownLog();
  const double scan = logTime(nsLog, "Start process task ");
  const double first = logTime(stsLog, "Receive cache ");
  const double copied = logTime(stsLog, "Successfully cache blocklet ", true);
  printf("  %.2f s: to the task scan %.2f s, to the first command %.2f s, copy %.2f s (%.0f MB/s), "
         "to WARM %.2f s\n",
         seconds, span(sent, scan), span(scan, first), span(first, copied),
         span(first, copied) > 0 ? loadMB / span(first, copied) : 0.0, span(copied, warm));
  fflush(stdout);
  return loadMB / seconds / baseRate;
}

}  // namespace e2e::bench
