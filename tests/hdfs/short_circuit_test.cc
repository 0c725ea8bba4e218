// Short-circuit read handles: the descriptor exchange with a fake datanode
// over a UNIX-domain socket and the descriptor cache, the socket directory
// checks, the legacy mode by local paths with its path cache, and the
// input stream reading a local replica through them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientDatanodeProtocol.pb.h"
#include "common/fs_status.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"
#include "fake_datanode.h"
#include "fake_short_circuit.h"
#include "hadoop/hadoop_rpc.h"
#include "hdfs/details/domain_socket_check.h"
#include "hdfs/input_stream.h"
#include "hdfs/local_block_reader.h"
#include "hdfs/peer_cache.h"
#include "hdfs/short_circuit.h"
#include "rpc/server.h"
#include "test_helpers.h"

namespace yfs::test {
namespace {

namespace hh = hadoop::hdfs;
using Builder = YhdfsReadShortCircuitInfoBuilder;

// Exercises short-circuit reads from the handle builder up to the input stream, with in-process
// fakes standing for the datanode and namenode. A builder gets a handle by exchanging descriptors
// over a socket or, in legacy mode, by asking for local paths; a local block reader or the stream
// then reads through it. Descriptor pairs and local paths live in process-wide caches, so the
// fixture empties both before and after each test. Request counters on the fakes show which route
// served a read, since both routes return the same bytes.
constexpr int kPort = 50010;

// The pattern depends on position, so data read from a wrong offset is likely to differ. The
// product alone repeats after 256 bytes; i / 613 breaks that period, for example index 613 gives
// 70 where the product alone gives 69. Each step of seed adds 31 to every byte, modulo 256.
std::string Bytes(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 97 + static_cast<size_t>(seed) * 31 + i / 613) & 0xFF);
  return s;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int OpenFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// xferPort selects the socket path and is part of the descriptor cache key; ipcPort matters only
// where legacy mode makes a real RPC.
YfsDatanodeInfoPtr Dn(int xferPort, int ipcPort = 0) {
  return std::make_shared<YfsDatanodeInfo>(std::make_shared<YfsDatanodeID>(
      P("127.0.0.1"), P("localhost"), P("uuid-sc"), xferPort, 0, 0, ipcPort));
}

YhdfsRpcAuthPtr Auth(YfsAuthMethod method = SIMPLE) {
  YhdfsUserInfo user;
  EXPECT_TRUE(user.parse(P("alice"))->isOk());
  return std::make_shared<YhdfsRpcAuth>(method, user);
}

YhdfsSessionConfigPtr Conf(const std::map<std::string, std::string>& m) {
  auto c = std::make_shared<YhdfsSessionConfig>();
  c->load(Options(m));
  return c;
}

// The generation stamp has to agree with the fake datanode's, because it is part of the meta file
// name, as in blk_5_1001.meta.
YfsExtendedBlockPtr Block(int64_t id, int64_t length) {
  return std::make_shared<YfsExtendedBlock>(P("pool"), id, length,
                                            FakeShortCircuitDatanode::kGenerationStamp);
}

YfsTokenPtr Token() {
  return std::make_shared<YfsToken>(P("tok"), P("pw"), P("HDFS_BLOCK_TOKEN"), P(""));
}

// Reads the whole block from offset 0 through a handle the caller already holds. If init fails,
// the result is empty.
std::string ReadLocally(const YhdfsReadShortCircuitInfoPtr& info, const YfsExtendedBlockPtr& block,
                        const YhdfsSessionConfigPtr& conf) {
  YhdfsLocalBlockReader r(info, block, 0, true, conf, std::make_shared<std::vector<char>>());
  YfsStatusPtr st = r.init();
  EXPECT_TRUE(st->isOk()) << st->toString();
  std::string out(static_cast<size_t>(block->getNumBytes()), '\0');
  size_t done = 0;
  // One read may return fewer bytes than asked, so the loop continues from the bytes already done
  // and stops at a count of zero or less.
  while (st->isOk() && done < out.size()) {
    int32_t n = 0;
    st = r.read(out.data() + done, static_cast<int32_t>(out.size() - done), &n);
    EXPECT_TRUE(st->isOk()) << st->toString();
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Cutting the string to what was read makes a short read fail the caller's comparison by length
  // instead of being padded with zeros.
  out.resize(done);
  return out;
}

// Clears both process-wide caches around each test.
class ShortCircuitTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override {
    Clear();
    // The factory is static and would outlive the test. LegacyModeAsksTheDatanodeOverRpc needs
    // none installed, because it uses the real RPC client.
    Builder::setDatanodeFactory(nullptr);
  }
  static void Clear() {
    // Lowering the limit to 0 evicts what is held; the second call restores room so that later
    // releases can be cached again.
    Builder::ReadShortCircuitFDCache().setMaxSize(0);
    Builder::ReadShortCircuitFDCache().setMaxSize(1000);
    Builder::BlockLocalPathInfoCache().setMaxSize(0);
    Builder::BlockLocalPathInfoCache().setMaxSize(1000);
  }
  YhdfsSessionConfigPtr SocketConf(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> m = extra;
    // emplace keeps an existing entry, so a socket path given in extra wins over this default. For
    // port 50010 the default becomes dn.50010 in the test's own directory.
    m.emplace("dfs.domain.socket.path", dir_.sub("dn._PORT"));
    return Conf(m);
  }

  ScopedTempDir dir_;
};

TEST_F(ShortCircuitTest, KeysAndSocketPaths) {
  // The key consists of port, block id and pool. c differs from a only in the pool and d only in
  // the port, and either is enough to make the keys unequal.
  YhdfsYhdfsReadShortCircuitInfoKey a(1, 2, P("pool")), b(1, 2, P("pool")), c(1, 2, P("other")),
      d(3, 2, P("pool"));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash_value(), b.hash_value());
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == d);

  // Every _PORT in the setting is replaced, not just the first, and a path without the placeholder
  // is used as it stands.
  struct Case {
    std::string setting;
    std::string path;
  } cases[] = {
      {"/tmp/t/dn._PORT", "/tmp/t/dn.50010"},
      {"/s/_PORT/x_PORT", "/s/50010/x50010"},
      {"/var/run/dn.sock", "/var/run/dn.sock"},
  };
  for (const auto& k : cases) {
    Builder builder(Dn(kPort), Auth(), Conf({{"dfs.domain.socket.path", k.setting}}));
    std::string path;
    ASSERT_TRUE(builder.buildDomainSocketAddress(kPort, path)->isOk());
    EXPECT_EQ(path, k.path);
  }
  Builder unset(Dn(kPort), Auth(), Conf({}));
  std::string path;
  YfsStatusPtr st = unset.buildDomainSocketAddress(kPort, path);
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_EQ(st->message(),
            "YhdfsReadShortCircuitInfoBuilder: \"dfs.domain.socket.path\" is not set");

  // Through fetchOrCreate: a warning, no handle.
  LogCapture logs;
  YhdfsReadShortCircuitInfoPtr info;
  EXPECT_FALSE(unset.fetchOrCreate(Block(1, 10), Token(), info)->isOk());
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(
      logs.contains("Failed to createYhdfsReadShortCircuitInfo, IO error: "
                    "YhdfsReadShortCircuitInfoBuilder: \"dfs.domain.socket.path\" is not set"))
      << logs.text();
}

