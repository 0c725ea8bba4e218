// The HDFS write path against the fake namenode and a cluster of fake
// datanodes: packet pool, packet and block cutting, flush and close,
// pipeline set-up with abandon and exclude, recovery with datanode
// replacement, the writer handle and the create-writer call.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ClientNamenodeProtocol.pb.h"
#include "fake_datanode.h"
#include "fake_namenode.h"
#include "fake_write_datanode.h"
#include "hdfs/input_stream.h"
#include "hdfs/output_stream.h"
#include "hdfs/packet_pool.h"
#include "hdfs/pipeline.h"
#include "hdfs/reader.h"
#include "hdfs/store_calls.h"
#include "hdfs/writer.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;
namespace hh = hadoop::hdfs;

// Pseudo-random bytes that are the same on every run for the same size and seed, so a test can
// rebuild expected contents by calling it again. Different seeds keep separate writes
// distinguishable, so bytes stored in the wrong place fail a comparison.
std::string Bytes(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(PacketPoolTest, ReusesFirstInFirstOutUpToItsMaximum) {
  YhdfsPacketPool none(0);
  auto p = none.getPacket(549, 1, 0, 0, 4);
  none.relesePacket(p);
  EXPECT_EQ(none.freeCount(), 0u);
  EXPECT_NE(none.getPacket(549, 1, 0, 1, 4), p);

  YhdfsPacketPool pool(2);
  auto a = pool.getPacket(1065, 2, 0, 0, 4);
  auto b = pool.getPacket(1065, 2, 1024, 1, 4);
  auto c = pool.getPacket(1065, 2, 2048, 2, 4);
  // Dirties the packet before its release: checksum, data, chunk count and both flags. Reuse must
  // clear this, or a recycled packet would carry old contents into a new block.
  ASSERT_TRUE(a->addChecksum(1)->isOk());
  ASSERT_TRUE(a->addData("x", 1)->isOk());
  a->increaseNumChunks();
  a->setSyncFlag(true);
  a->setLastPacketInBlock(true);
  pool.relesePacket(a);
  pool.relesePacket(b);
  pool.relesePacket(c);  // over the maximum: dropped
  EXPECT_EQ(pool.freeCount(), 2u);
  // Asks for a much larger packet than the one being reused: a was made for 2 chunks and 1065
  // bytes, this request is for 127 chunks and 65565 bytes. The pool hands out the oldest released
  // packet all the same.
  auto again = pool.getPacket(65565, 127, 4096, 9, 4);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->getOffsetInBlock(), 4096);
  EXPECT_EQ(again->getSeqno(), 9);
  EXPECT_EQ(again->getNumChunks(), 0);
  EXPECT_EQ(again->getDataLength(), 0);
  EXPECT_FALSE(again->isLastPacketInBlock());
  EXPECT_FALSE(again->isFull());
  EXPECT_EQ(pool.getPacket(549, 1, 0, 10, 4), b);
}

TEST(PipelineTest, FirstBadLinkFormats) {
  // The port is what follows the last colon, in decimal or in hex with 0x (0xC35A is 50010), from
  // 1 to 65535 with nothing after it. So "::1:1" splits into ::1 and 1 and passes. The host must
  // be a plain numeric address: a host name or a bracketed address is refused.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"", true},
               {"127.0.0.1:50010", true},
               {"127.0.0.1:0xC35A", true},
               {"[::1]:1", false},
               {"::1:1", true},
               {"h:abc", false},
               {"h:", false},
               {"h", false},
               {"127.0.0.1:0", false},
               {"127.0.0.1:65536", false},
               {"host.example:80", false},
               {"127.0.0.1:80x", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(YhdfsPipelineImpl::checkBadLinkFormat(P(c.text))->isOk(), c.ok) << c.text;
  }
  EXPECT_EQ(
      YhdfsPipelineImpl::checkBadLinkFormat(P("h:abc"))->message(),
      "Cannot parser the firstBadLink std::string, it should be a bug or protocol incompatible");
}

