// Sequential write and read of one large object through the object writer
// (staging files, multipart upload) and the object reader (read-ahead) on
// s3rver over loopback, next to curl PUT and GET of the same bytes in the
// same run.
//
//   object_stream_bench [--mib N] [--rounds R] [--dir D]
//
// N MiB (default 256) in 1 MiB writes and reads with the default settings
// (8 MiB blocklets, 1 MiB buffers, 10 pending parts, 48 read-ahead blocks).
// The curl baseline sends the same bytes from a file in D (default /tmp),
// signed with SigV4, and reads the object back to /dev/null. Reported: the
// median MB/s of the rounds and the ratios stream / curl. Needs node with
// s3rver (scripts/install-deps.sh --test) and curl 7.75 or later.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/logging.h"
#include "objectstore/request_options.h"
#include "objectstore/s3rver_peer.h"
#include "objstreams/object_reader.h"
#include "objstreams/object_writer.h"
#include "transfer_bench_util.h"

namespace {

using transferbench::curl;
using transferbench::median;
using transferbench::pattern;
using transferbench::seconds;

constexpr int64_t kMiB = 1048576;

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

bool writeThroughStream(const YobjRequestOptionsPtr& options, const std::string& key, const std::string& chunk,
                        int64_t chunks, const std::string& dir) {
  auto dirs = std::make_shared<YdoStringList>();
  dirs->push_back(S(dir));
  YobjWriter writer(options, 8 * kMiB, static_cast<int32_t>(kMiB), 10, dirs, -1);
  auto ctx = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  writer.init(ctx, S("s3://bench.endpoint/" + key), nullptr, nullptr, true);
  for (int64_t i = 0; i < chunks && ctx->isOk(); ++i) writer.write(ctx, chunk.data(), static_cast<int64_t>(chunk.size()));
  if (ctx->isOk()) writer.close(ctx, true);
  if (!ctx->isOk()) fprintf(stderr, "stream write failed: %s\n", ctx->errorMessage->c_str());
  return ctx->isOk();
}

bool readThroughStream(const YobjRequestOptionsPtr& options, const std::string& key, int64_t length,
                       const std::string& expect) {
  YobjReader reader(options, static_cast<int32_t>(kMiB), 48, 2 * static_cast<int32_t>(kMiB));
  auto ctx = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  reader.init(ctx, S("s3://bench.endpoint/" + key), length);
  std::string buf(kMiB, '\0');
  int64_t total = 0;
  while (ctx->isOk()) {
    int64_t n = 0;
    reader.read(ctx, kMiB, buf.data(), n);
    if (n <= 0) break;
    if (n == kMiB && buf != expect) {
      fprintf(stderr, "stream read returned other bytes at %lld\n", static_cast<long long>(total));
      return false;
    }
    total += n;
  }
  if (!ctx->isOk()) fprintf(stderr, "stream read failed: %s\n", ctx->errorMessage->c_str());
  return ctx->isOk() && total == length;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 256;
  int rounds = 3;
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--mib") mib = std::atoll(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--dir") dir = argv[i + 1];
  }
  FLAGS_v = 0;
  if (S3rverPeer::script().empty()) {
    fprintf(stderr, "s3rver missing: run scripts/install-deps.sh --test\n");
    return 1;
  }
  S3rverPeer peer({"bench"});
  if (!peer.ready()) {
    fprintf(stderr, "s3rver did not start\n");
    return 1;
  }
  auto options = std::make_shared<YobjRequestOptions>(
      S(peer.endpoint()), std::make_shared<YdoCredentialInfo>(S("S3RVER"), S("S3RVER"), S("")), 16, 2, 100, 120000,
      3000);
  options->setObjectType(OBJECT_STORE_S3);
  options->setSecondLevelDomain(true);
  options->setRegion(S("us-east-1"));

  const std::string chunk = pattern(kMiB);
  const std::string file = dir + "/object-stream-bench-" + std::to_string(getpid());
  {
    std::ofstream out(file, std::ios::binary);
    for (int64_t i = 0; i < mib; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const std::string url = "http://" + peer.endpoint() + "/bench/";
  const double mb = static_cast<double>(mib * kMiB) / 1e6;
  std::vector<double> sw, sr, cw, cr;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto t = std::chrono::steady_clock::now();
    ok = writeThroughStream(options, "stream", chunk, mib, dir);
    sw.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && readThroughStream(options, "stream", mib * kMiB, chunk);
    sr.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && curl("-T " + file + " " + url + "curl");
    cw.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && curl("-o /dev/null " + url + "curl");
    cr.push_back(mb / seconds(t));
  }
  std::remove(file.c_str());
  if (!ok) {
    fprintf(stderr, "a transfer failed\n");
    return 1;
  }
  printf("object of %lld MiB, %d rounds, median MB/s\n", static_cast<long long>(mib), rounds);
  printf("  write: stream %8.1f   curl PUT %8.1f   ratio %.2f\n", median(sw), median(cw), median(sw) / median(cw));
  printf("  read:  stream %8.1f   curl GET %8.1f   ratio %.2f\n", median(sr), median(cr), median(sr) / median(cr));
  return 0;
}
