// The write-path and read-path namenode calls: the requests they send, the
// replies they read, and what happens on an unconnected store.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_namenode.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/store_calls.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

using HdfsNamenodeCalls = FakeNamenodeFixture;

// Builds the block argument for the write-path calls, where the id alone varies. The last value,
// 1000, goes with the generation stamp of 1001 that updateBlockForPipeline is expected to return
// further down.
YfsExtendedBlockPtr Block(int64_t id) {
  return std::make_shared<YfsExtendedBlock>(P("pool"), id, 100, 1000);
}

// The sections share one fixture, so a switch thrown on the fake namenode stays in force for the
// sections after it until it is set back. Each call runs with its own context, so the status read
// afterwards belongs to that call alone.
TEST_F(HdfsNamenodeCalls, WritePathCalls) {
  {
    YhdfsCreateCall c;
    c.setPath(P("/new"));
    c.setClientName(store_->getClientName());
    c.setMask(0644);
    c.setFlag(1);
    c.setCreateParent(true);
    c.setReplication(3);
    c.setBlockSize(134217728);
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk()) << x->getStatus()->toString();
    EXPECT_EQ(c.getFileStatus()->type, YdoFileStatus::kTypeFile);
    EXPECT_EQ(*c.getFileStatus()->path, "/new");
    EXPECT_NE(*c.getFileStatus()->fileId, "0");
    // The fake keeps the requests it received, newest last. Decoding the newest one checks what
    // was actually sent rather than what the setters stored.
    const auto req = Parsed<hh::CreateRequestProto>(nn().requests("create").back());
    EXPECT_EQ(req.masked().perm(), 0644u);
    EXPECT_EQ(req.createflag(), 1u);
    EXPECT_EQ(req.replication(), 3u);
    EXPECT_EQ(req.blocksize(), 134217728u);
    EXPECT_EQ(req.cryptoprotocolversion_size(), 0);
  }
  nn().setBareReplies(true);
  {
    // Without fs: a directory status of length 0 and file id 0.
    YhdfsCreateCall c;
    c.setPath(P("/bare"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_EQ(c.getFileStatus()->type, YdoFileStatus::kTypeDirectory);
    EXPECT_EQ(c.getFileStatus()->length, 0);
    EXPECT_EQ(*c.getFileStatus()->fileId, "0");
    EXPECT_EQ(*c.getFileStatus()->path, "/bare");
    YhdfsAppendFileCall a;
    a.setPath(P("/bare"));
    auto y = ctx();
    a.execute(y);
    ASSERT_TRUE(y->isOk());
    // The append result is a pair of last block and file status. Both pointers are null when the
    // reply carries neither, so a caller has to test each before using it.
    EXPECT_FALSE(a.getAppendResult()->first);
    EXPECT_FALSE(a.getAppendResult()->second);
    YhdfsGetBlockLocationsCall l;
    l.setPath(P("/bare"));
    auto z = ctx();
    l.execute(z);
    ASSERT_TRUE(z->isOk());
    // Unlike the append result, the block list is a real but empty object: length 0, count 0 and a
    // null last block.
    EXPECT_EQ(l.getBlocks()->getFileLength(), 0);
    EXPECT_EQ(l.getBlocks()->locatedBlockCount(), 0);
    EXPECT_FALSE(l.getBlocks()->getLastLocatedBlock());
  }
  // Has to be undone before the next section, which expects append to return block 7 and a file
  // status.
  nn().setBareReplies(false);
  {
    YhdfsAppendFileCall a;
    a.setPath(P("/new"));
    a.setClientName(store_->getClientName());
    a.setFlag(4);
    auto x = ctx();
    a.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_EQ(a.getAppendResult()->first->getBlockId(), 7);
    EXPECT_EQ(*a.getAppendResult()->second->path, "/new");
    EXPECT_EQ(Parsed<hh::AppendRequestProto>(nn().requests("append").back()).flag(), 4u);
  }
  {
    YhdfsAddBlockCall c;
    c.setPath(P("/new"));
    c.setFileId(16385);
    c.setClientName(store_->getClientName());
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    ASSERT_TRUE(c.getNextBlock());
    EXPECT_EQ(*c.getNextBlock()->getToken()->getKind(), "HDFS_BLOCK_TOKEN");
    auto req = Parsed<hh::AddBlockRequestProto>(nn().requests("addBlock").back());
    // With no previous block set, the field is left out of the request instead of being sent as a
    // zero block.
    EXPECT_FALSE(req.has_previous());
    EXPECT_EQ(req.excludenodes_size(), 0);
    EXPECT_TRUE(req.has_backendtype());
    EXPECT_EQ(req.backendtype(), hh::LOCAL);
    EXPECT_EQ(req.fileid(), 16385u);
    YhdfsAddBlockCall next;
    next.setPath(P("/new"));
    // Chains the calls as a writer does: the block from the first reply becomes the previous block
    // of the second, and its single location, dn1, becomes the excluded node.
    next.setPreviousBlock(c.getNextBlock()->getBlock());
    auto exclude = std::make_shared<YfsDatanodeInfoList>(*c.getNextBlock()->getLocations());
    next.setExcludeNodes(exclude);
    auto y = ctx();
    next.execute(y);
    ASSERT_TRUE(y->isOk());
    req = Parsed<hh::AddBlockRequestProto>(nn().requests("addBlock").back());
    EXPECT_EQ(req.previous().blockid(), static_cast<uint64_t>(c.getNextBlock()->getBlockId()));
    ASSERT_EQ(req.excludenodes_size(), 1);
    EXPECT_EQ(req.excludenodes(0).id().hostname(), "dn1");
  }
  {
    YhdfsCompleteFileCall c;
    c.setPath(P("/new"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_TRUE(c.getResult());
    EXPECT_FALSE(Parsed<hh::CompleteRequestProto>(nn().requests("complete").back()).has_last());
    // From here complete answers false. That is not an error: the context stays OK and the refusal
    // shows in getResult, so a caller must look at both.
    nn().setCompleteResult(false);
    YhdfsCompleteFileCall d;
    d.setPath(P("/new"));
    d.setLastBlock(Block(9));
    auto y = ctx();
    d.execute(y);
    ASSERT_TRUE(y->isOk());
    EXPECT_FALSE(d.getResult());
    EXPECT_EQ(Parsed<hh::CompleteRequestProto>(nn().requests("complete").back()).last().blockid(), 9u);
  }
  {
    YhdfsFsyncFileCall c;
    c.setPath(P("/new"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    const auto req = Parsed<hh::FsyncRequestProto>(nn().requests("fsync").back());
    // A file id that was never set is still sent, as 0, and the last block length goes out as -1.
    // abandonBlock below differs: there an unset file id is left out.
    EXPECT_TRUE(req.has_fileid());
    EXPECT_EQ(req.fileid(), 0u);
    EXPECT_EQ(req.lastblocklength(), -1);
  }
  {
    YhdfsAbandonBlockCall c;
    c.setPath(P("/new"));
    c.setHolder(store_->getClientName());
    c.setBlock(Block(3));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    const auto req = Parsed<hh::AbandonBlockRequestProto>(nn().requests("abandonBlock").back());
    EXPECT_EQ(req.b().blockid(), 3u);
    EXPECT_FALSE(req.has_fileid());
    // A required block that was not given is refused before sending.
    YhdfsAbandonBlockCall none;
    auto y = ctx();
    // Counting the requests of every method, not just abandonBlock, shows that the refusal happens
    // before anything reaches the namenode.
    const size_t before = nn().requestCount();
    none.execute(y);
    EXPECT_EQ(y->errorCode, 4120u);
    EXPECT_EQ(nn().requestCount(), before);
  }
  {
    YhdfsGetAdditionalDatanodeCall c;
    c.setPath(P("/new"));
    c.setBlock(Block(11));
    c.setStorageIds(std::make_shared<YdoStringList>(YdoStringList{P("s1")}));
    c.setNum(1);
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_EQ(c.getLocatedBlock()->getBlockId(), 11);
    const auto req = Parsed<hh::GetAdditionalDatanodeRequestProto>(nn().requests("getAdditionalDatanode").back());
    EXPECT_EQ(req.existingstorageuuids_size(), 1);
    EXPECT_EQ(req.numadditionalnodes(), 1u);
  }
  {
    YhdfsUpdateBlockForPipelineCall c;
    c.setBlock(Block(12));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    // The stamp moves from 1000 to 1001. updatePipeline needs both versions of the block, so this
    // call has to come first: the old block is built as before and the new one is taken from this
    // reply.
    EXPECT_EQ(c.getResultBlock()->getGenerationStamp(), 1001);
    YhdfsUpdatePipelineCall u;
    u.setOldBlock(Block(12));
    u.setNewBlock(c.getResultBlock()->getBlock());
    u.setNodes(c.getResultBlock()->getLocations());
    u.setStorageIds(std::make_shared<YdoStringList>(YdoStringList{P("s1")}));
    auto y = ctx();
    u.execute(y);
    ASSERT_TRUE(y->isOk());
    const auto req = Parsed<hh::UpdatePipelineRequestProto>(nn().requests("updatePipeline").back());
    ASSERT_EQ(req.newnodes_size(), 1);
    EXPECT_EQ(req.newnodes(0).hostname(), "dn1");
    EXPECT_EQ(req.newblock().generationstamp(), 1001u);
  }
}

TEST_F(HdfsNamenodeCalls, ReadPathAndStatusCalls) {
  nn().addFile("/f", 100);
  YhdfsGetBlockLocationsCall l;
  l.setPath(P("/f"));
  l.setOffset(0);
  // Asks for 1000 bytes of a 100-byte file. The request carries 1000 unclipped, and the reply
  // still describes one block of 100 bytes.
  l.setLength(1000);
  auto x = ctx();
  l.execute(x);
  ASSERT_TRUE(x->isOk());
  EXPECT_EQ(l.getBlocks()->getFileLength(), 100);
  ASSERT_EQ(l.getBlocks()->locatedBlockCount(), 1);
  EXPECT_EQ(l.getBlocks()->get(0)->getNumBytes(), 100);
  const auto req = Parsed<hh::GetBlockLocationsRequestProto>(nn().requests("getBlockLocations").back());
  EXPECT_EQ(req.length(), 1000u);
  // A reply whose storage lists do not match its locations is refused.
  nn().setBrokenStorages(true);
  YhdfsGetBlockLocationsCall broken;
  broken.setPath(P("/f"));
  auto y = ctx();
  broken.execute(y);
  EXPECT_EQ(y->getStatus()->code(), YfsCode::kIOError);
  EXPECT_FALSE(broken.getBlocks());
  nn().setBrokenStorages(false);

  YhdfsGetFileStatusCall s;
  s.setPath(P("/f"));
  auto z = ctx();
  s.execute(z);
  ASSERT_TRUE(z->isOk());
  EXPECT_EQ(*s.getFileStatus()->path, "/f");
  EXPECT_EQ(s.getFileStatus()->length, 100);
  // A path the namenode does not know is no failure here: the context is OK and the status pointer
  // is null, so callers tell absence from error by checking both.
  YhdfsGetFileStatusCall missing;
  missing.setPath(P("/none"));
  auto w = ctx();
  missing.execute(w);
  EXPECT_TRUE(w->isOk());
  EXPECT_FALSE(missing.getFileStatus());
  // A failure after a success keeps the earlier result.
  nn().failNext("getFileInfo", YfsCode::kAccessControl, "no");
  auto v = ctx();
  s.execute(v);
  EXPECT_FALSE(v->isOk());
  EXPECT_EQ(s.getFileStatus()->length, 100);
}

TEST_F(HdfsNamenodeCalls, RenewLeaseSendsOnlyWithOpenStreams) {
  // With no output stream registered on the store, the call succeeds without sending; getResult is
  // false because nothing was renewed.
  YhdfsRenewLeaseCall none;
  none.setClientName(store_->getClientName());
  auto x = ctx();
  none.execute(x);
  EXPECT_TRUE(x->isOk());
  EXPECT_FALSE(none.getResult());
  EXPECT_EQ(nn().requests("renewLease").size(), 0u);
  // Counts one open stream on the store, which is what makes the next call send. The unregister at
  // the end of the test balances it.
  store_->registerOpenedOutputStream();
  YhdfsRenewLeaseCall one;
  one.setClientName(store_->getClientName());
  auto y = ctx();
  one.execute(y);
  EXPECT_TRUE(y->isOk());
  EXPECT_TRUE(one.getResult());
  ASSERT_EQ(nn().requests("renewLease").size(), 1u);
  EXPECT_EQ(nn().requests("renewLease")[0].src, *store_->getClientName());
  nn().failNext("renewLease", YfsCode::kAccessControl, "denied");
  YhdfsRenewLeaseCall failed;
  failed.setClientName(store_->getClientName());
  auto z = ctx();
  failed.execute(z);
  // A failed renewal does not surface in the context, which stays OK with error code 0. getResult
  // is false just as in the no-stream case, so requestFailed is the sign that a request was sent
  // and failed.
  EXPECT_TRUE(z->isOk());
  EXPECT_EQ(z->errorCode, 0u);
  EXPECT_FALSE(failed.getResult());
  EXPECT_TRUE(failed.requestFailed());
  store_->unregisterOpenedOutputStream();
}

TEST(HdfsUnconnected, CallsSendNothingOnAnUnconnectedStore) {
  FakeNamenodeServer server;
  ASSERT_TRUE(server.ok());
  // A bad setting: init fails and the store stays unconnected.
  YhdfsContextPtr initCtx;
  // The server itself is running, so a call that got past the connection check would show up in
  // its request count.
  auto store = Store("hdfs://" + server.address(), {{"dfs.prefetchsize", "0"}}, "alice", &initCtx);
  ASSERT_FALSE(store->isConnected());
  using Run = std::function<void(const YhdfsContextPtr&)>;
  // The lease call shows best that the connection check comes first: with no open stream it would
  // otherwise end OK without sending, as in the lease test above, yet here it must fail as not
  // connected.
  const std::vector<Run> calls = {
      [](const YhdfsContextPtr& c) { YhdfsMkdirsCall m; m.setPath(P("/d")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsDeleteFileCall m; m.setPath(P("/d")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsRenameCall m; m.setSrc(P("/a")); m.setDst(P("/b")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsTruncateFileCall m; m.setPath(P("/a")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsFileExistCall m; m.setPath(P("/a")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsListDirectoryCall m; m.setPath(P("/")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsGetContentSummaryCall m; m.setPath(P("/")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsGetFileInfoCall m; m.setPath(P("/")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsGetFileStatusCall m; m.setPath(P("/")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsCreateCall m; m.setPath(P("/n")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsAddBlockCall m; m.setPath(P("/n")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsCompleteFileCall m; m.setPath(P("/n")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsFsyncFileCall m; m.setPath(P("/n")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsGetBlockLocationsCall m; m.setPath(P("/n")); m.execute(c); },
      [](const YhdfsContextPtr& c) { YhdfsRenewLeaseCall m; m.execute(c); },
  };
  for (const Run& run : calls) {
    // A fresh context for each call, so an error left by one cannot make the next one pass.
    auto c = Ctx(store);
    run(c);
    EXPECT_EQ(c->getStatus()->message(), "HdfsFileSystem: not connected.");
    EXPECT_EQ(c->errorCode, 3005u);
  }
  EXPECT_EQ(server.nn().requestCount(), 0u);
}

}  // namespace
