// The HDFS input stream and reader handle over the fake namenode and fake
// datanodes: byte-exact sequential and positional reads across chunk and
// block boundaries, and moving to another replica on a failed or corrupt read.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientDatanodeProtocol.pb.h"
#include "common/fs_status.h"
#include "common/stop_signal.h"
#include "common/test_wait.h"
#include "hadoop/hadoop_rpc.h"
#include "hdfs/input_stream.h"
#include "hdfs/peer_cache.h"
#include "hdfs/reader.h"
#include "hdfs/store_calls.h"
#include "rpc/server.h"
#include "fake_datanode.h"
#include "test_helpers.h"

namespace yfs::test {
namespace {

// The i / 509 term breaks the 256-byte cycle of i * 151. Without it all full chunks of 512 would
// be equal and a read from the wrong chunk could pass. With seed 0, byte 0 is 0 and byte 512 is 1;
// seed 1 starts at 13, so blocks differ too.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + static_cast<size_t>(seed) * 13 + i / 509) & 0xFF);
  return s;
}

class InputStreamTest : public ::testing::Test {
 protected:
  // Blocks of 4096, 4096 and 1000 bytes (chunks of 512).
  static constexpr uint64_t kSizes[3] = {4096, 4096, 1000};

  // Both datanodes get the same three replicas, under block ids 100 to 102, and a_ is listed first
  // for each block. Tests that need a bad or unreachable replica change this setup before they
  // open a stream.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    YhdfsContextPtr ctx;
    store_ = Store("hdfs://" + server_.address(),
                   {{"input.read.max.retry", "1"}, {"dfs.client.socketcache.expiryMsec", "600000"}}, "alice", &ctx);
    ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
    for (int i = 0; i < 3; ++i) {
      FakeDatanode::Replica r;
      r.data = Bytes(kSizes[i], i);
      content_ += r.data;
      // Kept so that a test can copy one block, mark it corrupt and hand it back to a datanode.
      replicas_.push_back(r);
      a_.setReplica(100 + i, r);
      b_.setReplica(100 + i, r);
    }
    Layout({{a_.port(), b_.port()}, {a_.port(), b_.port()}, {a_.port(), b_.port()}});
  }
  // Idle connections of this test leave the process-wide map.
  void TearDown() override { YhdfsPeerCache::Map().setMaxSize(0); }

  // Sets the locations of /f, one port list per block in the order in which replicas are listed.
  // The outer vector needs at least three entries, because ports[i] is not range-checked.
  void Layout(const std::vector<std::vector<int>>& ports) {
    std::vector<FakeNamenode::FakeBlock> blocks;
    for (size_t i = 0; i < 3; ++i) blocks.push_back({100 + i, kSizes[i], ports[i]});
    server_.nn().setBlocks("/f", blocks);
  }
  // Uses EXPECT because the ASSERT macros only work in functions returning void. A failed open
  // therefore still returns the stream, and the test goes on with the failure recorded.
  YhdfsInputStreamImplPtr Open() {
    auto s = std::make_shared<YhdfsInputStreamImpl>();
    YfsStatusPtr st = s->open(store_, P("/f"), true);
    EXPECT_TRUE(st->isOk()) << st->toString();
    return s;
  }
  static int64_t Tell(YhdfsInputStreamImpl& s) {
    // A value no stream position can have, so a tell that leaves pos untouched cannot match an
    // expected cursor.
    int64_t pos = -7;
    EXPECT_TRUE(s.tell(&pos)->isOk());
    return pos;
  }

  // Members are destroyed in reverse order, so the fixture lets go of store_ before the datanodes
  // and the namenode it talks to are torn down.
  FakeNamenodeServer server_;
  FakeDatanode a_, b_;
  testports::ClosedPort dead_{0};  // refuses every connection
  YhdfsStoreSystemPtr store_;
  std::vector<FakeDatanode::Replica> replicas_;
  std::string content_;
};

