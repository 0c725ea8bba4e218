// An S3 bucket on s3rver (loopback) as under-storage of both real programs,
// each figure next to its baseline against the same s3rver endpoint in the
// same run:
//   1. a cache job loading --load_mib of objects (3012 until the prefix is
//      WARM, the shipped 1 s storage heartbeat), MB/s, vs `curl`
//      downloading the same objects one after another into files on the
//      same disk (then `sync -f`), --job_rounds times, alternating;
//   2. the first (lazy) listing of a prefix of --list_keys keys through the
//      namespace (3010 on a fresh namespace service), vs one paginated
//      ListObjectsV2 walk of the same prefix with `curl` (1000 keys a page,
//      "/" delimiter), --list_rounds times, alternating.
// s3rver checks no signature: the programs sign with any key, curl sends
// none. Both programs run with the default logging and task scan interval.
// Usage: object_store_bench [--load_mib=1024] [--job_rounds=1]
//                           [--list_keys=10000] [--list_rounds=3]

#include <gflags/gflags.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cache_job_bench.h"
#include "e2e/e2e_cluster.h"
#include "e2e/s3_bucket_util.h"
#include "objectstore/s3rver_peer.h"

DEFINE_int32(load_mib, 1024, "bytes the cache job loads, MiB (objects of 32 MiB)");
DEFINE_int32(job_rounds, 1, "cache jobs, each after a curl download");
DEFINE_int32(list_keys, 10000, "keys under the listed prefix");
DEFINE_int32(list_rounds, 3, "listings, each after a curl walk");
DEFINE_int32(upload_threads, 8, "clients putting the objects before the measurements");