// Each test gets its own fake namenode, four write datanodes numbered 0 to 3, one read datanode
// and a store. By default a block goes to nodes 0, 1 and 2, which leaves node 3 as the spare that
// recovery can bring in. Tests set faults per node, write through the stream, then compare what
// the nodes and the namenode recorded.
class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override { restart({}); }

  // Replaces the store with one using the given options; the servers and what they recorded stay.
  // perBlock is the number of nodes in a block's pipeline. additionalAt is where a replacement
  // node goes in the list: 0 puts it first, and with -1 it comes last.
  void restart(std::map<std::string, std::string> options, int perBlock = 3,
               int additionalAt = -1) {
    options.emplace("output.read.timeout", "20000");
    options.emplace("output.write.timeout", "20000");
    YhdfsContextPtr ctx;
    store_ = Store("hdfs://" + server_.address(), options, "alice", &ctx);
    ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
    nn().setWritePlacement(cluster_.ports(), perBlock, additionalAt);
  }
  FakeNamenode& nn() { return server_.nn(); }
  YhdfsContextPtr ctx() { return Ctx(store_); }

  // A failed open is reported but the stream is still returned, so the test runs on. A block size
  // of 0 takes the store's default, which is 67108864 bytes in the flag test below.
  YhdfsOutputStreamImplPtr open(const std::string& path, int32_t flag = YfsCreateFlag_CREATE,
                                int32_t replication = 3, int64_t blockSize = 0) {
    auto s = std::make_shared<YhdfsOutputStreamImpl>();
    auto c = ctx();
    s->open(c, store_, P(path), flag, 0644, true, replication, blockSize);
    EXPECT_TRUE(c->isOk()) << c->getStatus()->toString();
    return s;
  }
  static void Write(const YhdfsOutputStreamImplPtr& s, const YhdfsContextPtr& c,
                    const std::string& data) {
    s->append(c, data.data(), static_cast<int64_t>(data.size()));
  }
  // Fails the test when c is not OK.
  static void Ok(const YhdfsContextPtr& c) { ASSERT_TRUE(c->isOk()) << c->getStatus()->toString(); }

  // Writes data to a new file in one append and closes it; both succeed.
  void writeFile(const std::string& path, const std::string& data) {
    auto s = open(path);
    auto c = ctx();
    Write(s, c, data);
    Ok(c);
    s->close(c);
    Ok(c);
  }

  // The file as the namenode recorded it, read back through the input
  // stream from a read datanode holding the copy of cluster node `from`
  // (-1: any node whose replica has the recorded length).
  std::string readBack(const std::string& path, int from = -1) {
    // Rebuilds the file's layout with the same block ids and sizes but with reader_ as the sole
    // location, so the input stream fetches the chosen replicas from there and not from the write
    // cluster.
    std::vector<FakeNamenode::FakeBlock> layout;
    for (const auto& b : nn().writtenBlocks(path)) {
      FakeDatanode::Replica r;
      for (int i = 0; i < 4; ++i) {
        if (from >= 0 && i != from) continue;
        const std::string rep = cluster_.replica(i, b.id);
        // A node that dropped out of a pipeline may hold a short replica, and the length check
        // passes over it. If none matches, r.data stays empty and the expectation below reports
        // it.
        if (rep.size() == b.bytes) {
          r.data = rep;
          break;
        }
      }
      EXPECT_EQ(r.data.size(), b.bytes)
          << "no replica of block " << b.id << " has its recorded length";
      reader_.setReplica(static_cast<int64_t>(b.id), r);
      layout.push_back({b.id, b.bytes, {reader_.port()}});
    }
    nn().setBlocks(path, layout);
    YhdfsInputStreamImpl in;
    EXPECT_TRUE(in.open(store_, P(path), true)->isOk());
    int64_t length = in.getFileLength();
    std::string out(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
    if (length > 0) {
      EXPECT_TRUE(in.readFully(out.data(), length)->isOk());
    }
    in.close();
    return out;
  }

  // Members are destroyed in reverse order, so store_ goes first, while the servers it talks to
  // are still running. Keep it declared last.
  FakeNamenodeServer server_;
  FakeWriteCluster cluster_{4};
  FakeDatanode reader_;
  YhdfsStoreSystemPtr store_;
};

TEST_F(WriteTest, SmallFileGoesThroughAThreeNodePipeline) {
  auto s = open("/dir/small");
  // 65565 is 127 chunks of 512 bytes, each with 4 checksum bytes (65532), plus 33 more. The same
  // sum gives 549 for one chunk in the tests that set a packet size of 512.
  EXPECT_EQ(s->getPacketSize(), 65565);
  EXPECT_EQ(s->getChunksPerPacket(), 127);
  EXPECT_EQ(s->toString(), "YfsOutputStream for _path /dir/small");
  const std::string data = Bytes(100);
  auto c = ctx();
  Write(s, c, data);
  Ok(c);
  EXPECT_TRUE(cluster_.writeRequests().empty());  // the partial chunk waits for close
  int64_t pos = 0;
  s->tell(c, pos);
  EXPECT_EQ(pos, 100);
  s->close(c);
  Ok(c);

  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_CREATE);
  // The client connects to the first node alone. The request gives the full pipeline size of 3 but
  // lists 2 targets, the nodes that the first one forwards to.
  EXPECT_EQ(writes[0].pipelinesize(), 3u);
  EXPECT_EQ(writes[0].targets_size(), 2);
  EXPECT_EQ(writes[0].requestedchecksum().type(), hh::CHECKSUM_CRC32C);
  EXPECT_EQ(writes[0].requestedchecksum().bytesperchecksum(), 512u);
  EXPECT_EQ(writes[0].minbytesrcvd(), 0u);
  const auto packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].dataLen, 100);
  EXPECT_EQ(packets[0].seqno, 0);
  EXPECT_FALSE(packets[0].last);
  EXPECT_EQ(packets[1].dataLen, 0);
  EXPECT_TRUE(packets[1].last);
  EXPECT_EQ(cluster_.checksumErrors(), 0);
  const auto blocks = nn().writtenBlocks("/dir/small");
  ASSERT_EQ(blocks.size(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cluster_.replica(i, blocks[0].id), data) << i;
  auto complete = Parsed<hh::CompleteRequestProto>(nn().requests("complete").back());
  EXPECT_EQ(complete.last().numbytes(), 100u);
  EXPECT_EQ(readBack("/dir/small"), data);

  // Closed: everything but close is refused.
  s->close(c);
  Ok(c);
  Write(s, c, "x");
  EXPECT_EQ(c->getStatus()->message(), "CloudFileOutputStreamImpl: stream is not opened.");
  EXPECT_EQ(s->toString(), "YfsOutputStream (not opened)");
}

