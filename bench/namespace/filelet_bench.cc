// Status lookup of a file five levels below a namespace root through the
// filelet service, with the inode cache warm and with no cache (every level
// read from RocksDB), next to raw RocksDB Gets of the keys one lookup needs
// (one per path level) on the same database, same run.
//
//   filelet_bench [--threads=N] [--ops=N] [--filler=N] [--dir=PATH] [--warm-only | --cold-only]

#include <rocksdb/db.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "metastore/rocks_backend.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "ns_bench_util.h"

namespace {

// Measures status lookups of one deep file through two filelet services on the same RocksDB
// backend, one with its inode cache and one with the cache size set to 0. For comparison it also
// replays the raw Gets such a lookup needs. main creates the target and filler files through the
// warm service, walks the target once to learn its inodes, and derives the store keys from them.
// After a flush and compaction it runs three rounds and prints the rates. Lookup errors are
// collected in one counter and checked after the last round.
struct Config {
  int threads = 16;
  size_t ops = 2000000;
  size_t filler = 20000;
  std::string dir;
  bool warmOnly = false;
  bool coldOnly = false;
};

[[noreturn]] void fail(const char* what) { nsbench::fail("filelet_bench", what); }

double run(const Config& cfg, size_t ops, const std::function<void(int, size_t)>& op) {
  return nsbench::opsPerSecond(cfg.threads, ops, op);
}

// The extra text is appended to the configuration as it is, so a setting passed in must be a whole
// line with its newline.
std::shared_ptr<YfsxNsOptions> makeOptions(const std::string& dir, const std::string& extra) {
  return nsbench::makeOptions("filelet_bench", dir,
                              "namespace.filelet.threads = 1\nnamespace.long-running.threads = 1\n" + extra);
}

void create(YfsxNsFileletService& service, const std::string& uri, bool dir) {
  nsbench::makeEntry("filelet_bench", service, uri, dir);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--threads=", 10) == 0) cfg.threads = atoi(argv[i] + 10);
    if (strncmp(argv[i], "--ops=", 6) == 0) cfg.ops = strtoull(argv[i] + 6, nullptr, 10);
    if (strncmp(argv[i], "--filler=", 9) == 0) cfg.filler = strtoull(argv[i] + 9, nullptr, 10);
    if (strncmp(argv[i], "--dir=", 6) == 0) cfg.dir = argv[i] + 6;
    if (strcmp(argv[i], "--warm-only") == 0) cfg.warmOnly = true;
    if (strcmp(argv[i], "--cold-only") == 0) cfg.coldOnly = true;
  }
  if (cfg.dir.empty()) cfg.dir = nsbench::makeTempDir("filelet-bench");
  // The lookup's INFO line would measure the logger, not the lookup.
  spdlog::set_level(spdlog::level::warn);

  auto backend = nsbench::openBackend("filelet_bench", cfg.dir);
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();

  auto warmRoot = std::make_shared<YfsxNsOfferService>(makeOptions(cfg.dir, ""));
  warmRoot->setStoreBackend(backend);
  auto warm = std::make_shared<YfsxNsFileletService>(warmRoot);
  // Shares the backend with the warm service, so files created through one can be read through the
  // other.
  auto coldRoot = std::make_shared<YfsxNsOfferService>(makeOptions(cfg.dir, "namespace.filelet.cache.size = 0\n"));
  coldRoot->setStoreBackend(backend);
  auto cold = std::make_shared<YfsxNsFileletService>(coldRoot);
  if (!warm->init() || !cold->init()) fail("cannot init the services");

