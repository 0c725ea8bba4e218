/*
 * Drives the blocklet service directly, without RPC, against a backend whose writes and listings
 * can be made to fail. Records go in either through the service or straight into the store with
 * env_.put; checks then read the stored record, the answers built from the caches, or both. Two
 * registered nodes give the storage ids 0 and 5, so an address in a report turns into an entry
 * such as 0#1 in a record. prepareTransitionToActive() is used throughout to empty the caches and
 * force the next answer to come from the store. The later tests cover concurrent writers and a
 * cache fill that overlaps a write.
 */
#include "namespace/blocklet/blocklet_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "namespace/blocklet/blocklet_test_util.h"
#include "namespace/blocklet/details/group_location_cache.h"
#include "namespace/ns_error_codes.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

namespace {

using Requests = YfsxNsDeleteRequestList;

YfsxNsDeleteRequestListPtr requests(std::initializer_list<YfsxNsDeleteRequestPtr> items) {
  return std::make_shared<Requests>(items);
}
// Builds one removal for a node: the id is a blocklet id for removeBlockletsLocation and a filelet
// id for removeFileletsLocation. Partitions are a comma-separated list, and null leaves the list
// unset.
YfsxNsDeleteRequestPtr strip(const std::string& address, const std::string& id, const char* partitions,
                             int32_t flags = YfsxNsDeleteRequest::kStripPartitions) {
  return std::make_shared<YfsxNsDeleteRequest>(S(address), S(id), flags, partitions ? S(partitions) : nullptr);
}

// A group whose list does not decode gives an empty vector, which differs from the service's own
// fallback of one localhost entry.
std::vector<std::string> locationsOf(const std::shared_ptr<YfsxBlockletGroupProto>& group) {
  std::vector<std::string> out;
  auto list = YfsxStringListProto::fromData(group->getLocationsData());
  if (!list) return out;
  auto strings = list->getStrings();
  if (strings) {
    for (const auto& s : *strings) out.push_back(*s);
  }
  return out;
}

class BlockletServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    a_ = env_.addNode("10.0.0.1");  // storage id 0
    b_ = env_.addNode("10.0.0.2");  // storage id 5
  }

  YfsxNsBlockletService& svc() { return env_.svc(); }

  BlockletServiceEnv env_;
  // These are the registered objects themselves: setting the last contact time on one changes what
  // the service sees as healthy.
  std::shared_ptr<YfsxNode> a_;
  std::shared_ptr<YfsxNode> b_;
};

TEST_F(BlockletServiceTest, AddMergesReportsPerBlockletAndWithStoredRecords) {
  YfsxNsHandleCtx ctx;
  // Blocklet 5-0 appears three times in one call, once as an exact repeat. The entries merge into
  // one record, 0#1;5#3, in the order first met.
  ASSERT_EQ(svc().addBlocklet(ctx, reports({report("5-0", "10.0.0.1:6101#1"), report("5-0", "10.0.0.2:6101#3"),
                                            report("5-1", "10.0.0.1:6101#1"), report("5-0", "10.0.0.1:6101#1")})),
            0);
  ASSERT_TRUE(ctx.isOk());
  auto r = env_.stored("5-0");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->getLocations(), "0#1;5#3");
  EXPECT_EQ(*r->getBlockletId(), "5-0");
  EXPECT_EQ(r->getBlockletSize(), 8388608u);
  EXPECT_FALSE(r->getBacked());

  // Merged with the stored list; a non-backed report keeps the stored size,
  // a backed one replaces it.
  env_.put("5-2", blockletRecord("5-2", "9#9;", 100, false, YfsxCachePolicy_MEM));
  ASSERT_EQ(svc().addBlocklet(ctx, reports({report("5-2", "10.0.0.2:6101#3", 200)})), 0);
  r = env_.stored("5-2");
  EXPECT_EQ(*r->getLocations(), "9#9;5#3");
  EXPECT_EQ(r->getBlockletSize(), 100u);
  EXPECT_EQ(r->getState(), YfsxCachePolicy_MEM);
  ASSERT_EQ(svc().addBlocklet(ctx, reports({report("5-2", "10.0.0.2:6101#3", 300, true)})), 0);
  r = env_.stored("5-2");
  EXPECT_EQ(*r->getLocations(), "9#9;5#3");
  EXPECT_EQ(r->getBlockletSize(), 300u);
  EXPECT_TRUE(r->getBacked());

  // A report without location writes a record without one and adds no group.
  ASSERT_EQ(svc().addBlocklet(ctx, reports({report("6-20", "")})), 0);
  EXPECT_TRUE(YdoStrUtil::isEmpty(env_.stored("6-20")->getLocations()));
  // Groups hold 16 blocklets, so index 20 belongs to group 20 / 16 = 1.
  EXPECT_FALSE(svc().groupCache()->exist(S("6-1")));
  // Every reported entry raised its group's count, also re-reported ones:
  // 5#3 for 5-0 and twice for 5-2, 0#1 for 5-0 and 5-1.
  EXPECT_EQ(*svc().groupCache()->getMaxHost(S("5-0")), "5#3");
  // A null list is accepted as nothing to do.
  EXPECT_EQ(svc().addBlocklet(ctx, nullptr), 0);
}

