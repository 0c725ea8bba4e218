// Blocklet and administration calls through the namespace RPC endpoint with
// hand-built baidu_std requests against a started composition root; stored
// records are read back with ldb and decoded with flatc.
#include <gtest/gtest.h>

#include <filesystem>

#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/lockmount/lockmount_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_rpc_test_util.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/rpc_service.h"
#include "namespace/system_manager.h"
#include "common/test_wait.h"
#include "service/node.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/reply_framing.h"
#include "wire/yfsx_summary_proto.h"

namespace {

using nodes_test::decodeReply;
using nodes_test::header;
using nodes_test::makeNode;
using nodes_test::NsLink;
using nodes_test::P;
namespace raw = yrpc::test::raw;

// The read block that call 3011 answers in. It is not a multiple of the 8388608-byte blocklet, so
// block edges fall inside blocklets and one blocklet can belong to two blocks.
constexpr int64_t B = YfsxNsBlockletService::kReadBlockSize;

// Decodes a string list nested as bytes in a reply. A list that does not decode and a list without
// strings both give an empty vector, so a comparison with the expected strings fails instead of
// dereferencing null.
std::vector<std::string> strings(const YdoStringPtr& encodedList) {
  std::vector<std::string> out;
  auto list = YfsxStringListProto::fromData(encodedList);
  auto items = list ? list->getStrings() : nullptr;
  if (items) {
    for (const auto& s : *items) out.push_back(*s);
  }
  return out;
}

// Each test starts with a running root on an empty set of nodes. A test that needs another
// high-availability role calls stop() and then start(ha) itself; the helpers below work unchanged
// after that because they go through link_ and root_.
class BlockletRpcTest : public nodes_test::NsLinkRpcTest {
 protected:
  void SetUp() override { start(); }
  // Two blocklet threads, ranges of at most 1000 blocklets; |ha| as for
  // NsLinkRpcTest::start.
  void start(std::shared_ptr<YfsxNsHaService> ha = nullptr) {
    // The paths name a store this process cannot reach (no endpoint): the
    // namespace's own records answer.
    NsLinkRpcTest::start("",
                         "namespace.blocklet.threads = 2\nnamespace.blocklet.ask.max.count = 1000\n"
                         "namespace.cache.sync.load-type = never\n",
                         std::move(ha));
  }

  // Registers a storage service on loopback through 1001; its storage id.
  std::string connect(int32_t port) {
    auto node = makeNode(nullptr, "127.0.0.1", port);
    // Kept so that the node object lives as long as the fixture, not just for this call.
    nodes_.push_back(node);
    return link_->connectId(node);
  }

