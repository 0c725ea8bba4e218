// Chunked block checksums (512-byte CRC-32C chunks) and the composite CRC of
// their chunk CRCs over one 8 MiB blocklet, single thread. Bytes/s is data
// bytes covered.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fscommon/data_checksum.h"
#include "fscommon/file_checksum.h"

namespace {

// Times three steps over one shared pseudo-random buffer: computing the chunk sums, verifying
// them, and folding them into one block CRC. The verify and composite cases compute their sums
// before the timed loop, so only the later step is measured. Each case credits kSize bytes per
// iteration, which makes the three rates directly comparable.
constexpr int32_t kSize = 8 << 20;
constexpr int32_t kChunk = 512;
// Four bytes per chunk CRC: 8388608 / 512 = 16384 chunks, hence 65536 bytes. kSize has to stay a
// multiple of kChunk, or the division would drop the room for a last partial chunk.
constexpr int32_t kSums = kSize / kChunk * 4;

const std::vector<char>& data() {
  // Filled once, on first use; the fixed seed gives the same bytes in every run.
  static std::vector<char> buf = [] {
    std::vector<char> b(kSize);
    std::mt19937 rng(1);
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  return buf;
}

void BM_CalculateChunkedSums(benchmark::State& state) {
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, kChunk);
  std::vector<char> sums(kSums);
  for (auto _ : state) {
    sum->calculateChunkedSums(data().data(), 0, kSize, sums.data(), 0);
    benchmark::DoNotOptimize(sums.data());
  }
  // The iteration count is 64-bit, so the product is too; in 32 bits it would overflow at 256
  // iterations.
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CalculateChunkedSums);

void BM_VerifyChunkedSums(benchmark::State& state) {
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, kChunk);
  std::vector<char> sums(kSums);
  sum->calculateChunkedSums(data().data(), 0, kSize, sums.data(), 0);
  auto name = YdoStrUtil::toPtr("bench");
  for (auto _ : state) {
    auto st = sum->verifyChunkedSums(data().data(), kSize, sums.data(), kSums, name, 0);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_VerifyChunkedSums);

void BM_CompositeCrcOfBlock(benchmark::State& state) {
  auto sum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, kChunk);
  std::vector<char> sums(kSums);
  sum->calculateChunkedSums(data().data(), 0, kSize, sums.data(), 0);
  YfsBlockChecksum block(kChunk, 1);
  for (auto _ : state) {
    YdoStringPtr crc;
    benchmark::DoNotOptimize(block.computeCompositeCrc(sums.data(), kSums, kSize, crc));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CompositeCrcOfBlock);

}  // namespace

BENCHMARK_MAIN();