TEST_F(BlockletServiceTest, AddRefusesUnknownAddressesAndCorruptRecordsWritingNothing) {
  YfsxNsHandleCtx ctx;
  // The valid report comes first, so a service that wrote as it went would leave 5-0 behind. All
  // addresses must be resolved before the first write.
  EXPECT_EQ(svc().addBlocklet(ctx, reports({report("5-0", "10.0.0.1:6101#1"), report("5-1", "10.9.9.9:6101#1")})),
            -1);
  EXPECT_EQ(ctx.getErrCode(), YfsxNsErrorCode::kMissingRecord);
  EXPECT_EQ(*ctx.getErrMsg(), "Failed to find storage id, maybe storage service has not reported");
  EXPECT_EQ(env_.stored("5-0"), nullptr);
  EXPECT_EQ(env_.stored("5-1"), nullptr);

  // The same order again, now with an unreadable stored record: the merge of the second blocklet
  // fails, and the first one must not have been written.
  env_.put("5-1", S("not a flatbuffer record"));
  YfsxNsHandleCtx corrupt;
  EXPECT_EQ(svc().addBlocklet(corrupt, reports({report("5-0", "10.0.0.1:6101#1"), report("5-1", "10.0.0.1:6101#1")})),
            -1);
  EXPECT_EQ(corrupt.getErrCode(), YfsxNsErrorCode::kParseFailed);
  EXPECT_EQ(*corrupt.getErrMsg(), "Backend data corruptted");
  EXPECT_EQ(env_.stored("5-0"), nullptr);

  env_.backend().failWrites = true;
  YfsxNsHandleCtx failed;
  // A failed write returns 1, whereas the refusals above return -1.
  EXPECT_EQ(svc().addBlocklet(failed, reports({report("5-0", "10.0.0.1:6101#1")})), 1);
  EXPECT_EQ(failed.getErrCode(), YfsxNsErrorCode::kMissingRecord);
  EXPECT_EQ(*failed.getErrMsg(), "Namespace backend error");
  // The group cache may be raised only after the write succeeded; otherwise it would name a
  // location that no record holds.
  EXPECT_FALSE(svc().groupCache()->exist(S("5-0")));
}

TEST_F(BlockletServiceTest, UpdateAddsOneEntryAndSetsState) {
  // Neither size nor backed flag is set in the update, so where a record exists both must come
  // from that record.
  auto update = [](const char* id, const char* entry, YfsxCachePolicy state) {
    auto u = std::make_shared<YfsxBlockletProto>();
    u->setBlockletId(S(id));
    u->setLocations(S(entry));
    u->setState(state);
    return u;
  };
  YfsxNsHandleCtx ctx;
  // No record: the update record itself.
  ASSERT_EQ(svc().updateBlocklet(ctx, update("3-0", "1#2", YfsxCachePolicy_DISK)), 0);
  EXPECT_EQ(*env_.stored("3-0")->getLocations(), "1#2");
  EXPECT_EQ(env_.stored("3-0")->getState(), YfsxCachePolicy_DISK);

  // The new entry 1#2 is also the tail of 11#2. A plain substring search would take it as present
  // and drop it, so entries must be compared whole.
  env_.put("3-1", blockletRecord("3-1", "11#2", 77, true, YfsxCachePolicy_DISK));
  ASSERT_EQ(svc().updateBlocklet(ctx, update("3-1", "1#2", YfsxCachePolicy_MEM_PIN)), 0);
  auto r = env_.stored("3-1");
  EXPECT_EQ(*r->getLocations(), "11#2;1#2");
  EXPECT_EQ(r->getState(), YfsxCachePolicy_MEM_PIN);
  EXPECT_EQ(r->getBlockletSize(), 77u);
  EXPECT_TRUE(r->getBacked());
  // The entry is already listed, so the list stays as it is, but the state is still replaced.
  ASSERT_EQ(svc().updateBlocklet(ctx, update("3-1", "11#2", YfsxCachePolicy_DISK)), 0);
  EXPECT_EQ(*env_.stored("3-1")->getLocations(), "11#2;1#2");
  EXPECT_EQ(env_.stored("3-1")->getState(), YfsxCachePolicy_DISK);

  env_.put("3-2", S("garbage"));
  YfsxNsHandleCtx untouched;
  // This failure is told by the return value alone and ctx stays ok, unlike the write failure
  // below, which also fills ctx. Callers have to look at both.
  EXPECT_EQ(svc().updateBlocklet(untouched, update("3-2", "1#2", YfsxCachePolicy_DISK)), YfsxNsErrorCode::kParseFailed);
  EXPECT_TRUE(untouched.isOk());
  EXPECT_EQ(*env_.storedBytes("3-2"), "garbage");

  env_.backend().failWrites = true;
  YfsxNsHandleCtx failed;
  EXPECT_EQ(svc().updateBlocklet(failed, update("3-0", "5#1", YfsxCachePolicy_DISK)), -1);
  EXPECT_EQ(failed.getErrCode(), YfsxNsErrorCode::kIoFailed);
  EXPECT_EQ(*failed.getErrMsg(), "Failed to get location to namespace backend for blocklet 3-0");
}

