/*
 * Keeps latencies in a ring of histograms, one per sampler tick, that threads update through
 * atomics without a lock. operator<< adds to the interval at current_, while take_sample clears
 * the oldest interval and moves current_ to it. The windowed reads all go through Collect, which
 * sums the current and completed intervals. expose publishes these reads as variables that call
 * back into the recorder, so they must be gone before it is.
 */
#include "rpc/vars/latency_recorder.h"

#include <algorithm>
#include <bit>

namespace yrpc::vars {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Values below 16 have their own bucket; above, 8 buckets per power of two.
int BucketOf(uint64_t v) {
  if (v < 16) return static_cast<int>(v);
  const int e = 63 - std::countl_zero(v);  // >= 4
  // The three bits below the leading one pick the sub-bucket: 1000 has e = 9, sub = 15 & 7 = 7 and
  // idx = 16 + 40 + 7 = 63.
  const int sub = static_cast<int>((v >> (e - 3)) & 7);
  const int idx = 16 + (e - 4) * 8 + sub;
  // Values from 2^42 up share the last bucket, which keeps the index below kBuckets.
  return std::min(idx, 319);
}

// A representative value of a bucket (its middle).
int64_t BucketValue(int idx) {
  if (idx < 16) return idx;
  const int e = 4 + (idx - 16) / 8;
  const int sub = (idx - 16) % 8;
  // Reverses BucketOf: index 63 gives e = 9 and sub = 7, so lo = 960, width = 64 and the result is
  // 992.
  const int64_t lo = int64_t{8 + sub} << (e - 3);
  const int64_t width = int64_t{1} << (e - 3);
  return lo + width / 2;
}

}  // namespace

void LatencyRecorder::Interval::Clear() {
  for (auto& b : buckets) b.store(0, std::memory_order_relaxed);
  sum.store(0, std::memory_order_relaxed);
  count.store(0, std::memory_order_relaxed);
  max.store(0, std::memory_order_relaxed);
}

LatencyRecorder::LatencyRecorder(int window_size_sec)
    : window_(std::max(1, window_size_sec)),
      ring_(new Interval[static_cast<size_t>(window_ + 1)]),
      rotated_ns_(NowNs()) {
  for (int i = 0; i <= window_; ++i) ring_[i].Clear();
  // Comes last because a tick may call take_sample as soon as the recorder is registered, and that
  // needs the ring.
  register_sampled(this);
}

LatencyRecorder::LatencyRecorder(std::string_view prefix, int window_size_sec)
    : LatencyRecorder(window_size_sec) {
  expose(prefix);
}

LatencyRecorder::LatencyRecorder(std::string_view prefix1, std::string_view prefix2,
                                 int window_size_sec)
    : LatencyRecorder(window_size_sec) {
  expose_as(prefix1, prefix2);
}

LatencyRecorder::~LatencyRecorder() {
  // Both steps must precede the freeing of the members: the exposed variables read this object,
  // and a tick writes to its ring.
  hide();
  unregister_sampled(this);
}

