// Point put and get through the single-node metadata backend next to the same
// operations on a raw RocksDB database with identical options, same run.
//
//   metastore_bench [--keys=N] [--threads=N] [--value-bytes=N] [--dir=PATH] [--rounds=N]

#include <rocksdb/db.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "metastore/rocks_backend.h"

namespace {

// Measures put and get rates of the metadata backend beside a bare RocksDB database and prints
// both with their ratio. The keys, the value and a shuffled read order are built once in main, and
// the worker threads then read them without locks. In each round main opens two new databases,
// warms them, times the puts through runPaired, flushes and compacts, and then times gets over
// what the puts left behind. runPaired cuts the work into slices and hands each to runSlice, which
// starts the threads and takes the time. The closing lines are medians over the rounds.
struct Config {
  size_t keys = 1000000;
  int threads = 16;
  size_t valueBytes = 200;
  int rounds = 3;
  std::string dir;
};

// Inode-style key: the parent id as 8 big-endian bytes, then the child name.
std::string inodeKey(uint64_t i) {
  // A parent covers 1000 children: i = 1234567 gives parent 2234 (0x08BA), so the eight bytes end
  // in 08 BA and file_0001234567 follows, 23 bytes in total. Big-endian bytes and zero padding
  // make byte order agree with numeric order, which keeps the children of one parent next to each
  // other.
  uint64_t parent = 1000 + i / 1000;
  std::string key(8, '\0');
  // Fills from the last byte backwards with the low eight bits of what remains, so the result
  // doesn't depend on the byte order of the host.
  for (int b = 7; b >= 0; --b) {
    key[static_cast<size_t>(b)] = static_cast<char>(parent & 0xFF);
    parent >>= 8;
  }
  char name[32];
  snprintf(name, sizeof(name), "file_%010llu", static_cast<unsigned long long>(i));
  return key + name;
}

// Runs `op(i)` for i in [from, to) split over the threads; returns seconds.
double runSlice(const Config& cfg, size_t from, size_t to, const std::function<void(int, size_t)>& op) {
  // Threads wait on this flag until the whole set has been created, which keeps the cost of
  // creating them out of the measured time.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const size_t n = to - from;
  for (int t = 0; t < cfg.threads; ++t) {
    // t is captured by value because the loop changes it while threads are already running. The
    // other captures can be references, since the joins below finish before this function returns.
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      // Multiplying before dividing leaves no gap or overlap: ten items from 0 over three threads
      // become [0,3), [3,6) and [6,10). With fewer items than threads, some ranges are empty.
      size_t begin = from + n * static_cast<size_t>(t) / static_cast<size_t>(cfg.threads);
      size_t end = from + n * static_cast<size_t>(t + 1) / static_cast<size_t>(cfg.threads);
      for (size_t i = begin; i < end; ++i) op(t, i);
    });
  }
  auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  // The clock is read after the last join, so the slowest thread decides the time of the slice.
  for (auto& th : threads) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs both sides over [0, n) in interleaved slices, alternating which goes
// first, so load changes on the machine fall on both alike. Returns ops/s of
// each side.
std::pair<double, double> runPaired(const Config& cfg, size_t n, const std::function<void(int, size_t)>& a,
                                    const std::function<void(int, size_t)>& b) {
  const size_t slices = 20;
  double secondsA = 0, secondsB = 0;
  for (size_t s = 0; s < slices; ++s) {
    // With a million keys a slice is 50000 operations. The two sides take the same range one after
    // the other, so they don't compete with each other for CPU or disk.
    size_t from = n * s / slices, to = n * (s + 1) / slices;
    if (s % 2 == 0) {
      secondsA += runSlice(cfg, from, to, a);
      secondsB += runSlice(cfg, from, to, b);
    } else {
      secondsB += runSlice(cfg, from, to, b);
      secondsA += runSlice(cfg, from, to, a);
    }
  }
  return {static_cast<double>(n) / secondsA, static_cast<double>(n) / secondsB};
}

