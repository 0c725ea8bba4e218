// P2P tracking manager, client records and partition types.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "storage/client.h"
#include "cachestore/partition_util.h"
#include "storage/sts_test_util.h"
#include "storage/tracking_manager.h"
#include "wire/yfsx_client_link_proto.h"

namespace {

// File size and mtime are fixed, so two keys from this helper differ just by path, offset or ETag.
// That lets a test vary one part of the identity and know which one told the trackers apart.
P2PObject key(const std::string& path, int64_t offset, const char* etag = "e") {
  P2PObject k;
  k.path = YdoStrUtil::toPtr(path);
  k.offset = offset;
  k.fileSize = 10;
  k.mtime = 1;
  k.etag = YdoStrUtil::toPtr(etag);
  return k;
}

// The limit travels as text through the options loader, so values such as "-4" reach the manager
// the way a configured setting would. A failed load is recorded with EXPECT, which does not stop
// the helper from returning a manager.
std::shared_ptr<YfsxTrackingManager> manager(const ScopedTempDir& dir, const std::string& max) {
  bool ok = false;
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok,
                                {{"yelvofsx.p2p.tracker.max.number", max}});
  EXPECT_TRUE(ok);
  return std::make_shared<YfsxTrackingManager>(options);
}

TEST(TrackingManagerTest, LeastRecentlyUsedTrackerLeavesFirst) {
  ScopedTempDir dir;
  auto m = manager(dir, "3");
  auto a = m->getTracker(key("/f", 0));
  // Keeping b alive matters for the later inequality: while this pointer holds the evicted
  // tracker, a new one cannot be allocated at the same address and compare equal by chance.
  auto b = m->getTracker(key("/f", 1));
  m->getTracker(key("/f", 2));
  // Looking a key up renews it: the fourth key drops b, not a.
  EXPECT_EQ(m->getTracker(key("/f", 0)), a);
  // With room for three, the order from oldest to newest is now offsets 1, 2, 0. Adding offset 3
  // therefore pushes out offset 1.
  m->getTracker(key("/f", 3));
  EXPECT_EQ(m->getTracker(key("/f", 0)), a);
  // Asking for offset 1 creates a fresh tracker, which in turn evicts offset 2. Checks on the
  // surviving keys have to come before this line, since a lookup changes the contents.
  EXPECT_NE(m->getTracker(key("/f", 1)), b);
  // Same hash, different ETag: distinct trackers.
  EXPECT_EQ(key("/g", 0, "x").hash(), key("/g", 0, "y").hash());
  // The hashes collide on purpose, so the two trackers can be told apart only if key equality
  // compares the ETag as well.
  EXPECT_NE(m->getTracker(key("/g", 0, "x")), m->getTracker(key("/g", 0, "y")));
  // After stop a key gets a new, empty tracker; the old one lives on with its holder.
  auto held = m->getTracker(key("/h", 0));
  m->stop();
  EXPECT_NE(m->getTracker(key("/h", 0)), held);
}

TEST(TrackingManagerTest, ConcurrentFirstRequestsShareOneTracker) {
  ScopedTempDir dir;
  auto m = manager(dir, "10000");
  std::vector<std::shared_ptr<YfsxP2PTracker>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    // Each thread writes its own slot of a vector that is already at full size, so the results
    // need no lock.
    threads.emplace_back([&, i] { got[i] = m->getTracker(key("/same", 7)); });
  }
  // All threads must be joined before the slots are read; otherwise the comparison would race with
  // the writes.
  for (auto& t : threads) t.join();
  for (const auto& t : got) EXPECT_EQ(t, got[0]);
}

TEST(TrackingManagerTest, CapacityBelowOneTakesTheDefault) {
  for (const char* max : {"0", "-4"}) {
    ScopedTempDir dir;
    // Capturing starts before the options are loaded and the manager is built, so the message is
    // seen whichever of the two steps logs it.
    LogCapture capture;
    auto m = manager(dir, max);
    EXPECT_EQ(m->capacity(), 10000u) << max;
    EXPECT_TRUE(capture.contains("is below 1")) << capture.text();
    EXPECT_NE(m->getTracker(key("/f", 0)), nullptr);
  }
}

