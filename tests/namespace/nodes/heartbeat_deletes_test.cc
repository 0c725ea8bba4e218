// Location removals a storage heartbeat carries: one request per id, sent to
// the blocklet service in chunks that are each tried with a fresh context.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_wait.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/rpc/heartbeat_work_calls.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/cmdlet_result.h"

namespace {

using namespace nodes_test;

// Only the ids differ, running from 1-0 to 1-(n-1), so a callback can check order and gaps by
// counting entries.
YfsxNsDeleteRequestList requests(size_t n) {
  YfsxNsDeleteRequestList list;
  for (size_t i = 0; i < n; ++i) {
    list.push_back(std::make_shared<YfsxNsDeleteRequest>(P("127.0.0.1:6101"), P("1-" + std::to_string(i)), 1, P("1")));
  }
  return list;
}

// Drives removeInChunks directly with a callback in place of the blocklet service, so no endpoint
// is started. Each case gives the chunk sizes expected and the indexes of the chunks that are made
// to fail.
TEST(HeartbeatDeletesTest, EveryChunkIsTriedWithAFreshContext) {
  struct Case {
    size_t entries;
    std::vector<size_t> chunks;
    std::vector<size_t> failing;
  } cases[] = {
      {450, {200, 200, 50}, {}},
      {450, {200, 200, 50}, {1}},
      {401, {200, 200, 1}, {0, 1}},
      {200, {200}, {}},
      {0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.failing.size() << " failing");
    // Holds the size of each chunk handed over so far; its length is also the index of the chunk
    // now being tried.
    std::vector<size_t> seen;
    size_t next = 0;
    // The expected sizes rest on a chunk size of 200: 401 entries make 200, 200 and 1. With no
    // entries the callback must not run at all, and the count of failures is 0.
    size_t failed = YfsxNsDeleteBlockletsCall::removeInChunks(
        requests(c.entries), YfsxNsDeleteBlockletsCall::kChunkSize,
        [&](YfsxNsHandleCtx& ctx, const YfsxNsDeleteRequestListPtr& chunk) -> int32_t {
          // A context reused after an injected error would arrive here already failed. The 401
          // case shows this twice, as chunks 0 and 1 both fail and chunks 1 and 2 must still start
          // ok.
          EXPECT_TRUE(ctx.isOk());
          // In order, without gaps.
          EXPECT_EQ(*chunk->front()->id, "1-" + std::to_string(next));
          // The id the next chunk must begin with: after a first chunk of 200 it is 1-200. Only
          // the front entry of a chunk is compared.
          next += chunk->size();
          const size_t index = seen.size();
          seen.push_back(chunk->size());
          for (size_t f : c.failing) {
            if (f == index) {
              ctx.setErr(13005, "injected");
              // Failures come in two shapes: an even index returns -1 with the error set, an odd
              // one returns 0 and leaves only the error in the context. Both must count, so
              // failing chunks 0 and 1 have to give 2.
              return index % 2 == 0 ? -1 : 0;
            }
          }
          return 0;
        });
    // Sizes are recorded before a failure is injected, so equality here means that a failed chunk
    // did not keep the later ones from being tried.
    EXPECT_EQ(seen, c.chunks);
    EXPECT_EQ(failed, c.failing.size());
  }
}

class HeartbeatDeletesRpcTest : public NsLinkRpcTest {
 protected:
  // Each tuple is the filelet flag, the id and the partition ids as text. The delete location is 1
  // for every entry, and an empty list still encodes to a record.
  static YdoStringPtr deleteList(std::initializer_list<std::tuple<bool, const char*, const char*>> entries) {
    YfsxBlockletsDeleteListProto list;
    for (const auto& [filelet, id, partitions] : entries) {
      auto e = std::make_shared<YfsxBlockletsDeleteInfoProto>();
      e->setIsFilelet(filelet);
      e->setId(P(id));
      e->setDeleteLocaton(1);
      e->setPartitionIds(P(partitions));
      list.addBlocklet(e);
    }
    return list.encode();
  }
  // The node record carries whatever storage id the node holds, so a node must go through
  // connectId first for its heartbeat to be accepted.
  raw::Reply heartbeatWithDeletes(const std::shared_ptr<YfsxNode>& node, const YdoStringPtr& deletes) {
    YfsxNssHeartbeatRequestProto r;
    r.setNodeData(node->toNodeletInfoFbString());
    r.setDeleteListData(deletes);
    return link_->heartbeat(r);
  }
};

TEST_F(HeartbeatDeletesRpcTest, RegisteredNodesDropTheirOwnLocations) {
  auto a = makeNode(nullptr, "127.0.0.1", 6101);
  auto b = makeNode(nullptr, "127.0.0.1", 6102);
  // connectId also writes the id into the node, which is how later heartbeats of a speak for id 0.
  ASSERT_EQ(link_->connectId(a), "0");
  ASSERT_EQ(link_->connectId(b), "5");
  report("9-0", "127.0.0.1:6101#1");
  report("9-0", "127.0.0.1:6102#1");
  report("9-1", "127.0.0.1:6101#1");
  report("9-2", "127.0.0.1:6101#1");
  report("8-0", "127.0.0.1:6101#2");
  ASSERT_EQ(locations("9", "9-0"), "0#1;5#1");

  // A node that never connected: refused, its list not applied.
  auto stranger = makeNode("45", "127.0.0.1", 6101);
  // Same address as a, but an id that was never handed out. It names 9-2, which no later list
  // does, so the checks on 9-2 below would show if this list had been applied.
  EXPECT_EQ(heartbeatWithDeletes(stranger, deleteList({{false, "9-2", "1"}})).error_code, 13008);

  // The second entry for 9-0 (naming a partition it is not in) is skipped;
  // a filelet entry strips all of filelet 8.
  EXPECT_EQ(heartbeatWithDeletes(a, deleteList({{false, "9-0", "1"}, {false, "9-0", "7"}, {false, "9-1", "1"},
                                                {true, "8", "2"}}))
                .error_code,
            0);
  // Polled, so the test does not depend on the removal being visible by the time the heartbeat is
  // answered.
  EXPECT_TRUE(waitFor([&] { return locations("8", "8-0") == "<none>"; }));
  // The copy of b on 9-0 stays, since a list only strips the locations of the node that sent it.
  EXPECT_TRUE(waitFor([&] { return locations("9", "9-0") == "5#1" && locations("9", "9-1") == "<none>"; }))
      << locations("9", "9-0") << " " << locations("9", "9-1");
  EXPECT_EQ(locations("9", "9-2"), "0#1");

  // Undecodable or empty lists are skipped; the heartbeat succeeds.
  EXPECT_EQ(heartbeatWithDeletes(a, P("not a list")).error_code, 0);
  EXPECT_EQ(heartbeatWithDeletes(a, deleteList({})).error_code, 0);
  EXPECT_EQ(locations("9", "9-2"), "0#1");
}

// A leader whose store writes fail keeps leading: the heartbeat is refused,
// so the storage service keeps its deletes and results and sends them again.
class HeartbeatNotAppliedRpcTest : public HeartbeatDeletesRpcTest {
 protected:
  // The wrapper has to be set before start, which hands it to the root before the root opens its
  // backend. That is why this does not call the base SetUp.
  void SetUp() override {
    wrapBackend_ = [this](YdoMetaBackendPtr inner) {
      // The test keeps a share of the same backend the root writes through, so it can switch
      // failures on and off while the service runs.
      flaky_ = std::make_shared<FlakyBackend>(std::move(inner));
      return flaky_;
    };
    start();
  }
  // The result is encoded, read back as the general result record the list takes, and the list is
  // then encoded as a whole.
  static YdoStringPtr uncacheResult(const char* id, int32_t partition) {
    YfsxUncacheCmdletResult r;
    r.setNodeAddress(P("127.0.0.1:6101"));
    r.setBlockletId(P(id));
    r.setFullPath(P("/d/f"));
    r.setFileId(P("9"));
    r.setPartitionId(partition);
    YfsxCmdletResultListProto list;
    list.addResult(YfsxCmdletResultProto::fromData(r.encode()->encode()));
    return list.encode();
  }
  std::shared_ptr<FlakyBackend> flaky_;
};

TEST_F(HeartbeatNotAppliedRpcTest, WorkThatFailsToApplyIsRefusedAndAppliedWhenSentAgain) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102)), "5");
  // Set only once the root has called the wrapper; the loop below dereferences it.
  ASSERT_TRUE(flaky_);
  struct Case {
    const char* name;
    const char* id;
    bool asResult;
  } cases[] = {{"a delete", "9-0", false}, {"an uncache result", "9-1", true}};
  // Both cases run against one service, so each uses its own blocklet id and starts from two fresh
  // copies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report(c.id, "127.0.0.1:6101#1");
    report(c.id, "127.0.0.1:6102#2");
    YfsxNssHeartbeatRequestProto request;
    request.setNodeData(node->toNodeletInfoFbString());
    if (c.asResult) {
      request.setCmdletResultListData(uncacheResult(c.id, 1));
    } else {
      request.setDeleteListData(deleteList({{false, c.id, "1"}}));
    }
    // Writes fail for this one heartbeat only; the reports above need a working store.
    flaky_->failWrites = true;
    raw::Reply refused = link_->heartbeat(request);
    EXPECT_EQ(refused.error_code, 13005) << refused.error_text;
    flaky_->failWrites = false;
    // Both copies are still listed, so the refused removal left no half-applied state behind.
    EXPECT_EQ(locations("9", c.id), "0#1;5#2");
    // The refusal does not cost the node its registration, so it can send the same request again
    // without a new connect.
    EXPECT_NE(registered("0"), nullptr);
    // Sent again: applied; a third time changes nothing.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(link_->heartbeat(request).error_code, 0);
      EXPECT_EQ(locations("9", c.id), "5#2");
    }
  }
}

}  // namespace