TEST_F(ShortCircuitTest, ExchangedDescriptorsAreReadAndCached) {
  FakeShortCircuitDatanode dn(dir_.path(), kPort);
  ASSERT_TRUE(dn.ok());
  const std::string data = Bytes(70000);
  dn.setReplica(7, {data});
  auto& cache = Builder::ReadShortCircuitFDCache();
  for (const char* mapped : {"true", "false"}) {
    SCOPED_TRACE(mapped);
    // The handle of the previous pass went back to the cache at the end of that pass. Without
    // clearing, this pass would find it and make no request.
    Clear();
    auto conf = SocketConf({{"input.localread.mappedfile", mapped}});
    // The fake's counter runs on across both passes, so the checks below compare against this
    // starting value.
    const int requests = dn.requests();
    {
      // The inner scope destroys the handle before the cache is inspected; it is the destruction
      // that hands the descriptors back.
      YhdfsReadShortCircuitInfoPtr info;
      YfsStatusPtr st =
          Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(7, 70000), Token(), info);
      ASSERT_TRUE(st->isOk()) << st->toString();
      ASSERT_NE(info, nullptr);
      EXPECT_FALSE(info->isLegacy());
      ASSERT_NE(info->getFdHolder(), nullptr);
      EXPECT_GE(info->getFdHolder()->_dataFd, 0);
      EXPECT_GE(info->getFdHolder()->_metaFd, 0);
      EXPECT_EQ(ReadLocally(info, Block(7, 70000), conf), data);
    }
    EXPECT_EQ(dn.requests(), requests + 1);
    hh::OpRequestShortCircuitAccessProto req = dn.lastRequest();
    EXPECT_EQ(req.header().block().blockid(), 7u);
    EXPECT_EQ(req.header().block().poolid(), "pool");
    EXPECT_EQ(req.header().token().identifier(), "tok");
    EXPECT_EQ(req.maxversion(), 1u);
    // The request asks for neither a shared memory slot nor receipt verification, so the exchange
    // consists of the descriptors alone.
    EXPECT_FALSE(req.has_slotid());
    EXPECT_FALSE(req.supportsreceiptverification());
    EXPECT_EQ(cache.size(), 1u);  // released back

    // The second read of the block reuses the descriptors.
    YhdfsReadShortCircuitInfoPtr again;
    ASSERT_TRUE(
        Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(7, 70000), Token(), again)->isOk());
    // Taking a cached pair removes it from the cache, which is why the size falls from 1 to 0
    // while the request count stays the same.
    EXPECT_EQ(dn.requests(), requests + 1);
    EXPECT_EQ(cache.size(), 0u);  // in use by one handle only
    EXPECT_EQ(ReadLocally(again, Block(7, 70000), conf), data);
    // An invalid handle closes its descriptors instead of caching them.
    again->setValid(false);
    again.reset();
    EXPECT_EQ(cache.size(), 0u);
    ASSERT_TRUE(
        Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(7, 70000), Token(), again)->isOk());
    // The second new request proves that the invalidated pair was not offered again.
    EXPECT_EQ(dn.requests(), requests + 2);
  }

  // Another datanode port is another key and another socket.
  YhdfsReadShortCircuitInfoPtr other;
  // Block 7's pair for port 50010 is cached at this point, yet it is not used: port 50011 leads to
  // dn.50011, where nothing listens.
  EXPECT_FALSE(Builder(Dn(kPort + 1), Auth(), SocketConf())
                   .fetchOrCreate(Block(7, 70000), Token(), other)
                   ->isOk());

  // A cache of size 0 closes every released pair at once. The fake closes
  // its side of each exchange on its own thread: counts are taken with it
  // idle.
  Clear();
  ASSERT_TRUE(waitFor([&] { return dn.idle(); }));
  const int before = OpenFds();
  {
    YhdfsReadShortCircuitInfoPtr info;
    // The configured size reaches the process-wide cache through the builder and replaces the
    // limit of 1000 that Clear left.
    auto conf = SocketConf({{"dfs.client.read.shortcircuit.streams.cache.size", "0"}});
    ASSERT_TRUE(
        Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(7, 70000), Token(), info)->isOk());
    EXPECT_GT(OpenFds(), before);
  }
  EXPECT_EQ(cache.size(), 0u);
  ASSERT_TRUE(waitFor([&] { return dn.idle(); }));
  // Equality here means that the data and meta descriptors and the socket used for the exchange
  // have all been closed.
  EXPECT_EQ(OpenFds(), before);
}

