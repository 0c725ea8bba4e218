// Records latencies (microseconds) and gives, over a window of recent
// seconds: qps, average, maximum and percentiles; plus the total count.
//
//   LatencyRecorder rec("yfsx_read");   // exposes yfsx_read_latency, ...
//   rec << elapsed_us;
//
// Exposed as <prefix>_latency (average), _max_latency, _qps, _count,
// _latency_50, _latency_90, _latency_99, _latency_999. Percentiles come from
// a log-linear histogram (about 6% resolution).

#ifndef YELVO_RPC_VARS_LATENCY_RECORDER_H_
#define YELVO_RPC_VARS_LATENCY_RECORDER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/vars/passive_status.h"
#include "rpc/vars/sampler.h"

namespace yrpc::vars {

class LatencyRecorder : public Sampled {
 public:
  explicit LatencyRecorder(int window_size_sec = 10);
  explicit LatencyRecorder(std::string_view prefix, int window_size_sec = 10);
  LatencyRecorder(std::string_view prefix1, std::string_view prefix2, int window_size_sec = 10);
  ~LatencyRecorder() override;
  LatencyRecorder(const LatencyRecorder&) = delete;
  LatencyRecorder& operator=(const LatencyRecorder&) = delete;

  // Negative values count as 0.
  LatencyRecorder& operator<<(int64_t latency_us);

  // Exposes the sub-variables under prefix (see above). Returns 0, or -1 when
  // any name was taken (those are left unexposed).
  int expose(std::string_view prefix);
  int expose_as(std::string_view prefix1, std::string_view prefix2);
  void hide();

  int64_t count() const { return total_.load(std::memory_order_relaxed); }
  int64_t qps() const;
  int64_t latency() const;  // average over the window
  int64_t max_latency() const;
  // ratio in (0, 1], e.g. 0.99.
  int64_t latency_percentile(double ratio) const;
  int window_size() const { return window_; }

  void take_sample() override;

 private:
  static constexpr int kBuckets = 320;
  struct Interval {
    std::atomic<uint64_t> buckets[kBuckets];
    std::atomic<int64_t> sum{0};
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> max{0};
    void Clear();
  };
  struct Totals {
    uint64_t buckets[kBuckets] = {};
    int64_t sum = 0;
    int64_t count = 0;
    int64_t max = 0;
    double seconds = 0;
  };
  Totals Collect() const;

  int window_;
  std::unique_ptr<Interval[]> ring_;
  std::atomic<int> current_{0};
  std::atomic<int> completed_{0};  // full intervals in the ring
  std::atomic<int64_t> rotated_ns_;
  std::atomic<int64_t> total_{0};
  std::string prefix_;
  std::vector<std::unique_ptr<Variable>> exposed_;
};

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_LATENCY_RECORDER_H_