  raw::Reply addBlocklets(const std::vector<std::tuple<std::string, std::string, uint64_t, bool>>& items) {
    YfsxAddBlockletInfoListProto list;
    for (const auto& [id, location, size, backed] : items) {
      auto info = std::make_shared<YfsxAddBlockletInfoProto>();
      info->setBlockletId(P(id));
      // An empty string here means a report whose location field is unset, not one that carries an
      // empty location.
      if (!location.empty()) info->setLocation(P(location));
      info->setSize(size);
      info->setBacked(backed);
      list.addBlockletInfo(info);
    }
    YfsxNssAddBlockletRequestProto r;
    r.setRequestHeaderData(header());
    // The list is encoded by itself and travels as a byte field inside the request record, so it
    // has to be complete before this call.
    r.setBlockletsData(list.encode());
    return link_->call(1006, r.encode());
  }
  // Returns the raw reply so that callers can check error code and text. The range is half open;
  // -1 for both ends asks for the blocklets that have a record, without filling holes. A null blob
  // id leaves the field unset.
  raw::Reply ask(const char* blobId, int32_t start, int32_t end) {
    YfsxNssGetBlockletRequestProto r;
    r.setRequestHeaderData(header("alice"));
    if (blobId) r.setBlobId(P(blobId));
    r.setStartIndex(start);
    r.setEndIndex(end);
    return link_->call(1005, r.encode());
  }
  // For requests expected to succeed: a refusal is recorded as a test failure here. Use ask()
  // where the refusal itself is under test.
  std::vector<std::shared_ptr<YfsxSimpleBlockletInfoProto>> askList(const char* blobId, int32_t start, int32_t end) {
    raw::Reply got = ask(blobId, start, end);
    EXPECT_EQ(got.error_code, 0) << got.error_text;
    // Replies over 2 MiB come as one zstd frame.
    YdoStringPtr record;
    EXPECT_EQ(yfsxUnframeReply(P(got.attachment), 268435456, &record), 0);
    auto reply = YfsxNssGetBlockletReplyProto::fromData(record);
    std::vector<std::shared_ptr<YfsxSimpleBlockletInfoProto>> out;
    auto list = reply ? reply->getBlocklets() : nullptr;
    auto items = list ? list->getBlocklets() : nullptr;
    if (items) out = *items;
    return out;
  }
  // A null path leaves the field unset, which is how the missing-path refusal is produced.
  raw::Reply blockLocations(const char* path, int64_t start, int64_t length) {
    YfsxNssGetCacheBlockLocationsRequestProto r;
    r.setRequestHeaderData(header("alice"));
    if (path) r.setPath(P(path));
    // createFile sets no etag and the tests still expect locations, so the answers checked here do
    // not depend on this value matching anything.
    r.setEtag(P("any-etag"));
    r.setStart(start);
    r.setLen(length);
    return link_->call(3011, r.encode());
  }
  // Gives only the decoded blocks and drops the error code; the refusal cases therefore call
  // blockLocations directly.
  std::vector<std::shared_ptr<YfsxBlockletGroupProto>> blocks(const char* path, int64_t start, int64_t length) {
    auto reply = decodeReply<YfsxNssGetCacheBlockLocationsReplyProto>(blockLocations(path, start, length));
    std::vector<std::shared_ptr<YfsxBlockletGroupProto>> out;
    auto list = reply ? reply->getValue() : nullptr;
    auto items = list ? list->getBlocks() : nullptr;
    if (items) out = *items;
    return out;
  }
  raw::Reply decommission(const char* user, std::vector<std::string> hosts) {
    YfsxNssDecommissionRequestProto r;
    r.setRequestHeaderData(header(user));
    for (const auto& h : hosts) r.addHost(P(h));
    return link_->call(3037, r.encode());
  }
  // A null user sends the request with no header at all, which must be refused just like a user
  // without the right.
  raw::Reply destroy(const char* user) {
    YfsxNssReportSummaryRequestProto r;
    if (user) r.setRequestHeaderData(header(user));
    return link_->call(1011, r.encode());
  }
  // A file of |size| bytes; its inode id.
  std::string createFile(const std::string& path, int64_t size) {
    // Goes straight to the filelet service, not through RPC. The service fills the new id into the
    // inode passed in, so it can be read from there after the call. Blocklet ids are this id, a
    // dash and the blocklet index.
    YfsxNsHandleCtx ctx;
    auto inode = std::make_shared<YfsxInodeInfo>();
    inode->setOwner(P("bob"));
    inode->setOwnerGroup(P("users"));
    inode->setPermission(0644);
    // Reports are checked against this size: it decides how many blocklets the file has and how
    // long the last one must be.
    inode->setSize(size);
    root_->getFileletService()->createFilelet(ctx, P(path), inode, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    return YdoStrUtil::toStrAllowingEmtpy(inode->getId());
  }
  // A directory; its inode id.
  std::string createDir(const std::string& path) {
    // Unlike createFile, this looks the id up again by path, and it returns an empty string when
    // the directory is not found.
    YfsxNsHandleCtx ctx;
    auto inode = std::make_shared<YfsxInodeDirectoryInfo>();
    inode->setOwner(P("bob"));
    inode->setOwnerGroup(P("users"));
    inode->setPermission(0755);
    root_->getFileletService()->createFilelet(ctx, P(path), inode, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
    YfsxNsHandleCtx look;
    auto found = root_->getFileletService()->getFileletStatus(look, P(path));
    return found ? YdoStrUtil::toStrAllowingEmtpy(found->getId()) : std::string();
  }

  std::vector<std::shared_ptr<YfsxNode>> nodes_;
};

// Sends good and bad reports through RPC, then closes the store and reads the raw records. The
// final record check also proves that the refused requests in between left no trace.
TEST_F(BlockletRpcTest, ReportsAreMergedAndStored) {
  // Ids are handed out in order of registration, 0 and then 5. The stored locations expected at
  // the end are built from these two.
  ASSERT_EQ(connect(6101), "0");
  ASSERT_EQ(connect(6102), "5");
  // Two blocklets: index 0 is whole and index 1 must be exactly 1000 bytes.
  const std::string f = createFile("nimbo://bkt/data/f", 8388608 + 1000);
  auto reply = addBlocklets({{f + "-0", "127.0.0.1:6101#1", 8388608, false},
                             {f + "-0", "127.0.0.1:6102#1", 8388608, false},
                             {f + "-1", "127.0.0.1:6102#1", 1000, true}});
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  // The same location again: one entry.
  reply = addBlocklets({{f + "-0", "127.0.0.1:6101#1", 8388608, false}});
  ASSERT_EQ(reply.error_code, 0) << reply.error_text;
  // Only whole blocklets of a file held under that id; one bad report fails
  // the whole request.
  const std::string dir = createDir("nimbo://bkt/data/d");
  // In order: a tail one byte short, a tail reported as whole, an index past the end, an id no
  // file has, a directory, an id that is not a number, and an id without an index.
  for (const auto& [id, size] : std::vector<std::pair<std::string, uint64_t>>{{f + "-1", 999},
                                                                              {f + "-1", 8388608},
                                                                              {f + "-2", 1},
                                                                              {"123456789-0", 1},
                                                                              {dir + "-0", 1},
                                                                              {"x-0", 1},
                                                                              {f, 1}}) {
    reply = addBlocklets(
        {{f + "-0", "127.0.0.1:6102#2", 8388608, false}, {id, "127.0.0.1:6102#2", size, false}});
    EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kBlockletMismatch) << id << " " << size;
  }
  // An absent list changes nothing.
  YfsxNssAddBlockletRequestProto empty;
  empty.setRequestHeaderData(header());
  EXPECT_EQ(link_->call(1006, empty.encode()).error_code, 0);

  // An unregistered address fails the whole request: nothing written.
  reply = addBlocklets({{f + "-0", "127.0.0.1:6101#1", 8388608, false},
                        {f + "-1", "127.0.0.1:7777#1", 1000, false}});
  EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kMissingRecord);
  EXPECT_EQ(reply.error_text, "Failed to find storage id, maybe storage service has not reported");
  // A registered storage service on another host cannot be reported from
  // here.
  auto stranger = makeNode(nullptr, "192.0.2.7", 6101);
  // Added directly to the system manager because the test's own calls come from loopback and this
  // node's host is another one. The report below is then refused with the same code as an
  // unregistered address.
  ASSERT_TRUE(root_->getYfsxNsSystemManager()->addNode(stranger));
  reply = addBlocklets({{"6-0", "192.0.2.7:6101#1", 1, false}});
  EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kMissingRecord);