TEST_F(ShortCircuitTest, StaleCachedDescriptorsAreReplacedInTheSameCall) {
  FakeShortCircuitDatanode dn(dir_.path(), kPort);
  ASSERT_TRUE(dn.ok());
  dn.setReplica(8, {Bytes(1000)});
  auto stale = std::make_shared<YhdfsReadShortCircuitFDHolder>();  // nothing open
  // The key must equal the one the builder forms for Block(8, 1000) on this port, or the stale
  // holder would not be found and the test would prove nothing.
  Builder::ReadShortCircuitFDCache().insert(YhdfsYhdfsReadShortCircuitInfoKey(kPort, 8, P("pool")),
                                            stale);
  LogCapture logs;
  YhdfsReadShortCircuitInfoPtr info;
  ASSERT_TRUE(Builder(Dn(kPort), Auth(), SocketConf())
                  .fetchOrCreate(Block(8, 1000), Token(), info)
                  ->isOk());
  ASSERT_NE(info, nullptr);
  // The call finds the unusable holder, drops it and goes on to one real exchange. The caller sees
  // plain success, and no warning is logged.
  EXPECT_NE(info->getFdHolder(), stale);
  EXPECT_EQ(dn.requests(), 1);
  EXPECT_FALSE(logs.contains("Failed to createYhdfsReadShortCircuitInfo"));
}