TEST_F(BlockletServiceTest, RemoveBlockletLocationsStripsDeletesAndRewrites) {
  // One record per outcome: part of the list removed, the last entry removed with and without
  // backing, an entry of another node, and a list that was empty from the start.
  env_.put("8-0", blockletRecord("8-0", "0#1;0#2;5#1", 8388608, false, YfsxCachePolicy_DISK));
  env_.put("8-1", blockletRecord("8-1", "0#1", 8388608, false, YfsxCachePolicy_DISK));
  env_.put("8-2", blockletRecord("8-2", "0#1", 8388608, true, YfsxCachePolicy_DISK));
  env_.put("8-3", blockletRecord("8-3", "5#4", 8388608, false, YfsxCachePolicy_DISK));
  env_.put("8-4", blockletRecord("8-4", "", 8388608, false));
  YfsxNsHandleCtx ctx;
  ASSERT_EQ(svc().removeBlockletsLocation(
                ctx, requests({strip("10.0.0.1:6101", "8-0", "1"), strip("10.0.0.1:6101", "8-1", "1"),
                               strip("10.0.0.1:6101", "8-2", " 1 ,"), strip("10.0.0.1:6101", "8-3", "7"),
                               strip("10.0.0.1:6101", "8-4", nullptr), strip("10.0.0.1:6101", "8-9", "1")})),
            0);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(*env_.stored("8-0")->getLocations(), "0#2;5#1");  // partition 2 kept
  EXPECT_EQ(env_.stored("8-1"), nullptr);                     // last entry, not backed: deleted
  auto backed = env_.stored("8-2");
  // A backed blocklet keeps its record when its last location goes, with an empty list and the
  // state reset to NONE.
  ASSERT_TRUE(backed);
  EXPECT_EQ(*backed->getLocations(), "");
  EXPECT_EQ(backed->getState(), YfsxCachePolicy_NONE);
  EXPECT_EQ(*env_.stored("8-3")->getLocations(), "5#4");
  EXPECT_EQ(env_.stored("8-4"), nullptr);  // already empty and not backed

  // Unknown node: nothing written.
  YfsxNsHandleCtx unknown;
  // The first request alone would have removed 5#1 from 8-0. The unknown node in the second one
  // must stop the whole call before that.
  EXPECT_EQ(svc().removeBlockletsLocation(unknown, requests({strip("10.0.0.2:6101", "8-0", "1"),
                                                             strip("10.9.9.9:6101", "8-0", "2")})),
            -1);
  EXPECT_EQ(unknown.getErrCode(), YfsxNsErrorCode::kIoFailed);
  EXPECT_EQ(*unknown.getErrMsg(), "Failed to get storage id.");
  EXPECT_EQ(*env_.stored("8-0")->getLocations(), "0#2;5#1");
}