TEST_F(WriteTest, BlocksAreCutIntoFullPacketsAndSequenceNumbersRunOn) {
  // 1 MiB blocks: 16 packets of 127 chunks, one of 16 chunks, the empty last.
  auto s = open("/multi", YfsCreateFlag_CREATE, 3, 1 << 20);
  // Gives three blocks: two full ones of 1048576 bytes and a third of 524288 + 777 = 525065, whose
  // end is not on a chunk boundary.
  const std::string data = Bytes((5 << 19) + 777);  // 2.5 MiB and a bit
  auto c = ctx();
  for (size_t off = 0; off < data.size();) {
    // Append sizes vary with the offset: 1000 bytes at 0, 2000 at 1000, 4000 at 3000. The pieces
    // therefore end inside chunks and packets, and the cutting must not depend on how the caller
    // split the data.
    const size_t n = std::min<size_t>(data.size() - off, 1000 + off % 70000);
    s->append(c, data.data() + off, static_cast<int64_t>(n));
    Ok(c);
    off += n;
  }
  s->close(c);
  Ok(c);
  const auto blocks = nn().writtenBlocks("/multi");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].bytes, 1u << 20);
  EXPECT_EQ(blocks[1].bytes, 1u << 20);
  EXPECT_EQ(blocks[2].bytes, (1u << 19) + 777);
  std::vector<FakeWriteCluster::Packet> first;
  for (const auto& p : cluster_.packets()) {
    if (p.port == cluster_.port(0)) first.push_back(p);
  }
  ASSERT_GE(first.size(), 18u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(first[static_cast<size_t>(i)].dataLen, 65024) << i;
    EXPECT_EQ(first[static_cast<size_t>(i)].offset, 65024 * i) << i;
  }
  EXPECT_EQ(first[16].dataLen, 16 * 512);
  EXPECT_TRUE(first[17].last);
  EXPECT_EQ(first[17].dataLen, 0);
  // Sequence numbers do not restart with a block: the first block uses 0 to 17, so the second
  // starts at 18.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].seqno, static_cast<int64_t>(i));
  EXPECT_EQ(nn().requests("addBlock").size(), 3u);
  auto second = Parsed<hh::AddBlockRequestProto>(nn().requests("addBlock")[1]);
  EXPECT_EQ(second.previous().blockid(), blocks[0].id);
  EXPECT_EQ(second.previous().numbytes(), 1u << 20);
  EXPECT_EQ(cluster_.checksumErrors(), 0);
  EXPECT_EQ(readBack("/multi"), data);
}

TEST_F(WriteTest, ExactlyOneBlockClosesThePipelineInsideAppend) {
  // 4096 bytes fill the block exactly, so append itself sends the data and the empty last packet.
  // close then finds no open block: it adds no packet and must not ask for a second, empty block.
  auto s = open("/one", YfsCreateFlag_CREATE, 3, 4096);
  auto c = ctx();
  Write(s, c, Bytes(4096));
  Ok(c);
  ASSERT_EQ(cluster_.packets().size(), 2u);  // full packet + last packet on the first node
  EXPECT_TRUE(cluster_.packets().back().last);
  s->close(c);
  Ok(c);
  EXPECT_EQ(cluster_.packets().size(), 2u);
  EXPECT_EQ(nn().requests("addBlock").size(), 1u);
  auto complete = Parsed<hh::CompleteRequestProto>(nn().requests("complete").back());
  EXPECT_EQ(complete.last().numbytes(), 4096u);
}

TEST_F(WriteTest, FlushSendsThePartialChunkAgainLater) {
  auto s = open("/flushed");
  const std::string data = Bytes(1100);
  auto c = ctx();
  // 700 bytes are one full chunk and 188 bytes of the next. flush sends both in one packet,
  // because flushed data must reach the datanodes even when a chunk is incomplete.
  Write(s, c, data.substr(0, 700));
  s->flush(c);
  Ok(c);
  auto packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].offset, 0);
  EXPECT_EQ(packets[0].dataLen, 700);
  EXPECT_TRUE(packets[0].sync);
  auto fsync = nn().requests("fsync");
  ASSERT_EQ(fsync.size(), 1u);
  EXPECT_EQ(Parsed<hh::FsyncRequestProto>(fsync[0]).lastblocklength(), 700);
  // Without new bytes the partial chunk goes again at the same offset.
  s->sync(c);
  Ok(c);
  packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 2u);
  // The resend starts at 512, the beginning of the partial chunk, and not at 700: a checksum
  // covers a chunk from its first byte, so the 188 bytes have to go with it.
  EXPECT_EQ(packets[1].offset, 512);
  EXPECT_EQ(packets[1].dataLen, 188);
  EXPECT_EQ(nn().requests("fsync").size(), 2u);

  Write(s, c, data.substr(700));
  Ok(c);
  EXPECT_EQ(cluster_.packets().size(), 2u);
  s->close(c);
  Ok(c);
  packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[2].offset, 512);
  EXPECT_EQ(packets[2].dataLen, 588);  // the 188 again, 324 new, then the last 76
  EXPECT_TRUE(packets[3].last);
  EXPECT_EQ(cluster_.checksumErrors(), 0);
  EXPECT_EQ(readBack("/flushed"), data);
}