void fail(const char* what) {
  fprintf(stderr, "metastore_bench: %s\n", what);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Returns the text after the option name, or null if the argument doesn't start with it. An
    // empty value is not null: "--keys=" parses as 0 and is turned down by the range check after
    // the loop.
    auto value = [&](const char* name) -> const char* {
      size_t len = strlen(name);
      return arg.compare(0, len, name) == 0 ? arg.c_str() + len : nullptr;
    };
    if (const char* v = value("--keys="))
      cfg.keys = strtoull(v, nullptr, 10);
    else if (const char* v = value("--threads="))
      cfg.threads = atoi(v);
    else if (const char* v = value("--value-bytes="))
      cfg.valueBytes = strtoull(v, nullptr, 10);
    else if (const char* v = value("--rounds="))
      cfg.rounds = atoi(v);
    else if (const char* v = value("--dir="))
      cfg.dir = v;
    else {
      fprintf(stderr, "usage: %s [--keys=N] [--threads=N] [--value-bytes=N] [--rounds=N] [--dir=PATH]\n",
              argv[0]);
      return 2;
    }
  }
  if (cfg.threads < 1 || cfg.keys < 1 || cfg.rounds < 1) fail("bad arguments");
  // Remembers who chose the directory, because the final cleanup deletes it only when it was
  // created here.
  bool ownDir = cfg.dir.empty();
  if (ownDir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "metastore_bench_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path can be copied to the config only
    // after this call.
    if (mkdtemp(tmpl.data()) == nullptr) fail("cannot create a temporary directory");
    cfg.dir = tmpl;
  }

  // Both forms of each key are made ahead of time, so the timed puts and gets don't include
  // formatting keys or allocating them.
  std::vector<std::string> keys(cfg.keys);
  std::vector<YdoStringPtr> sharedKeys(cfg.keys);
  for (size_t i = 0; i < cfg.keys; ++i) {
    keys[i] = inodeKey(i);
    sharedKeys[i] = std::make_shared<std::string>(keys[i]);
  }
  std::string valueText(cfg.valueBytes, 'v');
  // A fixed seed gives the same value and read order on each run of the same build, so results can
  // be compared between runs.
  std::mt19937_64 rng(42);
  // Random letters keep the value from shrinking to almost nothing under compression, as a run of
  // one character would.
  for (auto& ch : valueText) ch = static_cast<char>('a' + rng() % 26);
  auto sharedValue = std::make_shared<std::string>(valueText);
  // Each thread reads keys in its own shuffled order.
  std::vector<size_t> readOrder(cfg.keys);
  for (size_t i = 0; i < cfg.keys; ++i) readOrder[i] = i;
  // Both sides look keys up through this one permutation, so they see the same access pattern.
  // Index ranges of the threads don't overlap, so neither do the keys they read.
  std::shuffle(readOrder.begin(), readOrder.end(), rng);

  auto cf = std::make_shared<std::string>("yfsx_namespace");
  printf("keys %zu, key bytes %zu, value bytes %zu, threads %d\n", cfg.keys, keys[0].size(), cfg.valueBytes,
         cfg.threads);
  printf("%-6s %-6s %14s %14s %8s\n", "round", "op", "raw ops/s", "backend ops/s", "ratio");

  struct Result {
    double rawPut, backendPut, rawGet, backendGet;
  };
  std::vector<Result> results;
  for (int round = 1; round <= cfg.rounds; ++round) {
    std::string rawDir = cfg.dir + "/raw_" + std::to_string(round);
    std::string backendDir = cfg.dir + "/backend_" + std::to_string(round);

    // Raw RocksDB with the store's own options.
    YdoxRocksBackendOptions storeOptions;
    storeOptions.parallelism = 16;
    rocksdb::DBOptions dbOptions = YdoxRocksMetaStore::makeDbOptions(storeOptions);
    dbOptions.create_if_missing = true;
    rocksdb::ColumnFamilyOptions cfOptions = YdoxRocksMetaStore::makeColumnFamilyOptions(134217728);
    // RocksDB requires the default column family to be listed when a database is opened with
    // descriptors. Handles come back in the order of this list, which is why the family under test
    // is handles[1].
    std::vector<rocksdb::ColumnFamilyDescriptor> descriptors = {
        {rocksdb::kDefaultColumnFamilyName, cfOptions}, {"yfsx_namespace", cfOptions}};
    std::vector<rocksdb::ColumnFamilyHandle*> handles;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(dbOptions, rawDir, descriptors, &handles, &raw).ok()) fail("cannot open raw db");
    rocksdb::ColumnFamilyHandle* rawCf = handles[1];

    YdoxRocksBackend backend;
    auto options = std::make_shared<YdoxRocksBackendOptions>();
    options->parentDir = std::make_shared<std::string>(backendDir);
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    backend.init(ctx, options);
    if (!ctx->isOk()) fail("cannot open backend");

    rocksdb::WriteOptions wo;
    // Counts failures from the worker threads of both sides. It is checked once the timing of the
    // round is over, so a failure doesn't interrupt the other threads.
    std::atomic<size_t> errors{0};
    auto rawPutOp = [&](int, size_t i) {
      if (!raw->Put(wo, rawCf, keys[i], valueText).ok()) errors++;
    };
    auto backendPutOp = [&](int, size_t i) {
      auto c = std::make_shared<YdoMetaBackendHandleCtx>();
      backend.put(c, cf, sharedKeys[i], sharedValue);
      if (!c->isOk()) errors++;
    };
    auto rawGetOp = [&](int, size_t i) {
      // Keeps its buffer between calls on the same thread, so a raw get doesn't need a new string
      // each time. Threads are new in each slice, and so is the buffer.
      thread_local std::string value;
      if (!raw->Get(rocksdb::ReadOptions(), rawCf, keys[readOrder[i]], &value).ok()) errors++;
    };
    auto backendGetOp = [&](int, size_t i) {
      auto c = std::make_shared<YdoMetaBackendHandleCtx>();
      YdoStringPtr value;
      backend.get(c, cf, sharedKeys[readOrder[i]], value);
      // A get that reports success but leaves the pointer null counts as an error too, because
      // each key read here was written earlier in the round.
      if (!c->isOk() || !value) errors++;
    };
    // Warm both databases (WAL files, column families, thread pools) with
    // keys outside the measured set.
    size_t warm = std::max<size_t>(cfg.keys / 20, 1000);
    runSlice(cfg, 0, warm,
             [&](int, size_t i) { raw->Put(wo, rawCf, "warm" + keys[i % cfg.keys], valueText); });
    runSlice(cfg, 0, warm, [&](int, size_t i) {
      auto c = std::make_shared<YdoMetaBackendHandleCtx>();
      backend.put(c, cf, std::make_shared<std::string>("warm" + keys[i % cfg.keys]), sharedValue);
    });

    // The puts have to finish before the gets start, since the gets look for exactly these keys.
    auto [rawPut, backendPut] = runPaired(cfg, cfg.keys, rawPutOp, backendPutOp);
    // Bring both databases to the same shape before reading: whether a key
    // is still in a memtable or already in a table would otherwise depend on
    // when each one happened to flush.
    rocksdb::DB* backendDb = backend.getDb()->getDb();
    rocksdb::ColumnFamilyHandle* backendCf = backend.getDb()->getColumnFamily(ctx, cf);
    for (auto [db, handle] : {std::pair{raw, rawCf}, std::pair{backendDb, backendCf}}) {
      // The two null bounds make the compaction cover the whole key range of the family.
      if (!db->Flush(rocksdb::FlushOptions(), handle).ok() ||
          !db->CompactRange(rocksdb::CompactRangeOptions(), handle, nullptr, nullptr).ok()) {
        fail("cannot compact");
      }
    }
    auto [rawGet, backendGet] = runPaired(cfg, cfg.keys, rawGetOp, backendGetOp);
    if (errors.load() != 0) fail("operations failed");

    results.push_back({rawPut, backendPut, rawGet, backendGet});
    printf("%-6d %-6s %14.0f %14.0f %7.1f%%\n", round, "put", rawPut, backendPut,
           100.0 * backendPut / rawPut);
    printf("%-6d %-6s %14.0f %14.0f %7.1f%%\n", round, "get", rawGet, backendGet,
           100.0 * backendGet / rawGet);
    fflush(stdout);

    backend.stop(ctx);
    // Column family handles have to be released while their database is still open, so this comes
    // before Close and delete.
    for (auto* h : handles) raw->DestroyColumnFamilyHandle(h);
    raw->Close();
    delete raw;
    std::error_code ec;
    // Deleting both directories after each round limits disk use to one round. The error_code
    // overload reports a failure through ec instead of throwing.
    std::filesystem::remove_all(rawDir, ec);
    std::filesystem::remove_all(backendDir, ec);
  }
  // Takes a copy because it sorts. An even count averages the two middle values, so {1, 2, 3, 10}
  // gives 2.5. The input is not empty, as at least one round is required.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  auto column = [&](double Result::*field) {
    std::vector<double> v;
    for (const auto& r : results) v.push_back(r.*field);
    return v;
  };
  // Dividing within a round compares figures taken under the same conditions. With raw rates 100,
  // 200, 300 and backend rates 90, 100, 270 the ratios are 0.9, 0.5, 0.9 and their median is 0.9,
  // whereas dividing the two medians would give 0.5.
  auto ratios = [&](double Result::*backendField, double Result::*rawField) {
    std::vector<double> v;
    for (const auto& r : results) v.push_back(r.*backendField / r.*rawField);
    return v;
  };
  printf("%-6s %-6s %14.0f %14.0f %7.1f%%  (median of the per-round ratios)\n", "median", "put",
         median(column(&Result::rawPut)), median(column(&Result::backendPut)),
         100.0 * median(ratios(&Result::backendPut, &Result::rawPut)));
  printf("%-6s %-6s %14.0f %14.0f %7.1f%%\n", "median", "get", median(column(&Result::rawGet)),
         median(column(&Result::backendGet)), 100.0 * median(ratios(&Result::backendGet, &Result::rawGet)));
  if (ownDir) {
    std::error_code ec;
    std::filesystem::remove_all(cfg.dir, ec);
  }
  return 0;
}