TEST_F(ShortCircuitTest, RefusalsAndBrokenExchangesGiveNoHandle) {
  FakeShortCircuitDatanode dn(dir_.path(), kPort);
  ASSERT_TRUE(dn.ok());
  // This is the text form of Block(9, 100): pool, block id, generation stamp and length.
  const std::string b = "pool:blk_9_1001 len 100";
  const std::string from = "127.0.0.1:" + std::to_string(kPort);
  // Each replica gives its data, the reply status, the reply message and how many descriptors are
  // passed. Status 5 maps to the token error, 7 to access disabled and 1 to a general error, with
  // a default text when the message is empty. Status 0 with fewer than two descriptors fails while
  // receiving.
  struct Case {
    FakeShortCircuitDatanode::Replica replica;
    YfsCode code;
    std::string message;
  } cases[] = {
      {{"x", 5, "", 2},
       YfsCode::kInvalidBlockToken,
       "YhdfsReadShortCircuitInfoBuilder: block's token is invalid. Datanode: " + from +
           ", Block: " + b},
      {{"x", 7, "", 2},
       YfsCode::kIOError,
       "short-circuit read access is disabled for DataNode " + from +
           ". reason: check Datanode's log for more information"},
      {{"x", 7, "not here", 2},
       YfsCode::kIOError,
       "short-circuit read access is disabled for DataNode " + from + ". reason: not here"},
      {{"x", 1, "boom", 2},
       YfsCode::kIOError,
       "YhdfsReadShortCircuitInfoBuilder: Datanode return an error when sending read request to "
       "Datanode: " +
           from + ", Block: " + b + ", boom"},
      {{"x", 1, "", 2},
       YfsCode::kIOError,
       "YhdfsReadShortCircuitInfoBuilder: Datanode return an error when sending read request to "
       "Datanode: " +
           from + ", Block: " + b + ", check Datanode's log for more information"},
      {{"x", 0, "", 1},
       YfsCode::kIOError,
       "YhdfsReadShortCircuitInfoBuilder failed to receiveFileDescriptors"},
      {{"x", 0, "", 0},
       YfsCode::kIOError,
       "YhdfsReadShortCircuitInfoBuilder failed to receiveFileDescriptors"},
  };
  // Taken once the fake is listening, so its own socket is in the baseline. The case that passes a
  // single descriptor would raise the later count if that one were left open.
  const int before = OpenFds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Setting the same block id again replaces the previous reply, so each case sees only its own.
    dn.setReplica(9, c.replica);
    YhdfsReadShortCircuitInfoPtr info;
    YfsStatusPtr st =
        Builder(Dn(kPort), Auth(), SocketConf()).fetchOrCreate(Block(9, 100), Token(), info);
    EXPECT_EQ(st->code(), c.code);
    EXPECT_EQ(st->message(), c.message);
    EXPECT_EQ(info, nullptr);
  }
  ASSERT_TRUE(waitFor([&] { return dn.idle(); }));
  EXPECT_EQ(OpenFds(), before);  // nothing received stays open
  EXPECT_EQ(Builder::ReadShortCircuitFDCache().size(), 0u);

  YhdfsReadShortCircuitInfoPtr info;
  // No socket exists under this name, so the attempt ends at connect, before any request can be
  // sent.
  auto nobody = Conf({{"dfs.domain.socket.path", dir_.sub("nobody._PORT")}});
  YfsStatusPtr st = Builder(Dn(kPort), Auth(), nobody).fetchOrCreate(Block(9, 100), Token(), info);
  EXPECT_EQ(st->message(), "YhdfsReadShortCircuitInfoBuilder failed to connect domain socket");
}

TEST_F(ShortCircuitTest, SocketDirectoriesOthersMayWriteAreRefused) {
  const std::string sub = dir_.sub("sockets");
  // A separate subdirectory lets the test change permissions without touching the directory that
  // holds everything else.
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  FakeShortCircuitDatanode dn(sub, kPort);
  ASSERT_TRUE(dn.ok());
  dn.setReplica(3, {Bytes(600)});
  auto conf = Conf({{"dfs.domain.socket.path", sub + "/dn._PORT"}});

  // chmod is used because the mode given to mkdir is reduced by the umask, which would normally
  // remove the write bit for others.
  ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
  LogCapture logs;
  YhdfsReadShortCircuitInfoPtr info;
  YfsStatusPtr st = Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(3, 600), Token(), info);
  EXPECT_FALSE(st->isOk());
  EXPECT_NE(st->message().find("is writable by other users and has no sticky bit"),
            std::string::npos)
      << st->message();
  EXPECT_TRUE(logs.contains("Failed to createYhdfsReadShortCircuitInfo"));
  EXPECT_EQ(dn.requests(), 0);  // never connected

  // In a sticky directory other users cannot rename or delete a socket they do not own, so they
  // cannot swap it for another.
  ASSERT_EQ(::chmod(sub.c_str(), 01777), 0);  // sticky: accepted with a warning
  ASSERT_TRUE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(3, 600), Token(), info)->isOk());
  EXPECT_NE(info, nullptr);
  EXPECT_TRUE(logs.contains("which other users may write (sticky bit set)"));

  // The checker returns an empty string for an accepted path and otherwise the reason for refusal.
  // Relative paths and directories that do not exist are refused.
  std::string sticky;
  EXPECT_NE(YhdfsCheckDomainSocketPath("relative/dn.1", &sticky), "");
  EXPECT_NE(YhdfsCheckDomainSocketPath(dir_.sub("missing/dn.1"), &sticky), "");
  // Giving a directory to another user needs root, so this part is skipped for ordinary users.
  // Mode 0755 keeps others from writing, which leaves the owner as the reason for refusal.
  if (::geteuid() == 0) {
    const std::string foreign = dir_.sub("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_NE(YhdfsCheckDomainSocketPath(foreign + "/dn.1", &sticky)
                  .find("neither root nor the effective user"),
              std::string::npos);
  }
}