LatencyRecorder& LatencyRecorder::operator<<(int64_t latency_us) {
  const uint64_t v = latency_us < 0 ? 0 : static_cast<uint64_t>(latency_us);
  Interval& in = ring_[current_.load(std::memory_order_acquire)];
  in.buckets[BucketOf(v)].fetch_add(1, std::memory_order_relaxed);
  in.sum.fetch_add(static_cast<int64_t>(v), std::memory_order_relaxed);
  in.count.fetch_add(1, std::memory_order_relaxed);
  int64_t cur = in.max.load(std::memory_order_relaxed);
  while (static_cast<int64_t>(v) > cur &&
         !in.max.compare_exchange_weak(cur, static_cast<int64_t>(v), std::memory_order_relaxed)) {
  }
  total_.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

void LatencyRecorder::take_sample() {
  // The ring has window_ + 1 intervals: the current one and up to window_
  // completed ones.
  const int next = (current_.load(std::memory_order_relaxed) + 1) % (window_ + 1);
  // Cleared before the release store publishes the index, so writers that load the new index add
  // to an interval already at zero.
  ring_[next].Clear();
  current_.store(next, std::memory_order_release);
  rotated_ns_.store(NowNs(), std::memory_order_relaxed);
  const int done = completed_.load(std::memory_order_relaxed);
  if (done < window_) completed_.store(done + 1, std::memory_order_relaxed);
}

LatencyRecorder::Totals LatencyRecorder::Collect() const {
  Totals t;
  const int cur = current_.load(std::memory_order_acquire);
  const int done = completed_.load(std::memory_order_relaxed);
  // The current interval plus the completed ones before it.
  for (int k = 0; k <= done; ++k) {
    const Interval& in = ring_[(cur - k + window_ + 1) % (window_ + 1)];
    for (int b = 0; b < kBuckets; ++b) t.buckets[b] += in.buckets[b].load(std::memory_order_relaxed);
    t.sum += in.sum.load(std::memory_order_relaxed);
    t.count += in.count.load(std::memory_order_relaxed);
    t.max = std::max(t.max, in.max.load(std::memory_order_relaxed));
  }
  // A completed interval counts as one second: 10 of them and 0.4 s since the last tick give 10.4.
  t.seconds = done + static_cast<double>(NowNs() - rotated_ns_.load(std::memory_order_relaxed)) / 1e9;
  return t;
}

int64_t LatencyRecorder::qps() const {
  Totals t = Collect();
  // Less than a second of history counts as one second.
  return static_cast<int64_t>(static_cast<double>(t.count) / std::max(t.seconds, 1.0) + 0.5);
}

int64_t LatencyRecorder::latency() const {
  Totals t = Collect();
  return t.count == 0 ? 0 : t.sum / t.count;
}

int64_t LatencyRecorder::max_latency() const { return Collect().max; }

int64_t LatencyRecorder::latency_percentile(double ratio) const {
  Totals t = Collect();
  if (t.count == 0) return 0;
  ratio = std::clamp(ratio, 0.0, 1.0);
  // Rank of the wanted sample, rounded: 0.5 of 5 samples gives 3. The minimum of 1 makes ratio 0
  // pick the lowest filled bucket.
  const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(ratio * static_cast<double>(t.count) + 0.5));
  uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += t.buckets[b];
    // A bucket's middle can exceed what was recorded: a lone 16 falls in bucket 16, whose middle
    // is 17, and the cap returns 16.
    if (seen >= rank) return std::min<int64_t>(BucketValue(b), t.max);
  }
  // Reached when a latency was recorded while Collect ran: it reads the buckets before the count,
  // so their total can fall short of rank.
  return t.max;
}

int LatencyRecorder::expose(std::string_view prefix) {
  hide();
  prefix_ = to_underscored_name(prefix);
  if (prefix_.empty()) return -1;
  int rc = 0;
  // A taken name sets rc but does not stop the rest. The variable is kept in exposed_ either way,
  // and hide destroys it.
  auto add = [&](const char* suffix, std::function<int64_t()> fn) {
    auto v = std::make_unique<PassiveStatus<int64_t>>(std::move(fn));
    if (v->expose(prefix_ + suffix) != 0) rc = -1;
    exposed_.push_back(std::move(v));
  };
  add("_latency", [this] { return latency(); });
  add("_max_latency", [this] { return max_latency(); });
  add("_qps", [this] { return qps(); });
  add("_count", [this] { return count(); });
  add("_latency_50", [this] { return latency_percentile(0.5); });
  add("_latency_90", [this] { return latency_percentile(0.9); });
  add("_latency_99", [this] { return latency_percentile(0.99); });
  add("_latency_999", [this] { return latency_percentile(0.999); });
  return rc;
}

int LatencyRecorder::expose_as(std::string_view prefix1, std::string_view prefix2) {
  std::string p = to_underscored_name(prefix1);
  if (!p.empty() && p.back() != '_') p.push_back('_');
  return expose(p + to_underscored_name(prefix2));
}

void LatencyRecorder::hide() {
  exposed_.clear();
  prefix_.clear();
}

}  // namespace yrpc::vars