  // The root is stopped first so that ldb reads a store that is closed and complete.
  stop();
  auto records = ldbScanCf(dir_.sub("meta/local_db"), "yfsx_block");
  // One record for each blocklet of the file: the index past the end, the directory and the
  // unknown ids must not have produced any.
  ASSERT_EQ(records.size(), 2u);
  auto first = YfsxBlockletProto::fromData(P(records[f + "-0"]));
  ASSERT_TRUE(first);
  // Reports from both nodes ended in one list, in the order they came, with addresses replaced by
  // storage ids. The repeated 6101 report added nothing.
  EXPECT_EQ(*first->getLocations(), "0#1;5#1");
  // A second decoding with flatc and the schema file, independent of the C++ record classes. It is
  // skipped where flatc is not installed.
  if (haveFlatc()) {
    std::string json =
        flatcJson(dir_.path(), "YfsxBlocklet", "yfsx_blocklet_task.fbs", records[f + "-1"]);
    EXPECT_NE(json.find("\"locations\": \"5#1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"blockletSize\": 1000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"backed\": true"), std::string::npos) << json;
  }
}

TEST_F(BlockletRpcTest, AskBlocklets) {
  ASSERT_EQ(connect(6101), "0");
  ASSERT_EQ(connect(6102), "5");
  // Three blocklets, the last of 77 bytes. Index 1 is left unreported on purpose so that the range
  // below has a hole.
  const std::string f = createFile("nimbo://bkt/data/f", 2 * 8388608 + 77);
  const char* blob = f.c_str();
  ASSERT_EQ(addBlocklets({{f + "-0", "127.0.0.1:6101#1", 8388608, false},
                          {f + "-0", "127.0.0.1:6102#1", 8388608, false},
                          {f + "-2", "127.0.0.1:6102#1", 77, false}})
                .error_code,
            0);
  auto reply = ask("", -1, -1);
  EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kFailed);
  EXPECT_EQ(reply.error_text, "No cache file found in the request");

  // Asking for everything returns the two stored records only, while the explicit range 0 to 3
  // returns three entries, one per index, with the hole filled in.
  auto all = askList(blob, -1, -1);
  EXPECT_EQ(all.size(), 2u);
  auto range = askList(blob, 0, 3);
  ASSERT_EQ(range.size(), 3u);
  EXPECT_EQ(*range[0]->getHosts(), "127.0.0.1:6101#1;127.0.0.1:6102#1");
  EXPECT_EQ(*range[1]->getBlockletId(), f + "-1");
  // The largest 64-bit value marks an index without a record, so callers must not add it up as a
  // size. The storage ids are an empty string and not null.
  EXPECT_EQ(range[1]->getBlockletSize(), 18446744073709551615ull);
  EXPECT_EQ(*range[1]->getStorageIds(), "");
  EXPECT_EQ(range[2]->getBlockletSize(), 77u);
  // An end below the start gives nothing; a range wider than the setting
  // is refused, whether the blob exists or not.
  EXPECT_TRUE(askList(blob, 5, 2).empty());
  const std::string longId(1 << 16, '7');
  const std::string dashed = f + "-1";
  // An id with an index, one that is not a number, one of 21 digits that does not fit 64 bits, and
  // one of 65536 digits. The range 0 to 1000 is exactly as wide as allowed, so the refusal comes
  // from the id and not from the width.
  for (const char* bad : {dashed.c_str(), "x7", "123456789012345678901", longId.c_str()}) {
    reply = ask(bad, 0, 1000);
    // Cut to 30 characters so that a failure does not print the 65536-digit id.
    EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kFailed) << std::string(bad).substr(0, 30);
    EXPECT_EQ(reply.error_text, "No cache file found in the request");
  }
  // Exactly 1000 wide and far past the file's three blocklets: the range is not cut at the end of
  // the file, each index gets an entry.
  EXPECT_EQ(askList(blob, 1, 1001).size(), 1000u);
  // The widths are 1001, 2147483647 and 2147483646. The second id is not a number and still gets
  // the width message, so the width is checked before the id.
  for (const auto& [asked, start, end] :
       {std::tuple{blob, 0, 1001}, std::tuple{"no-such-blob", 0, INT32_MAX},
        std::tuple{blob, 1, INT32_MAX}}) {
    reply = ask(asked, start, end);
    EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kFailed) << asked << " " << end;
    EXPECT_EQ(reply.error_text, "Too many blocklets in the request: " + std::to_string(int64_t{end} - start) +
                                    " asked, at most 1000 (namespace.blocklet.ask.max.count)");
    EXPECT_TRUE(reply.attachment.empty());
  }
  // Hosts never name an unhealthy node.
  auto registered = root_->getYfsxNsSystemManager()->getNodes();
  for (const auto& node : *registered) {
    // A last contact far in the past makes the node unhealthy while it stays registered. The
    // record still lists it; only the hosts in the answer leave it out.
    if (YdoStrUtil::equals(node->getTransferAddress(), "127.0.0.1:6102")) node->setLastContactTime(1);
  }
  range = askList(blob, 0, 1);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(*range[0]->getHosts(), "127.0.0.1:6101#1");
}

