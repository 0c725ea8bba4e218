// Eviction candidate queries over an access table of many rows, next to the
// raw SQLite query that reads the same number of rows in the same order, in
// the same run.
//
//   access_table_bench [--dir D] [--rows N] [--rounds R]
//
// The table is filled with one add batch of N filelets of 8 MiB with
// distinct access times. Each round asks for candidates covering 1 GiB
// (128 rows, pages of 16) and 16 GiB (2048 rows, pages of 256); the raw
// query reads that many rows with one ORDER BY ... LIMIT statement.
// Reported: the median milliseconds of the rounds.

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cachestore/access_info_store.h"
#include "cachestore/storage_volume.h"
#include "common/file_util.h"

namespace {

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = "/tmp";
  int rows = 100000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") base = argv[i + 1];
    if (flag == "--rows") rows = std::atoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  spdlog::set_level(spdlog::level::warn);
  std::string dir = base + "/access_table_bench_" + std::to_string(::getpid());
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto volume = createStorageVolume(ctx, S(dir), S("disk"));
  YcsAccessInfoStore store(volume, S(dir));
  if (!volume || !store.init()) {
    std::fprintf(stderr, "cannot open the access table in %s\n", dir.c_str());
    return 1;
  }
  auto infos = std::make_shared<AccessInfoList>();
  for (int i = 0; i < rows; ++i) {
    infos->push_back(std::make_shared<AccessInfo>(AccessInfo{S("filelet" + std::to_string(i)), 8 << 20, 1000 + i}));
  }
  auto fillStart = std::chrono::steady_clock::now();
  store.add(ctx, infos);
  std::printf("add batch of %d rows: %.1f ms\n", rows, millisSince(fillStart));

  SQLite::Database raw(dir + "/accessdb", SQLite::OPEN_READONLY);
  for (int64_t request : {int64_t{1} << 30, int64_t{16} << 30}) {
    const int64_t want = request / (8 << 20);
    std::vector<double> eviction;
    std::vector<double> query;
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      YdoStringListPtr out;
      int64_t total = 0;
      store.getEvictionFilelets(ctx, request, EvictionPolicy::ACCESS, out, total);
      eviction.push_back(millisSince(start));
      if (static_cast<int64_t>(out->size()) != want) std::fprintf(stderr, "got %zu rows\n", out->size());

      start = std::chrono::steady_clock::now();
      SQLite::Statement statement(raw, "SELECT filelet_id, size FROM filelet_access ORDER BY access_time1 LIMIT ?");
      statement.bind(1, want);
      int64_t n = 0;
      while (statement.executeStep()) ++n;
      query.push_back(millisSince(start));
    }
    std::printf("request %lld GiB (%lld rows): eviction candidates %.2f ms, raw query %.2f ms\n",
                static_cast<long long>(request >> 30), static_cast<long long>(want), median(eviction),
                median(query));
  }
  store.destroy();
  YcomFileUtil::removeDir(dir.c_str());
  return 0;
}