TEST_F(WriteTest, OpenRefusesBadFlagsAndParameters) {
  // 6, 7, 14 and 15 hold bits 2 and 4 together; 0, 8 and 16 hold none of 1, 2 and 4. APPEND joined
  // with CREATE is accepted, as the block boundary test below shows.
  for (int32_t flag : {0, 6, 7, 8, 14, 15, 16}) {
    auto s = std::make_shared<YhdfsOutputStreamImpl>();
    auto c = ctx();
    s->open(c, store_, P("/bad"), flag, 0644, false, 3, 0);
    EXPECT_EQ(c->getStatus()->message(), "Invalid flag.") << flag;
  }
  struct Case {
    std::string path;
    int32_t replication;
    int64_t blockSize;
  } params[] = {{"", 3, 0}, {"/p", -1, 0}, {"/p", 3, -1}};
  for (const auto& p : params) {
    auto s = std::make_shared<YhdfsOutputStreamImpl>();
    auto c = ctx();
    s->open(c, store_, P(p.path), 1, 0644, false, p.replication, p.blockSize);
    EXPECT_EQ(c->getStatus()->message(), "Invalid parameter.") << p.path;
    EXPECT_EQ(c->getStatus()->code(), YfsCode::kInvalidArgument);
  }
  {
    auto s = std::make_shared<YhdfsOutputStreamImpl>();
    auto c = ctx();
    s->open(c, store_, P("/p"), 1, 0644, false, 3, 1000);
    EXPECT_EQ(c->getStatus()->message(),
              "OutputStreamImpl: block size 1000 is not the multiply of chunk size 512");
    int64_t pos = 0;
    s->tell(c, pos);
    EXPECT_EQ(c->getStatus()->message(), "CloudFileOutputStreamImpl: stream is not opened.");
  }
  // Bits above the low 12 are dropped: 4097 is CREATE.
  auto s = open("/high", 4097);
  auto c = ctx();
  s->close(c);
  Ok(c);
  auto create = Parsed<hh::CreateRequestProto>(nn().requests("create").back());
  EXPECT_EQ(create.createflag(), 1u);
  EXPECT_EQ(create.replication(), 3u);
  EXPECT_EQ(create.blocksize(), 67108864u);
  // Nothing written: no pipeline, complete without a last block.
  EXPECT_TRUE(cluster_.writeRequests().empty());
  EXPECT_FALSE(Parsed<hh::CompleteRequestProto>(nn().requests("complete").back()).has_last());
}

TEST_F(WriteTest, CompleteIsRetriedUntilTheNamenodeAgreesOrTheTimeoutPasses) {
  nn().setCompleteFalse(3);
  auto s = open("/slow");
  auto c = ctx();
  s->close(c);
  Ok(c);
  EXPECT_EQ(nn().requests("complete").size(), 4u);

  restart({{"output.close.timeout", "1000"}});
  nn().setCompleteResult(false);
  // Drops the four requests made for the first file, since the namenode outlives the restart and
  // its record would add to the counts below.
  nn().clearRequests();
  auto t = open("/never");
  t->close(c);
  EXPECT_EQ(c->getStatus()->message(), "YhdfsOutputStreamImpl: timeout when complete file /never");
  EXPECT_GE(nn().requests("complete").size(), 3u);
  EXPECT_LE(nn().requests("complete").size(), 5u);
}

TEST_F(WriteTest, AFailedAppendPoisonsTheStreamUntilClose) {
  // One chunk per packet makes the 600 bytes send a packet at once, so append itself asks for a
  // block and meets the failure. With the default size the data would sit in the buffer until
  // close.
  restart({{"output.default.packetsize", "512"}});
  nn().failNext("addBlock", YfsCode::kAccessControl, "no quota");
  auto s = open("/poison");
  EXPECT_EQ(s->getPacketSize(), 549);
  auto c = ctx();
  Write(s, c, Bytes(600));
  ASSERT_FALSE(c->isOk());
  const std::string failure = c->getStatus()->message();
  EXPECT_NE(failure.find("no quota"), std::string::npos) << failure;
  for (int i = 0; i < 2; ++i) {
    auto d = ctx();
    int64_t pos = 0;
    if (i == 0) {
      s->tell(d, pos);
    } else {
      s->flush(d);
    }
    EXPECT_EQ(d->getStatus()->message(), failure);
  }
  auto d = ctx();
  // close reports the stored error as well and skips complete, so the namenode is not told that
  // the file is finished. After that the stream counts as closed, and a write gets the "not
  // opened" message in place of the old failure.
  s->close(d);
  EXPECT_EQ(d->getStatus()->message(), failure);
  EXPECT_TRUE(nn().requests("complete").empty());
  auto e = ctx();
  Write(s, e, "x");
  EXPECT_EQ(e->getStatus()->message(), "CloudFileOutputStreamImpl: stream is not opened.");
}

