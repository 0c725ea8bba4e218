// The LRU map, the datanode connection cache and the remote block reader
// against a loopback fake datanode.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/fs_status.h"
#include "common/test_wait.h"
#include "common/timer.h"
#include "hdfs/lru_map.h"
#include "hdfs/peer_cache.h"
#include "hdfs/remote_block_reader.h"
#include "hdfs/session_config.h"
#include "fake_datanode.h"
#include "test_helpers.h"

namespace yfs::test {
namespace {

TEST(YfsLruMap, EvictsTheLeastRecentlyUsed) {
  YfsLruMap<std::string, int> m;
  m.setMaxSize(2);
  m.insert("A", 1);
  m.insert("B", 2);
  m.insert("C", 3);
  int v = 0;
  EXPECT_FALSE(m.find("A", &v));
  EXPECT_EQ(m.size(), 2u);
  ASSERT_TRUE(m.find("B", &v));  // B moves to the front, C is now the oldest
  EXPECT_EQ(v, 2);
  m.insert("D", 4);
  EXPECT_FALSE(m.find("C", &v));
  EXPECT_TRUE(m.find("B", &v));
  m.insert("B", 5);  // replaces
  EXPECT_EQ(m.size(), 2u);
  ASSERT_TRUE(m.findAndErase("B", &v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(m.find("B", &v));
  m.insert("E", 6);
  m.setMaxSize(1);  // drops the oldest at once
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.find("E", &v));
  m.setMaxSize(0);
  m.insert("F", 7);
  EXPECT_EQ(m.size(), 0u);
  m.erase("F");
}

std::shared_ptr<YhdfsSessionConfig> Conf(const std::map<std::string, std::string>& m = {}) {
  auto c = std::make_shared<YhdfsSessionConfig>();
  c->load(Options(m));
  return c;
}

// A datanode identity unique to the process, so that the shared idle map
// never hands one test's connection to another.
YfsDatanodeInfoPtr Node(int port, const std::string& ip = "127.0.0.1") {
  static std::atomic<int> seq{0};
  auto id = std::make_shared<YfsDatanodeID>(P(ip), P("localhost"), P("dn-" + std::to_string(++seq)),
                                            port, 0, 0, 0);
  return std::make_shared<YfsDatanodeInfo>(id);
}

TEST(YhdfsPeerCache, KeysReuseAndExpiry) {
  auto id = std::make_shared<YfsDatanodeID>(P("10.1.2.3"), P("h"), P("u-1"), 50010, 0, 0, 0);
  EXPECT_EQ(YhdfsPeerCache::buildKey(YfsDatanodeInfo(id)), "10.1.2.350010u-1");

  YhdfsPeerCache cache(Conf({{"dfs.client.socketcache.expiryMsec", "60000"}}));
  auto a = Node(1), b = Node(1);  // same address, different UUIDs
  auto s1 = std::make_shared<YfsTcpSocketImpl>(), s2 = std::make_shared<YfsTcpSocketImpl>();
  cache.addConnection(s1, *a);
  cache.addConnection(s2, *a);  // replaces s1
  EXPECT_EQ(cache.getConnection(*b), nullptr);
  EXPECT_EQ(cache.getConnection(*a), s2);
  EXPECT_EQ(cache.getConnection(*a), nullptr);  // taken out on lookup

  YhdfsPeerCache quick(Conf({{"dfs.client.socketcache.expiryMsec", "0"}}));
  quick.addConnection(s1, *a);
  CommonTimer t;
  while (t.elapsedMilli() < 2) {
  }
  EXPECT_EQ(quick.getConnection(*a), nullptr);
}

// The id of the one running thread named name, or 0.
pid_t ThreadNamed(const std::string& name) {
  pid_t found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) found = static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return found;
}

constexpr int kNoThreadIdReused = 77;

// Run by IdleConnectionsAreClosedAtExit in a process of its own. The leak
// checker of this toolchain finds a thread's stack by the thread's kernel id
// and keeps the record of every thread that has ended, so a live thread that
// is given the id of an ended one is not scanned at exit. Asio keeps the
// memory of a finished operation for reuse on the stack of the I/O thread
// that ran it. Here a connection whose I/O thread has such an id writes once,
// goes idle into the shared map and the process exits: a connection still
// open at exit shows as a leak.
TEST(YhdfsPeerCache, DISABLED_ExitChild) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  std::unordered_set<pid_t> ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t id = 0;
    std::thread([&id] { id = ::gettid(); }).join();
    ended.insert(id);
    if (ended.count(id + 1) == 0) continue;  // ids are handed out in order
    auto sock = std::make_shared<YfsTcpSocketImpl>();
    sock->connect("127.0.0.1", port);
    const int accepted = ::accept(listener, nullptr, nullptr);
    pid_t io = 0;  // the thread names itself once it runs
    for (int i = 0; i < 10000 && io == 0; ++i) {
      io = ThreadNamed("yfs-tcp-io");
      if (io == 0) std::this_thread::yield();
    }
    if (ended.count(io) == 0) {
      sock->close();
      if (accepted >= 0) ::close(accepted);
      ended.insert(io);
      continue;
    }
    const char bytes[64] = {};
    sock->writeFully(bytes, sizeof(bytes), 10000);
    YhdfsPeerCache cache(Conf({{"dfs.client.socketcache.expiryMsec", "600000"}}));
    cache.addConnection(sock, *Node(port));
    sock.reset();  // the map holds the only reference
    std::exit(0);
  }
  std::_Exit(kNoThreadIdReused);
}