TEST(ClientTest, ClientIds) {
  YfsxStsClientsManager manager;
  // A proposed id is kept from 0 upwards, while -1 and the largest int32 value are replaced by one
  // between 0 and 2147483646.
  struct Case {
    int32_t proposed;
    bool keeps;
  } cases[] = {{17, true}, {0, true}, {-1, false}, {2147483647, false}};
  for (const auto& c : cases) {
    auto client = std::make_shared<YfsxClient>();
    client->setClientId(c.proposed);
    // Assigned ids may differ from call to call, so one lucky value would prove little. For the
    // kept ids, the repeats show that adding the same client again still yields its own id.
    for (int i = 0; i < 50; ++i) {
      int32_t id = manager.addClient(client);
      if (c.keeps) {
        EXPECT_EQ(id, c.proposed);
      } else {
        EXPECT_GE(id, 0);
        EXPECT_LE(id, 2147483646);
      }
    }
    // The manager returns the id without writing it into the client. That is also why every pass
    // of the inner loop proposes the same value.
    EXPECT_EQ(client->getClientId(), c.proposed);
  }
}

TEST(ClientTest, DecodeEncodeAndDeadline) {
  YfsxClient client;
  EXPECT_EQ(client.getClientId(), -1);
  EXPECT_FALSE(client.decode(YdoStrUtil::toPtr("not a record at all")));
  EXPECT_FALSE(client.decode(nullptr));
  EXPECT_EQ(client.getClientId(), -1);

  // An empty record is valid input, unlike null or garbage. Its absent id reads as 0, replacing
  // the initial -1, while the absent storage id stays null.
  YfsxClientletInfoProto empty;
  ASSERT_TRUE(client.decode(empty.encode()));
  EXPECT_EQ(client.getClientId(), 0);
  EXPECT_EQ(client.getStorageId(), nullptr);

  YfsxClient source;
  source.setClientId(5);
  source.setOptions(YdoStrUtil::toPtr("{\"a\":1}"));
  // Set to true so that the check on the copy means something: the connected flag is not carried
  // by the encoded record, and the decoded client starts out unconnected.
  source.setStsConnected(true);
  YfsxClient copy;
  ASSERT_TRUE(copy.decode(source.toFbString()));
  EXPECT_EQ(copy.getClientId(), 5);
  EXPECT_EQ(*copy.getOptions(), "{\"a\":1}");
  EXPECT_EQ(copy.getStorageId(), nullptr);
  EXPECT_FALSE(copy.isStsConnected());

  copy.setLastContactTime(1000);
  // The deadline is inclusive: 1060 - 1000 = 60 still counts as alive, and 61 is the first
  // difference that means dead.
  EXPECT_FALSE(copy.isDead(1060));
  EXPECT_TRUE(copy.isDead(1061));
}

TEST(PartitionUtilTest, Types) {
  // Several ids can share a type, as 10 and 20 do. Among these cases short circuit holds for types
  // 1 and 2, and is refused for 0, 3 and the 9 that both -1 and 9 yield.
  struct Case {
    int32_t id;
    int32_t type;
    bool shortCircuit;
  } cases[] = {{10, 0, false}, {20, 0, false}, {11, 1, true}, {12, 2, true},
               {13, 3, false}, {-1, 9, false}, {9, 9, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(YfsxStoragePartitionUtil::getStoragePartitionType(c.id), c.type) << c.id;
    EXPECT_EQ(YfsxStoragePartitionUtil::supportShortCircuit(c.id), c.shortCircuit) << c.id;
  }
}

}  // namespace

namespace {

using Table = std::map<int64_t, std::set<std::string>>;

// Copies the tracker's state into ordered containers, so comparisons do not depend on the order in
// which locations are stored. Offsets without locations stay as entries with an empty set, which
// the tests rely on.
Table tableOf(YfsxP2PTracker& tracker) {
  P2PDistTable::Map map;
  tracker.getTable(map);
  Table out;
  for (const auto& [offset, locations] : map) out[offset] = {locations.begin(), locations.end()};
  return out;
}

// A null item becomes a null pointer inside the list rather than an empty string, so tests can
// cover both kinds of missing entry.
YdoStringListPtr names(std::initializer_list<const char*> items) {
  auto list = std::make_shared<YdoStringList>();
  for (const char* item : items) list->push_back(item ? YdoStrUtil::toPtr(item) : nullptr);
  return list;
}

}  // namespace