// Two requests of one call naming the same blocklet: both removals count
// (each applied to the record as stored before the call would lose one).
TEST_F(BlockletServiceTest, RemovalsOfOneCallShareOneWorkingCopy) {
  // After the first request the working copy is 0#2;5#1, after the second it is 0#2. Starting
  // again from the stored record, the second would write 0#1;0#2 and undo the first.
  env_.put("4-0", blockletRecord("4-0", "0#1;0#2;5#1", 8388608, false, YfsxCachePolicy_DISK));
  env_.put("4-1", blockletRecord("4-1", "0#1;5#1", 8388608, false, YfsxCachePolicy_DISK));
  YfsxNsHandleCtx ctx;
  ASSERT_EQ(svc().removeBlockletsLocation(ctx, requests({strip("10.0.0.1:6101", "4-0", "1"),
                                                         strip("10.0.0.2:6101", "4-0", "1"),
                                                         strip("10.0.0.1:6101", "4-1", "1"),
                                                         strip("10.0.0.2:6101", "4-1", "1")})),
            0);
  EXPECT_EQ(*env_.stored("4-0")->getLocations(), "0#2");
  EXPECT_EQ(env_.stored("4-1"), nullptr);  // not resurrected by the second request
}

TEST_F(BlockletServiceTest, RemovalBatchFailuresAreReported) {
  // The default record is not backed, so this one would be deleted and the next one rewritten: the
  // failing batch holds both kinds of change.
  env_.put("4-0", blockletRecord("4-0", "0#1"));
  env_.put("4-1", blockletRecord("4-1", "0#1;0#2"));
  env_.backend().failWrites = true;
  YfsxNsHandleCtx ctx;
  EXPECT_EQ(svc().removeBlockletsLocation(
                ctx, requests({strip("10.0.0.1:6101", "4-0", "1"), strip("10.0.0.1:6101", "4-1", "1")})),
            1);
  EXPECT_EQ(*ctx.getErrMsg(), "Failed to remove locations.");
  env_.backend().failWrites = false;
  EXPECT_EQ(*env_.stored("4-1")->getLocations(), "0#1;0#2");
}

TEST_F(BlockletServiceTest, RemoveFileletLocations) {
  env_.put("9-0", blockletRecord("9-0", "0#1;5#1"));
  // Removing for a whole filelet also drops entries of storage ids without a node. Here both
  // entries go, and the record with them.
  env_.put("9-1", blockletRecord("9-1", "0#1;77#1"));        // 77 is not registered
  env_.put("9-2", blockletRecord("9-2", "0#1", 8388608, true));
  env_.put("9-3", blockletRecord("9-3", "88#1"));            // only unregistered: deleted
  // Filelet 90 begins with the same digit as filelet 9. The match must include the dash, or its
  // record would be stripped too.
  env_.put("90-0", blockletRecord("90-0", "0#1"));
  YfsxNsHandleCtx ctx;
  // With the clear flag, 9-2 loses its backed mark and is deleted once its list is empty; without
  // it the record would stay, as 8-2 does in the test above.
  ASSERT_EQ(svc().removeFileletsLocation(ctx, requests({strip("10.0.0.1:6101", "9", "1",
                                                              YfsxNsDeleteRequest::kStripPartitions |
                                                                  YfsxNsDeleteRequest::kClearBacked)})),
            0);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(*env_.stored("9-0")->getLocations(), "5#1");
  EXPECT_EQ(env_.stored("9-1"), nullptr);
  EXPECT_EQ(env_.stored("9-2"), nullptr);  // backed cleared, list emptied
  EXPECT_EQ(env_.stored("9-3"), nullptr);
  EXPECT_TRUE(env_.stored("90-0"));

  // Nothing to do for a filelet without records.
  EXPECT_EQ(svc().removeFileletsLocation(ctx, requests({strip("10.0.0.1:6101", "404", "1")})), 0);

  // Unknown node: 13007, nothing written.
  env_.put("9-5", blockletRecord("9-5", "5#1"));
  YfsxNsHandleCtx unknown;
  EXPECT_EQ(svc().removeFileletsLocation(unknown, requests({strip("10.9.9.9:6101", "9", "1")})),
            YfsxNsErrorCode::kParseFailed);
  EXPECT_EQ(*unknown.getErrMsg(), "Failed to find storage id.");
  EXPECT_TRUE(env_.stored("9-5"));

  // A later blocklet held by another writer: 13000 at once, nothing written.
  env_.put("9-7", blockletRecord("9-7", "0#1"));
  auto busy = svc().lockManager()->getLock(S("9-7"));
  // The removal runs on the thread that already holds this lock, so it must give up at once;
  // waiting for it would hang the test.
  busy->lock();
  YfsxNsHandleCtx refused;
  EXPECT_EQ(svc().removeFileletsLocation(refused, requests({strip("10.0.0.1:6101", "9", "1")})),
            YfsxNsErrorCode::kFailed);
  EXPECT_EQ(*refused.getErrMsg(), "Failed to lock blocklet.");
  busy->unlock();
  EXPECT_EQ(*env_.stored("9-0")->getLocations(), "5#1");
  // Its only entry is the one being removed, so any write by the refused call would have deleted
  // this record.
  EXPECT_TRUE(env_.stored("9-7"));
}