TEST(YhdfsPeerCache, IdleConnectionsAreClosedAtExit) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd = "'" + std::string(self) +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=YhdfsPeerCache.DISABLED_ExitChild 2>&1";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, got);
  const int status = ::pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  if (WEXITSTATUS(status) == kNoThreadIdReused) GTEST_SKIP() << "no thread id was reused within 20 s";
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
}

constexpr int64_t kBlockId = 42;

YfsTokenPtr Token() { return std::make_shared<YfsToken>(P("id"), P("pw"), P("HDFS_BLOCK_TOKEN"), P("")); }

std::string Bytes(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + i / 251) & 0xFF);
  return s;
}

class RemoteReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replica_.data = Bytes(5000);
    dn_.setReplica(kBlockId, replica_);
  }
  // Idle connections of this test leave the process-wide map.
  void TearDown() override { YhdfsPeerCache::Map().setMaxSize(0); }
  std::shared_ptr<YhdfsRemoteBlockReader> Reader(int64_t start, int64_t len, bool verify = true) {
    auto block = std::make_shared<YfsExtendedBlock>(P("pool"), kBlockId, 5000, 1);
    return std::make_shared<YhdfsRemoteBlockReader>(block, node_, cache_, start, len, Token(),
                                                    P("client"), verify, conf_);
  }
  // Reads the whole range in pieces of at most piece bytes; the first
  // failure when there is one. Pieces of a packet (2048 bytes here) or more
  // take whole packets straight into the caller's buffer.
  YfsStatusPtr ReadAll(YhdfsRemoteBlockReader& r, int64_t len, std::string* out,
                       int32_t piece = 777) {
    out->clear();
    std::vector<char> buf(static_cast<size_t>(piece));
    while (static_cast<int64_t>(out->size()) < len) {
      int32_t n = -1;
      YfsStatusPtr st = r.read(buf.data(), piece, &n);
      if (!st->isOk()) return st;
      EXPECT_GT(n, 0);
      if (n <= 0) return YfsStatus::IOError("no progress");
      out->append(buf.data(), static_cast<size_t>(n));
    }
    return YfsStatus::OK();
  }

  FakeDatanode dn_;
  FakeDatanode::Replica replica_;
  YfsDatanodeInfoPtr node_ = Node(dn_.port());
  std::shared_ptr<YhdfsSessionConfig> conf_ = Conf({{"dfs.client.socketcache.expiryMsec", "600000"}});
  YhdfsPeerCachePtr cache_ = std::make_shared<YhdfsPeerCache>(conf_);
};

TEST_F(RemoteReaderTest, RangesAreByteExactAndTheConnectionIsReused) {
  struct Case {
    int64_t start, len;
  } cases[] = {{0, 1}, {0, 511}, {0, 512}, {0, 513}, {511, 2}, {100, 1000}, {2047, 2050}, {0, 5000}, {4999, 1}, {4600, 400}};
  const int32_t pieces[] = {777, 2048, 5000};
  for (const auto& c : cases) {
    for (int32_t piece : pieces) {
      SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.len) + " in " +
                   std::to_string(piece));
      auto r = Reader(c.start, c.len);
      ASSERT_TRUE(r->init()->isOk());
      EXPECT_EQ(r->available(), 0);
      std::string got;
      YfsStatusPtr st = ReadAll(*r, c.len, &got, piece);
      ASSERT_TRUE(st->isOk()) << st->toString();
      EXPECT_EQ(got, replica_.data.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.len)));
      EXPECT_TRUE(r->isReusable());
      EXPECT_EQ(r->available(), 0);
      int32_t n = 0;
      char b;
      EXPECT_NE(r->read(&b, 1, &n)->toString().find("read over block end"), std::string::npos);
    }
  }
  EXPECT_EQ(dn_.connections(), 1);
  EXPECT_EQ(dn_.reads(), static_cast<int>(std::size(cases) * std::size(pieces)));
  for (int s : dn_.readStatuses()) EXPECT_EQ(s, 6);  // CHECKSUM_OK
}

TEST_F(RemoteReaderTest, SkipThenRead) {
  auto r = Reader(10, 4000);
  ASSERT_TRUE(r->init()->isOk());
  ASSERT_TRUE(r->skip(2500)->isOk());
  std::string got;
  ASSERT_TRUE(ReadAll(*r, 1500, &got)->isOk());
  EXPECT_EQ(got, replica_.data.substr(2510, 1500));
  EXPECT_NE(r->skip(1)->toString().find("skip over block end"), std::string::npos);
}

