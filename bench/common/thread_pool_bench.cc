// 1M empty tasks through a fixed pool of 16 (and 4) workers (tasks/s, submission to
// completion of the last task).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "common/thread_pool.h"

namespace {

class EmptyTask : public YcomRunnable {
 public:
  explicit EmptyTask(std::atomic<int64_t>* done) : done_(done) {}

 protected:
  void doRun() override { done_->fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t>* done_;
};

void BM_FixedPool1MEmptyTasks(benchmark::State& state) {
  constexpr int64_t kTasks = 1000000;
  const auto workers = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<int64_t> done{0};
    YcomFixedThreadPool pool(YdoStrUtil::toPtr("bench"), workers, -1);
    pool.start();
    for (int64_t i = 0; i < kTasks; ++i) pool.submit(std::make_shared<EmptyTask>(&done));
    pool.stop();  // runs what is queued, then joins
    if (done.load() != kTasks) state.SkipWithError("tasks lost");
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_FixedPool1MEmptyTasks)
    ->ArgName("workers")
    ->Arg(16)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
