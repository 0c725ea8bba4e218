// IOBuf operations the RPC path relies on.

#include <string>

#include <benchmark/benchmark.h>

#include "iobuf/iobuf.h"

namespace {

// Measures three IOBuf costs apart from the RPC stack, with fresh buffers in each iteration:
// growth by 64 appends, cutting up a buffer copied from a prepared one, and attaching caller
// memory.
void BM_AppendSmall(benchmark::State& state) {
  const std::string piece(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    yrpc::IOBuf b;
    for (int i = 0; i < 64; ++i) b.append(piece);
    benchmark::DoNotOptimize(b.size());
  }
  state.SetBytesProcessed(state.iterations() * 64 * state.range(0));
}
BENCHMARK(BM_AppendSmall)->Arg(16)->Arg(256)->Arg(4096);

void BM_ShareAndCut(benchmark::State& state) {
  yrpc::IOBuf src;
  src.append(std::string(8 << 20, 'y'));
  for (auto _ : state) {
    yrpc::IOBuf copy(src);
    // The 8 MiB copy takes 128 cuts of 64 KiB to drain.
    yrpc::IOBuf head;
    while (!copy.empty()) copy.cutn(&head, 65536);
    benchmark::DoNotOptimize(head.size());
  }
}
BENCHMARK(BM_ShareAndCut);

void BM_UserData(benchmark::State& state) {
  static char mem[1 << 20];
  for (auto _ : state) {
    yrpc::IOBuf b;
    // The deleter does nothing because mem is static.
    b.append_user_data(mem, sizeof(mem), [](void*) {});
    benchmark::DoNotOptimize(b.size());
  }
}
BENCHMARK(BM_UserData);

}  // namespace

BENCHMARK_MAIN();