TEST_F(BlockletServiceTest, BlockGroupLocations) {
  const int64_t B = YfsxNsBlockletService::kReadBlockSize;
  YfsxNsHandleCtx ctx;
  // Nothing cached: localhost for every block, length B also for the last.
  auto groups = svc().getBlockGroupLocations(ctx, S("20"), B - 1, 2, B, B + 1, true);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ(groups->at(1)->getStart(), B);
  EXPECT_EQ(groups->at(1)->getLength(), B);
  EXPECT_EQ(groups->at(1)->getLogicBlockSize(), B);
  EXPECT_EQ(locationsOf(groups->at(0)), std::vector<std::string>{"localhost:6101"});
  EXPECT_TRUE(svc().getBlockGroupLocations(ctx, S("20"), B, 0, B, B, true)->empty());
  // The end of a range is rounded up to a block edge. A zero length at B therefore covers no
  // block, while at byte 5 it still covers block 0.
  EXPECT_EQ(svc().getBlockGroupLocations(ctx, S("20"), 5, 0, B, B, true)->size(), 1u);

  // Node a holds blocklets 0-15, node b 0-2. In a file of one whole block
  // (19 blocklets) a holds more than two thirds, b follows; in a file of
  // three blocklets both qualify, in the order first met.
  auto list = reports({});
  // Of 19 blocklets a holds 16, above two thirds (12.7), and b only 3, so b merely follows. In the
  // three-blocklet file each holds 3 of 3 and both pass.
  for (int i = 0; i < 16; ++i) list->push_back(report("20-" + std::to_string(i), "10.0.0.1:6101#1"));
  for (int i = 0; i < 3; ++i) list->push_back(report("20-" + std::to_string(i), "10.0.0.2:6101#2"));
  ASSERT_EQ(svc().addBlocklet(ctx, list), 0);
  ASSERT_EQ(svc().prepareTransitionToActive(), 0);  // read from the store again
  groups = svc().getBlockGroupLocations(ctx, S("20"), 0, B, B, B, true);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(locationsOf(groups->at(0)), (std::vector<std::string>{"10.0.0.1:6101", "10.0.0.2:6101"}));
  // The last blocklet is 5 bytes short and still counts as one, so the file has three.
  const int64_t small = 3 * kYfsxBlockletSize - 5;
  groups = svc().getBlockGroupLocations(ctx, S("20"), 0, small, B, small, true);
  EXPECT_EQ(locationsOf(groups->at(0)), (std::vector<std::string>{"10.0.0.1:6101", "10.0.0.2:6101"}));
  // Block locations may name an unhealthy node.
  a_->setLastContactTime(1);
  EXPECT_EQ(locationsOf(svc().getBlockGroupLocations(ctx, S("20"), 0, B, B, B, true)->at(0)).at(0),
            "10.0.0.1:6101");
  // Entries of unregistered storage ids fall back to localhost.
  env_.put("21-0", blockletRecord("21-0", "77#1"));
  EXPECT_EQ(locationsOf(svc().getBlockGroupLocations(ctx, S("21"), 0, 1, B, 1, true)->at(0)),
            std::vector<std::string>{"localhost:6101"});

  // The main entry of a cache-command group, not turned into an address.
  auto main = svc().getBlockGroupStorageId(ctx, S("20"), 0, YfsxNsBlockletService::kCacheBlockSize,
                                           YfsxNsBlockletService::kCacheBlockSize);
  EXPECT_EQ(locationsOf(main), std::vector<std::string>{"0#1"});

  // Bad ranges are refused.
  struct Bad {
    // A negative start, a negative length, an end that overflows 64 bits, and block sizes of zero
    // and below, which would break the division into blocks.
    int64_t start, length, block;
  } bad[] = {{-1, 10, B}, {0, -1, B}, {INT64_MAX - 5, 10, B}, {0, 10, 0}, {0, 10, -B}};
  for (const auto& c : bad) {
    // A fresh context per case, so that the error left by one case cannot satisfy the check of the
    // next.
    YfsxNsHandleCtx refused;
    EXPECT_TRUE(svc().getBlockGroupLocations(refused, S("20"), c.start, c.length, c.block, B, true)->empty());
    EXPECT_EQ(refused.getErrCode(), YfsxNsErrorCode::kInvalidPath) << c.start << " " << c.length << " " << c.block;
  }
}

