// The cache-job measurement shared by the end-to-end benchmarks: both
// programs fresh on loopback, a cache job (3012 until WARM) sent once the
// namespace's timer ticks, its rate printed next to a baseline and where
// its time went, read from both programs' logs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// CPU seconds (user + system, all threads) that process `pid` has spent so
// far, -1 when unknown: what a figure costs the programs, which a busy
// machine disturbs less than the wall clock.
inline double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The fields after the command's closing parenthesis, from the state
  // (field 3) on: utime and stime are fields 14 and 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  if (sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
             &utime, &stime) != 2) {
    return -1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// Which program of a cluster runs under callgrind (valgrind's instruction
// counter), if any: its instructions between zero() and take() are what a
// figure costs it, whatever the machine's load. Only what runs inside the
// handling of a call counts (kCountedCalls): threads that idle or keep
// time count nothing.
enum class Counted { kNone, kNamespace, kStorage };

// Both programs, fresh, with their cache directories on the disk the files
// are on.
struct Cluster {
  ScopedTempDir nsDir;
  ScopedTempDir stsDir;
  std::unique_ptr<E2eNsProcess> ns;
  std::unique_ptr<StsProcess> sts;
  std::string cacheDir;  // + "a", + "b"
  Clock::time_point nsStarted;
  Counted counted = Counted::kNone;
  // Where the counted program's callgrind writes its dumps, and where each
  // dump taken is kept (none: empty), for callgrind_annotate.
  std::string countDir;
  std::string keepDir;

  pid_t countedPid() const { return counted == Counted::kNamespace ? ns->pid() : sts->pid(); }
  // Starts the counted program's count from 0; false when none is counted.
  bool zero() const {
    if (counted == Counted::kNone) return false;
    return std::system(("callgrind_control -z " + std::to_string(countedPid()) + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  // The counted program's instructions since zero(), -1 when unknown.
  int64_t take() const {
    if (counted == Counted::kNone) return -1;
    if (std::system(("callgrind_control -d " + std::to_string(countedPid()) + " >/dev/null 2>&1")
                        .c_str()) != 0)
      return -1;
    // The newest dump; its "summary:" (or "totals:") line.
    std::filesystem::path newest;
    for (const auto& e : std::filesystem::directory_iterator(countDir)) {
      if (newest.empty() || e.last_write_time() > std::filesystem::last_write_time(newest))
        newest = e.path();
    }
    if (newest.empty()) return -1;
    if (!keepDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(keepDir, ec);
      std::filesystem::copy_file(newest, keepDir + "/" + newest.filename().string(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    std::ifstream in(newest);
    for (std::string line; std::getline(in, line);) {
      for (const char* key : {"summary: ", "totals: "}) {
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
      }
    }
    return -1;
  }
};

// The folder of the programs the clusters run; empty: this build's.
inline std::string& programDir() {
  static std::string dir;
  return dir;
}

inline std::string programOf(const std::string& built) {
  return programDir().empty()
             ? built
             : programDir() + "/" + std::filesystem::path(built).filename().string();
}

// What callgrind counts: the handling of a namespace call (its path checks
// and its work), and of a storage service's cache fill, slicelet read and
// blocklet download (none runs inside another).
inline const char* const kCountedCalls[] = {
    "YfsxNsCallBase::handle()",
    "YfsxStsCacheBlockletCall::handle()",
    "YfsxStsGetSliceletCall::handle()",
    "YfsxStsRandomDownloadServerCall::handle()",
};

// Runs `p` (whose configuration lies in `confDir`) under callgrind from its
// start, its dumps into `outDir`.
inline void runCounted(ServiceProcess& p, const std::string& program, const std::string& confDir,
                       const std::string& outDir) {
  std::filesystem::create_directories(outDir);
  const std::string script =
      outDir + "/../callgrind-" + std::filesystem::path(program).filename().string();
  std::string toggles;
  for (const char* fn : kCountedCalls) toggles += " '--toggle-collect=" + std::string(fn) + "'";
  testfiles::writeFile(script, "#!/bin/sh\nexec valgrind --tool=callgrind --collect-atstart=no" +
                                   toggles + " --callgrind-out-file=" + outDir +
                                   "/callgrind.out.%p " + program + " \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  p.runAs(script, "", confDir);
}

// `heartbeatMs` 0 keeps the storage service's default period; `configure`
// adds settings to both programs before they start; each cache directory
// holds `room` (a size as the setting takes it); `counted` runs under
// callgrind.
inline std::unique_ptr<Cluster> startCluster(
    const ScopedTempDir& dir, const std::string& ufs, int round, int heartbeatMs,
    const std::function<void(ServiceProcess&)>& configure = {}, const std::string& room = "4g",
    Counted counted = Counted::kNone) {
  auto c = std::make_unique<Cluster>();
  c->counted = counted;
  c->countDir = dir.sub("callgrind" + std::to_string(round) + "-" + std::to_string(heartbeatMs));
  c->ns = std::make_unique<E2eNsProcess>(c->nsDir, ufs);
  if (counted == Counted::kNamespace) {
    runCounted(*c->ns, programOf(kStsNsProgram), c->nsDir.sub("conf"), c->countDir);
  } else {
    c->ns->runAs(programOf(kStsNsProgram), "", c->nsDir.sub("conf"));
  }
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
  c->sts->setKey("storage.data-dirs.capacities", room + "," + room);
  c->sts->setCommonKey("logger.sync", "false");
  if (heartbeatMs > 0) c->sts->setKey("storage.heartbeat.interval.millisecond", std::to_string(heartbeatMs));
  if (configure) configure(*c->sts);
  if (counted == Counted::kStorage) {
    runCounted(*c->sts, programOf(kStsProgram), c->stsDir.sub("conf"), c->countDir);
  } else {
    c->sts->runAs(programOf(kStsProgram), "", c->stsDir.sub("conf"));
  }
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
  const double cpuBefore = cpuSecondsOf(c.sts->pid());
  const bool counting = c.counted == Counted::kStorage && c.zero();
  const auto begin = Clock::now();
  if (client.cache(root).code != 0) return -1;
  if (!waitFor([&] { return client.cacheStatus(root) == YfsxCacheStatus_WARM; }, kJobMs, 20)) return -1;
  const double seconds = secondsSince(begin);
  const double cpu = cpuSecondsOf(c.sts->pid()) - cpuBefore;
  const int64_t instructions = counting ? c.take() : -1;
  const double warm = nowOfDay();
  row(label, loadMB / seconds, "MB/s", baseline, baseRate, target);
  // Lines of the asynchronous writer reach the file within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string nsLog = c.ns->ownLog();
  const std::string stsLog = c.sts->ownLog();
  const double scan = logTime(nsLog, "Start process task ");
  const double first = logTime(stsLog, "Receive cache ");
  const double copied = logTime(stsLog, "Successfully cache blocklet ", true);
  printf(
      "  %.2f s: to the task scan %.2f s, to the first command %.2f s, copy %.2f s (%.0f MB/s), "
      "to WARM %.2f s; storage service CPU %.2f s (%.1f ms per 100 MB)\n",
      seconds, span(sent, scan), span(scan, first), span(first, copied),
      span(first, copied) > 0 ? loadMB / span(first, copied) : 0.0, span(copied, warm), cpu,
      cpu * 1e5 / loadMB);
  if (counting) {
    printf("  storage service instructions: %.3g (%.3g per MB)\n",
           static_cast<double>(instructions), static_cast<double>(instructions) / loadMB);
  }
  fflush(stdout);
  return loadMB / seconds / baseRate;
}

}  // namespace e2e::bench