TEST_F(BlockletRpcTest, BlockLocations) {
  ASSERT_EQ(connect(6101), "0");
  // Three blocks, the last holding only 10 bytes, yet its answer is a full block long.
  const std::string id = createFile("nimbo://bkt/data/f", 2 * B + 10);
  ASSERT_FALSE(id.empty());
  // No blocklet cached: localhost for every block, the last not shortened.
  auto got = blocks("nimbo://bkt/data/f", 0, 3 * B);
  ASSERT_EQ(got.size(), 3u);  // bounded by the file's length
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->getStart(), static_cast<int64_t>(i) * B);
    EXPECT_EQ(got[i]->getLength(), B);
    EXPECT_EQ(got[i]->getLogicBlockSize(), B);
    EXPECT_EQ(strings(got[i]->getLocationsData()), std::vector<std::string>{"localhost:6101"});
  }
  EXPECT_TRUE(blocks("nimbo://bkt/data/f", B, 0).empty());
  // Bytes B - 1 and B lie on both sides of a block edge, so two bytes give two blocks.
  EXPECT_EQ(blocks("nimbo://bkt/data/f", B - 1, 2).size(), 2u);
  EXPECT_TRUE(blocks("nimbo://bkt/data/f", 3 * B, 100).empty());  // past the end

  // A reply names at most the blocks that the blocklets one ask may span
  // cover: the front of the range; the rest is asked for again.
  ASSERT_FALSE(createFile("nimbo://bkt/data/huge", int64_t{1} << 54).empty());
  // With the limit of 1000 blocklets set in start(), this is 8388608000 / 157810688, rounded down
  // to 53 blocks.
  const int64_t most = root_->getNsOptions()->getAskBlockletsMax() * 8388608 / B;
  ASSERT_GT(most, 2);
  // The start of the file, a point inside block 1, and a point near the end where only 3 blocks
  // are left. The first two are cut by the limit, the last one by the file length.
  for (int64_t start : {int64_t{0}, B + 5, (int64_t{1} << 54) - 2 * B}) {
    SCOPED_TRACE(start);
    // The longest length for which start + length still fits 64 bits; one byte more would be
    // refused as a bad range.
    auto front = blocks("nimbo://bkt/data/huge", start, INT64_MAX - start);
    // Blocks in the file, rounded up, minus the index of the block that holds start.
    const int64_t left = ((int64_t{1} << 54) + B - 1) / B - start / B;
    ASSERT_EQ(static_cast<int64_t>(front.size()), std::min(most, left));
    // The first block begins at its own edge and not at the byte asked for: a start of B + 5 is
    // answered from B.
    EXPECT_EQ(front.front()->getStart(), start / B * B);
    EXPECT_EQ(front.back()->getStart(), (start / B + std::min(most, left) - 1) * B);
  }

  // 16 blocklets of group 0 on node 0: block 0 (18 blocklets, more than 12
  // needed) names it.
  std::vector<std::tuple<std::string, std::string, uint64_t, bool>> items;
  // The file is long enough that blocklets 0 to 15 are all whole, as the size check on reports
  // demands.
  for (int i = 0; i < 16; ++i) items.emplace_back(id + "-" + std::to_string(i), "127.0.0.1:6101#1", 8388608, false);
  ASSERT_EQ(addBlocklets(items).error_code, 0);
  // The same block was answered with localhost earlier in this test, so the new reports must show
  // even though that answer may have been cached. One byte is enough to get the whole block.
  got = blocks("nimbo://bkt/data/f", 0, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(strings(got[0]->getLocationsData()), std::vector<std::string>{"127.0.0.1:6101"});

  // Refusals.
  struct Bad {
    const char* path;
    int64_t start, length;
    // A missing path, a negative start, a negative length and a range whose end overflows 64 bits
    // share one code; a valid range on a path without a file has its own.
    int32_t code;
  } bad[] = {{nullptr, 0, 1, YfsxNsErrorCode::kInvalidPath},
             {"nimbo://bkt/data/f", -1, 1, YfsxNsErrorCode::kInvalidPath},
             {"nimbo://bkt/data/f", 0, -1, YfsxNsErrorCode::kInvalidPath},
             {"nimbo://bkt/data/f", INT64_MAX - 2, 10, YfsxNsErrorCode::kInvalidPath},
             {"nimbo://bkt/data/missing", 0, 1, YfsxNsErrorCode::kNotFound}};
  for (const auto& c : bad) {
    auto reply = blockLocations(c.path, c.start, c.length);
    EXPECT_EQ(reply.error_code, c.code) << YdoStrUtil::toPrint(c.path) << " " << c.start << " " << c.length;
  }
}

