// zstd compress and decompress of a 4 MiB reply (bytes/s of the plain reply).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "common/zstd_compressor.h"

namespace {

constexpr size_t kReply = 4 << 20;

// A metadata-listing-like reply: repetitive keys with varying numbers.
const std::string& reply() {
  // Built on the first call and then shared, so both benchmarks work on the same bytes; the fixed
  // seed repeats them from run to run.
  static std::string s = [] {
    std::mt19937 rng(3);
    std::string r;
    // The loop may overshoot kReply by less than one record, at most 81 bytes with 6-, 10- and
    // 10-digit numbers, so 128 spare bytes avoid a reallocation.
    r.reserve(kReply + 128);
    while (r.size() < kReply) {
      r += "{\"path\":\"/warehouse/db/table/part-" + std::to_string(rng() % 1000000) +
           "\",\"length\":" + std::to_string(rng()) + ",\"mtime\":" + std::to_string(rng()) + "}";
    }
    r.resize(kReply);
    return r;
  }();
  return s;
}

void BM_ZstdCompress4MiB(benchmark::State& state) {
  const auto& src = reply();
  std::string dst(YcomZstdCompressor::getCompressedSize(src.size()), '\0');
  size_t clen = 0;
  for (auto _ : state) {
    if (YcomZstdCompressor::compress(dst.data(), dst.size(), &clen, src.data(), src.size()) != 0) {
      state.SkipWithError("compress failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  // Plain over compressed size, so 4194304 bytes packed into 1048576 give 4.0; a clen still 0
  // after a failure divides by 1 instead.
  state.counters["ratio"] = static_cast<double>(src.size()) / static_cast<double>(clen ? clen : 1);
}
// Rates are taken from wall-clock time, not CPU time.
BENCHMARK(BM_ZstdCompress4MiB)->UseRealTime();

void BM_ZstdDecompress4MiB(benchmark::State& state) {
  const auto& src = reply();
  std::string frame(YcomZstdCompressor::getCompressedSize(src.size()), '\0');
  size_t clen = 0;
  YcomZstdCompressor::compress(frame.data(), frame.size(), &clen, src.data(), src.size());
  std::string out(src.size(), '\0');
  for (auto _ : state) {
    // Only the clen bytes written are passed, not the larger buffer.
    if (YcomZstdCompressor::decompress(out.data(), out.size(), frame.data(), clen) != 0) {
      state.SkipWithError("decompress failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_ZstdDecompress4MiB)->UseRealTime();

}  // namespace