TEST_F(InputStreamTest, SequentialReadsAreByteExactAndStopAtBlockEnds) {
  // Sizes just below, at and just above a chunk (512) and a block (4096), plus single bytes and a
  // request larger than the file.
  for (int32_t piece : {1, 511, 512, 513, 4095, 4096, 4097, 100000}) {
    SCOPED_TRACE(piece);
    auto s = Open();
    std::string got;
    std::vector<char> buf(static_cast<size_t>(piece));
    for (;;) {
      const int64_t before = Tell(*s);
      int32_t n = 0;
      YfsStatusPtr st = s->read(buf.data(), piece, &n);
      ASSERT_TRUE(st->isOk()) << st->toString();
      // End of file is a count of -1 with an OK status. A count of 0 would make this loop spin
      // forever, which the next assertion prevents.
      if (n == -1) break;
      ASSERT_GT(n, 0);
      // A read never crosses a block boundary.
      const int64_t blockEnd = before < 4096 ? 4096 : before < 8192 ? 8192 : 9192;
      EXPECT_LE(before + n, blockEnd);
      EXPECT_EQ(Tell(*s), before + n);
      got.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, content_);
  }
  EXPECT_EQ(b_.reads(), 0);  // the first replica served everything
}

TEST_F(InputStreamTest, ZeroLengthBoundaryAndFullReads) {
  auto s = Open();
  // Forgets the requests made by opening, so the count below belongs to the zero-length read
  // alone.
  server_.nn().clearRequests();
  char buf[200];
  int32_t n = -5;
  ASSERT_TRUE(s->read(buf, 0, &n)->isOk());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(server_.nn().requestCount(), 0u);

  // Ten bytes before the end of block 0: a request for 100 comes back with 10 and leaves the
  // cursor at 4096.
  ASSERT_TRUE(s->seek(4086)->isOk());
  ASSERT_TRUE(s->read(buf, 100, &n)->isOk());
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::string(buf, 10), content_.substr(4086, 10));

  // 9192 - 4096 = 5096 bytes, the last two blocks. Unlike read, readFully carries on over the
  // block boundary until the buffer is full.
  std::string all(content_.size() - 4096, '\0');
  ASSERT_TRUE(s->readFully(all.data(), static_cast<int64_t>(all.size()))->isOk());
  EXPECT_EQ(all, content_.substr(4096));
  // At the end of file: one refresh, count -1, still healthy.
  ASSERT_TRUE(s->read(buf, 1, &n)->isOk());
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(s->readFully(buf, 1)->isEOFError());
  // The end of the file is still a valid position; one byte further is refused. The refusal does
  // not stick, as the seek to 3 and the read after it show.
  ASSERT_TRUE(s->seek(static_cast<int64_t>(content_.size()))->isOk());
  YfsStatusPtr st = s->seek(static_cast<int64_t>(content_.size()) + 1);
  EXPECT_TRUE(st->isEOFError());
  EXPECT_NE(st->toString().find("YfsInputStream: seek over EOF, current position:"), std::string::npos);
  ASSERT_TRUE(s->seek(3)->isOk());
  ASSERT_TRUE(s->read(buf, 4, &n)->isOk());
  EXPECT_EQ(std::string(buf, 4), content_.substr(3, 4));
  EXPECT_EQ(s->getFileLength(), static_cast<int64_t>(content_.size()));

  s->close();
  EXPECT_NE(s->read(buf, 1, &n)->toString().find("YfsInputStream: stream is not opened."), std::string::npos);
  int64_t pos = 0;
  EXPECT_FALSE(s->tell(&pos)->isOk());
}

TEST_F(InputStreamTest, PositionalReadsLeaveTheCursor) {
  auto s = Open();
  char buf[64];
  int32_t n = 0;
  ASSERT_TRUE(s->read(buf, 5, &n)->isOk());
  // Positional reads do cross blocks, unlike sequential ones: 4100 bytes from 4090 take 6 from
  // block 0 and 4094 from block 1. From 9191 only 1 of the 10 bytes exists. A negative position
  // counts as the end, not as an error.
  struct Case {
    int64_t pos;
    int32_t len;
    int32_t want;  // -1 at or past the end
  } cases[] = {{0, 1, 1},       {511, 2, 2},    {4095, 2, 2},   {4090, 4100, 4100}, {0, 9192, 9192},
               {9191, 10, 1},   {9192, 1, -1},  {-1, 1, -1},    {8191, 1, 1},       {100, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len));
    // At least one byte, so the zero-length case still passes a real buffer.
    std::string out(static_cast<size_t>(std::max(c.len, 1)), '\0');
    ASSERT_TRUE(s->read(c.pos, out.data(), c.len, &n)->isOk());
    EXPECT_EQ(n, c.want);
    if (c.want > 0) {
      EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), content_.substr(static_cast<size_t>(c.pos), static_cast<size_t>(n)));
    }
    // The 5 bytes read before the loop set the cursor, and no positional read may move it,
    // whatever its result.
    EXPECT_EQ(Tell(*s), 5);
  }
  ASSERT_TRUE(s->read(buf, 7, &n)->isOk());
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), content_.substr(5, 7));
  EXPECT_TRUE(s->pread(0, buf, 1, &n)->code() == YfsCode::kNotSupported);
}