// A datanode client that answers getBlockLocalPathInfo with set paths.
class FakeLocalPaths : public YhdfsDatanode {
 public:
  void getReplicaVisibleLength(const YhdfsContextPtr&, const YfsExtendedBlockPtr&,
                               int64_t&) override {}
  // A failure is reported through the context and leaves info unset; a success returns the set
  // paths together with the block they are meant for.
  void getBlockLocalPathInfo(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                             const YfsTokenPtr&, YfsBlockLocalPathInfoPtr& info) override {
    ++calls;
    if (fail) {
      ctx->setStatus(YfsStatus::IOError("connection refused"));
      return;
    }
    // The answer gets its own copy, so changing the id for otherBlock does not alter the caller's
    // block.
    auto answered = std::make_shared<YfsExtendedBlock>(*block);
    if (otherBlock) answered->setBlockId(block->getBlockId() + 1);
    info = std::make_shared<YfsBlockLocalPathInfo>(answered, P(data), P(meta));
  }
  std::atomic<int> calls{0};
  // Holds the connect retry limit the factory was given; -1 means the factory has not run yet.
  std::atomic<int> connectRetry{-1};
  bool fail = false;
  bool otherBlock = false;
  std::string data, meta;
};

TEST_F(ShortCircuitTest, LegacyModeOpensCheckedLocalPaths) {
  auto fake = std::make_shared<FakeLocalPaths>();
  // The factory hands out the same fake for each request, so its call count covers all builders in
  // the test.
  Builder::setDatanodeFactory([fake](const YdoStringPtr&, uint32_t,
                                     const YhdfsSessionConfigPtr& conf,
                                     const YhdfsRpcAuthPtr&) -> std::shared_ptr<YhdfsDatanode> {
    fake->connectRetry = conf->getRpcMaxRetryOnConnect();
    return fake;
  });
  const std::string data = Bytes(3000);
  testfiles::writeFile(dir_.sub("blk_5"), data);
  testfiles::writeFile(dir_.sub("blk_5_1001.meta"), MetaFile(data));
  fake->data = dir_.sub("blk_5");
  fake->meta = dir_.sub("blk_5_1001.meta");
  auto conf = Conf({{"dfs.client.use.legacy.blockreader.local", "true"}});
  auto block = Block(5, 3000);

  LogCapture logs;
  // Under these methods the call succeeds with a null handle, which tells the caller to read
  // remotely. The datanode is not asked for paths at all.
  for (YfsAuthMethod m : {KERBEROS, TOKEN}) {
    YhdfsReadShortCircuitInfoPtr info;
    ASSERT_TRUE(Builder(Dn(kPort), Auth(m), conf).fetchOrCreate(block, Token(), info)->isOk());
    EXPECT_EQ(info, nullptr);
  }
  EXPECT_EQ(logs.count("Legacy read-shortcircuit only works for simple authentication"), 2u);
  EXPECT_EQ(fake->calls, 0);

  {
    YhdfsReadShortCircuitInfoPtr info;
    ASSERT_TRUE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(block, Token(), info)->isOk());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isLegacy());
    // A legacy handle has no descriptor holder; the files are reached through the local paths the
    // datanode named.
    EXPECT_EQ(info->getFdHolder(), nullptr);
    EXPECT_EQ(ReadLocally(info, block, conf), data);
  }
  EXPECT_EQ(fake->calls, 1);
  // The RPC client is given a limit of 1 while the caller's configuration still says 10, so the
  // builder must work on a copy.
  EXPECT_EQ(fake->connectRetry, 1);
  EXPECT_EQ(conf->getRpcMaxRetryOnConnect(), 10);
  EXPECT_EQ(Builder::ReadShortCircuitFDCache().size(), 0u);  // legacy handles are never cached
  YhdfsReadShortCircuitInfoPtr info;
  ASSERT_TRUE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(block, Token(), info)->isOk());
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(fake->calls, 1);  // from the path cache
  info.reset();

  // An unreadable meta file removes the entry: the next call asks again.
  ASSERT_EQ(::rename(fake->meta.c_str(), (fake->meta + ".gone").c_str()), 0);
  // The paths still come from the cache, but the meta file has been renamed away. The result is
  // success without a handle, and the entry is dropped.
  ASSERT_TRUE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(block, Token(), info)->isOk());
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(logs.contains("Legacy read-shortcircuit is enabled but path:" + fake->meta +
                            " is not readable."));
  ASSERT_EQ(::rename((fake->meta + ".gone").c_str(), fake->meta.c_str()), 0);
  ASSERT_TRUE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(block, Token(), info)->isOk());
  EXPECT_NE(info, nullptr);
  // The count stayed at 1 through the unreadable attempt and rises only now. Had the entry been
  // kept, this call would have been served from the cache.
  EXPECT_EQ(fake->calls, 2);
  info.reset();

  // A failed RPC is returned and caches nothing.
  Clear();
  // The cache was emptied just before; otherwise the cached paths would answer and the failing RPC
  // would not be reached.
  fake->fail = true;
  EXPECT_FALSE(Builder(Dn(kPort), Auth(), conf).fetchOrCreate(block, Token(), info)->isOk());
  EXPECT_EQ(Builder::BlockLocalPathInfoCache().size(), 0u);
  fake->fail = false;
}

