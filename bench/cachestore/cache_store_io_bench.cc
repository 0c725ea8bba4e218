// 8 MiB blocklet writes and reads through the cache store next to plain
// pwrite/pread of the same bytes to the same disk, and RAM-cache reads next
// to memcpy, in the same run.
//
//   cache_store_io_bench [--dir D] [--blocklets N] [--rounds R]
//
// Each round writes N blocklets through a writer (a container every 16) and
// the same bytes with pwrite into one plain file in the same directory, then
// reads every blocklet whole through a read session and with pread. The RAM
// part reads N cached 8 MiB blocklets through partition 0 and copies the
// same buffers with memcpy. Reported: the median MB/s of the rounds and the
// ratios cache store / plain.

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/ram_cache.h"
#include "common/file_util.h"
#include "iobuf/iobuf.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

namespace {

constexpr int64_t kBlocklet = 8388608;

struct Settings {
  std::string dir = "/tmp";
  int blocklets = 32;
  int rounds = 3;
};

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::shared_ptr<YcsCacheStore> openStore(const std::string& dataDir, int64_t ramSize) {
  auto conf = std::make_shared<YcsCacheStoreConf>();
  conf->getDataDirs()->push_back(S(dataDir));
  conf->getDataDirCapacities()->push_back(int64_t{1} << 40);
  conf->getVolumeTypes()->push_back(S("disk"));
  conf->setHighWatermark(0.9);
  conf->setLowWatermark(0.6);
  conf->setWatermarkCheckInterval(3600);
  conf->setHealthProbeCheckInterval(3600);
  conf->setRamCacheSize(ramSize);
  auto store = std::make_shared<YcsCacheStore>(conf);
  if (store->init() != 0) {
    std::fprintf(stderr, "cannot open the cache store in %s\n", dataDir.c_str());
    std::exit(1);
  }
  if (store->pendingInitPartitionCount() > 0) {
    auto reply = std::make_shared<YfsxNssPartitionIdReplyProto>();
    reply->setFirstId(11);
    reply->setLastId(1000);
    store->setPartitionIds(reply);
  }
  store->start();
  return store;
}

std::string blockletId(int round, int i) { return "bench" + std::to_string(round) + "-" + std::to_string(i); }

// MB/s of writing every blocklet through writers, 16 per container.
double storeWrite(YcsCacheStore& store, const std::string& bytes, int round, int n, int32_t& partitionId) {
  auto start = std::chrono::steady_clock::now();
  std::shared_ptr<YcsBlockletOutputWriter> writer;
  for (int i = 0; i < n; ++i) {
    if (i % 16 == 0) writer = store.createWriter();
    auto w = std::make_shared<YcsBlockletWriteContext>();
    w->blockletId = S(blockletId(round, i));
    w->buffer = bytes.data();
    w->length = kBlocklet;
    auto ctx = std::make_shared<YcomHandleCtx>();
    writer->writeBlocklet(ctx, w);
    if (i % 16 == 15 || i + 1 == n) writer->commit(ctx);
    if (ctx->hasErr()) {
      std::fprintf(stderr, "write failed: %s\n", YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg()).c_str());
      std::exit(1);
    }
    partitionId = writer->getParititonId();
  }
  return static_cast<double>(n) * kBlocklet / 1e6 / seconds(start);
}

double plainWrite(const std::string& path, const std::string& bytes, int n) {
  // A new file, as the store writes new temp containers; dropping the old
  // one's pages is not part of the measure.
  ::unlink(path.c_str());
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  for (int i = 0; i < n; ++i) {
    if (::pwrite(fd, bytes.data(), kBlocklet, static_cast<off_t>(i) * kBlocklet) != kBlocklet) std::exit(1);
  }
  ::close(fd);
  return static_cast<double>(n) * kBlocklet / 1e6 / seconds(start);
}

