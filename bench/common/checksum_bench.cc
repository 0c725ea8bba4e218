// CRC-32C (hardware and table), CRC-32 and CRC-64 over 8 MiB, next to memcpy
// of the same buffer. Bytes/s is per core (single thread).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/checksum.h"
#include "common/crc64.h"

namespace {

constexpr size_t kSize = 8 << 20;

// Filled once, on the first call, and the fixed seed gives the same bytes in every run. The
// benchmarks call it before their timed loops, so the filling is not measured.
const std::vector<char>& buffer() {
  static std::vector<char> buf = [] {
    std::vector<char> b(kSize);
    std::mt19937 rng(1);
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return buf;
}

void BM_Memcpy8MiB(benchmark::State& state) {
  const auto& src = buffer();
  std::vector<char> dst(kSize);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kSize);
    // Nothing reads dst, so without these two barriers the compiler could drop the copy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Memcpy8MiB);

// Crc needs reset, update with an int32_t length, and getValue; kSize fits that length type.
template <class Crc>
void BM_Crc8MiB(benchmark::State& state) {
  const auto& src = buffer();
  Crc crc;
  for (auto _ : state) {
    // Starts every pass from the same state, so each one computes the checksum of a single buffer,
    // not of a growing stream.
    crc.reset();
    crc.update(src.data(), static_cast<int32_t>(kSize));
    benchmark::DoNotOptimize(crc.getValue());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK_TEMPLATE(BM_Crc8MiB, YcomHwCrc32c)->Name("BM_Crc32cHw8MiB");
BENCHMARK_TEMPLATE(BM_Crc8MiB, YcomSwCrc32c)->Name("BM_Crc32cTable8MiB");
BENCHMARK_TEMPLATE(BM_Crc8MiB, YcomCrc32)->Name("BM_Crc32_8MiB");

void BM_Crc64_8MiB(benchmark::State& state) {
  const auto& src = buffer();
  // The seed is 0 on each call, so no state carries over between passes.
  for (auto _ : state) benchmark::DoNotOptimize(YcomCrc64::CalcCrc(0, src.data(), kSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Crc64_8MiB);

}  // namespace

BENCHMARK_MAIN();