TEST_F(ShortCircuitTest, LegacyAnswersNamingOtherFilesAreRefused) {
  auto fake = std::make_shared<FakeLocalPaths>();
  Builder::setDatanodeFactory([fake](const YdoStringPtr&, uint32_t, const YhdfsSessionConfigPtr&,
                                     const YhdfsRpcAuthPtr&) { return fake; });
  const std::string data = Bytes(700);
  testfiles::writeFile(dir_.sub("blk_5"), data);
  testfiles::writeFile(dir_.sub("blk_5_1001.meta"), MetaFile(data));
  testfiles::writeFile(dir_.sub("secret"), "secret");
  // Both entries under d have acceptable names, one being a directory and the other a symbolic
  // link. They get past the name checks, so it is the kind of file that refuses them.
  ASSERT_EQ(::mkdir(dir_.sub("d").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.sub("d/blk_5").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir_.sub("secret").c_str(), dir_.sub("d/blk_5_1001.meta").c_str()), 0);
  const std::string meta = dir_.sub("blk_5_1001.meta");
  // Each case changes one thing from a good answer: the block, the data path or the meta path. The
  // meta name must carry the same block id and a numeric generation stamp.
  struct Case {
    std::string data, meta;
    bool otherBlock;
  } cases[] = {
      {dir_.sub("blk_5"), meta, true},    // another block's answer
      {dir_.sub("secret"), meta, false},  // not the replica's name
      {dir_.sub("blk_5"), dir_.sub("secret"), false},
      {dir_.sub("blk_5"), dir_.sub("blk_5_x.meta"), false},
      {dir_.sub("blk_5"), dir_.sub("blk_6_1001.meta"), false},
      {dir_.sub("d/../blk_5"), meta, false},                      // ".." component
      {"blk_5", meta, false},                                     // relative
      {dir_.sub("d/blk_5"), meta, false},                         // a directory
      {dir_.sub("blk_5"), dir_.sub("d/blk_5_1001.meta"), false},  // a symbolic link
  };
  auto conf = Conf({{"dfs.client.use.legacy.blockreader.local", "true"}});
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + " " + c.meta);
    fake->data = c.data;
    fake->meta = c.meta;
    fake->otherBlock = c.otherBlock;
    YhdfsReadShortCircuitInfoPtr info;
    // A refused answer is not an error for the caller: the status is good and the handle null, so
    // the read can go elsewhere.
    ASSERT_TRUE(
        Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(5, 700), Token(), info)->isOk());
    EXPECT_EQ(info, nullptr);
    // Each case uses the same block, so a cached refusal would answer the next case without an RPC
    // and the counts would part.
    EXPECT_EQ(fake->calls, ++calls);  // not kept in the path cache
  }

  // A file that cannot be opened drops the cached answer too.
  testfiles::writeFile(dir_.sub("blk_5"), "");
  fake->data = dir_.sub("blk_5");
  fake->meta = meta;
  fake->otherBlock = false;
  YhdfsReadShortCircuitInfoPtr info;
  // The names are right but the data file is now empty while the block claims 700 bytes. Unlike
  // the refusals above, this comes back as an error status.
  YfsStatusPtr st = Builder(Dn(kPort), Auth(), conf).fetchOrCreate(Block(5, 700), Token(), info);
  EXPECT_EQ(st->message(),
            "YhdfsReadShortCircuitInfoBuilder cannot open data file " + dir_.sub("blk_5"));
  EXPECT_EQ(Builder::BlockLocalPathInfoCache().size(), 0u);
}