// Each report replaces, removes or keeps what the table knew; offsets never
// leave the table, only their location sets shrink.
TEST(P2PTrackerTest, ReportsChangeTheTableAsSpecified) {
  YfsxP2PTracker t;
  t.updateOwnedBlocks("A", {0, 16777216});
  t.updateOwnedBlocks("B", {16777216});
  EXPECT_EQ(tableOf(t), (Table{{0, {"A"}}, {16777216, {"A", "B"}}}));
  // The new set replaces the old one for A only.
  t.updateOwnedBlocks("A", {0, 8388608});
  // Offset 16777216 loses A but keeps B, and 8388608 appears as a new entry.
  EXPECT_EQ(tableOf(t), (Table{{0, {"A"}}, {8388608, {"A"}}, {16777216, {"B"}}}));
  // Empty location ignored; empty set removes the location everywhere.
  t.updateOwnedBlocks("", {1});
  t.updateOwnedBlocks("A", {});
  EXPECT_EQ(tableOf(t), (Table{{0, {}}, {8388608, {}}, {16777216, {"B"}}}));
  // A not-cached report for an unknown offset creates it empty; null and
  // empty locations are skipped.
  t.removeNoCaches(33554432, names({"B", "", nullptr}));
  // A null list for a known offset changes nothing.
  t.removeNoCaches(0, nullptr);
  // B still holds 16777216, because a not-cached report touches just the offset it names.
  EXPECT_EQ(tableOf(t), (Table{{0, {}}, {8388608, {}}, {16777216, {"B"}}, {33554432, {}}}));
  t.updateOwnedBlocks("C", {0});
  // A lost connection, by contrast, takes the location out of every offset. Unknown names are
  // ignored.
  t.removeNoConnections(names({"B", nullptr, "nobody"}));
  t.removeNoConnections(nullptr);
  EXPECT_EQ(tableOf(t), (Table{{0, {"C"}}, {8388608, {}}, {16777216, {}}, {33554432, {}}}));
}

TEST(P2PTrackerTest, OffsetAndPathChecks) {
  struct OffsetCase {
    int64_t offset;
    int64_t length;
    bool valid;
  } offsets[] = {
      {0, 8388608, true},           {16777216, 8388608, true},    {4096, 8388608, false},
      {-8388608, 8388608, false},   {1073741824, 1073741824, true}, {1073741825, 1073741824, false},
      {0, 0, false},                {8, -4, false},
  };
  // Valid means a non-negative offset that is a multiple of a positive length: 16777216 is 2 *
  // 8388608, but 4096 falls inside the first block. Divisibility alone is not enough, since
  // -8388608 and the pair 8/-4 both divide evenly and are refused for their sign.
  for (const auto& c : offsets) {
    EXPECT_EQ(P2PUtil::isObjectOffsetValid(c.offset, c.length), c.valid) << c.offset << "/" << c.length;
    EXPECT_EQ(P2PUtil::isBlockletOffsetValid(c.offset, c.length), c.valid) << c.offset << "/" << c.length;
  }
  auto prefixes = names({nullptr, "s3://bk/data", "hdfs://cluster/shared/"});
  struct PathCase {
    const char* path;
    YdoStringListPtr prefixes;
    bool match;
  } paths[] = {
      {"s3://bk.endpoint.example:9000/data/f", prefixes, true},
      {"s3://bk/data/f", prefixes, true},
      {"s3://bk:9000/datasets/f", prefixes, true},  // plain byte prefix
      {"s3://BK/data/f", prefixes, false},
      {"s3://bk2/data/f", prefixes, false},
      {"hdfs://cluster:8020/shared/x", prefixes, true},
      {"hdfs://cluster/other/x", prefixes, false},
      {"not a url", prefixes, false},
      {nullptr, prefixes, false},
      {"s3://bk/data/f", std::make_shared<YdoStringList>(), false},
      {"s3://bk/data/f", nullptr, false},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(P2PUtil::isPathMatch(c.path ? YdoStrUtil::toPtr(c.path) : nullptr, c.prefixes), c.match)
        << (c.path ? c.path : "<null>");
  }
}
