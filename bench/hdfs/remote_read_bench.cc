// Sequential reads of a block from the loopback fake datanode of the tests
// next to a raw TCP read of the same bytes, in the same run.
//
//   hdfs_remote_read_bench [--mib M] [--rounds R] [--piece P] [--packet-chunks C]
//
// One replica of M MiB (default 128; 1024 for the 1 GiB figure) with CRC-32C
// sums per 512 bytes is served in packets of C chunks (default 128, 64 KiB
// of data as a datanode sends). Each round reads the whole block in pieces of
// P KiB (default 1024):
//   raw tcp     a loopback server sends the bytes with plain send(), the
//               client recv()s them into its buffer;
//   remote      the remote block reader, without and with checksum
//               verification.
// Reported: the median MB/s of the rounds and the ratio to the raw read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "common/test_ports.h"
#include "fake_datanode.h"
#include "hdfs/peer_cache.h"
#include "hdfs/remote_block_reader.h"
#include "hdfs/session_config.h"
#include "read_rounds.h"

namespace {

constexpr int64_t kBlockId = 7;

YdoStringPtr P(const std::string& s) { return std::make_shared<std::string>(s); }

struct Args {
  int64_t mib = 128;
  int rounds = 5;
  int32_t pieceKib = 1024;
  int packetChunks = 128;
};

// A loopback server that sends the whole of data to each connection.
class RawServer {
 public:
  explicit RawServer(const std::string& data) : data_(data) {
    fd_ = testports::bindLoopback(0);
    ::listen(fd_, 8);
    port_ = testports::boundPort(fd_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      size_t off = 0;
      while (off < data_.size()) {
        const size_t n = std::min<size_t>(64 << 10, data_.size() - off);
        const ssize_t w = ::send(c, data_.data() + off, n, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      ::close(c);
    }
  }

  const std::string& data_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

bool ReadRaw(int port, std::vector<char>& buf, int64_t length) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int64_t done = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    while (done < length) {
      const ssize_t n = ::recv(
          fd, buf.data(), std::min<int64_t>(static_cast<int64_t>(buf.size()), length - done), 0);
      if (n <= 0) break;
      done += n;
    }
  }
  ::close(fd);
  return done == length;
}

bool ReadRemote(const YfsDatanodeInfoPtr& node, const YhdfsPeerCachePtr& cache,
                const std::shared_ptr<YhdfsSessionConfig>& conf, bool verify,
                std::vector<char>& buf, int64_t length) {
  auto block = std::make_shared<YfsExtendedBlock>(P("bench"), kBlockId, length, 1);
  auto token = std::make_shared<YfsToken>(P("id"), P("pw"), P("HDFS_BLOCK_TOKEN"), P(""));
  YhdfsRemoteBlockReader reader(block, node, cache, 0, length, token, P("bench"), verify, conf);
  if (!reader.init()->isOk()) return false;
  int64_t done = 0;
  while (done < length) {
    int32_t n = 0;
    const auto want =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), length - done));
    YfsStatusPtr st = reader.read(buf.data(), want, &n);
    if (!st->isOk()) {
      std::fprintf(stderr, "%s\n", st->toString().c_str());
      return false;
    }
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--mib")
      a.mib = std::atoll(argv[i + 1]);
    else if (k == "--rounds")
      a.rounds = std::atoi(argv[i + 1]);
    else if (k == "--piece")
      a.pieceKib = std::atoi(argv[i + 1]);
    else if (k == "--packet-chunks")
      a.packetChunks = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (a.mib <= 0 || a.rounds <= 0 || a.pieceKib <= 0 || a.packetChunks <= 0) {
    std::fprintf(stderr, "sizes and rounds must be positive\n");
    return 2;
  }
  const int64_t length = a.mib << 20;
  yfs::test::FakeDatanode::Replica replica;
  replica.data.resize(static_cast<size_t>(length));
  for (size_t i = 0; i < replica.data.size(); ++i) {
    replica.data[i] = static_cast<char>((i * 2654435761u) >> 24);
  }
  auto crc = YcomChecksum::newCrc32c();
  replica.sums.reserve(static_cast<size_t>(length / 512 * 4 + 4));
  for (int64_t off = 0; off < length; off += 512) {
    crc->reset();
    crc->update(replica.data.data() + off, static_cast<int32_t>(std::min<int64_t>(512, length - off)));
    const uint32_t v = crc->getValue();
    for (int k = 3; k >= 0; --k) replica.sums += static_cast<char>((v >> (8 * k)) & 0xFF);
  }

  yfs::test::FakeDatanode dn(a.packetChunks);
  dn.setReplica(kBlockId, replica);
  RawServer raw(replica.data);
  auto conf = std::make_shared<YhdfsSessionConfig>();
  conf->load(std::make_shared<YdoOptions>(
      std::map<std::string, std::string>{{"dfs.client.socketcache.expiryMsec", "600000"}}));
  auto cache = std::make_shared<YhdfsPeerCache>(conf);
  auto id = std::make_shared<YfsDatanodeID>(P("127.0.0.1"), P("localhost"),
                                            P("bench-dn"), dn.port(), 0, 0, 0);
  auto node = std::make_shared<YfsDatanodeInfo>(id);
  std::vector<char> buf(static_cast<size_t>(a.pieceKib) << 10);

  struct Kind {
    const char* name;
    bool remote, verify;
  } kinds[] = {{"raw tcp", false, false}, {"remote", true, false}, {"remote+verify", true, true}};
  std::printf("block %lld MiB, packets of %d x 512 bytes, pieces of %d KiB, %d rounds\n",
              static_cast<long long>(a.mib), a.packetChunks, a.pieceKib, a.rounds);
  std::vector<std::string> names;
  for (const Kind& k : kinds) names.emplace_back(k.name);
  const int rc = hdfsbench::RunAlternating(names, a.rounds, length, [&](size_t i) {
    const Kind& k = kinds[i];
    return k.remote ? ReadRemote(node, cache, conf, k.verify, buf, length)
                    : ReadRaw(raw.port(), buf, length);
  });
  YhdfsPeerCache::Map().setMaxSize(0);
  return rc;
}