TEST_F(WriteTest, RefusedSetUpsAbandonTheBlockAndExcludeTheBlamedNode) {
  restart({{"output.default.packetsize", "512"}}, 3);
  FakeWriteCluster::Faults refuse;
  refuse.refuseSetups = 1;
  // Each of the first three nodes refuses one set-up. A refusal abandons the block, excludes the
  // node that was first and asks again, so nodes 0, 1 and 2 are blamed in turn, giving four
  // addBlock and three abandonBlock requests.
  for (int i = 0; i < 3; ++i) cluster_.setFaults(i, refuse);
  // A 512-byte block is filled by one write, so each Write below covers a whole block, from set-up
  // to last packet.
  auto s = open("/excl", YfsCreateFlag_CREATE, 3, 512);
  auto c = ctx();
  Write(s, c, Bytes(512));
  Ok(c);
  auto adds = nn().requests("addBlock");
  ASSERT_EQ(adds.size(), 4u);
  EXPECT_EQ(nn().requests("abandonBlock").size(), 3u);
  auto fourth = Parsed<hh::AddBlockRequestProto>(adds[3]);
  ASSERT_EQ(fourth.excludenodes_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int>(fourth.excludenodes(i).id().xferport()), cluster_.port(i));
  }
  EXPECT_FALSE(fourth.has_previous());
  const auto first = nn().writtenBlocks("/excl");
  ASSERT_EQ(first.size(), 1u);

  // The second block: a firstBadLink naming the third node blames it; the
  // retried addBlock still names the first block as previous.
  FakeWriteCluster::Faults badLink;
  badLink.refuseSetups = 1;
  badLink.firstBadLink = "127.0.0.1:" + std::to_string(cluster_.port(2));
  cluster_.setFaults(3, badLink);
  // Puts node 3 first so that it receives the set-up, refuses it and names node 2, the third in
  // the list. The first node is then not excluded, although it was the one that answered.
  nn().setWritePlacement({cluster_.port(3), cluster_.port(1), cluster_.port(2), cluster_.port(0)},
                         3);
  nn().clearRequests();
  Write(s, c, Bytes(512, 9));
  Ok(c);
  adds = nn().requests("addBlock");
  ASSERT_EQ(adds.size(), 2u);
  for (const auto& a : adds)
    EXPECT_EQ(Parsed<hh::AddBlockRequestProto>(a).previous().blockid(), first[0].id);
  auto retry = Parsed<hh::AddBlockRequestProto>(adds[1]);
  // One entry and not four: the exclusions gathered for the first block are not carried over to
  // the second.
  ASSERT_EQ(retry.excludenodes_size(), 1);
  EXPECT_EQ(static_cast<int>(retry.excludenodes(0).id().xferport()), cluster_.port(2));
  s->close(c);
  Ok(c);
}

TEST_F(WriteTest, AckErrorAtIndexOneReplacesTheNodeAndResendsUnackedPackets) {
  restart({{"output.default.packetsize", "512"}}, 3);
  FakeWriteCluster::Faults f;
  // The 4096 bytes make eight packets of 512. Packets 0 and 1 are acknowledged, then node 1
  // reports an error for packet 2.
  f.failAtSeqno = 2;
  cluster_.setFaults(1, f);
  const std::string data = Bytes(4096, 3);
  writeFile("/recover", data);

  auto extra = nn().requests("getAdditionalDatanode");
  ASSERT_EQ(extra.size(), 1u);
  auto add = Parsed<hh::GetAdditionalDatanodeRequestProto>(extra[0]);
  ASSERT_EQ(add.excludes_size(), 1);
  EXPECT_EQ(static_cast<int>(add.excludes(0).id().xferport()), cluster_.port(1));
  ASSERT_EQ(add.existings_size(), 2);
  const auto transfers = cluster_.transfers();
  // The new node lacks the bytes already written, so a node that stays copies the block to it
  // before the pipeline is set up again.
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].first, cluster_.port(2));  // the node before the new one
  ASSERT_EQ(transfers[0].second.targets_size(), 1);
  EXPECT_EQ(static_cast<int>(transfers[0].second.targets(0).id().xferport()), cluster_.port(3));
  EXPECT_EQ(nn().requests("updateBlockForPipeline").size(), 1u);
  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_STREAMING_RECOVERY);
  // Two acknowledged packets give the minimum, 2 * 512 = 1024; the three packets sent so far give
  // the maximum, 3 * 512 = 1536.
  EXPECT_EQ(writes[1].minbytesrcvd(), 1024u);
  EXPECT_EQ(writes[1].maxbytesrcvd(), 1536u);
  // The block in the header keeps the old stamp, 1000, under which the nodes hold their replica;
  // the new stamp travels in its own field. updatePipeline then tells the namenode about 1001, and
  // complete has to use it too.
  EXPECT_EQ(writes[1].header().baseheader().block().generationstamp(), 1000u);
  EXPECT_EQ(writes[1].latestgenerationstamp(), 1001u);
  auto update = Parsed<hh::UpdatePipelineRequestProto>(nn().requests("updatePipeline")[0]);
  ASSERT_EQ(update.newnodes_size(), 3);
  EXPECT_EQ(static_cast<int>(update.newnodes(0).xferport()), cluster_.port(0));
  EXPECT_EQ(static_cast<int>(update.newnodes(1).xferport()), cluster_.port(2));
  EXPECT_EQ(static_cast<int>(update.newnodes(2).xferport()), cluster_.port(3));
  EXPECT_EQ(update.newblock().generationstamp(), 1001u);
  // Packet 2 went out again, first on the new connection.
  std::vector<int64_t> seqnos;
  for (const auto& p : cluster_.packets()) seqnos.push_back(p.seqno);
  ASSERT_GE(seqnos.size(), 4u);
  EXPECT_EQ(seqnos[2], 2);
  EXPECT_EQ(seqnos[3], 2);
  const uint64_t id = nn().writtenBlocks("/recover")[0].id;
  for (int i : {0, 2, 3}) EXPECT_EQ(cluster_.replica(i, id), data) << i;
  auto complete = Parsed<hh::CompleteRequestProto>(nn().requests("complete").back());
  EXPECT_EQ(complete.last().numbytes(), 4096u);
  EXPECT_EQ(complete.last().generationstamp(), 1001u);
}