  const std::string target = "nimbo://bkt/a/b/c/d/f";
  create(*warm, target, false);
  for (size_t i = 0; i < cfg.filler; ++i) {
    // Filler is spread over 100 directories: i = 250 becomes d50/f250, and the default 20000 files
    // put 200 in each.
    create(*warm, "nimbo://bkt/d" + std::to_string(i % 100) + "/f" + std::to_string(i), false);
  }
  // The keys one lookup needs: each level's directory key, the file's key.
  YfsxNsHandleCtx walkCtx;
  YfsxInodeInfoListPtr inodes;
  warm->getInternalInfo(walkCtx, YfsxResolvedPathInfo(target), inodes);
  // The path has six names, from bkt to f, and the walk has to return six inodes for the raw Gets
  // to match a lookup.
  if (walkCtx.hasErr() || inodes->size() != 6) fail("cannot walk the target");
  std::vector<std::string> keys;
  // A key is built from the parent's id and the entry's own name, so the chain starts with id "1"
  // and moves to the id of each inode once its key is made. This depends on the list running from
  // the top directory down to the file.
  YdoStringPtr parent = YdoStrUtil::toPtr("1");
  for (const auto& inode : *inodes) {
    YdoStringPtr key;
    YfsxNsFileletService::encodeStoreKey(parent, inode->getName(), inode->isDir(), key);
    keys.push_back(*key);
    parent = inode->getId();
  }
  rocksdb::DB* db = backend->getDb()->getDb();
  rocksdb::ColumnFamilyHandle* cf = backend->getDb()->getColumnFamily(ctx, YdoStrUtil::toPtr("yfsx_namespace"));
  // Done after the last create, so that raw Gets and uncached lookups read from compacted tables
  // and not from a memtable.
  if (db->Flush(rocksdb::FlushOptions(), cf).ok() == false ||
      db->CompactRange(rocksdb::CompactRangeOptions(), cf, nullptr, nullptr).ok() == false) {
    fail("cannot compact");
  }

  std::atomic<size_t> errors{0};
  // One operation reads the full set of keys, so its rate compares directly with lookups per
  // second and not with single Gets.
  auto rawOp = [&](int, size_t) {
    std::string value;
    for (const auto& key : keys) {
      if (!db->Get(rocksdb::ReadOptions(), cf, key, &value).ok()) errors++;
    }
  };
  const auto targetText = YdoStrUtil::toPtr(target);
  // Builds the same operation for either service. The returned lambda refers to the service
  // without owning it, and both services stay alive until after the last round.
  auto statusOp = [&](YfsxNsFileletService& service) {
    return [&](int, size_t) {
      YfsxNsHandleCtx c;
      if (!service.getFileletStatus(c, targetText)) errors++;
    };
  };
  printf("filelet_bench: %d threads, %zu filler files, %zu key reads per lookup\n", cfg.threads, cfg.filler,
         keys.size());
  printf("%-28s %14s\n", "operation", "ops/s");
  for (int round = 1; round <= 3; ++round) {
    // Uncached work gets a tenth of the operations, 200000 by default, because each one goes to
    // RocksDB for its keys.
    const size_t coldOps = cfg.ops / 10;
    // A skipped measurement is set to 1, which keeps the division below defined. The printed cost
    // therefore has meaning only when neither flag is given, as both flags skip the raw Gets.
    double raw = cfg.warmOnly || cfg.coldOnly ? 1 : run(cfg, coldOps, rawOp);
    double coldRate = cfg.warmOnly ? 1 : run(cfg, coldOps, statusOp(*cold));
    double warmRate = cfg.coldOnly ? 1 : run(cfg, cfg.ops, statusOp(*warm));
    printf("round %d\n", round);
    printf("  %-26s %14.0f   (%.0f Gets/s)\n", "raw Gets of one lookup", raw, raw * keys.size());
    // At 60000 raw operations and 40000 lookups per second the cost is 1.50x, meaning that a
    // lookup takes one and a half times as long as its Gets.
    printf("  %-26s %14.0f   cost vs raw Gets %.2fx\n", "status, no cache", coldRate, raw / coldRate);
    printf("  %-26s %14.0f\n", "status, warm cache", warmRate);
    fflush(stdout);
  }
  if (errors.load() != 0) fail("lookups failed");
  // Both services use the backend, so they are stopped before it, and the files are deleted last.
  warm->stop();
  cold->stop();
  backend->stop(ctx);
  std::filesystem::remove_all(cfg.dir);
  return 0;
}