namespace {

using namespace e2e;         // NOLINT
using namespace e2e::bench;  // NOLINT

constexpr const char* kBucket = "b1";

// Runs `command` with its standard output captured; false when it fails.
bool capture(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char buf[65536];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  return pclose(p) == 0;
}

// The text between <tag> and </tag> in `xml` from `from`, "" when absent.
std::string element(const std::string& xml, const std::string& tag, size_t from = 0) {
  const std::string open = "<" + tag + ">";
  const size_t a = xml.find(open, from);
  if (a == std::string::npos) return "";
  const size_t b = xml.find("</" + tag + ">", a);
  return b == std::string::npos ? "" : xml.substr(a + open.size(), b - a - open.size());
}

// CPU seconds (user + system) process `pid` has used, -1 when unknown.
double cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');  // the name may hold spaces
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string f;
  double ticks = 0;
  // Fields 3..13 precede utime (14) and stime (15).
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i >= 14) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Puts `keys` (name, size) in parallel, each object's bytes the pattern of
// its name.
bool uploadAll(const std::string& endpoint, const std::vector<std::pair<std::string, int64_t>>& keys) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < std::max(1, FLAGS_upload_threads); ++t) {
    threads.emplace_back([&] {
      std::string data;
      for (size_t i = next++; i < keys.size() && !failed; i = next++) {
        const auto& [key, size] = keys[i];
        const uint64_t seed = std::hash<std::string>{}(key);
        data.resize(static_cast<size_t>(size));
        for (int64_t b = 0; b < size; ++b) data[static_cast<size_t>(b)] = patternByte(seed, b);
        auto done = s3Upload(endpoint, "s3://" + std::string(kBucket) + "." + endpoint + "/" + key, data.data(),
                             data.size());
        if (!done) {
          fprintf(stderr, "upload: %s\n", done.message());
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return !failed;
}

// curl downloading `objects` one after another (one process, one
// connection) into files under `into`, then sync; MB/s, -1 on failure.
double curlDownload(const std::string& endpoint, const std::vector<std::string>& objects, double loadMB,
                    const std::string& into) {
  std::filesystem::create_directories(into);
  std::string command = "curl -sS --fail";
  for (size_t i = 0; i < objects.size(); ++i) {
    command += " -o " + into + "/o" + std::to_string(i) + " http://" + endpoint + "/" + kBucket + "/" + objects[i];
  }
  command += " && sync -f " + into;
  const auto begin = Clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = secondsSince(begin);
  std::filesystem::remove_all(into);
  return rc == 0 ? loadMB / seconds : -1;
}

// One ListObjectsV2 walk of `prefix` with curl, a process per page as a
// shell loop would; seconds, -1 on failure or when it names other than
// `keys` entries.
double curlWalk(const std::string& endpoint, const std::string& prefix, size_t keys) {
  const std::string base = "curl -sS --fail -G http://" + endpoint + "/" + kBucket +
                           " --data-urlencode list-type=2 --data-urlencode prefix=" + prefix +
                           " --data-urlencode delimiter=/ --data-urlencode max-keys=1000";
  size_t seen = 0;
  std::string token;
  std::string page;
  const auto begin = Clock::now();
  for (;;) {
    std::string command = base;
    if (!token.empty()) command += " --data-urlencode 'continuation-token=" + token + "'";
    if (!capture(command, page)) return -1;
    seen += count(page, "<Key>") + count(page, "<CommonPrefixes>");
    if (element(page, "IsTruncated") != "true") break;
    token = element(page, "NextContinuationToken");
    if (token.empty()) return -1;
  }
  const double seconds = secondsSince(begin);
  if (seen != keys) {
    fprintf(stderr, "curl walk named %zu entries, not %zu\n", seen, keys);
    return -1;
  }
  return seconds;
}

// The first listing of `root` through a fresh namespace service; seconds,
// -1 on failure or when it names other than `keys` entries. `nsCpu`: the
// namespace's CPU seconds meanwhile.
double namespaceListing(const ScopedTempDir& dir, const std::string& endpoint, const std::string& root,
                        size_t keys, double& nsCpu) {
  ScopedTempDir nsDir;
  E2eNsProcess ns(nsDir, dir.sub("ufs"));
  ns.setCommonKey("logger.sync", "false");
  configureS3(ns, endpoint);
  if (!startAndWait(ns)) return -1;
  NsClient client({ns.port()});
  int code = -1;
  const double cpuBefore = cpuSecondsOf(ns.pid());
  const auto begin = Clock::now();
  const size_t named = client.list(root, false, &code).size();
  const double seconds = secondsSince(begin);
  nsCpu = cpuSecondsOf(ns.pid()) - cpuBefore;
  if (named != keys) {
    fprintf(stderr, "namespace listing named %zu entries, not %zu (code %d)\n", named, keys, code);
    return -1;
  }
  return seconds;
}

int run() {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.sub("ufs"));
  S3rverPeer peer({kBucket});
  if (!peer.ready()) {
    fprintf(stderr, "s3rver did not start (scripts/install-deps.sh --test installs it)\n");
    return 1;
  }
  const std::string endpoint = peer.endpoint();
  const auto uri = [&](const std::string& key) { return "s3://" + std::string(kBucket) + "." + endpoint + "/" + key; };

  const int objects = std::max(1, FLAGS_load_mib / 32);
  const int64_t objectSize = 32 * kMiB;
  std::vector<std::pair<std::string, int64_t>> load;
  std::vector<std::string> loadKeys;
  for (int i = 0; i < objects; ++i) {
    loadKeys.push_back("load/o" + std::to_string(i));
    load.emplace_back(loadKeys.back(), objectSize);
  }
  std::vector<std::pair<std::string, int64_t>> listed;
  char name[32];
  for (int i = 0; i < FLAGS_list_keys; ++i) {
    snprintf(name, sizeof(name), "lst/k%06d", i);
    listed.emplace_back(name, 1);
  }
  if (!uploadAll(endpoint, load) || !uploadAll(endpoint, listed)) return 1;
  const double loadMB = static_cast<double>(objects) * static_cast<double>(objectSize) / 1e6;

  // 1. The cache job, each round after a curl download of the same objects.
  std::vector<double> jobRatios;
  for (int round = 0; round < std::max(1, FLAGS_job_rounds); ++round) {
    const double curlRate = curlDownload(endpoint, loadKeys, loadMB, dir.sub("curl"));
    if (curlRate < 0) return 1;
    auto cluster = startCluster(dir, dir.sub("ufs"), round, 1000, [&](ServiceProcess& p) { configureS3(p, endpoint); });
    if (!cluster) return 1;
    const double ratio = cacheJob(*cluster, uri("load"), loadKeys.size(), loadMB, curlRate,
                                  "cache job load from s3rver, heartbeat 1 s", "curl, one after another", 0.8);
    if (ratio < 0) return 1;
    jobRatios.push_back(ratio);
    const std::string cache = cluster->cacheDir;
    cluster.reset();
    std::filesystem::remove_all(cache + "a");
    std::filesystem::remove_all(cache + "b");
  }
  summary("cache job ratio to curl", jobRatios, "rounds");

  // 2. The lazy listing, each round after a curl walk.
  std::vector<double> listRatios;
  for (int round = 0; round < std::max(1, FLAGS_list_rounds); ++round) {
    const double s3Before = cpuSecondsOf(peer.pid());
    const double walk = curlWalk(endpoint, "lst/", listed.size());
    const double s3Walk = cpuSecondsOf(peer.pid()) - s3Before;
    double nsCpu = 0;
    const double s3Middle = cpuSecondsOf(peer.pid());
    const double lazy = namespaceListing(dir, endpoint, uri("lst"), listed.size(), nsCpu);
    const double s3Lazy = cpuSecondsOf(peer.pid()) - s3Middle;
    if (walk < 0 || lazy < 0) return 1;
    printf("%-44s %10.1f ms       %-28s %10.1f ms       %.2fx (target <= 1.50x)\n",
           "first listing of the prefix (3010)", lazy * 1e3, "curl ListObjectsV2 walk", walk * 1e3, lazy / walk);
    printf("  CPU: namespace %.0f ms; s3rver %.0f ms during the listing, %.0f ms during the walk\n", nsCpu * 1e3,
           s3Lazy * 1e3, s3Walk * 1e3);
    fflush(stdout);
    listRatios.push_back(lazy / walk);
  }
  summary("listing time over the curl walk's", listRatios, "rounds");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  const int rc = run();
  if (rc != 0) fprintf(stderr, "object_store_bench: a step failed (see the programs' logs)\n");
  return rc;
}