// A datanode's ClientDatanodeProtocol on loopback: local paths under dir
// (the replica files of FakeShortCircuitDatanode) and one visible length
// for every replica.
class DatanodeIpcService : public hh::ClientDatanodeProtocolService {
 public:
  explicit DatanodeIpcService(std::string dir, int64_t visible = 0)
      : dir_(std::move(dir)), visible_(visible) {
    // The server is a member of this object, so it must not take ownership and delete the service.
    server_.AddService(this, yrpc::SERVER_DOESNT_OWN_SERVICE);
    yrpc::ServerOptions options;
    // The Hadoop RPC protocol has to be registered before Start for the server to understand the
    // HDFS client's calls.
    options.extra_protocols.push_back(std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>());
    // Port 0 lets the system choose a free port, which port() reads back afterwards.
    ok_ = server_.Start("127.0.0.1:0", &options) == 0;
  }
  ~DatanodeIpcService() override {
    // Stop followed by Join lets running handlers finish before the members they use are
    // destroyed.
    server_.Stop(0);
    server_.Join();
  }
  bool ok() const { return ok_; }
  int port() const { return server_.listen_address().port; }
  void getBlockLocalPathInfo(google::protobuf::RpcController*,
                             const hh::GetBlockLocalPathInfoRequestProto* req,
                             hh::GetBlockLocalPathInfoResponseProto* resp,
                             google::protobuf::Closure* done) override {
    ++calls;
    *resp->mutable_block() = req->block();
    const std::string id = std::to_string(req->block().blockid());
    // The names follow the pattern legacy mode checks, for example blk_11 and blk_11_1001.meta for
    // block 11, so the answer is accepted when those files exist.
    resp->set_localpath(dir_ + "/blk_" + id);
    resp->set_localmetapath(dir_ + "/blk_" + id + "_" +
                            std::to_string(FakeShortCircuitDatanode::kGenerationStamp) + ".meta");
    // Running done completes the call; without it the client would wait for a reply.
    done->Run();
  }
  void getReplicaVisibleLength(google::protobuf::RpcController*,
                               const hh::GetReplicaVisibleLengthRequestProto*,
                               hh::GetReplicaVisibleLengthResponseProto* resp,
                               google::protobuf::Closure* done) override {
    resp->set_length(visible_);
    done->Run();
  }
  // Atomic because handlers run on server threads while the test reads the value.
  std::atomic<int> calls{0};  // local path requests

 private:
  std::string dir_;
  int64_t visible_;
  bool ok_ = false;
  yrpc::Server server_;
};

TEST_F(ShortCircuitTest, LegacyModeAsksTheDatanodeOverRpc) {
  DatanodeIpcService service(dir_.path());
  ASSERT_TRUE(service.ok());
  const std::string data = Bytes(2048);
  testfiles::writeFile(dir_.sub("blk_11"), data);
  testfiles::writeFile(dir_.sub("blk_11_1001.meta"), MetaFile(data));
  auto conf = Conf({{"dfs.client.use.legacy.blockreader.local", "true"}});
  // The first round asks over RPC and the second finds the paths in the cache, which leaves the
  // service's count at 1.
  for (int i = 0; i < 2; ++i) {
    YhdfsReadShortCircuitInfoPtr info;
    YfsStatusPtr st = Builder(Dn(kPort, service.port()), Auth(), conf)
                          .fetchOrCreate(Block(11, 2048), Token(), info);
    ASSERT_TRUE(st->isOk()) << st->toString();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ReadLocally(info, Block(11, 2048), conf), data);
  }
  EXPECT_EQ(service.calls, 1);
}

// The input stream over a fake namenode and a local fake datanode that
// serves both remote reads and descriptors.
class ShortCircuitStreamTest : public ShortCircuitTest {
 protected:
  void SetUp() override {
    // The base part runs first so that descriptors or paths of an earlier test cannot answer for
    // these blocks.
    ShortCircuitTest::SetUp();
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(local_.ok());
    // Block 200 holds 4096 bytes and block 201 holds 1500 with another seed, so the file is 5596
    // bytes long. Both fakes get identical data, and a mix-up of blocks would change the content.
    for (int i = 0; i < 2; ++i) {
      FakeDatanode::Replica r;
      r.data = Bytes(i == 0 ? 4096 : 1500, i);
      content_ += r.data;
      remote_.setReplica(200 + i, r);
      local_.setReplica(200 + i, {r.data});
    }
    server_.nn().setBlocks("/sc", {{200, 4096, {remote_.port()}}, {201, 1500, {remote_.port()}}});
  }
  void TearDown() override {
    // Drops pooled datanode connections while the fake servers still exist; the fixture's members
    // are destroyed only after TearDown.
    YhdfsPeerCache::Map().setMaxSize(0);
    ShortCircuitTest::TearDown();
  }
  YhdfsStoreSystemPtr Connect(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> m = extra;
    // As in SocketConf, a value the caller passes in extra takes precedence over these defaults.
    m.emplace("dfs.domain.socket.path", dir_.sub("dn._PORT"));
    m.emplace("input.read.max.retry", "1");
    YhdfsContextPtr ctx;
    auto store = Store("hdfs://" + server_.address(), m, "alice", &ctx);
    EXPECT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
    return store;
  }
  std::string ReadFile(const YhdfsStoreSystemPtr& store) {
    // The stream is local to this function, so its handles are released before the caller looks at
    // the cache or reads the file again.
    YhdfsInputStreamImpl s;
    YfsStatusPtr st = s.open(store, P("/sc"), true);
    EXPECT_TRUE(st->isOk()) << st->toString();
    std::string got(content_.size(), '\0');
    st = s.readFully(got.data(), static_cast<int64_t>(got.size()));
    EXPECT_TRUE(st->isOk()) << st->toString();
    return got;
  }

