// Per-call cost of the clocks, per-thread helpers and location parsers that
// sit on request paths (log lines, call timers, URL handling).
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "common/process_util.h"
#include "common/timer.h"
#include "common/url.h"

namespace {

void BM_LocaltimeR(benchmark::State& state) {
  // Read once outside the loop, so only the conversion is timed.
  const time_t now = time(nullptr);
  struct tm out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(localtime_r(&now, &out));
  }
}
BENCHMARK(BM_LocaltimeR);

// Every call converts the same second, so the cost of moving on to a new second does not show
// here.
void BM_FastLocaltimeSameSecond(benchmark::State& state) {
  const time_t now = time(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fast_localtime_r(now));
  }
}
// Runs with 1, 2, 4 and 8 threads, which shows whether callers slow each other down.
BENCHMARK(BM_FastLocaltimeSameSecond)->ThreadRange(1, 8);

void BM_CommonTimerElapsed2(benchmark::State& state) {
  // Created once; the loop times only reading it.
  CommonTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(timer.elapsed2());
  }
}
BENCHMARK(BM_CommonTimerElapsed2);

void BM_CurrentTimeMillisCoarse(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(currentTimeMillis());
  }
}
BENCHMARK(BM_CurrentTimeMillisCoarse);

void BM_RandUint64(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(thread_safe_rand_uint64());
  }
}
BENCHMARK(BM_RandUint64)->ThreadRange(1, 8);

void BM_GetTid(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(YcomUtil::getTid());
  }
}
BENCHMARK(BM_GetTid);

void BM_FastUrlParse(benchmark::State& state) {
  // Has a scheme, credentials, host, port and path, so one parse meets all of these parts.
  const std::string text = "nimbo://ak:sk@bucket.oss-region.example.com:8080/warehouse/db/t/part-00001";
  for (auto _ : state) {
    // Constructed inside the loop so that each pass parses afresh; using isValid keeps the work
    // from being optimized away.
    YcomFastUrl url(text);
    benchmark::DoNotOptimize(url.isValid());
  }
}
BENCHMARK(BM_FastUrlParse);

void BM_UriParse(benchmark::State& state) {
  const std::string text = "hdfs://cluster/warehouse/db/table/part-00001/";
  for (auto _ : state) {
    YcomUri uri(text);
    benchmark::DoNotOptimize(uri.isValid());
  }
}
BENCHMARK(BM_UriParse);

void BM_UriParseLongPath(benchmark::State& state) {
  // The prefix is 15 characters, so the argument 1024 gives a text of 1039 bytes.
  const std::string text = "hdfs://cluster/" + std::string(state.range(0), 'a');
  for (auto _ : state) {
    YcomUri uri(text);
    benchmark::DoNotOptimize(uri.isValid());
  }
  // Reports bytes per second, so the two lengths can be compared: a parser with linear cost keeps
  // about the same rate, a quadratic one falls far behind at 1 MiB.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UriParseLongPath)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