TEST_F(WriteTest, ADroppedAckBlamesTheFirstNodeAndAReplacementMayComeFirst) {
  restart({{"output.default.packetsize", "512"}}, 3, 0);
  FakeWriteCluster::Faults f;
  // The connection goes away instead of an ack arriving, so no node is named and the client takes
  // the first one, to which it is connected, as the bad one. The new list is then nodes 3, 1 and
  // 2.
  f.dropAtSeqno = 3;
  cluster_.setFaults(0, f);
  const std::string data = Bytes(3000, 5);
  writeFile("/dropped", data);
  // The replacement (node 3) is first in the new list: the copy comes from
  // the second entry.
  const auto transfers = cluster_.transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].first, cluster_.port(1));
  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].pipelinesize(), 3u);
  const uint64_t id = nn().writtenBlocks("/dropped")[0].id;
  for (int i : {1, 2, 3}) EXPECT_EQ(cluster_.replica(i, id), data) << i;
  EXPECT_EQ(readBack("/dropped", 3), data);
}

TEST_F(WriteTest, WithoutReplacementTheShorterPipelineGoesOn) {
  restart({{"output.default.packetsize", "512"}, {"output.replace-datanode-on-failure", "false"}},
          3);
  FakeWriteCluster::Faults f;
  f.failAtSeqno = 1;
  cluster_.setFaults(2, f);
  const std::string data = Bytes(2000, 11);
  writeFile("/short", data);
  // Recovery goes on with nodes 0 and 1: no extra node is asked for, so no copy is needed, and the
  // file still completes with two full replicas.
  EXPECT_TRUE(nn().requests("getAdditionalDatanode").empty());
  EXPECT_TRUE(cluster_.transfers().empty());
  EXPECT_EQ(cluster_.writeRequests().back().pipelinesize(), 2u);
  const uint64_t id = nn().writtenBlocks("/short")[0].id;
  for (int i : {0, 1}) EXPECT_EQ(cluster_.replica(i, id), data) << i;
}

TEST_F(WriteTest, RemovingTheLastNodeEndsRecoveryAtOnce) {
  restart({{"output.default.packetsize", "512"}}, 1);
  FakeWriteCluster::Faults f;
  // The block has one node and its first packet fails, so nothing was acknowledged, hence "len 0"
  // in the message. With the node list empty, recovery stops before it asks the namenode for a new
  // stamp.
  f.failAtSeqno = 0;
  cluster_.setFaults(0, f);
  auto s = open("/alone", YfsCreateFlag_CREATE, 1);
  auto c = ctx();
  Write(s, c, Bytes(512));
  ASSERT_FALSE(c->isOk());
  const std::string msg = c->getStatus()->message();
  EXPECT_NE(msg.find("Build pipeline to recovery block "), std::string::npos) << msg;
  EXPECT_NE(msg.find("len 0failed: all datanodes are bad."), std::string::npos) << msg;
  EXPECT_TRUE(nn().requests("updateBlockForPipeline").empty());
  auto d = ctx();
  s->close(d);
  EXPECT_EQ(d->getStatus()->message(), msg);
}

TEST_F(WriteTest, AFailureOfTheLastPacketEndsTheBlockInTheCloseStage) {
  FakeWriteCluster::Faults f;
  f.failAtSeqno = 1;  // the empty last packet of a 100-byte file
  cluster_.setFaults(1, f);
  writeFile("/closing", Bytes(100, 13));
  // All data was acknowledged before the last packet failed, so the two remaining nodes just have
  // to finish the block: no replacement is asked for and the stage is close recovery.
  EXPECT_TRUE(nn().requests("getAdditionalDatanode").empty());
  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].stage(), hh::OpWriteBlockProto::PIPELINE_CLOSE_RECOVERY);
  EXPECT_EQ(writes[1].pipelinesize(), 2u);
  // The last packet is not written again after the recovery.
  int last = 0;
  for (const auto& p : cluster_.packets()) last += p.last ? 1 : 0;
  EXPECT_EQ(last, 1);
  auto complete = Parsed<hh::CompleteRequestProto>(nn().requests("complete").back());
  EXPECT_EQ(complete.last().numbytes(), 100u);
}

TEST_F(WriteTest, HeartbeatsKeepAQuietPipelineAlive) {
  restart({{"output.heeartbeat.interval", "1000"}});
  auto s = open("/quiet");
  auto c = ctx();
  Write(s, c, Bytes(10));
  s->flush(c);  // sets up the pipeline
  Ok(c);
  // The first heartbeat is answered with a data ack while no packet is in
  // flight, the next one not at all: each time the pipeline is rebuilt
  // without its first datanode and the stream stays healthy.
  FakeWriteCluster::Faults bogus;
  bogus.heartbeatAckSeqno = 5;
  // Node 0 is first in the initial pipeline of 0, 1, 2. After its removal the list is 1, 2, 3, so
  // the fault on node 1 meets the next heartbeat, and the final order is 2, 3, 0.
  cluster_.setFaults(0, bogus);
  FakeWriteCluster::Faults drop;
  drop.dropHeartbeat = true;
  cluster_.setFaults(1, drop);
  ASSERT_TRUE(cluster_.waitHeartbeats(2, 120000));  // the sender wakes every 5 s
  int64_t pos = 0;
  s->tell(c, pos);
  Ok(c);
  EXPECT_EQ(pos, 10);
  const std::string tail = Bytes(90, 41);
  Write(s, c, tail);
  s->close(c);
  Ok(c);
  EXPECT_EQ(nn().requests("getAdditionalDatanode").size(), 2u);
  EXPECT_EQ(cluster_.writeRequests().size(), 3u);
  EXPECT_EQ(cluster_.writeRequests().back().stage(),
            hh::OpWriteBlockProto::PIPELINE_SETUP_STREAMING_RECOVERY);
  const uint64_t id = nn().writtenBlocks("/quiet")[0].id;
  // Bytes(10) yields the same ten bytes as the first write because the seed is fixed. Node 0 is
  // checked again here, as it came back as the replacement for node 1.
  for (int i : {2, 3, 0}) EXPECT_EQ(cluster_.replica(i, id), Bytes(10) + tail) << i;
}