// A block of 157810688 bytes (18.8 blocklets) is not a group of 16: its
// locations come from the blocklets it touches, whichever groups they lie
// in, so that trying them in order finds each blocklet; one address per
// storage service, whatever partitions hold its blocklets.
TEST_F(BlockletServiceTest, BlockLocationsNameEveryHolderOfTheBlocksBlocklets) {
  const int64_t B = YfsxNsBlockletService::kReadBlockSize;
  const std::string a = "10.0.0.1:6101";
  const std::string b = "10.0.0.2:6101";
  struct Case {
    const char* name;
    int32_t blocklets;
    // The location entries of blocklet j.
    std::function<std::vector<std::string>(int32_t j)> held;
    std::vector<std::vector<std::string>> want;  // per block
  };
  // The 40-blocklet file is 335544220 bytes, a little over two blocks, so it has three: blocklets
  // 0-18, 18-37 and 37-39. Blocklets 18 and 37 count in two blocks each.
  const Case cases[] = {
      // Block 1 is blocklets 18-37: a holds 14 of its 20, b 6.
      {"groups 0-1 on a, group 2 on b", 40,
       [&](int32_t j) { return std::vector<std::string>{(j < 32 ? a + "#1" : b + "#2")}; },
       {{a}, {a, b}, {b}}},
      // Block 0 is blocklets 0-18: b holds 16-18.
      {"group 0 on a, group 1 on b", 19,
       [&](int32_t j) { return std::vector<std::string>{(j < 16 ? a + "#1" : b + "#1")}; },
       {{a, b}}},
      {"one service on a disk and in RAM", 19,
       [&](int32_t) { return std::vector<std::string>{a + "#1", a + "#0"}; }, {{a}}},
      {"none above two thirds: the most, then the other", 19,
       [&](int32_t j) { return std::vector<std::string>{(j % 2 == 0 ? a + "#1" : b + "#1")}; }, {{a, b}}},
      {"a block partly held", 19,
       [&](int32_t j) { return j < 3 ? std::vector<std::string>{b + "#1"} : std::vector<std::string>{}; },
       {{b}}},
  };
  // Each case gets a filelet of its own, since all of them share one store and one set of caches.
  int next = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = std::to_string(next++);
    // 19 blocklets: one whole block.
    const int64_t size = c.blocklets == 19 ? B : int64_t{c.blocklets} * kYfsxBlockletSize - 100;
    YfsxNsHandleCtx ctx;
    auto list = reports({});
    for (int32_t j = 0; j < c.blocklets; ++j) {
      for (const auto& entry : c.held(j)) list->push_back(report(f + "-" + std::to_string(j), entry));
    }
    ASSERT_EQ(svc().addBlocklet(ctx, list), 0);
    // As the writers left the caches, and read again from the store.
    for (bool fromStore : {false, true}) {
      if (fromStore) {
        ASSERT_EQ(svc().prepareTransitionToActive(), 0);
      }
      auto groups = svc().getBlockGroupLocations(ctx, S(f), 0, size, B, size, true);
      ASSERT_TRUE(ctx.isOk());
      ASSERT_EQ(groups->size(), c.want.size());
      for (size_t i = 0; i < groups->size(); ++i) {
        EXPECT_EQ(locationsOf(groups->at(i)), c.want[i]) << "block " << i << (fromStore ? ", from the store" : "");
      }
      // A range within a block answers the same for that block.
      groups = svc().getBlockGroupLocations(ctx, S(f), B + 5, 1, B, size, true);
      if (c.want.size() > 1) {
        EXPECT_EQ(locationsOf(groups->at(0)), c.want[1]);
      }
    }
  }
  // A store that cannot be read answers its error, not localhost.
  ASSERT_EQ(svc().prepareTransitionToActive(), 0);
  // The caches were emptied just before; otherwise the answer could come from them and the failing
  // listing would not be reached.
  env_.backend().failLists = true;
  YfsxNsHandleCtx failed;
  EXPECT_TRUE(svc().getBlockGroupLocations(failed, S("70"), 0, B, B, B, true)->empty());
  EXPECT_EQ(failed.getErrCode(), YfsxNsErrorCode::kMissingRecord);
  env_.backend().failLists = false;
}

