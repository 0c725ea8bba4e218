// Lookups with read leases in a cache partition next to raw RocksDB Gets of
// the same index records, in the same run.
//
//   cachestore_bench [--dir D] [--blocklets N] [--seconds S] [--rounds R]
//                    [--deadlock-detection on|off]
//
// Debian's Abseil checks every absl::Mutex acquisition for lock-order cycles
// under one process-wide lock unless a program turns that off;
// "--deadlock-detection off" measures as such a program would.
//
// The partition is filled through real registrations (simulated volume, so
// no blocklet bytes are written). Each round measures, for 1 and for 8
// threads, getBlockletIndexing + releaseReadLock of random blocklets, then
// (after the partition is closed) a raw DB::Get of the same "B_" keys on the
// same database. Reported: the median lookups/s of the rounds and the ratio.

#include <absl/synchronization/mutex.h>
#include <rocksdb/db.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/local_rocksdb.h"
#include "cachestore/partition.h"
#include "cachestore/partition_records.h"
#include "cachestore/storage_volume.h"
#include "common/file_util.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

struct Settings {
  std::string dir = "/tmp";
  int blocklets = 32000;
  double seconds = 2;
  int rounds = 3;
};

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

std::string blockletId(int i) { return "bench" + std::to_string(i / 16) + "-" + std::to_string(i % 16); }

std::unique_ptr<YcsPartition> openPartition(const std::string& dataDir) {
  YcsPartitionConf conf;
  conf.dataDir = S(dataDir);
  conf.capacity = 1LL << 50;
  conf.volumeType = S("simulated");
  auto p = std::make_unique<YcsPartition>(conf);
  if (p->init() != 0) {
    std::fprintf(stderr, "cannot open the partition in %s\n", dataDir.c_str());
    std::exit(1);
  }
  p->start();
  return p;
}

void fill(YcsPartition& p, int blocklets) {
  for (int first = 0; first < blocklets; first += 16) {
    std::string path = *p.getTmpPath() + "/yelvocache_" + std::to_string(first);
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::shared_ptr<YfsxVolumeWriter> writer;
    p.getStorageVolume()->create(ctx, S(path), writer);
    writer->open(ctx);
    writer->write(ctx, nullptr, 0, 134217728);
    auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
    infos->setPath(S(path));
    for (int i = first; i < first + 16; ++i) {
      auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
      info->setBlockletId(S(blockletId(i)));
      info->setSize(8388608);
      info->setThumbnail(S("0123456789abcdef"));
      infos->addRegisterInfo(info);
    }
    p.registerBlocklets(ctx, infos);
    if (ctx->hasErr()) {
      std::fprintf(stderr, "registration failed: %s\n", ctx->getErrMsg()->c_str());
      std::exit(1);
    }
  }
}

// Operations per second of `op` run by `threads` threads for `seconds`.
template <class Op>
double measure(int threads, double seconds, int blocklets, Op op) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> total{0};
  std::vector<std::thread> workers;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t + 1));
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k) op(static_cast<int>(rng() % static_cast<uint32_t>(blocklets)));
        n += 64;
      }
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(total.load()) / elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") s.dir = argv[i + 1];
    if (a == "--blocklets") s.blocklets = std::max(16, std::atoi(argv[i + 1]) / 16 * 16);
    if (a == "--seconds") s.seconds = std::atof(argv[i + 1]);
    if (a == "--rounds") s.rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--deadlock-detection" && std::string(argv[i + 1]) == "off") {
      absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    }
  }
  // Registration and opening log a line each; keep the report readable.
  spdlog::set_level(spdlog::level::warn);
  std::string dataDir = s.dir + "/cachestore_bench_" + std::to_string(::getpid());
  {
    auto p = openPartition(dataDir);
    fill(*p, s.blocklets);
  }
  std::printf("cachestore_bench: %d blocklets, %.1f s per measurement, %d rounds\n", s.blocklets, s.seconds,
              s.rounds);
  for (int threads : {1, 8}) {
    std::vector<double> leased;
    std::vector<double> raw;
    for (int r = 0; r < s.rounds; ++r) {
      {
        auto p = openPartition(dataDir);
        leased.push_back(measure(threads, s.seconds, s.blocklets, [&](int i) {
          auto lease = p->getBlockletIndexing(S(blockletId(i)));
          if (!lease) std::abort();
          p->releaseReadLock(lease);
        }));
      }
      {
        YfsxRocksdb db(S(dataDir), "stspart0", 67108864);
        if (db.init(ycs::newBlockletIndexMergeOp()) != 0) return 1;
        rocksdb::DB* raw_db = db.getDb();
        raw.push_back(measure(threads, s.seconds, s.blocklets, [&](int i) {
          std::string value;
          if (!raw_db->Get(rocksdb::ReadOptions(), "B_" + blockletId(i), &value).ok()) std::abort();
        }));
      }
    }
    double l = median(leased);
    double g = median(raw);
    std::printf("threads %d: leased lookups %.0f/s, raw RocksDB Get %.0f/s, ratio %.2f\n", threads, l, g, l / g);
  }
  (void)YcomFileUtil::removeDir(dataDir.c_str());
  return 0;
}
