// The cost of cache jobs of small files with both real programs of this
// build on loopback (files of 1-4 KiB from the local under-storage), each
// on a fresh pair of programs with the settings conf/yelvofsx.cfg ships
// for the task scan and the heartbeat:
//   1. the namespace's CPU (user + system, /proc) per file and the time
//      from 3012 to WARM for one job over --files files (--jobs folders of
//      --files/--jobs files), next to the same files cached as --jobs jobs,
//      one a folder (all sent at once, then each waited for): the many jobs
//      should cost at most 1.5x the CPU a file of the one job;
//   2. files a second of one job over --rate_files files with the shipped
//      settings, next to the same job with the built-in defaults (a task
//      scan every 20 s): the shipped settings should reach 1,000 files/s.
// Usage: cache_cost_bench [--files=100000] [--jobs=1000] [--rate_files=10000]

#include <gflags/gflags.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/cache_job_bench.h"
#include "e2e/conf_examples.h"
#include "e2e/e2e_cluster.h"

DEFINE_int32(files, 100000, "small files of the one job and of the many jobs");
DEFINE_int32(jobs, 1000, "jobs (folders) the files are split into");
DEFINE_int32(rate_files, 10000, "small files of the job whose rate is measured");
DEFINE_int32(job_timeout_s, 3600, "seconds a job may take before the run fails");