  FakeNamenodeServer server_;
  FakeDatanode remote_;
  // Shares the remote fake's port, because the client derives the socket path from the port the
  // namenode reports. remote_ must therefore stay declared before this member.
  FakeShortCircuitDatanode local_{dir_.path(), remote_.port()};
  std::string content_;
};

TEST_F(ShortCircuitStreamTest, LocalReplicasAreReadThroughPassedDescriptors) {
  auto store = Connect();
  EXPECT_EQ(ReadFile(store), content_);
  EXPECT_EQ(local_.requests(), 2);  // one exchange per block
  EXPECT_EQ(remote_.reads(), 0);
  EXPECT_EQ(ReadFile(store), content_);
  EXPECT_EQ(local_.requests(), 2);  // the cached descriptors

  // Short-circuit reads switched off: every byte comes remotely.
  EXPECT_EQ(ReadFile(Connect({{"dfs.client.read.shortcircuit", "false"}})), content_);
  // The descriptors from the first reads are still cached, yet the switch bypasses them too: the
  // two blocks cost two remote reads and no exchange.
  EXPECT_EQ(local_.requests(), 2);
  EXPECT_EQ(remote_.reads(), 2);
}

TEST_F(ShortCircuitStreamTest, AFailedLocalReadIsRetriedRemotelyOnTheSameNode) {
  // The local copy of the first block is corrupt; the remote one is good.
  std::string bad = content_.substr(0, 4096);
  // Changes one byte but not the length, so opening still succeeds and the damage shows only
  // against the checksums in the untouched meta file.
  bad[3000] ^= 0x11;
  testfiles::writeFile(local_.dataPath(200), bad);
  auto store = Connect();
  EXPECT_EQ(ReadFile(store), content_);
  // Block 200 is exchanged, fails locally and is read remotely; block 201 is exchanged and read
  // locally. That makes two exchanges but one remote read.
  EXPECT_EQ(remote_.reads(), 1);  // the same (only) datanode, not marked failed
  EXPECT_EQ(local_.requests(), 2);
  // The corrupt block's descriptors were not cached, the good block's were.
  EXPECT_EQ(Builder::ReadShortCircuitFDCache().size(), 1u);

  // Without a socket the stream reads remotely.
  Clear();
  // Clearing first matters because the cache key holds no socket path: the good block's cached
  // descriptors would otherwise serve it even without a socket.
  EXPECT_EQ(ReadFile(Connect({{"dfs.domain.socket.path", dir_.sub("none._PORT")}})), content_);
  // One remote read from the corrupt block plus two for this whole file.
  EXPECT_EQ(remote_.reads(), 3);
}

TEST_F(ShortCircuitStreamTest, LegacyModeAndAnUnfinishedLastBlock) {
  // The last block is still being written: its replica on this machine is
  // read remotely; the first block comes from the named local files.
  DatanodeIpcService ipc(dir_.path(), 1500);
  ASSERT_TRUE(ipc.ok());
  // The client learns the unfinished block's length from the datanode's RPC port, where the
  // service answers 1500, the full size of block 201.
  server_.nn().setUnfinishedLast("/sc", ipc.port());
  EXPECT_EQ(ReadFile(Connect({{"dfs.client.use.legacy.blockreader.local", "true"}})), content_);
  // Paths are requested for block 200 alone; the service finds its files because the local fake
  // wrote them in the same directory.
  EXPECT_EQ(ipc.calls, 1);
  // Legacy mode does not use the descriptor socket, so the single remote read below accounts for
  // block 201.
  EXPECT_EQ(local_.requests(), 0);
  EXPECT_EQ(remote_.reads(), 1);
}

}  // namespace
}  // namespace yfs::test