TEST_F(BlockletServiceTest, ListBlockletsFillsHostsOfHealthyNodesOnly) {
  YfsxNsHandleCtx ctx;
  ASSERT_EQ(svc().addBlocklet(ctx, reports({report("30-0", "10.0.0.1:6101#1"), report("30-0", "10.0.0.2:6101#1"),
                                            report("30-2", "10.0.0.2:6101#1", 5)})),
            0);
  b_->setLastContactTime(1);  // b is unhealthy
  // Index 1 has no record and is filled in with the missing size and empty storage ids, so the
  // result has one entry per index of the range.
  auto list = svc().listBlocklets(ctx, S("30"), 0, 3);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(*list->at(0)->getHosts(), "10.0.0.1:6101#1");
  EXPECT_EQ(*list->at(0)->getStorageIds(), "0#1;5#1");
  EXPECT_EQ(*list->at(1)->getBlockletId(), "30-1");
  EXPECT_EQ(list->at(1)->getBlockletSize(), kYfsxMissingBlockletSize);
  EXPECT_EQ(*list->at(1)->getStorageIds(), "");
  // The only holder of 30-2 is unhealthy, so its hosts are empty, while the size still comes from
  // the record.
  EXPECT_EQ(*list->at(2)->getHosts(), "");
  EXPECT_EQ(list->at(2)->getBlockletSize(), 5u);
  EXPECT_TRUE(svc().listBlocklets(ctx, S("30"), 2, 2)->empty());

  auto all = svc().getSimpleBlockletsOfFilelet(ctx, S("30"));
  // Listing a whole filelet returns stored records only; the hole at index 1 is not filled in
  // here.
  EXPECT_EQ(all->size(), 2u);
  auto states = svc().getBlockletsStateOfFilelet(ctx, S("30"));
  EXPECT_EQ(states->size(), 2u);

  svc().updateMetrics();
  EXPECT_GT(svc().infoCacheCount(), 0u);
  // Becoming active must empty both the info cache and the group cache, because entries kept from
  // before may be older than the store.
  EXPECT_EQ(svc().prepareTransitionToActive(), 0);
  EXPECT_EQ(svc().infoCacheCount(), 0u);
  EXPECT_EQ(svc().groupCache()->count(), 0u);
  EXPECT_EQ(*svc().getStats(), "Blocklet cache capacity 1000000, cache size 0, group cache size 0");
}

