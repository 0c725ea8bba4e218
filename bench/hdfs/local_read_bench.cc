// Short-circuit reads of a local block file next to plain pread of the same
// file, in the same run.
//
//   hdfs_local_read_bench [--dir D] [--mib M] [--rounds R] [--piece P]
//
// One block file of M MiB (default 256) and its meta file (CRC-32C per 512
// bytes) are written under D (default $TMPDIR or /tmp). Each round reads the
// whole block in pieces of P KiB (default 1024):
//   pread       pread of the data file into the caller's buffer;
//   mapped      the local block reader through the memory-mapped readers;
//   buffered    the local block reader through buffered file streams;
// each reader both without and with checksum verification. The page cache
// holds the files (a warm-up round precedes the others), so the figures
// compare the reading code with the copy. Reported: the median MB/s of the
// rounds and the ratio to pread.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "hdfs/local_block_reader.h"
#include "hdfs/session_config.h"
#include "read_rounds.h"
#include "hdfs/short_circuit.h"

namespace {

struct Args {
  std::string dir;
  int64_t mib = 256;
  int rounds = 7;
  int32_t pieceKib = 1024;
};

bool WriteAll(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

std::string Meta(const std::string& data) {
  std::string m = {0, 1, 2, 0, 0, 2, 0};  // version 1, CRC-32C, 512 bytes per sum
  auto crc = YcomChecksum::newCrc32c();
  for (size_t off = 0; off < data.size(); off += 512) {
    crc->reset();
    crc->update(data.data() + off, static_cast<int32_t>(std::min<size_t>(512, data.size() - off)));
    const uint32_t v = crc->getValue();
    for (int i = 3; i >= 0; --i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return m;
}

// One whole read of the block by pread; false on a failure.
bool ReadPread(const std::string& path, std::vector<char>& buf, int64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int64_t off = 0;
  while (off < length) {
    const ssize_t n = ::pread(
        fd, buf.data(), std::min<int64_t>(static_cast<int64_t>(buf.size()), length - off), off);
    if (n <= 0) break;
    off += n;
  }
  ::close(fd);
  return off == length;
}

bool ReadLocal(const std::string& dir, bool mapped, bool verify, std::vector<char>& buf,
               int64_t length, const YhdfsSessionConfigPtr& conf) {
  auto make = [mapped]() -> std::shared_ptr<YhdfsFileWrapper> {
    if (mapped) return std::make_shared<YhdfsMappedFileWrapper>();
    return std::make_shared<YhdfsCFileWrapper>();
  };
  auto data = make(), meta = make();
  if (!data->open(dir + "/blk_1") || !meta->open(dir + "/blk_1_1.meta")) return false;
  auto info = std::make_shared<YhdfsReadShortCircuitInfo>(
      YhdfsYhdfsReadShortCircuitInfoKey(1, 1, nullptr), true);
  info->setDataFile(data);
  info->setMetaFile(meta);
  auto block =
      std::make_shared<YfsExtendedBlock>(std::make_shared<std::string>("bench"), 1, length, 1);
  YhdfsLocalBlockReader reader(info, block, 0, verify, conf, std::make_shared<std::vector<char>>());
  if (!reader.init()->isOk()) return false;
  int64_t done = 0;
  while (done < length) {
    int32_t n = 0;
    const auto want =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), length - done));
    if (!reader.read(buf.data(), want, &n)->isOk() || n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  const char* tmp = std::getenv("TMPDIR");
  a.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--dir")
      a.dir = argv[i + 1];
    else if (k == "--mib")
      a.mib = std::atoll(argv[i + 1]);
    else if (k == "--rounds")
      a.rounds = std::atoi(argv[i + 1]);
    else if (k == "--piece")
      a.pieceKib = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (a.mib <= 0 || a.rounds <= 0 || a.pieceKib <= 0) {
    std::fprintf(stderr, "sizes and rounds must be positive\n");
    return 2;
  }
  std::string dir = a.dir + "/hdfs-local-read-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const int64_t length = a.mib << 20;
  std::string data(static_cast<size_t>(length), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
  if (!WriteAll(dir + "/blk_1", data) || !WriteAll(dir + "/blk_1_1.meta", Meta(data))) {
    std::fprintf(stderr, "cannot write the block files under %s\n", dir.c_str());
    return 1;
  }
  data.clear();
  data.shrink_to_fit();
  auto conf = std::make_shared<YhdfsSessionConfig>();
  conf->load(std::make_shared<YdoOptions>(std::map<std::string, std::string>{}));
  std::vector<char> buf(static_cast<size_t>(a.pieceKib) << 10);

  struct Kind {
    const char* name;
    bool local, mapped, verify;
  } kinds[] = {{"pread", false, false, false},
               {"mapped", true, true, false},
               {"mapped+verify", true, true, true},
               {"buffered", true, false, false},
               {"buffered+verify", true, false, true}};
  std::printf("block %lld MiB, pieces of %d KiB, %d rounds\n", static_cast<long long>(a.mib),
              a.pieceKib, a.rounds);
  std::vector<std::string> names;
  for (const Kind& k : kinds) names.emplace_back(k.name);
  const int rc = hdfsbench::RunAlternating(names, a.rounds, length, [&](size_t i) {
    const Kind& k = kinds[i];
    return k.local ? ReadLocal(dir, k.mapped, k.verify, buf, length, conf)
                   : ReadPread(dir + "/blk_1", buf, length);
  });
  ::unlink((dir + "/blk_1").c_str());
  ::unlink((dir + "/blk_1_1.meta").c_str());
  ::rmdir(dir.c_str());
  return rc;
}