TEST_F(BlockletRpcTest, PartitionIdsAndWriteLocations) {
  // No storage service: an empty write location list.
  YfsxNssProxyNodesRequestProto proxy;
  proxy.setRequestHeaderData(header());
  proxy.setPreferredAddress(P("127.0.0.1:6101"));
  auto nodes = decodeReply<YfsxNssProxyNodesReplyProto>(link_->call(2011, proxy.encode()));
  ASSERT_TRUE(nodes);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(nodes->getNodeAddresses()), "");

  const std::string sid = connect(6101);
  connect(6102);
  // Returns the raw reply, since both granted ranges and refusals are checked with it.
  auto partitions = [&](const std::string& storageId, int32_t n) {
    YfsxNssPartitionIdRequestProto r;
    r.setRequestHeaderData(header());
    r.setStorageId(P(storageId));
    r.setPartitionNum(n);
    return link_->call(1007, r.encode());
  };
  auto first = decodeReply<YfsxNssPartitionIdReplyProto>(partitions(sid, 3));
  ASSERT_TRUE(first);
  // Ids of one service are 10 apart, so three of them span 30. The last id is exclusive: the next
  // request starts exactly there.
  EXPECT_EQ(first->getLastId(), first->getFirstId() + 30);
  auto second = decodeReply<YfsxNssPartitionIdReplyProto>(partitions(sid, 2));
  EXPECT_EQ(second->getFirstId(), first->getLastId());
  EXPECT_EQ(second->getLastId(), first->getLastId() + 20);
  // Zero ids is a valid request and returns an empty range at the current position, without moving
  // it.
  auto none = decodeReply<YfsxNssPartitionIdReplyProto>(partitions(sid, 0));
  EXPECT_EQ(none->getFirstId(), none->getLastId());
  for (auto bad : {partitions("999", 1), partitions(sid, -1)}) {
    EXPECT_EQ(bad.error_code, YfsxNsErrorCode::kFailed);
    EXPECT_EQ(bad.error_text, "Error when process connect request: failed to get valid id");
  }
  // One request never takes more than a storage service's share of the id
  // space, and a refused one takes nothing.
  constexpr int32_t most = YfsxNsSystemManager::kMaxPartitionIdsPerCall;
  // One above the limit, a count whose product with the step of 10 overflows 32 bits, and the
  // largest count. The limit must be applied before that multiplication.
  for (int32_t n : {most + 1, INT32_MAX / 5, INT32_MAX}) {
    auto bad = partitions(sid, n);
    EXPECT_EQ(bad.error_code, YfsxNsErrorCode::kFailed) << n;
    EXPECT_EQ(bad.error_text, "Too many partition ids in the request: " + std::to_string(n) +
                                  " asked, at most " + std::to_string(most));
  }
  auto full = decodeReply<YfsxNssPartitionIdReplyProto>(partitions(sid, most));
  ASSERT_TRUE(full);
  // The range begins where the empty one ended, which proves that the refused requests above moved
  // nothing.
  EXPECT_EQ(full->getFirstId(), none->getLastId());
  EXPECT_EQ(full->getLastId(), full->getFirstId() + most * 10);

  // The preferred node first, then the other; the excluded one is skipped.
  nodes = decodeReply<YfsxNssProxyNodesReplyProto>(link_->call(2011, proxy.encode()));
  EXPECT_EQ(*nodes->getNodeAddresses(), "127.0.0.1:6101;127.0.0.1:6102");
  YfsxStringListProto excluded;
  excluded.addString(P("127.0.0.1:6102"));
  proxy.setExcludedAddressesData(excluded.encode());
  nodes = decodeReply<YfsxNssProxyNodesReplyProto>(link_->call(2011, proxy.encode()));
  EXPECT_EQ(*nodes->getNodeAddresses(), "127.0.0.1:6101");

  // A storage service registered on another host: its partition ids are
  // not handed to this peer, and its counter stays where it was.
  auto stranger = makeNode(nullptr, "192.0.2.7", 6101);
  auto strangerId = root_->getYfsxNsSystemManager()->addNode(stranger);
  ASSERT_TRUE(strangerId);
  const int32_t before = stranger->getDiskId();
  // Repeated so that even a small step of the counter per refused call would show in the check
  // after the loop.
  for (int i = 0; i < 3; ++i) {
    auto foreign = partitions(*strangerId, 1);
    EXPECT_EQ(foreign.error_code, YfsxNsErrorCode::kNotRegistered);
    EXPECT_EQ(foreign.error_text, "Storage id does not belong to the calling peer");
  }
  EXPECT_EQ(stranger->getDiskId(), before);
}