// Concurrent reports of one blocklet from many writers: no entry is lost.
TEST_F(BlockletServiceTest, ConcurrentReportsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        YfsxNsHandleCtx ctx;
        // t * 10 + i runs from 0 to 79 without repeats, so each blocklet must end with exactly 80
        // entries. Reading, merging and writing without a lock would let one thread overwrite
        // another's entry.
        const std::string entry = (t % 2 == 0 ? "10.0.0.1:6101#" : "10.0.0.2:6101#") + std::to_string(t * 10 + i);
        // Both blocklets go into one call, so each writer has to hold two records at a time while
        // seven others want the same two.
        EXPECT_EQ(svc().addBlocklet(ctx, reports({report("40-0", entry), report("40-1", entry)})), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(splitLocations(env_.stored("40-0")->getLocations())->size(), 80u);
  EXPECT_EQ(splitLocations(env_.stored("40-1")->getLocations())->size(), 80u);
}

// A fill of the caches that read a record before a writer changed it leaves
// nothing of the old record behind: afterwards the listing (info cache) and
// 3011 (group cache) name what the record holds.
TEST_F(BlockletServiceTest, AFillRacingAWriterLeavesNoStaleLocation) {
  const int64_t B = YfsxNsBlockletService::kReadBlockSize;
  struct Case {
    const char* name;
    const char* before;
    std::function<void(const std::string& filelet)> write;
  };
  // The three removals start with both nodes and take node 0 away; add and update start with node
  // 5 and bring node 0 in. Each covers a different write path, and all of them have to deal with
  // the running fill.
  const Case cases[] = {
      {"remove blocklet locations", "0#1;5#1",
       [this](const std::string& f) {
         YfsxNsHandleCtx ctx;
         ASSERT_EQ(
             svc().removeBlockletsLocation(ctx, requests({strip("10.0.0.1:6101", f + "-0", "1")})),
             0);
       }},
      {"remove filelet locations", "0#1;5#1",
       [this](const std::string& f) {
         YfsxNsHandleCtx ctx;
         ASSERT_EQ(svc().removeFileletsLocation(ctx, requests({strip("10.0.0.1:6101", f, "1")})),
                   0);
       }},
      {"remove partition locations", "0#1;5#1",
       [this](const std::string&) {
         YfsxNsHandleCtx ctx;
         std::set<std::string> files;
         ASSERT_EQ(svc().removePartitionLocations(ctx, S("0"), 1, files), 0);
       }},
      {"add", "5#1",
       [this](const std::string& f) {
         YfsxNsHandleCtx ctx;
         ASSERT_EQ(svc().addBlocklet(ctx, reports({report(f + "-0", "10.0.0.1:6101#1")})), 0);
       }},
      {"update", "5#1",
       [this](const std::string& f) {
         auto u = std::make_shared<YfsxBlockletProto>();
         u->setBlockletId(S(f + "-0"));
         u->setLocations(S("0#1"));
         u->setState(YfsxCachePolicy_DISK);
         YfsxNsHandleCtx ctx;
         ASSERT_EQ(svc().updateBlocklet(ctx, u), 0);
       }},
  };
  const std::map<std::string, std::string> hostOf = {{"0", "10.0.0.1:6101"},
                                                     {"5", "10.0.0.2:6101"}};
  int next = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = std::to_string(next++);
    // Put straight into the store under a filelet the caches have not seen, so the fill below has
    // to read it from there.
    env_.put(f + "-0", blockletRecord(f + "-0", c.before));
    // The fill (a 3011 that misses) pauses after its store read until the
    // writer is done.
    std::promise<void> read;
    std::promise<void> written;
    std::shared_future<void> writtenDone = written.get_future().share();
    // Order of events: the fill reads the old record and signals read, the main thread writes,
    // then written releases the fill, which only now gets to store what it read.
    env_.backend().afterNextList([&read, writtenDone] {
      read.set_value();
      writtenDone.wait();
    });
    std::vector<std::string> racing;
    std::thread fill([&] {
      YfsxNsHandleCtx ctx;
      racing = locationsOf(svc().getBlockGroupLocations(ctx, S(f), 0, 1, B, 1, true)->at(0));
    });
    // Without this wait the writer could finish before the store read, and the fill would see the
    // new record and race nothing.
    read.get_future().wait();
    // The fill is still paused here. A writer that waited for it to end would hang the test.
    c.write(f);
    written.set_value();
    fill.join();
    // The racing call answers from what it read.
    EXPECT_FALSE(racing.empty() || racing[0] == YfsxNsBlockletService::kDefaultLocation);

    auto record = env_.stored(f + "-0");
    ASSERT_TRUE(record);
    YfsxNsHandleCtx ctx;
    // A stale info cache entry would still show the old list here, both after a removal and after
    // an added entry.
    EXPECT_EQ(*svc().listBlocklets(ctx, S(f), 0, 1)->at(0)->getStorageIds(),
              *record->getLocations());
    std::set<std::string> held;
    const auto entries = splitLocations(record->getLocations());
    for (const auto& entry : *entries) {
      held.insert(hostOf.at(entry->substr(0, entry->find('#'))));
    }
    for (const auto& host :
         locationsOf(svc().getBlockGroupLocations(ctx, S(f), 0, 1, B, 1, true)->at(0))) {
      // Checks one direction only: no host may be named that the record no longer holds. After the
      // removals that host would be 10.0.0.1.
      EXPECT_TRUE(held.count(host) != 0)
          << host << " is named, the record holds " << *record->getLocations();
    }
  }
}

TEST(BlockletServiceCacheSizeTest, CapacityZeroStillServes) {
  // With no room in the caches nothing is kept, so the block location has to be worked out from
  // the stored record for this one request, and the group cache stays at zero afterwards.
  BlockletServiceEnv env("namespace.blocklet.cache.size = 0\n");
  ASSERT_TRUE(env.inited());
  env.addNode("10.0.0.1");
  YfsxNsHandleCtx ctx;
  ASSERT_EQ(env.svc().addBlocklet(ctx, reports({report("1-0", "10.0.0.1:6101#1")})), 0);
  auto groups =
      env.svc().getBlockGroupLocations(ctx, S("1"), 0, 1, YfsxNsBlockletService::kReadBlockSize, 1, true);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(locationsOf(groups->at(0)), std::vector<std::string>{"10.0.0.1:6101"});
  EXPECT_EQ(env.svc().groupCache()->count(), 0u);
}

}  // namespace
