// Helpers of the stream benchmarks that time a transfer against s3rver next
// to curl PUT and GET of the same bytes.

#ifndef YELVO_BENCH_COMMON_TRANSFER_BENCH_UTIL_H_
#define YELVO_BENCH_COMMON_TRANSFER_BENCH_UTIL_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace transferbench {

inline double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// n bytes of a fixed pseudo-random sequence.
inline std::string pattern(int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// curl with args against s3rver, signed with SigV4 and the s3rver keys,
// output to /dev/null; true when it succeeded.
inline bool curl(const std::string& args) {
  const std::string cmd =
      "curl -sSf -H x-amz-content-sha256:UNSIGNED-PAYLOAD --aws-sigv4 aws:amz:us-east-1:s3 --user "
      "S3RVER:S3RVER " +
      args + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace transferbench

#endif  // YELVO_BENCH_COMMON_TRANSFER_BENCH_UTIL_H_