TEST_F(InputStreamTest, PositionalReadsRacingASequentialOne) {
  auto s = Open();
  // Steps of 313 with reads of 700 overlap and start at varying places within the chunks. The last
  // read, at 9077, gets the 115 bytes that remain. A failed ASSERT here only leaves the lambda, so
  // the join below still works.
  std::thread preader([&] {
    pthread_setname_np(pthread_self(), "test-pread");
    char buf[700];
    for (int64_t pos = 0; pos < 9192; pos += 313) {
      int32_t n = 0;
      ASSERT_TRUE(s->read(pos, buf, sizeof(buf), &n)->isOk());
      ASSERT_EQ(std::string(buf, static_cast<size_t>(n)),
                content_.substr(static_cast<size_t>(pos), static_cast<size_t>(n)));
    }
  });
  std::string got;
  char buf[333];
  // The loop also ends on an error status; the comparison with the whole content then fails
  // because bytes are missing.
  for (int32_t n = 0; s->read(buf, sizeof(buf), &n)->isOk() && n > 0;) got.append(buf, static_cast<size_t>(n));
  preader.join();
  EXPECT_EQ(got, content_);
}

TEST_F(InputStreamTest, BlockRanges) {
  auto s = Open();
  // The last case asks for 8192 to 10192, beyond the end at 9192. It fails at that position, yet
  // block 102, found before the failure, is already in the list.
  struct Case {
    int64_t offset;
    int32_t length;
    std::vector<int64_t> ids;
    bool ok;
  } cases[] = {{0, 0, {}, true},           {100, 10, {100}, true}, {4095, 2, {100, 101}, true},
               {0, 9192, {100, 101, 102}, true}, {8192, 2000, {102}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto blocks = std::make_shared<YfsLocatedBlockList>();
    YfsStatusPtr st = s->getBlockRange(c.offset, c.length, blocks);
    EXPECT_EQ(st->isOk(), c.ok) << st->toString();
    if (!c.ok) {
      EXPECT_NE(st->toString().find("Failed to find located block at position 9192"), std::string::npos);
    }
    std::vector<int64_t> ids;
    for (const auto& b : *blocks) ids.push_back(b->getBlockId());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(InputStreamTest, CorruptOrDeadReplicaIsReplacedByTheNextOne) {
  // Offset 1000 lies in the second chunk of block 101, so the switch to b happens on a block whose
  // first chunk is still good on a. Comparing the whole content shows that no byte is lost or
  // repeated.
  auto bad = replicas_[1];
  bad.corruptAt = 1000;
  a_.setReplica(101, bad);
  Layout({{dead_.port(), b_.port()}, {a_.port(), b_.port()}, {a_.port(), b_.port()}});
  auto s = Open();
  std::string got(content_.size(), '\0');
  YfsStatusPtr st = s->readFully(got.data(), static_cast<int64_t>(got.size()));
  ASSERT_TRUE(st->isOk()) << st->toString();
  EXPECT_EQ(got, content_);
  // Block 0 from b (a's port was dead), block 1 corrupt on a then from b,
  // block 2 from a again: the failed list is per block.
  EXPECT_EQ(b_.reads(), 2);
  EXPECT_EQ(a_.reads(), 2);
}

TEST_F(InputStreamTest, EveryReplicaCorruptFailsWithoutWaitingForNewLocations) {
  // With the default retry count a block whose replicas all fail their
  // checksums was looked up and read again 60 times, a second apart.
  YhdfsContextPtr ctx;
  // A store of its own, without the fixture's retry setting, so the default applies. Open() always
  // uses store_, which is why the stream is opened by hand below.
  auto store = Store("hdfs://" + server_.address(), {{"dfs.client.socketcache.expiryMsec", "600000"}}, "alice", &ctx);
  ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  auto bad = replicas_[1];
  bad.corruptAt = 100;
  a_.setReplica(101, bad);
  b_.setReplica(101, bad);
  auto s = std::make_shared<YhdfsInputStreamImpl>();
  ASSERT_TRUE(s->open(store, P("/f"), true)->isOk());
  std::string got(content_.size(), '\0');
  YfsStatusPtr st = s->readFully(got.data(), static_cast<int64_t>(got.size()));
  EXPECT_TRUE(st->isChecksumException()) << st->toString();
  // Block 0 from a, then block 1 once from each replica.
  EXPECT_EQ(a_.reads() + b_.reads(), 3);
}

TEST_F(InputStreamTest, NoReadableReplicaFailsForGoodAndAFailedPreadKeepsTheCursor) {
  // One replica per block, with block 1 on a port that refuses connections, so there is nothing to
  // fall back on.
  Layout({{a_.port()}, {dead_.port()}, {a_.port()}});
  auto s = Open();
  char buf[16];
  int32_t n = 0;
  ASSERT_TRUE(s->read(buf, 16, &n)->isOk());
  // A positional read into the dead block fails; the cursor stays at 16.
  std::string out(10, '\0');
  // Position 5000 is inside block 1, which covers 4096 to 8191.
  YfsStatusPtr st = s->read(5000, out.data(), 10, &n);
  EXPECT_NE(st->toString().find("all nodes have been tried and no valid replica can be read for Block"),
            std::string::npos) << st->toString();
  // The failed positional read left no error behind in the stream, in contrast to the sequential
  // failure further down.
  ASSERT_TRUE(s->read(buf, 16, &n)->isOk());
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), content_.substr(16, 16));
  EXPECT_EQ(Tell(*s), 32);
  // Sequentially: the failure sticks until close.
  ASSERT_TRUE(s->seek(4096)->isOk());
  st = s->read(buf, 16, &n);
  EXPECT_NE(st->toString().find("all nodes have been tried"), std::string::npos) << st->toString();
  EXPECT_EQ(s->read(buf, 16, &n)->toString(), st->toString());
  // Even a seek back to the readable block 0 returns the stored error.
  EXPECT_EQ(s->seek(0)->toString(), st->toString());
}

// A read that waits to try a failing block again gives up as soon as the
// service stops, whatever tries are left.
TEST_F(InputStreamTest, AStopEndsTheWaitBetweenReadTries) {
  YhdfsContextPtr ctx;
  // Replaces store_ so that Open() picks up the large retry count. With the fixture's count of 1
  // the read could end by itself before the stop is raised.
  store_ = Store("hdfs://" + server_.address(), {{"input.read.max.retry", "600"}}, "alice", &ctx);
  ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  Layout({{dead_.port()}, {a_.port()}, {a_.port()}});
  auto s = Open();
  // Written by the reader thread and looked at here only after join, which makes the plain pointer
  // sound; done is polled meanwhile and so has to be atomic.
  YfsStatusPtr st;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::string got(content_.size(), '\0');
    st = s->readFully(got.data(), static_cast<int64_t>(got.size()));
    done = true;
  });
  // The first try has failed once the namenode is asked for the blocks
  // again; the stop may come at any point after it.
  EXPECT_TRUE(server_.nn().waitRequests("getBlockLocations", 2));
  YcomStopSignal::raise();
  // The result is kept and asserted later. Returning early would leave the static stop signal
  // raised for later tests and destroy a thread that is still joinable, which terminates the
  // process.
  const bool ended = waitFor([&] { return done.load(); }, 60000);
  YcomStopSignal::clear();
  reader.join();
  ASSERT_TRUE(ended);
  ASSERT_NE(st, nullptr);
  EXPECT_NE(st->toString().find("YfsInputStream: stopping, gave up reading Block: "), std::string::npos)
      << st->toString();
}