TEST_F(RemoteReaderTest, CorruptedChunksAreDetectedTheShortLastOneIncluded) {
  // Bytes in the first and in a middle packet, read through the reader's
  // buffer and straight into the caller's; and in the short last chunk.
  struct Case {
    int64_t at;
    int32_t piece;
  };
  const Case cases[] = {{700, 777}, {2500, 4096}, {4990, 777}, {4990, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " in " + std::to_string(c.piece));
    auto bad = replica_;
    bad.corruptAt = c.at;
    dn_.setReplica(kBlockId, bad);
    auto r = Reader(0, 5000);
    ASSERT_TRUE(r->init()->isOk());
    std::string got;
    YfsStatusPtr st = ReadAll(*r, 5000, &got, c.piece);
    EXPECT_EQ(st->code(), YfsCode::kChecksumException) << st->toString();
    EXPECT_NE(st->toString().find("checksum not match for Block"), std::string::npos);
    EXPECT_FALSE(r->isReusable());
    // Unverified reads pass the bytes through as sent.
    auto u = Reader(0, 5000, false);
    ASSERT_TRUE(u->init()->isOk());
    ASSERT_TRUE(ReadAll(*u, 5000, &got, c.piece)->isOk());
    EXPECT_NE(got, replica_.data);
  }
  // The datanode's thread records a status after the reader sent it.
  EXPECT_TRUE(waitFor([&] { return dn_.readStatuses().size() >= std::size(cases); }));
  EXPECT_EQ(dn_.readStatuses(), std::vector<int>(std::size(cases), 0));
}

TEST_F(RemoteReaderTest, ReplyAndStreamFaults) {
  struct Case {
    const char* name;
    FakeDatanode::Replica r;
    YfsCode code;
    const char* text;
  };
  auto with = [&](auto f) {
    auto r = replica_;
    f(r);
    return r;
  };
  const Case cases[] = {
      {"token", with([](auto& r) { r.status = 5; }), YfsCode::kInvalidBlockToken, "block's token is invalid"},
      {"error", with([](auto& r) { r.status = 1; }), YfsCode::kIOError, "Datanode return an error"},
      {"chunk0", with([](auto& r) { r.bytesPerChecksum = 0; }), YfsCode::kIOError, "invalid chunk size: 0"},
      {"type", with([](auto& r) { r.checksumType = 9; }), YfsCode::kIOError, "cannot parse BlockOpResponseProto"},
      {"early", with([](auto& r) { r.endEarlyAt = 3000; }), YfsCode::kIOError, "ended block before requested range"},
      {"huge", with([](auto& r) { r.packetLenDelta = 32 << 20; }), YfsCode::kIOError, "Invalid Packet, packetLen is 33556500"},
      {"short", with([](auto& r) { r.packetLenDelta = -1; }), YfsCode::kIOError, "Invalid Packet, packetLen is 2067"},
      {"seqno", with([](auto& r) { r.seqnoGap = true; }), YfsCode::kIOError, "failed on sanity check"},
      {"offset", with([](auto& r) { r.offsetDelta = INT64_MIN; }), YfsCode::kIOError,
       "Invalid Packet, offset in block is -9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dn_.setReplica(kBlockId, c.r);
    auto r = Reader(0, 5000);
    YfsStatusPtr st = r->init();
    std::string got;
    if (st->isOk()) st = ReadAll(*r, 5000, &got);
    EXPECT_EQ(st->code(), c.code) << st->toString();
    EXPECT_NE(st->toString().find(c.text), std::string::npos) << st->toString();
    EXPECT_FALSE(r->isReusable());
  }
}

TEST_F(RemoteReaderTest, NullChecksumsAreNotVerified) {
  auto r0 = replica_;
  r0.checksumType = 0;
  dn_.setReplica(kBlockId, r0);
  // Packets after the first one (which starts before the range) go
  // straight to the caller with pieces of 4096 bytes.
  for (int32_t piece : {777, 4096}) {
    auto r = Reader(3, 4997);
    ASSERT_TRUE(r->init()->isOk());
    std::string got;
    ASSERT_TRUE(ReadAll(*r, 4997, &got, piece)->isOk());
    EXPECT_EQ(got, replica_.data.substr(3));
  }
  EXPECT_TRUE(waitFor([&] { return dn_.readStatuses().size() >= 2; }));
  EXPECT_EQ(dn_.readStatuses(), std::vector<int>({0, 0}));
}

TEST(YhdfsRemoteBlockReader, ConnectFailureAndNoRandomRead) {
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  const int port = closed.port();
  auto conf = Conf();
  auto block = std::make_shared<YfsExtendedBlock>(P("pool"), kBlockId, 10, 1);
  YhdfsRemoteBlockReader r(block, Node(port), std::make_shared<YhdfsPeerCache>(conf), 0, 10,
                           Token(), P("c"), true, conf);
  YfsStatusPtr st = r.init();
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_NE(st->toString().find("YhdfsRemoteBlockReader: Failed to connect to 127.0.0.1"), std::string::npos);
  char b;
  st = r.pread(0, &b, 1);
  EXPECT_EQ(st->code(), YfsCode::kNotSupported);
  EXPECT_NE(st->toString().find("Random read not supported"), std::string::npos);
}

}  // namespace
}  // namespace yfs::test
