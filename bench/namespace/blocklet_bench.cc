// Lookups of the blocklet group location cache and of the write placement
// policy from many threads, next to a bare mutex-guarded hash map lookup of
// the same keys (the least any shared cache can cost), same run; and block
// locations of a 1.5 GiB range through the blocklet service with its caches
// warm.
//
//   blocklet_bench [--threads=N] [--ops=N] [--groups=N] [--nodes=N]

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "metastore/rocks_backend.h"
#include "ns_bench_util.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/blocklet/details/group_location_cache.h"
#include "namespace/blocklet/placement_policy.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/system_manager.h"
#include "service/node.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

namespace {

// Runs three independent benchmarks in turn: the group location cache beside a locked hash map,
// the placement policy, and block location queries through the blocklet service. Each builds its
// data on one thread, then passes an operation to run, which executes it from many threads and
// returns a rate. Operations check their results and abort on a wrong one, so a rate is printed
// only if the answers had the expected size. The third also needs a configuration file, a RocksDB
// backend and registered nodes, which it sets up in a temporary directory and removes at the end.
struct Config {
  int threads = 16;
  size_t ops = 2000000;
  size_t groups = 100000;
  size_t nodes = 100;
};

double run(const Config& cfg, size_t ops, const std::function<void(int, size_t)>& op) {
  return nsbench::opsPerSecond(cfg.threads, ops, op);
}

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

// The expression works left to right: g = 100 and j = 1 give 101 % 97 = 4, times 5 is 20, so the
// entry is "20#1". For one g the three values of j give three different numbers.
std::string entry(size_t g, int j) { return std::to_string((g + j) % 97 * 5) + "#" + std::to_string(j); }

void benchGroupCache(const Config& cfg) {
  YfsxBlockletGroupLocationCache cache(cfg.groups);
  absl::flat_hash_map<std::string, std::vector<std::pair<std::string, int32_t>>> bare;
  std::mutex bareMu;
  std::vector<YdoStringPtr> groupIds;
  for (size_t g = 0; g < cfg.groups; ++g) {
    // 16 blocklets, 3 copies each.
    const std::string list = entry(g, 0) + ";" + entry(g, 1) + ";" + entry(g, 2);
    // Group 5 gets blocklets 5-0 to 5-15, each with the list "25#0;30#1;35#2".
    for (int b = 0; b < 16; ++b) cache.addLocation(S(std::to_string(g) + "-" + std::to_string(b)), S(list));
    // Lookups name a group by the id of its first blocklet.
    groupIds.push_back(S(std::to_string(g) + "-0"));
    // Holds the outcome the cache has to work out, three hosts with a count of 16 each, so the
    // bare map does no more than find and copy.
    bare[*groupIds.back()] = {{entry(g, 0), 16}, {entry(g, 1), 16}, {entry(g, 2), 16}};
  }
  double hosts = run(cfg, cfg.ops, [&](int, size_t i) {
    // The stride spreads successive lookups over distant groups: i = 0, 1, 2 reach 0, 7919 and
    // 15838. It shares no factor with the default 100000 groups, so that many consecutive
    // operations touch each group once.
    auto got = cache.getHostsStr(groupIds[(i * 7919) % groupIds.size()], 16);
    if (got->empty()) abort();
  });
  double raw = run(cfg, cfg.ops, [&](int, size_t i) {
    YdoStringListPtr out = std::make_shared<YdoStringList>();
    std::lock_guard<std::mutex> l(bareMu);
    // The find result is used without a check because each id in groupIds was inserted into the
    // map above.
    for (const auto& [h, c] : bare.find(*groupIds[(i * 7919) % groupIds.size()])->second) {
      if (c > 10) out->push_back(S(h));
    }
    if (out->empty()) abort();
  });
  // Re-adds blocklets the cache was already given, now with one location instead of three. This
  // runs after the lookups, so it can't change what they return.
  double adds = run(cfg, cfg.ops / 4, [&](int, size_t i) {
    const size_t g = (i * 7919) % cfg.groups;
    cache.addLocation(S(std::to_string(g) + "-" + std::to_string(i % 16)), S(entry(g, 0)));
  });
  printf("group cache, %zu groups, %d threads: getHostsStr %.2f M/s, bare locked map %.2f M/s (%.2fx), "
         "addLocation %.2f M/s\n",
         cfg.groups, cfg.threads, hosts / 1e6, raw / 1e6, hosts / raw, adds / 1e6);
}

// Both the map and the list refer to the same node objects, and they are filled before the threads
// start.
void benchPlacement(const Config& cfg) {
  YfsxNsBlockletPlacementPolicy::NodeMap map;
  auto list = std::make_shared<std::vector<std::shared_ptr<YfsxNode>>>();
  for (size_t n = 0; n < cfg.nodes; ++n) {
    auto node = std::make_shared<YfsxNode>();
    // Splitting at 250 keeps each part of the address in range: node 260 becomes 10.0.1.10.
    node->setTransferAddress(S("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250)), 6101);
    node->setTotalCapacity(1LL << 40);
    // Disk usage is spread in steps of 8 GiB: node 15 gives 105 % 100 = 5, which is 40 GiB. The
    // highest step, 99, is 792 GiB and stays below the 1 TiB capacity.
    node->setTotalDiskUsage(static_cast<int64_t>(n * 7 % 100) << 33);
    node->updateLastContactTime();
    map.insert(*node->getTransferAddress(), node);
    list->push_back(node);
  }
  double choices = run(cfg, cfg.ops / 4, [&](int, size_t i) {
    // A new policy is built for each call, so the rate includes its construction.
    YfsxNsBlockletPlacementPolicy policy(map, list);
    auto got = policy.chooseNodes(3, (*list)[i % list->size()]->getTransferAddress(), nullptr);
    if (got->size() != 3) abort();
  });
  printf("placement, %zu nodes, %d threads: chooseNodes(3) %.2f M/s\n", cfg.nodes, cfg.threads, choices / 1e6);
}

void benchBlockLocations(const Config& cfg) {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/blocklet_bench_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) exit(1);
  const std::string path = tmpl;
  const std::string conf = path + "/yelvofsx.cfg";
  FILE* f = fopen(conf.c_str(), "w");
  if (f == nullptr) exit(1);
  fprintf(f, "[yelvofsx-namespace]\nnamespace.meta-dir = %s\nnamespace.blocklet.threads = 1\n"
             "namespace.sysmanager.threads = 1\n", path.c_str());
  // Closing the file flushes it, which has to happen before loadConfig runs below.
  fclose(f);
  setenv("YELVOFSX_CONF_DIR", path.c_str(), 1);
  setenv("YELVOFSX_CONF_NAME", "yelvofsx.cfg", 1);
  const char* argv[] = {"blocklet_bench"};
  auto options = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(1, argv));
  if (!options->parse() || !options->loadConfig()) exit(1);
  auto backendOptions = std::make_shared<YdoxRocksBackendOptions>();
  backendOptions->parentDir = S(path);
  backendOptions->dbName = S("local_db");
  auto backend = std::make_shared<YdoxRocksBackend>();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->init(ctx, backendOptions);
  if (!ctx->isOk()) {
    fprintf(stderr, "blocklet_bench: no backend\n");
    exit(1);
  }
  auto root = std::make_shared<YfsxNsOfferService>(options);
  // The backend and the system manager are set on the root before the blocklet service is built
  // from it.
  root->setStoreBackend(backend);
  auto manager = std::make_shared<YfsxNsSystemManager>(options, backend);
  (void)manager->init();
  root->setSystemManager(manager);
  std::vector<std::string> addresses;
  for (int n = 0; n < 3; ++n) {
    auto node = std::make_shared<YfsxNode>();
    node->setTransferAddress(S("10.1.0." + std::to_string(n + 1)), 6101);
    node->setTotalCapacity(1LL << 40);
    node->setClusterId(S("local"));
    manager->addNode(node);
    addresses.push_back(*node->getTransferAddress());
  }
  auto service = std::make_shared<YfsxNsBlockletService>(root);
  if (!service->init()) exit(1);
  // 64 files of 192 blocklets (1.5 GiB), every blocklet on two nodes.
  const int files = 64;
  for (int f = 0; f < files; ++f) {
    auto reports = std::make_shared<YfsxNsBlockletService::AddInfoList>();
    for (int b = 0; b < 192; ++b) {
      for (int c = 0; c < 2; ++c) {
        auto r = std::make_shared<YfsxAddBlockletInfoProto>();
        r->setBlockletId(S(std::to_string(1000 + f) + "-" + std::to_string(b)));
        // Each run of 16 blocklets shares its two nodes, and c shifts the second copy to the next
        // node, so the copies never meet. For file 0, blocklet 40 is in run 2: its copies go to
        // addresses[2] and addresses[0].
        r->setLocation(S(addresses[(b / 16 + c + f) % 3] + "#1"));
        r->setSize(8388608);
        reports->push_back(r);
      }
    }
    YfsxNsHandleCtx add;
    if (service->addBlocklet(add, reports) != 0) exit(1);
  }
  const int64_t range = 192LL * 8388608;
  double calls = run(cfg, cfg.ops / 40, [&](int, size_t i) {
    YfsxNsHandleCtx q;
    // Queries rotate over the 64 file ids, 1000 to 1063, and each asks for the whole file from
    // offset 0.
    auto groups = service->getBlockGroupLocations(q, S(std::to_string(1000 + i % files)), 0, range,
                                                  YfsxNsBlockletService::kReadBlockSize, range, true);
    if (groups->size() != 11) abort();
  });
  printf("block locations of a 1.5 GiB range (11 blocks), caches warm, %d threads: %.1f k calls/s\n", cfg.threads,
         calls / 1e3);
  // The service is stopped first and the backend last, since the parts above still hold the
  // backend.
  service->stop();
  manager->stop();
  backend->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "--threads=", 10) == 0) cfg.threads = atoi(a + 10);
    else if (strncmp(a, "--ops=", 6) == 0) cfg.ops = strtoull(a + 6, nullptr, 10);
    else if (strncmp(a, "--groups=", 9) == 0) cfg.groups = strtoull(a + 9, nullptr, 10);
    else if (strncmp(a, "--nodes=", 8) == 0) cfg.nodes = strtoull(a + 8, nullptr, 10);
  }
  // With the default 2000000 operations the two lookup loops run in full, the cache updates and
  // the placement choices run 500000 each, and the block location queries run 50000.
  benchGroupCache(cfg);
  benchPlacement(cfg);
  benchBlockLocations(cfg);
  return 0;
}
