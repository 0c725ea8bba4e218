// Sequential write and read of one large file through the local store's
// streams in fixed pieces, next to plain pwrite/pread of the same file in
// the same run. Reads are served from the page cache (the file was just
// written); writes go to the page cache (no sync in the timed part), as the
// store does.
//
//   filestore_bench [--dir D] [--size-mib N] [--piece-mib N] [--rounds N]
//
// Each round runs every variant once, in turn; the median and the best MB/s
// of the rounds are reported, with the store's speed as a share of the plain
// call's, and the CPU time (user + system) each variant spent, which a busy
// machine disturbs less than the wall clock.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logging.h"
#include "filestore/local_file_store.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"

namespace {

struct Settings {
  std::string dir = "/tmp";
  int64_t sizeMiB = 1024;
  int64_t pieceMiB = 8;
  int rounds = 5;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "filestore_bench: %s\n", what.c_str());
  std::exit(1);
}

void check(const YcomHandleCtxPtr& ctx, const char* what) {
  if (ctx == nullptr || !ctx->isOk()) {
    die(std::string(what) + ": " + (ctx ? YdoStrUtil::toPrint(ctx->getErrMsg()) : "no context"));
  }
}

double cpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Wall-clock seconds of fn; its CPU seconds (user + system) in cpu.
double seconds(const std::function<void()>& fn, double& cpu) {
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  fn();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = cpuSeconds() - cpuStart;
  return wall;
}

class Bench {
 public:
  explicit Bench(const Settings& s)
      : s_(s),
        size_(s.sizeMiB << 20),
        piece_(s.pieceMiB << 20),
        file_(s.dir + "/yelvo-filestore-bench-" + std::to_string(getpid())),
        path_(std::make_shared<YfsxPath>(YdoStrUtil::toPtr("local://" + file_))),
        store_(std::make_shared<YfsxLocalFileStore>()),
        data_(static_cast<size_t>(piece_)) {
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>(i * 131 + 7);
  }
  ~Bench() { ::unlink(file_.c_str()); }

  void plainWrite() {
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("open " + file_);
    for (int64_t off = 0; off < size_; off += piece_) {
      if (::pwrite(fd, data_.data(), piece_, off) != piece_) die("pwrite");
    }
    ::close(fd);
  }

  void storeWrite() {
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    YfsxFileStoreOutputStreamPtr out;
    store_->create(ctx, path_, out, std::make_shared<CreateFSOptions>());
    check(ctx, "create");
    for (int64_t off = 0; off < size_; off += piece_) {
      out->write(ctx, data_.data(), piece_);
      check(ctx, "write");
    }
    out->close(ctx);
  }

  void settle() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }

  void plainRead() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + file_);
    std::vector<char> buf(static_cast<size_t>(piece_));
    for (int64_t off = 0; off < size_; off += piece_) {
      if (::pread(fd, buf.data(), piece_, off) != piece_) die("pread");
    }
    ::close(fd);
  }

  YfsxFileStoreInputStreamPtr openStream() {
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    YfsxFileStoreInputStreamPtr in;
    store_->open(ctx, path_, in, std::make_shared<OpenOptions>());
    check(ctx, "open");
    return in;
  }

  void storeRead() {
    auto in = openStream();
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    std::vector<char> buf(static_cast<size_t>(piece_));
    for (int64_t off = 0; off < size_; off += piece_) {
      in->readFully(ctx, buf.data(), piece_);
      check(ctx, "readFully");
    }
    in->close(ctx);
  }

  // Each piece lands in a buffer chain that the consumer then drops.
  void storeReadIOBuf() {
    auto in = openStream();
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    auto buf = std::make_shared<yrpc::IOBuf>();
    for (int64_t off = 0; off < size_; off += piece_) {
      in->readFully(ctx, buf, piece_);
      check(ctx, "readFully(IOBuf)");
      if (static_cast<int64_t>(buf->size()) != piece_) die("short IOBuf");
      buf->clear();
    }
    in->close(ctx);
  }

  void run() {
    using Fn = void (Bench::*)();
    const std::vector<std::pair<std::string, Fn>> variants = {
        {"write pwrite", &Bench::plainWrite},
        {"write store stream", &Bench::storeWrite},
        {"read pread", &Bench::plainRead},
        {"read store stream (char*)", &Bench::storeRead},
        {"read store stream (IOBuf)", &Bench::storeReadIOBuf},
    };
    std::map<std::string, std::vector<double>> mbps;
    std::map<std::string, std::vector<double>> cpuMs;
    plainWrite();
    settle();
    plainRead();  // warm the page cache and the allocator
    storeReadIOBuf();
    for (int r = 0; r < s_.rounds; ++r) {
      // The two writers take turns going first; every variant starts with
      // no write-back of the previous one pending (synced untimed).
      std::vector<size_t> order = {0, 1, 2, 3, 4};
      if (r % 2 == 1) std::swap(order[0], order[1]);
      for (size_t i : order) {
        const auto& [name, fn] = variants[i];
        double cpu = 0;
        const double t = seconds([&] { (this->*fn)(); }, cpu);
        mbps[name].push_back(static_cast<double>(size_) / (1 << 20) / t);
        cpuMs[name].push_back(cpu * 1000);
        settle();
      }
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("file %s, %lld MiB in %lld MiB pieces, median of %d rounds\n", file_.c_str(),
                static_cast<long long>(s_.sizeMiB), static_cast<long long>(s_.pieceMiB), s_.rounds);
    const double w = median(mbps["write pwrite"]);
    const double r = median(mbps["read pread"]);
    const double wBest = best(mbps["write pwrite"]);
    const double rBest = best(mbps["read pread"]);
    std::printf("  %-28s %12s %8s %12s %8s %14s\n", "", "median MB/s", "share", "best MB/s",
                "share", "median CPU ms");
    for (const auto& [name, fn] : variants) {
      const bool write = name.rfind("write", 0) == 0;
      const double m = median(mbps[name]);
      const double b = best(mbps[name]);
      std::printf("  %-28s %12.1f %7.1f%% %12.1f %7.1f%% %14.1f\n", name.c_str(), m,
                  100.0 * m / (write ? w : r), b, 100.0 * b / (write ? wBest : rBest),
                  median(cpuMs[name]));
    }
  }

 private:
  Settings s_;
  int64_t size_;
  int64_t piece_;
  std::string file_;
  YfsxPathPtr path_;
  std::shared_ptr<YfsxLocalFileStore> store_;
  std::vector<char> data_;
};

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* v = argv[i + 1];
    if (flag == "--dir") {
      s.dir = v;
    } else if (flag == "--size-mib") {
      s.sizeMiB = std::atoll(v);
    } else if (flag == "--piece-mib") {
      s.pieceMiB = std::atoll(v);
    } else if (flag == "--rounds") {
      s.rounds = std::atoi(v);
    } else {
      die("unknown flag " + flag);
    }
  }
  if (s.sizeMiB <= 0 || s.pieceMiB <= 0 || s.sizeMiB % s.pieceMiB != 0 || s.rounds <= 0) {
    die("size must be a positive multiple of the piece size");
  }
  Bench(s).run();
  return 0;
}
