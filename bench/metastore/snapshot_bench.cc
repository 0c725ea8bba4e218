// Snapshot transfer between members: a checkpoint fetched over loopback
// from the snapshot file service (checked 1 MiB chunks), next to a plain
// local copy of the same files in the same run.
//
//   snapshot_bench [--mib=N] [--files=N]

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "metastore/raft/details/raft_snapshot.h"

namespace fs = std::filesystem;

// Times how fast a checkpoint travels from a snapshot server to a second checkpoint store, beside
// a synced local copy of the same files. main writes random files under index 1 of the source,
// starts the server on them and fills a manifest with its address, its token and the file list.
// The local copy is timed first, then the target's fetch, which gets that manifest. Both rates are
// computed from the same byte count.
int main(int argc, char** argv) {
  size_t mib = 256;
  int files = 4;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--mib=", 6) == 0) mib = strtoull(argv[i] + 6, nullptr, 10);
    if (strncmp(argv[i], "--files=", 8) == 0) files = atoi(argv[i] + 8);
  }
  char tmpl[] = "/tmp/snapshot_bench_XXXXXX";
  std::string base = mkdtemp(tmpl);
  auto source = std::make_shared<YdoxRaftCheckpoints>(base + "/source");
  YdoxRaftCheckpoints target(base + "/target");
  YdoxRaftSnapshotManifest m;
  // This index has to match the one used for pathOf and list below, as it names the checkpoint
  // directory.
  m.index = 1;
  std::mt19937_64 gen(7);
  std::string chunk(1 << 20, '\0');
  fs::create_directories(source->pathOf(1));
  // With four files the names are CURRENT, 1.sst, 2.sst and 3.sst, as found in a RocksDB
  // checkpoint.
  for (int f = 0; f < files; ++f) {
    std::string name = f == 0 ? "CURRENT" : std::to_string(f) + ".sst";
    std::ofstream out(source->pathOf(1) + "/" + name, std::ios::binary);
    // Integer division can round the total down: 10 MiB over 4 files writes 2 MiB each, 8 MiB
    // altogether. The rates stay right because they use the listed sizes and not the option.
    for (size_t i = 0; i < mib / files; ++i) {
      // The chunk size is a multiple of 8, so the last 8-byte copy ends exactly at the end of the
      // buffer.
      for (size_t j = 0; j < chunk.size(); j += 8) {
        uint64_t v = gen();
        memcpy(&chunk[j], &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  YdoxRaftSnapshotServer server;
  if (server.start("127.0.0.1", 0, source, [](const std::string&) { return true; }) != 0) {
    fprintf(stderr, "server start failed\n");
    return 1;
  }
  // The server was started with port 0, so its address is asked for after the start.
  m.server = server.address();
  m.token = server.token();
  if (!source->list(1, m.files)) {
    fprintf(stderr, "checkpoint listing failed\n");
    return 1;
  }
  uint64_t bytes = 0;
  for (const auto& f : m.files) bytes += f.size;

  // Baseline: the same files copied locally and synced, as a fetch syncs.
  auto t0 = std::chrono::steady_clock::now();
  fs::copy(source->pathOf(1), base + "/copy", fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(base + "/copy")) {
    int fd = open(e.path().c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
  }
  double copySec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::string err;
  t0 = std::chrono::steady_clock::now();
  bool ok = target.fetch(m, &err);
  double fetchSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The result is kept in ok so that the server is stopped and the temporary files are removed on
  // failure too.
  server.stop();
  fs::remove_all(base);
  if (!ok) {
    fprintf(stderr, "fetch failed: %s\n", err.c_str());
    return 1;
  }
  double mb = static_cast<double>(bytes) / (1 << 20);
  printf("%-34s %10s\n", "transfer", "MiB/s");
  printf("%-34s %10.0f\n", "local copy + fsync (baseline)", mb / copySec);
  printf("%-34s %10.0f\n", "fetch over loopback, synced", mb / fetchSec);
  // The size cancels out, leaving copy time over fetch time: a 0.5 s copy and a 1 s fetch give
  // 0.50.
  printf("ratio fetch/copy: %.2f (%.0f MiB in %d files)\n", (mb / fetchSec) / (mb / copySec), mb, files);
  return 0;
}
