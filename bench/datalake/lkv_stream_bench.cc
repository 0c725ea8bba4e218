// Sequential write and read of one large data-lake file through the file
// streams (staging files and multipart upload on the way out, read-ahead on
// the way in) against the loopback data-lake fake, next to curl PUT and GET
// of the same bytes to the same block store in the same run.
//
//   lkv_stream_bench [--mib N] [--rounds R] [--dir D] [--store fake|s3rver]
//                    [--workers W] [--set KEY=VALUE]...
//
// N MiB (default 1024) in 1 MiB appends and reads with the default
// settings (--set changes one client setting, for experiments). The file
// is one block (never flushed); the fake answers the namespace calls of
// that layout; W processes of the fake (default 8) accept its requests, so
// that the stream's parallel ranged reads are not held to one Python
// interpreter lock. The block objects go to the fake as well (--store fake, the
// default: nimbo object type, NIMBO-signed, CRC-64 checked) or to s3rver
// (--store s3rver: S3 protocol). The curl baseline sends the same bytes
// from a file in D (default /tmp) to the same store, signed as that store
// checks, and reads them back to /dev/null. Reported: the median MB/s of
// the rounds and the ratios stream / curl. Needs liblzma or python3-crcmod
// for the fake's CRC-64, and for s3rver node with s3rver
// (scripts/install-deps.sh --test) and curl 7.75 or later.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloudblock/backend_service.h"
#include "common/logging.h"
#include "datalake/file_input_stream.h"
#include "datalake/output_stream.h"
#include "datalake/store_system.h"
#include "http/test_http_server.h"
#include "objectstore/nimbo_utils.h"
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

// curl with args and a NIMBO signature of method on resource (the fake's
// rule: HMAC-SHA1 over method, Content-MD5, Content-Type, Date and the
// resource), output to /dev/null; true when it succeeded.
bool curlNimbo(const std::string& method, const std::string& resource, const std::string& args) {
  const std::string type = "application/octet-stream";
  const std::string date = *YobjNimboUtils::getGmtStrTime();
  const std::string toSign = method + "\n\n" + type + "\n" + date + "\n" + resource;
  const YdoStringPtr signature = YobjNimboUtils::HMAC_SHA1(S(toSign), S("secret"));
  const std::string cmd = "curl -sSf -X " + method + " -H 'Content-Type: " + type + "' -H 'Date: " + date +
                          "' -H 'Authorization: NIMBO AK:" + *signature + "' " + args + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 1024;
  int rounds = 3;
  std::string dir = "/tmp";
  std::string store = "fake";
  std::string workers = "8";
  YdoOptions::Map extra;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    if (a == "--mib") mib = std::atoll(v.c_str());
    if (a == "--rounds") rounds = std::atoi(v.c_str());
    if (a == "--dir") dir = v;
    if (a == "--store") store = v;
    if (a == "--workers") workers = v;
    if (a == "--set" && v.find('=') != std::string::npos) extra[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
  }
  FLAGS_v = 0;
  if (store != "fake" && store != "s3rver") {
    fprintf(stderr, "--store is fake or s3rver\n");
    return 1;
  }
  const bool onFake = store == "fake";
  if (!onFake && S3rverPeer::script().empty()) {
    fprintf(stderr, "s3rver missing: run scripts/install-deps.sh --test\n");
    return 1;
  }
  std::unique_ptr<S3rverPeer> peer;
  if (!onFake) peer = std::make_unique<S3rverPeer>(std::vector<std::string>{"bench"});
  TestHttpServer fake("tests/datalake/fake_lkv.py",
                      {"--key", "AK", "--secret", "secret", "--bucket", "bkt", "--workers", workers});
  if ((peer != nullptr && !peer->ready()) || fake.port() <= 0) {
    fprintf(stderr, "s3rver or the data-lake fake did not start\n");
    return 1;
  }
  fake.setRoutes(routes(mib * kMiB));
  const std::string endpoint = "127.0.0.1:" + std::to_string(fake.port());

  YfsRequestOptionsPtr blockOptions;
  if (onFake) {
    blockOptions = std::make_shared<YfsRequestOptions>(
        S(endpoint), std::make_shared<YdoCredentialInfo>(S("AK"), S("secret"), S("")));
    blockOptions->setObjectType(OBJECT_STORE_NIMBO);
    // The store reports the CRC-64 of what it stored; the writer checks it.
    blockOptions->setEnableCrc64(true);
  } else {
    blockOptions = std::make_shared<YfsRequestOptions>(
        S(peer->endpoint()), std::make_shared<YdoCredentialInfo>(S("S3RVER"), S("S3RVER"), S("")));
    blockOptions->setObjectType(OBJECT_STORE_S3);
    blockOptions->setRegion(S("us-east-1"));
  }
  blockOptions->setSecondLevelDomain(true);
  blockOptions->setTimeout(120000);
  const std::string bucket = onFake ? "bkt" : "bench";
  // The fake is addressed as the data-lake paths name it: bucket.endpoint.
  const std::string blockUrl = onFake ? "nimbo://bkt." + endpoint + "/data/" : "nimbo://bench/data/";
  auto service = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S(blockUrl), blockOptions});
  if (!service->init()->isOk()) {
    fprintf(stderr, "block backend did not start\n");
    return 1;
  }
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
  auto lake = std::make_shared<YlkvStoreSystem>(settings);
  lake->setClientName(S("bench-client"));

  const std::string chunk = pattern(kMiB);
  const std::string file = dir + "/lkv-stream-bench-" + std::to_string(getpid());
  {
    std::ofstream out(file, std::ios::binary);
    for (int64_t i = 0; i < mib; ++i)
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const std::string url = "http://" + (onFake ? endpoint : peer->endpoint()) + "/" + bucket + "/";
  auto curlPut = [&] {
    return onFake ? curlNimbo("PUT", "/bkt/curl", "-T " + file + " " + url + "curl")
                  : curl("-T " + file + " " + url + "curl");
  };
  auto curlGet = [&] {
    return onFake ? curlNimbo("GET", "/bkt/curl", "-o /dev/null " + url + "curl")
                  : curl("-o /dev/null " + url + "curl");
  };
  const double mb = static_cast<double>(mib * kMiB) / 1e6;
  std::vector<double> sw, sr, cw, cr;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto t = std::chrono::steady_clock::now();
    ok = writeThroughStream(lake, chunk, mib);
    sw.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && readThroughStream(lake, mib * kMiB, chunk);
    sr.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && curlPut();
    cw.push_back(mb / seconds(t));
    t = std::chrono::steady_clock::now();
    ok = ok && curlGet();
    cr.push_back(mb / seconds(t));
  }
  std::remove(file.c_str());
  if (!ok) {
    fprintf(stderr, "a transfer failed\n");
    return 1;
  }
  printf("block store: %s; file of %lld MiB, %d rounds, median MB/s\n",
         onFake ? "the data-lake fake (nimbo)" : "s3rver (S3)", static_cast<long long>(mib), rounds);
  printf("  write: stream %8.1f   curl PUT %8.1f   ratio %.2f\n", median(sw), median(cw),
         median(sw) / median(cw));
  printf("  read:  stream %8.1f   curl GET %8.1f   ratio %.2f\n", median(sr), median(cr),
         median(sr) / median(cr));
  return 0;
}