TEST_F(WriteTest, AHeartbeatWhoseRecoveryFailsLeavesTheNextWriteToFail) {
  // With one node per block, dropping it leaves recovery nothing to build on. No caller is inside
  // the stream when the heartbeat fails, so the error is kept for the next call.
  restart({{"output.heeartbeat.interval", "1000"}}, 1);
  FakeWriteCluster::Faults drop;
  drop.dropHeartbeat = true;
  cluster_.setFaults(0, drop);
  auto s = open("/lonely", YfsCreateFlag_CREATE, 1);
  auto c = ctx();
  Write(s, c, Bytes(10));
  s->flush(c);
  Ok(c);
  ASSERT_TRUE(cluster_.waitHeartbeats(1, 60000));  // the sender wakes every 5 s
  // Wait for the heartbeat's recovery to end: flush takes the stream's
  // mutex after it and then meets the broken pipeline.
  s->flush(c);
  ASSERT_FALSE(c->isOk());
  EXPECT_NE(c->getStatus()->message().find("failed: all datanodes are bad."), std::string::npos)
      << c->getStatus()->message();
  auto d = ctx();
  Write(s, d, "x");
  EXPECT_EQ(d->getStatus()->message(), c->getStatus()->message());
  s->close(d);
  EXPECT_TRUE(nn().requests("complete").empty());
}

TEST_F(WriteTest, NotReplicatedYetIsRetriedWithGrowingPauses) {
  // One attempt plus two retries gives the three addBlock requests below. The namenode is told to
  // fail ten times so that the refusals cannot run out first.
  restart({{"output.default.write.retry", "2"}});
  nn().failNext("addBlock", YfsCode::kNotReplicatedYet, "not yet", 10);
  auto s = open("/busy");
  auto c = ctx();
  Write(s, c, Bytes(10));
  // append merely buffers the 10 bytes, so the block is asked for here and close is the call that
  // reports the failure.
  s->close(c);
  EXPECT_TRUE(c->getStatus()->isNotReplicatedYet()) << c->getStatus()->toString();
  EXPECT_EQ(nn().requests("addBlock").size(), 3u);

  // Other failures are not retried there.
  nn().failNext("addBlock", YfsCode::kAccessControl, "denied", 10);
  nn().clearRequests();
  auto u = open("/denied2");
  auto e = ctx();
  Write(u, e, Bytes(10));
  u->close(e);
  EXPECT_FALSE(e->isOk());
  EXPECT_EQ(nn().requests("addBlock").size(), 1u);
}

TEST_F(WriteTest, AppendCompletesThePartialChunkFirst) {
  nn().addFile("/log", 1000);
  hh::LocatedBlockProto last =
      FakeNamenode::PlacedBlock(77, {cluster_.port(0), cluster_.port(1), cluster_.port(2)});
  // The client takes the end of the file's last block from this length: 1000 is 512 + 488, so the
  // second chunk lacks 24 bytes.
  last.mutable_b()->set_numbytes(1000);
  nn().setAppendLastBlock("/log", last);
  const std::string old = Bytes(1000, 21);
  for (int i = 0; i < 3; ++i) cluster_.seedReplica(i, 77, old);
  auto s = open("/log", YfsCreateFlag_APPEND);
  // Until the block is back on a chunk boundary, the chunk size is 24 bytes and a packet holds one
  // chunk. The packets after it can then start at 1024 with normal 512-byte chunks.
  EXPECT_EQ(s->getChunkSize(), 24);
  EXPECT_EQ(s->getChunksPerPacket(), 1);
  auto c = ctx();
  int64_t pos = 0;
  s->tell(c, pos);
  EXPECT_EQ(pos, 1000);
  const std::string more = Bytes(100, 22);
  Write(s, c, more);
  Ok(c);
  auto packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 1u);  // 24 bytes at once, 76 buffered
  EXPECT_EQ(packets[0].offset, 1000);
  EXPECT_EQ(packets[0].dataLen, 24);
  EXPECT_EQ(s->getChunkSize(), 512);
  s->close(c);
  Ok(c);
  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_APPEND);
  EXPECT_EQ(writes[0].minbytesrcvd(), 1000u);
  EXPECT_EQ(writes[0].latestgenerationstamp(), 1001u);
  packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].offset, 1024);
  EXPECT_EQ(packets[1].dataLen, 76);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cluster_.replica(i, 77), old + more) << i;
  EXPECT_EQ(cluster_.checksumErrors(), 0);
  auto complete = Parsed<hh::CompleteRequestProto>(nn().requests("complete").back());
  EXPECT_EQ(complete.last().numbytes(), 1100u);
  EXPECT_EQ(Parsed<hh::AppendRequestProto>(nn().requests("append")[0]).flag(), 4u);
}