namespace {

using namespace e2e;         // NOLINT
using namespace e2e::bench;  // NOLINT

// The keys conf/yelvofsx.cfg sets (uncommented) in `section` whose names
// start with `prefix`.
std::map<std::string, std::string> shippedKeys(const std::string& section, const std::string& prefix) {
  std::map<std::string, std::string> keys;
  for (const auto& [key, value] : readConfFile("conf/yelvofsx.cfg", section)) {
    if (key.rfind(prefix, 0) == 0) keys[key] = value;
  }
  return keys;
}

// The task settings of the shipped configuration: the namespace's or the
// storage service's.
void applyShipped(ServiceProcess& p, bool storage) {
  const auto keys = storage ? shippedKeys("yelvofsx-storage", "storage.heartbeat.")
                            : shippedKeys("yelvofsx-namespace", "namespace.tasklet.");
  for (const auto& [k, v] : keys) p.setKey(k, v);
}

// Seconds of CPU (user + system) the process `pid` has used.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    const size_t end = stat.find(' ', at);
    fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// `folders` folders under `root`, `files` small files in all.
void writeTree(const std::string& root, int folders, int files) {
  for (int f = 0; f < files; ++f) {
    const std::string dir = root + "/d" + std::to_string(f % folders);
    if (f < folders) std::filesystem::create_directories(dir);
    // 1-4 KiB.
    const int64_t size = 1024 + (static_cast<int64_t>(f) * 2654435761LL) % 3073;
    writePatternFile(dir + "/f" + std::to_string(f), "f" + std::to_string(f), size);
  }
}

struct JobRun {
  double seconds = -1;    // 3012 of the first job to WARM of the last
  double cpu = -1;        // the namespace's CPU seconds over that time
  double submitted = -1;  // seconds the 3012 calls took
  double idle = -1;       // the namespace's CPU share before the jobs
};

constexpr int kIdleSeconds = 10;

// Caches `jobs` (each a path) on a fresh cluster and waits until each is
// WARM, in the order sent.
JobRun runJobs(const ScopedTempDir& dir, const std::string& ufs, int round, const std::vector<std::string>& jobs,
               bool shipped) {
  JobRun out;
  // Called for the namespace first, then for the storage service.
  int configured = 0;
  auto cluster = startCluster(dir, ufs, round, 0, [&](ServiceProcess& p) {
    if (shipped) applyShipped(p, configured > 0);
    ++configured;
  });
  if (!cluster) return out;
  NsClient client({cluster->ns->port()});
  // Jobs come once the namespace's housekeeping timer ticks.
  std::this_thread::sleep_until(cluster->nsStarted + std::chrono::milliseconds(6000));
  const pid_t pid = cluster->ns->pid();
  const double idleBefore = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  out.idle = (cpuSeconds(pid) - idleBefore) / kIdleSeconds;
  const double cpuBefore = cpuSeconds(pid);
  const auto begin = Clock::now();
  for (const auto& job : jobs) {
    const NsReply r = client.cache(job);
    if (r.code != 0) {
      fprintf(stderr, "3012 %s: %d %s\n", job.c_str(), r.code, r.text.c_str());
      return out;
    }
  }
  out.submitted = secondsSince(begin);
  const int64_t timeoutMs = int64_t{FLAGS_job_timeout_s} * 1000;
  for (const auto& job : jobs) {
    const int64_t left = timeoutMs - static_cast<int64_t>(secondsSince(begin) * 1000);
    if (left <= 0 || !waitFor([&] { return client.cacheStatus(job) == YfsxCacheStatus_WARM; }, left, 50)) {
      fprintf(stderr, "%s did not reach WARM\n", job.c_str());
      return out;
    }
  }
  out.seconds = secondsSince(begin);
  out.cpu = cpuSeconds(pid) - cpuBefore;
  const std::string cache = cluster->cacheDir;
  cluster.reset();
  std::filesystem::remove_all(cache + "a");
  std::filesystem::remove_all(cache + "b");
  return out;
}

int run() {
  ScopedTempDir dir;
  const std::string ufs = dir.sub("ufs");
  const int jobs = std::max(1, FLAGS_jobs);
  const int files = std::max(jobs, FLAGS_files);
  const int rateFiles = std::max(1, FLAGS_rate_files);
  writeTree(ufs + "/tree", jobs, files);
  const int rateFolders = std::max(1, rateFiles / 100);
  writeTree(ufs + "/rate", rateFolders, rateFiles);
  printf("shipped settings:");
  for (const auto& [k, v] : shippedKeys("yelvofsx-namespace", "namespace.tasklet.")) printf(" %s=%s", k.c_str(), v.c_str());
  for (const auto& [k, v] : shippedKeys("yelvofsx-storage", "storage.heartbeat.")) printf(" %s=%s", k.c_str(), v.c_str());
  printf("\n");
  fflush(stdout);

  const std::string tree = "local://" + ufs + "/tree";
  std::vector<std::string> folders;
  for (int j = 0; j < jobs; ++j) folders.push_back(tree + "/d" + std::to_string(j));

  // 1. One job, then the many.
  const JobRun one = runJobs(dir, ufs, 0, {tree}, true);
  if (one.seconds < 0) return 1;
  const double onePerFile = one.cpu / files * 1e6;
  printf("one job of %d files: %.2f s to WARM, namespace CPU %.2f s (%.1f us a file)\n", files, one.seconds,
         one.cpu, onePerFile);
  fflush(stdout);
  const JobRun many = runJobs(dir, ufs, 1, folders, true);
  if (many.seconds < 0) return 1;
  const double manyPerFile = many.cpu / files * 1e6;
  printf("%d jobs of %d files: %.2f s to WARM (3012 calls %.2f s), namespace CPU %.2f s (%.1f us a file)\n", jobs,
         files / jobs, many.seconds, many.submitted, many.cpu, manyPerFile);
  printf("%-44s %10.2f %-8s %-28s %10.2f %-8s ratio %.2f (target <= 1.50)\n", "namespace CPU a file, many jobs",
         manyPerFile, "us", "one job", onePerFile, "us", onePerFile > 0 ? manyPerFile / onePerFile : 0.0);
  fflush(stdout);

  // 2. The rate with the shipped settings and with the built-in defaults.
  const std::string rate = "local://" + ufs + "/rate";
  const JobRun defaults = runJobs(dir, ufs, 2, {rate}, false);
  if (defaults.seconds < 0) return 1;
  const JobRun shippedRun = runJobs(dir, ufs, 3, {rate}, true);
  if (shippedRun.seconds < 0) return 1;
  const double shippedRate = rateFiles / shippedRun.seconds;
  const double defaultRate = rateFiles / defaults.seconds;
  printf("%-44s %10.0f %-8s %-28s %10.0f %-8s ratio %.2f (target >= 1000 files/s)\n",
         "one job of small files, shipped settings", shippedRate, "files/s", "built-in defaults", defaultRate,
         "files/s", defaultRate > 0 ? shippedRate / defaultRate : 0.0);
  printf("  namespace CPU %.1f us a file (shipped), %.1f us a file (defaults); idle %.2f %% (shipped), %.2f %% "
         "(defaults) of a core over %d s\n",
         shippedRun.cpu / rateFiles * 1e6, defaults.cpu / rateFiles * 1e6, shippedRun.idle * 100,
         defaults.idle * 100, kIdleSeconds);
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  const int rc = run();
  if (rc != 0) fprintf(stderr, "cache_cost_bench: a step failed (see the programs' logs)\n");
  return rc;
}