TEST_F(InputStreamTest, ReaderHandleThroughTheCreateReaderCall) {
  // This call runs with a context that has no handle, so it has nowhere to put a reader and must
  // report that.
  YhdfsCreateReaderCall none;
  none.setPath(P("/f"));
  auto ctx = Ctx(store_);
  none.execute(ctx);
  EXPECT_NE(ctx->getStatus()->toString().find("File handle is null for create reader call"), std::string::npos);

  auto handle = std::make_shared<YhdfsHandle>();
  ctx = std::make_shared<YhdfsContext>(store_, handle, nullptr);
  YhdfsCreateReaderCall call;
  call.setPath(P("/f"));
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  // A successful call delivers its result through the handle, filling in both the reader and the
  // path.
  ASSERT_NE(handle->reader, nullptr);
  EXPECT_EQ(*handle->path, "/f");
  auto& r = *handle->reader;
  std::string all(content_.size(), '\0');
  int64_t got = 0;
  // More than 2^32 bytes asked: clamped, so the whole rest of the file comes back.
  r.pread(ctx, 0, (int64_t{1} << 32) + 5, all.data(), got);
  ASSERT_TRUE(ctx->isOk());
  // A length cut to its low 32 bits would have asked for 5 bytes.
  EXPECT_EQ(got, static_cast<int64_t>(content_.size()));
  EXPECT_EQ(all, content_);
  r.pread(ctx, static_cast<int64_t>(content_.size()), 1, all.data(), got);
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(ctx->isOk());
  r.read(ctx, 3, all.data(), got);
  EXPECT_EQ(got, 3);
  // Only the read of 3 bytes moved the cursor; the two preads before it did not.
  EXPECT_EQ(r.tell(ctx), 3);
  EXPECT_EQ(r.getFileLength(ctx), static_cast<int64_t>(content_.size()));
  r.seek(ctx, static_cast<int64_t>(content_.size()) + 1);
  EXPECT_EQ(ctx->getStatus()->code(), YfsCode::kEOFError);
  EXPECT_EQ(ctx->errorCode, 4126u);
  // ctx now carries the EOF error, so a fresh context is needed to judge close. Closing twice is
  // allowed and reports nothing.
  auto ctx2 = Ctx(store_);
  r.close(ctx2);
  r.close(ctx2);
  EXPECT_TRUE(ctx2->isOk());

  // The injected error must reach the caller with its code unchanged, and the handle must stay
  // without a reader.
  server_.nn().failNext("getBlockLocations", YfsCode::kFileNotFound, "File does not exist: /nope");
  YhdfsCreateReaderCall missing;
  missing.setPath(P("/nope"));
  auto ctx3 = std::make_shared<YhdfsContext>(store_, std::make_shared<YhdfsHandle>(), nullptr);
  missing.execute(ctx3);
  EXPECT_EQ(ctx3->getStatus()->code(), YfsCode::kFileNotFound);
  EXPECT_EQ(ctx3->handle->reader, nullptr);
}

