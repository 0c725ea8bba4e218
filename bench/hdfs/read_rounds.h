// Rounds of a read benchmark that alternate its readers, so that a change of
// the machine's load reaches all of them alike. Reader 0 is the baseline.

#ifndef YELVO_BENCH_HDFS_READ_ROUNDS_H_
#define YELVO_BENCH_HDFS_READ_ROUNDS_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace hdfsbench {

// read(i) reads length bytes once with reader i; false on a failure. Round 0
// warms up; printed per reader: the median MB/s of the other rounds, their
// range and the ratio to reader 0. 0, or 1 after a failed read.
inline int RunAlternating(const std::vector<std::string>& names, int rounds, int64_t length,
                          const std::function<bool(size_t)>& read) {
  std::vector<std::vector<double>> mbs(names.size());
  for (int r = 0; r <= rounds; ++r) {
    for (size_t i = 0; i < names.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      const bool ok = read(i);
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "%s: read failed\n", names[i].c_str());
        return 1;
      }
      if (r > 0) mbs[i].push_back(static_cast<double>(length) / (1 << 20) / s);
    }
  }
  double baseMbs = 0;
  for (size_t i = 0; i < names.size() && rounds > 0; ++i) {
    std::sort(mbs[i].begin(), mbs[i].end());
    const double median = mbs[i][mbs[i].size() / 2];
    if (i == 0) baseMbs = median;
    std::printf("%-16s %10.1f MB/s (rounds %.0f-%.0f)  ratio to %s %.2f\n", names[i].c_str(), median,
                mbs[i].front(), mbs[i].back(), names[0].c_str(), baseMbs > 0 ? median / baseMbs : 0.0);
  }
  return 0;
}

}  // namespace hdfsbench

#endif  // YELVO_BENCH_HDFS_READ_ROUNDS_H_
