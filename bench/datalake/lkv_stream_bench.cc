// Sequential write and read of one large data-lake file through the file
// streams (staging files and multipart upload on the way out, read-ahead on
// the way in) against the loopback namespace fake and s3rver, next to curl
// PUT and GET of the same bytes in the same run.
//
//   lkv_stream_bench [--mib N] [--rounds R] [--dir D] [--set KEY=VALUE]...
//
// N MiB (default 1024) in 1 MiB appends and reads with the default
// settings (--set changes one client setting, for experiments). The file is one block (never flushed); the fake answers the
// namespace calls of that layout. The curl baseline sends the same bytes
// from a file in D (default /tmp), signed with SigV4, and reads them back
// to /dev/null. Reported: the median MB/s of the rounds and the ratios
// stream / curl. Needs node with s3rver (scripts/install-deps.sh --test)
// and curl 7.75 or later.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cloudblock/backend_service.h"
#include "common/logging.h"
#include "datalake/file_input_stream.h"
#include "datalake/output_stream.h"
#include "datalake/store_system.h"
#include "http/test_http_server.h"
#include "objectstore/s3rver_peer.h"
#include "transfer_bench_util.h"

namespace {

using transferbench::curl;
using transferbench::median;
using transferbench::pattern;
using transferbench::seconds;

constexpr int64_t kMiB = 1048576;

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

std::string json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string answer(const std::string& inner) {
  return "{\"status\": 200, \"body\": " + json("<response>" + inner + "</response>") + "}";
}

std::string block(int64_t size) {
  return "<extendedBlock><poolId/><blockId>1</blockId><generationStamp>1</"
         "generationStamp><numBytes>" +
         std::to_string(size) + "</numBytes><backendType>1</backendType></extendedBlock>";
}

// Routes of a one-block file of size bytes.
std::string routes(int64_t size) {
  const std::string status =
      "<status><fileId>1</fileId><length>0</length><path>/bench</path><permission>420</"
      "permission><owner>o</owner>"
      "<ownerGroup>g</ownerGroup><mtime>1</mtime><atime>1</atime><isDir>false</"
      "isDir><storagePolicy>0</storagePolicy>"
      "<deltaGeneration>0</deltaGeneration></status>";
  return "{\"createFile\": " + answer(status) +
         ", \"addBlock\": " + answer(block(0) + "<offset>0</offset>") +
         ", \"completeFile\": " + answer("<result>true</result>") + ", \"getBlockLocations\": " +
         answer("<fileLength>" + std::to_string(size) +
                "</fileLength><underConstruction>false</underConstruction>"
                "<isLastBlockComplete>true</isLastBlockComplete><blocks><block>" +
                block(size) +
                "<offset>0</offset><corrupt>false</corrupt></block></blocks><fileId>1</fileId>") +
         "}";
}

bool writeThroughStream(const YlkvStoreSystemPtr& store, const std::string& chunk, int64_t chunks) {
  auto ctx = std::make_shared<YlkvContext>(store, nullptr, nullptr);
  YlkvFileOutputStream out;
  out.open(ctx, store, S("/bench"), 3, 0644, false, 0, 0);
  for (int64_t i = 0; i < chunks && ctx->isOk(); ++i)
    out.append(ctx, chunk.data(), static_cast<int64_t>(chunk.size()));
  if (ctx->isOk()) out.close(ctx);
  if (!ctx->isOk())
    fprintf(stderr, "stream write failed: %s\n", ctx->getStatus()->toString().c_str());
  return ctx->isOk();
}

bool readThroughStream(const YlkvStoreSystemPtr& store, int64_t length, const std::string& expect) {
  auto ctx = std::make_shared<YlkvContext>(store, nullptr, nullptr);
  YlkvFileInputStream in;
  in.open(ctx, store, S("/bench"), true);
  std::string buf(kMiB, '\0');
  int64_t total = 0;
  while (ctx->isOk()) {
    int32_t got = 0;
    // Reads stop at slice ends: fill one whole chunk to compare it.
    while (got < kMiB && ctx->isOk()) {
      int32_t n = 0;
      in.read(ctx, buf.data() + got, static_cast<int32_t>(kMiB) - got, n);
      if (n < 0) break;
      got += n;
    }
    if (got == 0) break;
    if (got == kMiB && buf != expect) {
      fprintf(stderr, "stream read returned other bytes at %lld\n", static_cast<long long>(total));
      return false;
    }
    total += got;
  }
  if (!ctx->isOk())
    fprintf(stderr, "stream read failed: %s\n", ctx->getStatus()->toString().c_str());
  in.close(ctx);
  return ctx->isOk() && total == length;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 1024;
  int rounds = 3;
  std::string dir = "/tmp";
  YdoOptions::Map extra;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--mib") mib = std::atoll(v.c_str());
    if (a == "--rounds") rounds = std::atoi(v.c_str());
    if (a == "--dir") dir = v;
    if (a == "--set" && v.find('=') != std::string::npos) extra[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
  }
  FLAGS_v = 0;
  if (S3rverPeer::script().empty()) {
    fprintf(stderr, "s3rver missing: run scripts/install-deps.sh --test\n");
    return 1;
  }
  S3rverPeer peer({"bench"});
  TestHttpServer fake("tests/datalake/fake_lkv.py",
                      {"--key", "AK", "--secret", "secret", "--bucket", "bkt"});
  if (!peer.ready() || fake.port() <= 0) {
    fprintf(stderr, "s3rver or the namespace fake did not start\n");
    return 1;
  }
  fake.setRoutes(routes(mib * kMiB));

  auto blockOptions = std::make_shared<YfsRequestOptions>(
      S(peer.endpoint()), std::make_shared<YdoCredentialInfo>(S("S3RVER"), S("S3RVER"), S("")));
  blockOptions->setSecondLevelDomain(true);
  blockOptions->setObjectType(OBJECT_STORE_S3);
  blockOptions->setRegion(S("us-east-1"));
  blockOptions->setTimeout(120000);
  auto service = std::make_shared<YfsCloudBackendService>(
      YfsBackendConf{S("nimbo://bench/data/"), blockOptions});
  if (!service->init()->isOk()) {
    fprintf(stderr, "block backend did not start\n");
    return 1;
  }
  const std::string endpoint = "127.0.0.1:" + std::to_string(fake.port());
  YlkvStoreSettings settings;
  settings.bucket = S("bkt");
  settings.nsName = S("ns1");
  settings.nimboUser = S("bench");
  settings.requestUser = S("bench");
  settings.clientAddress = S("127.0.0.1");
  settings.dfsRestUrl = S("http://" + endpoint + "/?dfs");
  settings.requestOptions = std::make_shared<YfsRequestOptions>(
      S(endpoint), std::make_shared<YdoCredentialInfo>(S("AK"), S("secret"), S("")));
  settings.backendService = service;
  extra["fs.nimbo.tmp.data.dirs"] = dir;
  settings.options = std::make_shared<YdoOptions>(extra);
  auto store = std::make_shared<YlkvStoreSystem>(settings);
  store->setClientName(S("bench-client"));

  const std::string chunk = pattern(kMiB);
  const std::string file = dir + "/lkv-stream-bench-" + std::to_string(getpid());
  {
    std::ofstream out(file, std::ios::binary);
    for (int64_t i = 0; i < mib; ++i)
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const std::string url = "http://" + peer.endpoint() + "/bench/";
  const double mb = static_cast<double>(mib * kMiB) / 1e6;
  std::vector<double> sw, sr, cw, cr;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto t = std::chrono::steady_clock::now();
    ok = writeThroughStream(store, chunk, mib);
    sw.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && readThroughStream(store, mib * kMiB, chunk);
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
  printf("file of %lld MiB, %d rounds, median MB/s\n", static_cast<long long>(mib), rounds);
  printf("  write: stream %8.1f   curl PUT %8.1f   ratio %.2f\n", median(sw), median(cw),
         median(sw) / median(cw));
  printf("  read:  stream %8.1f   curl GET %8.1f   ratio %.2f\n", median(sr), median(cr),
         median(sr) / median(cr));
  return 0;
}
