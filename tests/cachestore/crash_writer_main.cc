// Registers and deletes blocklets in a partition until it is killed,
// acknowledging each finished operation on stdout:
//   R <blocklet id> <size> ...   a registration returned success
//   D? <filelet>                 a deletion is about to start
//   D <filelet>                  it returned success
// A blocklet's bytes are its id repeated, so a reader can check them.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cachestore/partition.h"
#include "cachestore/storage_volume.h"
#include "common/test_strings.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

void ack(const std::string& line) {
  std::string text = line + "\n";
  if (::write(1, text.data(), text.size()) < 0) _exit(3);
}

std::string contentOf(const std::string& id, int64_t size) {
  std::string bytes;
  std::string unit = id + "|";
  while (static_cast<int64_t>(bytes.size()) < size) bytes += unit;
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  YcsPartitionConf conf;
  conf.dataDir = S(argv[1]);
  conf.capacity = 100LL << 30;
  conf.volumeType = S("disk");
  YcsPartition p(conf);
  if (p.init() != 0) return 1;
  p.start();
  std::mt19937 rng(static_cast<uint32_t>(std::stoul(argv[2])));
  std::vector<std::string> registered;
  for (int round = 0;; ++round) {
    std::string filelet = "f" + std::string(argv[2]) + "x" + std::to_string(round);
    if (round % 4 == 3 && !registered.empty()) {
      std::string victim = registered[rng() % registered.size()];
      ack("D? " + victim);
      if (p.deleteFilelet(S(victim)) >= 0) ack("D " + victim);
      continue;
    }
    int n = 1 + static_cast<int>(rng() % 4);
    std::string path = *p.getTmpPath() + "/yelvocache_" + filelet;
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::shared_ptr<YfsxVolumeWriter> writer;
    p.getStorageVolume()->create(ctx, S(path), writer);
    writer->open(ctx);
    auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
    infos->setPath(S(path));
    std::string line = "R";
    for (int i = 0; i < n; ++i) {
      std::string id = filelet + "-" + std::to_string(i);
      int64_t size = 1000 + static_cast<int64_t>(rng() % 60000);
      std::string bytes = contentOf(id, size);
      writer->write(ctx, bytes.data(), i * 8388608LL, size);
      auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
      info->setBlockletId(S(id));
      info->setSize(size);
      info->setThumbnail(S(bytes.substr(0, 16)));
      infos->addRegisterInfo(info);
      line += " " + id + " " + std::to_string(size);
    }
    writer->close(ctx);
    if (ctx->hasErr()) return 1;
    p.registerBlocklets(ctx, infos);
    if (ctx->hasErr()) return 1;
    registered.push_back(filelet);
    ack(line);
  }
}