// The IPC port of the replicas of an unfinished last block: every replica
// answers the same visible length, or has no replica when it is negative.
class VisibleLengthService : public hadoop::hdfs::ClientDatanodeProtocolService {
 public:
  explicit VisibleLengthService(int64_t length) : length_(length) {
    // The service holds the server as a member, so the server must not delete the service.
    server_.AddService(this, yrpc::SERVER_DOESNT_OWN_SERVICE);
    yrpc::ServerOptions options;
    // The Hadoop protocol has to be in the options before Start, which is when the server takes
    // them.
    options.extra_protocols.push_back(std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>());
    // Port 0 lets the system choose a free port; port() reports the one chosen.
    ok_ = server_.Start("127.0.0.1:0", &options) == 0;
  }
  // Stops the server and waits for it before length_ and the other members go away, since the
  // handler reads them.
  ~VisibleLengthService() override {
    server_.Stop(0);
    server_.Join();
  }
  bool ok() const { return ok_; }
  int port() const { return server_.listen_address().port; }
  void getReplicaVisibleLength(google::protobuf::RpcController* c,
                               const hadoop::hdfs::GetReplicaVisibleLengthRequestProto*,
                               hadoop::hdfs::GetReplicaVisibleLengthResponseProto* resp,
                               google::protobuf::Closure* done) override {
    if (length_ < 0) {
      static_cast<yrpc::Controller*>(c)->SetFailed(static_cast<int>(YfsCode::kReplicaNotFound), "no replica");
    } else {
      resp->set_length(length_);
    }
    // Run on both paths, because the reply, failed or not, is sent only once done has run.
    done->Run();
  }

 private:
  int64_t length_;
  bool ok_ = false;
  yrpc::Server server_;
};

TEST_F(InputStreamTest, UnfinishedLastBlockCountsWhatItsDatanodesReport) {
  // The two finished blocks give 8192 bytes. A reported 1000 makes 9192; when no replica exists
  // the last block counts as empty, and opening still succeeds.
  struct Case {
    int64_t visible;  // -1: every replica says it has none
    int64_t fileLength;
  } cases[] = {{1000, 9192}, {-1, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.visible);
    VisibleLengthService ipc(c.visible);
    ASSERT_TRUE(ipc.ok());
    // Each pass has its own server and port, so the location is set again before the stream is
    // opened and its length is checked.
    server_.nn().setUnfinishedLast("/f", ipc.port());
    auto s = Open();
    EXPECT_EQ(s->getFileLength(), c.fileLength);
    std::string got;
    char buf[4096];
    for (int32_t n = 0; s->read(buf, sizeof(buf), &n)->isOk() && n > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, content_.substr(0, static_cast<size_t>(c.fileLength)));
  }
}

}  // namespace
}  // namespace yfs::test