TEST_F(BlockletRpcTest, DecommissionIsForTheSuperUser) {
  connect(6101);
  connect(6102);
  auto reply = decommission("bob", {"127.0.0.1"});
  EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kNotAuthorized);
  EXPECT_EQ(reply.error_text, "Not an authorized user.");
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 2u);
  // The user is accepted here, so the refusal is about the empty host list and not about rights.
  reply = decommission("hadoop", {});
  EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kEmptyArgument);
  EXPECT_EQ(reply.error_text, "Host is empty for decommission.");
  // The registered host is a prefix of this one, so hosts must be compared whole and not by their
  // beginning.
  EXPECT_EQ(decommission("hadoop", {"127.0.0.10"}).error_code, 0);  // no node matches
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 2u);
  // Hosts are given without a port: one entry removes both nodes, 6101 and 6102.
  EXPECT_EQ(decommission("hadoop", {"127.0.0.1"}).error_code, 0);
  EXPECT_EQ(root_->getYfsxNsSystemManager()->getNodes()->size(), 0u);
}

TEST_F(BlockletRpcTest, CacheDestroyIsForTheSuperUserOnTheActiveNode) {
  // The cast gives both list elements the same type, without which the loop's list could not be
  // deduced. The null user sends no header.
  for (const char* user : {"bob", static_cast<const char*>(nullptr)}) {
    auto reply = destroy(user);
    EXPECT_EQ(reply.error_code, YfsxNsErrorCode::kNotAuthorized);
    EXPECT_EQ(reply.error_text, "Not an authorized user.");
  }
  // Destruction runs in the background, so a wrongly admitted request would show only after a
  // moment. This wait runs its full time when all is well.
  EXPECT_FALSE(waitFor([&] { return root_->isDestroyFinished(); }, 300));

  // The request is admitted on a standby but destroys nothing there.
  stop();
  auto ha = std::make_shared<NsTestHaService>(Standby);
  // The ha object stays in the test's hands so that the same running root can be switched from
  // standby to active below, without another restart.
  start(ha);
  EXPECT_EQ(destroy("hadoop").error_code, YfsxNsErrorCode::kStandby);
  ha->set(Active);

  // A file the namespace did not write, placed beside its store. Destroying the cache must remove
  // the store only and leave this one.
  writeFile(dir_.sub("meta/keep.txt"), "operator's");
  // Code 0 says only that the request was accepted; the store may still exist until
  // isDestroyFinished() turns true.
  ASSERT_EQ(destroy("hadoop").error_code, 0);
  ASSERT_TRUE(waitFor([&] { return root_->isDestroyFinished(); }, 20000));
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("meta/local_db")));
  EXPECT_EQ(readFile(dir_.sub("meta/keep.txt")), "operator's");
}

}  // namespace
