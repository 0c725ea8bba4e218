// Compaction of one 128 MiB container (16 blocklets of 8 MiB, one in each
// of 16 source containers) by the blocklet compactor, next to a plain copy
// of the same bytes with pread/pwrite into a new file, in the same run.
//
//   compaction_bench [--dir D] [--rounds R]
//
// Reported: the median milliseconds and MiB/s of the rounds, and the ratio
// compactor / plain copy (throughput).

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cachestore/blocklet_compactor.h"
#include "cachestore/partition_records.h"
#include "cachestore/storage_volume.h"
#include "common/file_util.h"

namespace {

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one sample, since an empty vector would be read out of bounds. An even count
  // takes the upper middle value: with 4 samples the index is 2, the third smallest.
  return v[v.size() / 2];
}

constexpr int kSources = 16;
// The report in main prints 128 MiB as fixed text, so a change to kSources or to this size has to
// be made there too.
constexpr int64_t kSlot = SLOT_SIZE[0];

std::string sourcePath(const std::string& dir, int k) { return dir + "/src_" + std::to_string(k); }

// Source k holds one 8 MiB blocklet in slot k % 16.
bool writeSources(const std::string& dir) {
  std::string bytes(static_cast<size_t>(kSlot), '\0');
  for (int k = 0; k < kSources; ++k) {
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(k)) & 0xff);
    int fd = ::open(sourcePath(dir, k).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    // The write starts at the slot's own offset and leaves a hole before it. Source 3 has its data
    // at 3 * kSlot and ends at 4 * kSlot.
    bool ok =
        ::pwrite(fd, bytes.data(), bytes.size(), k * kSlot) == static_cast<ssize_t>(bytes.size());
    ::fsync(fd);
    ::close(fd);
    // Checked only after the close, so a short write doesn't leak the descriptor.
    if (!ok) return false;
  }
  return true;
}

// Copies slot k of source k to slot k of the target, so the target ends up with all 16 slots
// filled and no holes. The loop stops at the first failure.
bool plainCopy(const std::string& dir, const std::string& target) {
  std::vector<char> buffer(static_cast<size_t>(kSlot));
  int out = ::open(target.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (out < 0) return false;
  bool ok = true;
  for (int k = 0; k < kSources && ok; ++k) {
    int in = ::open(sourcePath(dir, k).c_str(), O_RDONLY);
    // The && chain skips the read when the open failed and the write when the read was short; a
    // short transfer counts as a failure.
    ok = in >= 0 && ::pread(in, buffer.data(), buffer.size(), k * kSlot) == kSlot &&
         ::pwrite(out, buffer.data(), buffer.size(), k * kSlot) == kSlot;
    if (in >= 0) ::close(in);
  }
  ::close(out);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = "/tmp";
  int rounds = 5;
  // Arguments are taken in pairs, so a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") base = argv[i + 1];
    // atoi gives 0 for text that is no number; the lower bound keeps one sample for median.
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  spdlog::set_level(spdlog::level::warn);
  std::string dir = base + "/compaction_bench_" + std::to_string(::getpid());
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto volume = createStorageVolume(ctx, S(dir), S("disk"));
  (void)YcomFileUtil::mkdirIfNotExists((dir + "/tmp").c_str(), 0755);
  if (!volume || !writeSources(dir)) {
    std::fprintf(stderr, "cannot write the source containers in %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> compactor;
  std::vector<double> copy;
  for (int r = 0; r < rounds; ++r) {
    const std::string target = dir + "/cntr_" + std::to_string(r);
    auto start = std::chrono::steady_clock::now();
    {
      // The inner block ends before the clock is read, so destroying the compactor is part of its
      // time.
      YcsBlockletCompactor c(volume, S(dir + "/tmp"), 0, static_cast<uint64_t>(r));
      for (int k = 0; k < kSources; ++k) {
        c.addSourceFile(S("f-" + std::to_string(k)), k, S(sourcePath(dir, k)), k,
                        static_cast<int32_t>(kSlot));
      }
      auto commitCtx = std::make_shared<YcomHandleCtx>();
      if (!c.run()) return 2;
      c.commit(commitCtx, S(target));
      if (commitCtx->hasErr()) return 3;
    }
    // The sample is taken before the unlink, which then lets the plain copy create its target as a
    // new file too.
    compactor.push_back(millisSince(start));
    ::unlink(target.c_str());

    start = std::chrono::steady_clock::now();
    if (!plainCopy(dir, target)) return 4;
    copy.push_back(millisSince(start));
    ::unlink(target.c_str());
  }
  const double mib = static_cast<double>(kSources * kSlot) / 1048576.0;
  const double c = median(compactor);
  const double p = median(copy);
  // Throughput is the inverse of time, so the ratio is p / c: 200 ms for the compactor and 150 ms
  // for the copy give 640 and 853 MiB/s, ratio 0.75.
  std::printf(
      "compaction of 128 MiB: compactor %.1f ms (%.0f MiB/s), plain copy %.1f ms (%.0f MiB/s), "
      "ratio %.2f\n",
      c, mib / c * 1000.0, p, mib / p * 1000.0, p / c);
  YcomFileUtil::removeDir(dir.c_str());
  return 0;
}