TEST_F(WriteTest, AppendAtABlockBoundaryAndToAMissingFile) {
  // 1024 bytes short of a 128 MiB block: two chunks fill it, then a new block.
  const uint64_t length = 134217728 - 1024;
  nn().addFile("/edge", length);
  hh::LocatedBlockProto last = FakeNamenode::PlacedBlock(78, {cluster_.port(0)});
  last.mutable_b()->set_numbytes(length);
  nn().setAppendLastBlock("/edge", last);
  auto s = open("/edge", YfsCreateFlag_APPEND);
  // Two chunks are all the block still has room for, so the packet is cut down to keep it from
  // crossing the block's end.
  EXPECT_EQ(s->getChunksPerPacket(), 2);
  auto c = ctx();
  // 1024 of the 1500 bytes fill the block, and append ends it with a last packet; the other 476
  // wait for close, which puts them in a new block that names 78 as previous.
  Write(s, c, Bytes(1500));
  Ok(c);
  auto packets = cluster_.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].offset, static_cast<int64_t>(length));
  EXPECT_EQ(packets[0].dataLen, 1024);
  EXPECT_TRUE(packets[1].last);
  s->close(c);
  Ok(c);
  const auto writes = cluster_.writeRequests();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_CREATE);
  EXPECT_EQ(Parsed<hh::AddBlockRequestProto>(nn().requests("addBlock")[0]).previous().blockid(),
            78u);

  // A file that ends on a block boundary: no last block, a new one is made.
  nn().addFile("/round", 0);
  nn().setAppendLastBlock("/round", hh::LocatedBlockProto());
  auto r = open("/round", YfsCreateFlag_APPEND);
  Write(r, c, Bytes(10));
  r->close(c);
  Ok(c);
  EXPECT_EQ(cluster_.writeRequests().back().stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_CREATE);

  nn().failNext("append", YfsCode::kFileNotFound, "/gone");
  auto g = std::make_shared<YhdfsOutputStreamImpl>();
  auto d = ctx();
  g->open(d, store_, P("/gone"), YfsCreateFlag_APPEND, 0644, false, 3, 0);
  // With APPEND alone, the missing file's error reaches the caller. Adding CREATE below makes open
  // fall back to creating the file.
  EXPECT_TRUE(d->getStatus()->isFileNotFound());
  nn().failNext("append", YfsCode::kFileNotFound, "/gone");
  auto e = ctx();
  g = std::make_shared<YhdfsOutputStreamImpl>();
  g->open(e, store_, P("/gone"), YfsCreateFlag_APPEND | YfsCreateFlag_CREATE, 0644, false, 3, 0);
  Ok(e);
  g->close(e);
  Ok(e);
}

TEST_F(WriteTest, TheWriterHandleAndTheCreateWriterCall) {
  YhdfsCreateWriterCall call;
  call.setPath(P("/handle"));
  call.setFlag(YfsCreateFlag_CREATE | YfsCreateFlag_SYNC_BLOCK);
  call.setPermission(0644);
  call.setReplication(2);
  auto none = ctx();
  // This context has no handle to put a writer in, so the call is refused. The same call object is
  // run again below with one, and success then shows in the handle, which holds the writer and the
  // path.
  call.execute(none);
  EXPECT_EQ(none->getStatus()->message(), "File handle is null for create writer call");

  auto handle = std::make_shared<YhdfsHandle>();
  auto c = std::make_shared<YhdfsContext>(store_, handle, nullptr);
  call.execute(c);
  Ok(c);
  ASSERT_NE(handle->writer, nullptr);
  EXPECT_EQ(*handle->path, "/handle");
  const std::string data = Bytes(1000, 31);
  handle->writer->write(c, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(handle->writer->tell(c), 1000);
  handle->writer->flush(c);
  Ok(c);
  struct Refused {
    const char* msg;
    std::function<void(const std::shared_ptr<YdoContext>&)> op;
  } refused[] = {
      {"Caused by error 30003: Not implemented: seek not supported",
       [&](auto x) { handle->writer->seek(x, 0); }},
      {"Caused by error 30003: Not implemented: Random write not supported",
       [&](auto x) { handle->writer->write(x, 0, "a", 1); }},
      {"Caused by error 30003: Not implemented: directUpload not supported",
       [&](auto x) { handle->writer->directUpload(x, "a", 1); }},
  };
  for (const auto& r : refused) {
    // Separate contexts keep these refusals out of c. The writer remains usable after them, since
    // the close below still succeeds.
    auto x = ctx();
    r.op(x);
    EXPECT_EQ(x->errorCode, 4001u);
    EXPECT_EQ(*x->errorMessage, r.msg);
  }
  handle->writer->close(c, true);
  Ok(c);
  EXPECT_EQ(Parsed<hh::CreateRequestProto>(nn().requests("create").back()).replication(), 2u);
  EXPECT_TRUE(cluster_.packets().back().sync);  // SYNC_BLOCK marks the block's last packet
  EXPECT_EQ(readBack("/handle"), data);
}

TEST_F(WriteTest, ADroppedStreamIsClosedAndCompleted) {
  {
    // The shared pointer goes out of scope without a close, with 50 bytes still buffered. Its
    // destructor must send them and complete the file before returning, as the requests are
    // counted straight after the scope ends.
    auto s = open("/dropped-stream");
    auto c = ctx();
    Write(s, c, Bytes(50));
  }
  EXPECT_EQ(nn().requests("complete").size(), 1u);
  EXPECT_EQ(nn().writtenBlocks("/dropped-stream")[0].bytes, 50u);
}

}  // namespace