double storeRead(YcsCacheStore& store, std::string& dst, int round, int n, int32_t partitionId, bool ram) {
  auto start = std::chrono::steady_clock::now();
  auto reader = store.openReader();
  for (int i = 0; i < n; ++i) {
    auto r = std::make_shared<YcsBlockletReadContext>();
    r->blockletId = S(blockletId(round, i));
    r->partitionId = ram ? 0 : partitionId;
    r->buffer = dst.data();
    r->offset = 0;
    r->length = kBlocklet;
    auto ctx = std::make_shared<YcomHandleCtx>();
    reader->readBlocklet(ctx, r);
    if (ctx->hasErr()) {
      std::fprintf(stderr, "read failed: %s\n", YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg()).c_str());
      std::exit(1);
    }
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  reader->close(ctx);
  return static_cast<double>(n) * kBlocklet / 1e6 / seconds(start);
}

double plainRead(const std::string& path, std::string& dst, int n) {
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  for (int i = 0; i < n; ++i) {
    if (::pread(fd, dst.data(), kBlocklet, static_cast<off_t>(i) * kBlocklet) != kBlocklet) std::exit(1);
  }
  ::close(fd);
  return static_cast<double>(n) * kBlocklet / 1e6 / seconds(start);
}

double plainMemcpy(const std::vector<std::string>& sources, std::string& dst) {
  auto start = std::chrono::steady_clock::now();
  for (const auto& s : sources) std::memcpy(dst.data(), s.data(), s.size());
  return static_cast<double>(sources.size()) * kBlocklet / 1e6 / seconds(start);
}

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dir") s.dir = argv[i + 1];
    else if (key == "--blocklets") s.blocklets = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--rounds") s.rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  Settings s = parse(argc, argv);
  std::string root = s.dir + "/cache_store_io_bench." + std::to_string(::getpid());
  ::mkdir(root.c_str(), 0755);
  std::string dataDir = root + "/data";
  ::mkdir(dataDir.c_str(), 0755);
  std::string plainFile = root + "/plain";
  std::string bytes(kBlocklet, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  std::string dst(kBlocklet, '\0');

  std::vector<double> sw, pw, sr, pr, rr, mr;
  {
    auto store = openStore(dataDir, static_cast<int64_t>(s.blocklets + 1) * kBlocklet);
    for (int round = 0; round < s.rounds; ++round) {
      int32_t pid = -1;
      sw.push_back(storeWrite(*store, bytes, round, s.blocklets, pid));
      pw.push_back(plainWrite(plainFile, bytes, s.blocklets));
      sr.push_back(storeRead(*store, dst, round, s.blocklets, pid, false));
      pr.push_back(plainRead(plainFile, dst, s.blocklets));
      (void)store->deleteFilelet(S("bench" + std::to_string(round)), pid);
    }
    // RAM: the cached buffers themselves against memcpy of as many buffers.
    std::vector<std::string> sources(static_cast<size_t>(s.blocklets), bytes);
    for (int i = 0; i < s.blocklets; ++i) {
      auto buf = std::make_shared<yrpc::IOBuf>();
      buf->append(bytes);
      auto ctx = std::make_shared<YcomHandleCtx>();
      store->getRamCache()->put(ctx, S(blockletId(99, i)), buf, false);
    }
    for (int round = 0; round < s.rounds; ++round) {
      rr.push_back(storeRead(*store, dst, 99, s.blocklets, 0, true));
      mr.push_back(plainMemcpy(sources, dst));
    }
    store->stop();
    store->destroy();
  }
  (void)YcomFileUtil::removeDir(root.c_str());
  std::printf("blocklets %d x 8 MiB, rounds %d, dir %s\n", s.blocklets, s.rounds, s.dir.c_str());
  std::printf("write: cache store %.0f MB/s, pwrite %.0f MB/s, ratio %.2f (target >= 0.70)\n", median(sw),
              median(pw), median(sw) / median(pw));
  std::printf("read:  cache store %.0f MB/s, pread %.0f MB/s, ratio %.2f (target >= 0.85)\n", median(sr), median(pr),
              median(sr) / median(pr));
  std::printf("ram:   cache store %.0f MB/s, memcpy %.0f MB/s, ratio %.2f (target >= 0.50)\n", median(rr),
              median(mr), median(rr) / median(mr));
  return 0;
}
