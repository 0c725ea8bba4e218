// The cache store facade: life cycle, asynchronous deletes and their
// reports, the RAM cache behind partition type 0, and eviction.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "cache_store_fixture.h"
#include "cachestore/cachestore_errors.h"
#include "common/log_capture.h"
#include "common/test_wait.h"
#include "iobuf/iobuf.h"
#include "test_util.h"

namespace cstest {
namespace {

class CacheStoreTest : public CacheStoreFixture {
 protected:
  static std::shared_ptr<YfsxBlockletsDeleteInfoProto> report(const std::string& id, const std::string& pids,
                                                              bool filelet = false) {
    auto r = std::make_shared<YfsxBlockletsDeleteInfoProto>();
    r->setIsFilelet(filelet);
    r->setId(S(id));
    r->setDeleteLocaton(1);
    r->setPartitionIds(S(pids));
    return r;
  }

  static std::vector<std::string> takeAll(YcsCacheStore& store) {
    std::vector<std::string> out;
    auto list = store.getDeleteDone()->getBlocklets();
    if (list) {
      for (const auto& r : *list) out.push_back(describe(r));
    }
    return out;
  }

  // A small blocklet written twice to a store of two partitions: a copy in
  // each (round robin); the two partition ids.
  static std::pair<int32_t, int32_t> writeInBoth(YcsCacheStore& store,
                                                 const std::string& blockletId) {
    const int32_t first = writeAll(store, {{blockletId, 4096}});
    return {first, writeAll(store, {{blockletId, 4096}})};
  }

  // Index records left of a filelet, over every partition.
  static size_t heldOf(YcsCacheStore& store, const std::string& fileletId) {
    return store.getBlockletsInnerStatus(S(fileletId))->size();
  }

  static std::shared_ptr<YfsxBlockletsDeleteListProto> listOf(
      std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>> reports) {
    auto list = std::make_shared<YfsxBlockletsDeleteListProto>();
    list->setBlocklets(std::make_shared<std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>>>(
        std::move(reports)));
    return list;
  }

  static std::vector<std::string> sortedReports(YcsCacheStore& store) {
    std::vector<std::string> out;
    auto list = store.getDeleteDone();
    for (const auto& r : *list->getBlocklets()) out.push_back(describe(r));
    std::sort(out.begin(), out.end());
    return out;
  }

  static YcsRamBuffer buffer(const std::string& bytes) {
    auto b = std::make_shared<yrpc::IOBuf>();
    b->append(bytes);
    return b;
  }
};

TEST_F(CacheStoreTest, StartTwiceAndStopBeforeStart) {
  auto conf = std::make_shared<YcsCacheStoreConf>();
  auto store = std::make_shared<YcsCacheStore>(conf);
  // Before start nothing runs and nothing is queued.
  store->stop();
  EXPECT_FALSE(store->isStarted());
  store->asyncDeleteBlocklet(S("a-0"), 20);
  ASSERT_EQ(store->init(), 0);  // the disk cache is off: nothing to open
  store->start();
  store->start();
  EXPECT_TRUE(store->isStarted());
  // One pool: one delete, one report.
  store->asyncDeleteBlocklet(S("b-0"), 20);
  auto got = waitReports(*store, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(describe(got[0]), "blocklet b-0 1 20");
  store->stop();
  // After stop asynchronous deletes are dropped.
  store->asyncDeleteBlocklet(S("c-0"), 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(takeAll(*store).empty());
}

TEST_F(CacheStoreTest, ReportsMergePerIdAreTakenOnceAndCanBePutBack) {
  auto store = std::make_shared<YcsCacheStore>(std::make_shared<YcsCacheStoreConf>());
  store->deleteDone(report("a-0", "31"));
  store->deleteDone(report("b-0", "0"));
  store->deleteDone(report("a-0", "41"));
  auto failed = store->getDeleteDone();
  EXPECT_TRUE(takeAll(*store).empty());
  ASSERT_EQ(failed->getBlocklets()->size(), 2u);
  // Recorded while the heartbeat that carried `failed` was under way.
  store->deleteDone(report("c", "-1", true));
  store->deleteDone(report("b-0", "51"));
  store->requeueDeleteDone(failed);
  EXPECT_EQ(takeAll(*store), (std::vector<std::string>{"blocklet a-0 1 31,41", "blocklet b-0 1 0,51", "filelet c 1 -1"}));
  store->requeueDeleteDone(nullptr);
  EXPECT_TRUE(takeAll(*store).empty());
}

TEST_F(CacheStoreTest, AsyncDeletesInTwoPartitionsGiveOneReportAndFailuresNone) {
  StoreOptions o;
  o.dirs = 2;
  auto store = openStore(o);
  // One blocklet in both partitions, fy-0 in the first.
  const auto [p1, p2] = writeInBoth(*store, "fx-0");
  ASSERT_NE(p1, p2);
  ASSERT_EQ(writeAll(*store, {{"fy-0", 4096}}), p1);
  const std::string pids = std::to_string(p1) + "," + std::to_string(p2);
  // A reader holds a lease on fy-0: its filelet delete fails.
  auto reader = store->openReader();
  std::string buf(16, '\0');
  auto r = std::make_shared<YcsBlockletReadContext>();
  r->blockletId = S("fy-0");
  r->partitionId = p1;
  r->buffer = buf.data();
  r->offset = 0;
  r->length = 16;
  auto c = ctx();
  reader->readBlocklet(c, r);
  ASSERT_TRUE(c->isOk());

  store->asyncDeleteFilelet(S("fy"), p1);
  store->asyncDeleteBlocklet(S("fx-0"), p1);
  store->asyncDeleteBlocklet(S("fx-0"), p2);
  // The pool runs in order: once no partition lists fx-0 everything ran.
  // (Polled through the status, which takes no read lock: a lock taken here
  // would make the delete fail.)
  for (int i = 0; i < 1000 && !store->getBlockletsInnerStatus(S("fx"))->empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(takeAll(*store), std::vector<std::string>{"blocklet fx-0 1 " + pids});
  EXPECT_TRUE(takeAll(*store).empty());

  reader->close(c);
  store->asyncDeleteFilelet(S("fy"), p1);
  auto got = waitReports(*store, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(describe(got[0]), "filelet fy 1 " + std::to_string(p1));
  EXPECT_EQ(read(*store, "fy-0", p1, 0, 1).first, ycs::kErrIo);
  store->stop();
}

TEST_F(CacheStoreTest, RamPartitionDeletesReachTheRamCacheAndEveryBlockletOfAFilelet) {
  StoreOptions o;
  o.disk = false;
  o.ramSize = 64 * kMiB;
  auto store = openStore(o);
  auto ram = store->getRamCache();
  ASSERT_TRUE(ram->isRamCacheEnabled());
  for (int i = 0; i < 13; ++i) {
    auto c = ctx();
    ram->put(c, S("fr-" + std::to_string(i)), buffer("x"), false);
  }
  auto c = ctx();
  ram->put(c, S("fr2-0"), buffer("y"), false);
  EXPECT_TRUE(store->deleteBlocklet(S("fr-3"), 20));
  EXPECT_FALSE(ram->exists(S("fr-3")));
  EXPECT_TRUE(store->deleteFilelet(S("fr"), 0));
  for (int i = 0; i < 13; ++i) EXPECT_FALSE(ram->exists(S("fr-" + std::to_string(i)))) << i;
  EXPECT_TRUE(ram->exists(S("fr2-0")));
  EXPECT_EQ(ram->getCurrentSize(), 1);
  // RAM deletes through the pool are reported with partition "0".
  store->asyncDeleteBlocklet(S("fr2-0"), 0);
  auto got = waitReports(*store, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(describe(got[0]), "blocklet fr2-0 1 0");
  store->stop();
}

TEST_F(CacheStoreTest, RamEvictionReportsTheLeastRecentlyUsedAndDropsItsRecord) {
  for (bool touchA : {false, true}) {
    StoreOptions o;
    o.disk = false;
    o.ramSize = 16 * kMiB;
    auto store = openStore(o);
    auto ram = store->getRamCache();
    std::string eight(8 * kMiB, 'z');
    auto c = ctx();
    ram->put(c, S("A-0"), buffer(eight), false);
    ram->put(c, S("B-0"), buffer(eight), false);
    if (touchA) {
      YcsRamBuffer out;
      ram->get(c, S("A-0"), out);
      ASSERT_TRUE(c->isOk());
    }
    ram->put(c, S("C-0"), buffer(eight), false);
    ASSERT_TRUE(c->isOk());
    const std::string victim = touchA ? "B-0" : "A-0";
    const std::string kept = touchA ? "A-0" : "B-0";
    EXPECT_EQ(takeAll(*store), std::vector<std::string>{"blocklet " + victim + " 1 0"});
    EXPECT_FALSE(ram->exists(S(victim)));
    EXPECT_TRUE(ram->exists(S(kept)));
    EXPECT_EQ(ram->getCurrentSize(), 16 * kMiB);
    // Explicit removal sends no report.
    EXPECT_TRUE(ram->remove(S(kept)));
    EXPECT_FALSE(ram->remove(S(kept)));
    EXPECT_TRUE(takeAll(*store).empty());
    store->stop();
    std::weak_ptr<YcsCacheStore> weak = store;
    ram.reset();
    store.reset();
    ASSERT_TRUE(weak.expired());
    if (haveLdb()) {
      const std::string db = dataDir(0) + "/ramBlockId";
      EXPECT_NE(ldbGet(db, victim).find("NotFound"), std::string::npos) << ldbGet(db, victim);
      EXPECT_EQ(ldbGetHex(db, "C-0").rfind("0x", 0), 0u) << ldbGetHex(db, "C-0");
      EXPECT_NE(ldbGet(db, kept).find("NotFound"), std::string::npos);
    }
    ++generation_;
  }
}

TEST_F(CacheStoreTest, RamEvictionPassesOverPinnedBlockletsAndRefusesWhenTheyHoldTheRoom) {
  StoreOptions o;
  o.disk = false;
  o.ramSize = 16 * kMiB;
  auto store = openStore(o);
  auto ram = store->getRamCache();
  const std::string eight(8 * kMiB, 'p');
  auto c = ctx();
  ram->put(c, S("A-0"), buffer(eight), true);
  ram->put(c, S("B-0"), buffer(eight), false);
  // A is the least recently used, but pinned: B makes the room.
  ram->put(c, S("C-0"), buffer(eight), false);
  ASSERT_TRUE(c->isOk()) << *c->getErrMsg();
  EXPECT_EQ(takeAll(*store), std::vector<std::string>{"blocklet B-0 1 0"});
  EXPECT_TRUE(ram->exists(S("A-0")));
  // Pinning a held blocklet keeps it from then on.
  EXPECT_TRUE(ram->pin(S("C-0")));
  EXPECT_FALSE(ram->pin(S("B-0")));
  EXPECT_EQ(ram->getPinnedBytesOutside(S("A")), 8 * kMiB);
  EXPECT_EQ(ram->getPinnedBytesOutside(S("Z")), 16 * kMiB);

  // Nothing unpinned is left to evict: refused, nothing evicted, no record.
  ram->put(c, S("E-0"), buffer("e"), false);
  EXPECT_EQ(c->getErrCode(), ycs::kErrPinnedFull);
  EXPECT_NE(std::string(YdoStrUtil::toPrint(c->getErrMsg())).find("pinned blocklets hold 16777216"), std::string::npos)
      << YdoStrUtil::toPrint(c->getErrMsg());
  c->clear();
  EXPECT_FALSE(ram->exists(S("E-0")));
  EXPECT_TRUE(ram->exists(S("A-0")));
  EXPECT_TRUE(ram->exists(S("C-0")));
  EXPECT_TRUE(takeAll(*store).empty());
  EXPECT_EQ(ram->getCurrentSize(), 16 * kMiB);

  // Unpinned, A is evictable again.
  EXPECT_TRUE(ram->unpin(S("A-0")));
  ram->put(c, S("D-0"), buffer(eight), false);
  ASSERT_TRUE(c->isOk()) << *c->getErrMsg();
  EXPECT_EQ(takeAll(*store), std::vector<std::string>{"blocklet A-0 1 0"});
  EXPECT_TRUE(ram->exists(S("C-0")));
  EXPECT_EQ(ram->getPinnedBytesOutside(S("Z")), 8 * kMiB);
  // A removal takes a pinned blocklet too.
  EXPECT_TRUE(ram->remove(S("C-0")));
  EXPECT_EQ(ram->getPinnedBytesOutside(S("Z")), 0);
  store->stop();
  std::weak_ptr<YcsCacheStore> weak = store;
  ram.reset();
  store.reset();
  ASSERT_TRUE(weak.expired());
  if (haveLdb()) {
    const std::string db = dataDir(0) + "/ramBlockId";
    EXPECT_EQ(ldbGetHex(db, "D-0").rfind("0x", 0), 0u) << ldbGetHex(db, "D-0");
    EXPECT_NE(ldbGet(db, "E-0").find("NotFound"), std::string::npos) << ldbGet(db, "E-0");
  }
}

TEST_F(CacheStoreTest, DisabledRamCacheRefusesAndOpensNoDatabase) {
  StoreOptions o;
  o.disk = false;
  auto store = openStore(o);
  auto ram = store->getRamCache();
  auto c = ctx();
  ram->put(c, S("a-0"), buffer("x"), false);
  EXPECT_EQ(*c->getErrMsg(), "No ram cache available");
  YcsRamBuffer out;
  c = ctx();
  ram->get(c, S("a-0"), out);
  EXPECT_EQ(c->getErrCode(), ycs::kErrIo);
  EXPECT_FALSE(ram->remove(S("a-0")));
  struct stat st;
  EXPECT_NE(::stat((dataDir(0) + "/ramBlockId").c_str(), &st), 0);
  store->stop();
}

// A store whose eviction pass, run every second, finds it over its high
// watermark after a dozen blocklets.
StoreOptions evictingAtOnce() {
  StoreOptions o;
  o.capacity = 2 * kGiB;
  o.high = 0.1;
  o.low = 0.01;
  o.watermarkCheckSeconds = 1;
  return o;
}

// Watermark eviction of a partition goes through the store's asynchronous
// filelet delete and is reported like any other delete.
TEST_F(CacheStoreTest, WatermarkEvictionDeletesThroughTheStoreAndReports) {
  auto store = openStore(evictingAtOnce());
  std::vector<std::pair<std::string, int64_t>> blocklets;
  for (int i = 0; i < 12; ++i) blocklets.emplace_back("fe-" + std::to_string(i), 8 * kMiB);
  ASSERT_EQ(writeAll(*store, blocklets), 11);
  auto got = waitReports(*store, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(describe(got[0]), "filelet fe 1 11");
  EXPECT_EQ(store->getBlockletIndexing(S("fe-0"), 11), nullptr);
  store->stop();
}

// A filelet cached in part pinned, in part not (pinned, then filled by a
// plain job): eviction takes the unpinned blocklets only, reports them one
// by one, and never again picks the filelet.
TEST_F(CacheStoreTest, EvictionKeepsThePinnedBlockletsOfAPartlyPinnedFilelet) {
  auto store = openStore(evictingAtOnce());
  std::vector<std::pair<std::string, int64_t>> pinned;
  std::vector<std::pair<std::string, int64_t>> plain;
  for (int i = 0; i < 6; ++i) pinned.emplace_back("fp-" + std::to_string(i), 8 * kMiB);
  for (int i = 6; i < 12; ++i) plain.emplace_back("fp-" + std::to_string(i), 8 * kMiB);
  ASSERT_EQ(writeAll(*store, pinned), 11);
  for (const auto& [id, size] : pinned) ASSERT_TRUE(store->pin(S(id), 11)) << id;
  ASSERT_EQ(writeAll(*store, plain), 11);
  auto got = waitReports(*store, plain.size());
  std::vector<std::string> reported;
  for (const auto& r : got) reported.push_back(describe(r));
  std::sort(reported.begin(), reported.end());
  std::vector<std::string> expected;
  for (const auto& [id, size] : plain) expected.push_back("blocklet " + id + " 1 11");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported, expected);
  for (const auto& [id, size] : pinned) EXPECT_NE(store->getBlockletIndexing(S(id), 11), nullptr) << id;
  for (const auto& [id, size] : plain) EXPECT_EQ(store->getBlockletIndexing(S(id), 11), nullptr) << id;
  store->stop();
}

// What a store held before a stop, or before a kill that lost the access
// events queued since the last tick, can be evicted as soon as it is open
// again, the data cached first going first.
TEST_F(CacheStoreTest, WhatARestartedStoreHoldsIsEvictableAtOnceOldestFirst) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    const std::string accessDb = dataDir(0) + "/accessdb";
    // 96 MiB in two filelets over a high watermark of 200 MiB (less than
    // 128 MiB left below it), a low one of 61 MiB: one filelet goes. The
    // first run has no tick.
    StoreOptions o;
    o.capacity = 2 * kGiB;
    o.high = 0.1;
    o.low = 0.03;
    o.watermarkCheckSeconds = 600;
    auto store = openStore(o);
    // A kill keeps the table as the last tick wrote it: here, empty.
    const std::string before = accessDb + ".before";
    if (killed)
      std::filesystem::copy_file(accessDb, before,
                                 std::filesystem::copy_options::overwrite_existing);
    // Written first, named last: neither the key order nor the time of
    // the repair may decide.
    for (const char* filelet : {"fb", "fa"}) {
      std::vector<std::pair<std::string, int64_t>> blocklets;
      for (int i = 0; i < 6; ++i)
        blocklets.emplace_back(std::string(filelet) + "-" + std::to_string(i), 8 * kMiB);
      ASSERT_EQ(writeAll(*store, blocklets), 11);
    }
    store->stop();
    store.reset();
    if (killed) std::filesystem::rename(before, accessDb);

    o.watermarkCheckSeconds = 1;
    store = openStore(o);
    auto got = waitReports(*store, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(describe(got[0]), "filelet fb 1 11");
    EXPECT_NE(store->getBlockletIndexing(S("fa-0"), 11), nullptr);
    store->stop();
    ++generation_;
  }
}

// A finished disk delete outlives the store: stopped (or killed) before a
// heartbeat took the report, the store reports it again once it is open,
// for a filelet, a blocklet and the blocklets an eviction took from a
// partly pinned filelet alike.
TEST_F(CacheStoreTest, FinishedDiskDeletesAreReportedAgainAfterARestart) {
  auto store = openStore();
  ASSERT_EQ(writeAll(*store, {{"fa-0", 4096}, {"fa-1", 4096}}), 11);
  ASSERT_EQ(writeAll(*store, {{"fb-0", 4096}, {"fb-1", 4096}}), 11);
  ASSERT_EQ(writeAll(*store, {{"fc-0", 4096}, {"fc-1", 4096}}), 11);
  ASSERT_TRUE(store->pin(S("fc-0"), 11));
  store->asyncDeleteFilelet(S("fa"), 11);
  store->asyncDeleteBlocklet(S("fb-1"), 11);
  store->asyncEvictFilelet(S("fc"), 11);
  // The pool runs in order; stop lets the running delete finish.
  ASSERT_TRUE(waitFor([&] { return heldOf(*store, "fc") == 1; }));
  EXPECT_EQ(heldOf(*store, "fa"), 0u);
  EXPECT_EQ(heldOf(*store, "fb"), 1u);
  store->stop();
  store.reset();

  store = openStore();
  EXPECT_EQ(
      sortedReports(*store),
      (std::vector<std::string>{"blocklet fb-1 1 11", "blocklet fc-1 1 11", "filelet fa 1 11"}));
  store->stop();
}

// Only a confirmed report leaves the partitions, and only where the id was
// not deleted again after the heartbeat took it; a report put back after a
// failed heartbeat stays.
TEST_F(CacheStoreTest, ConfirmedDeletesAreForgottenAndNoOthers) {
  StoreOptions o;
  o.dirs = 2;
  auto store = openStore(o);
  const auto [p1, p2] = writeInBoth(*store, "fx-0");
  ASSERT_NE(p1, p2);
  const int32_t pa = writeAll(*store, {{"fa-0", 4096}});
  const int32_t pb = writeAll(*store, {{"fb-0", 4096}});
  store->asyncDeleteBlocklet(S("fx-0"), p1);
  store->asyncDeleteBlocklet(S("fx-0"), p2);
  store->asyncDeleteFilelet(S("fa"), pa);
  store->asyncDeleteFilelet(S("fb"), pb);
  // fx-0's two deletes come in one report, or in two when a take falls
  // between them.
  std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>> taken;
  auto ofId = [&](const std::string& id) {
    std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>> out;
    for (const auto& r : taken) {
      if (*r->getId() == id) out.push_back(r);
    }
    return out;
  };
  auto partitionsOf = [&](const std::string& id) {
    std::set<std::string> out;
    for (const auto& r : ofId(id)) {
      std::stringstream ids(*r->getPartitionIds());
      for (std::string one; std::getline(ids, one, ',');) out.insert(one);
    }
    return out;
  };
  ASSERT_TRUE(waitFor([&] {
    auto list = store->getDeleteDone()->getBlocklets();
    if (list) taken.insert(taken.end(), list->begin(), list->end());
    return partitionsOf("fx-0").size() == 2 && !ofId("fa").empty() && !ofId("fb").empty();
  }));
  EXPECT_EQ(partitionsOf("fx-0"), (std::set<std::string>{std::to_string(p1), std::to_string(p2)}));
  for (const auto& r : ofId("fx-0")) EXPECT_EQ(describe(r).rfind("blocklet fx-0 1 ", 0), 0u);
  // fa comes back to its partition and goes again while the heartbeat is
  // under way.
  ASSERT_EQ(writeAll(*store, {{"fa-0", 4096}}), pa);
  store->asyncDeleteFilelet(S("fa"), pa);
  ASSERT_TRUE(waitFor([&] { return heldOf(*store, "fa") == 0; }));
  // Delivered with fx-0 and fa; fb's heartbeat failed.
  auto delivered = ofId("fx-0");
  for (const auto& r : ofId("fa")) delivered.push_back(r);
  store->confirmDeleteDone(listOf(delivered));
  store->requeueDeleteDone(listOf(ofId("fb")));
  store->stop();
  store.reset();

  const std::vector<std::string> left{"filelet fa 1 " + std::to_string(pa),
                                      "filelet fb 1 " + std::to_string(pb)};
  store = openStore(o);
  // Taken without a heartbeat, as by one that was never answered.
  EXPECT_EQ(sortedReports(*store), left);
  store->stop();
  store.reset();

  store = openStore(o);
  auto list = store->getDeleteDone();
  EXPECT_EQ(list->getBlocklets()->size(), left.size());
  store->confirmDeleteDone(list);
  store->stop();
  store.reset();
  store = openStore(o);
  EXPECT_TRUE(sortedReports(*store).empty());
  store->stop();
}

TEST_F(CacheStoreTest, DestroyRemovesTheCachedData) {
  StoreOptions o;
  o.ramSize = 32 * kMiB;
  auto store = openStore(o);
  ASSERT_EQ(writeAll(*store, {{"fd-0", 4096}}), 11);
  store->stop();
  store->destroy();
  EXPECT_EQ(store->getRamCache(), nullptr);
  struct stat st;
  EXPECT_NE(::stat((dataDir(0) + "/ramBlockId").c_str(), &st), 0);
  EXPECT_NE(::stat((dataDir(0) + "/tmp").c_str(), &st), 0);
}

}  // namespace
}  // namespace cstest

namespace cstest {
namespace {

TEST_F(CacheStoreTest, SliceletsGoThroughTheStore) {
  auto store = openStore();
  auto data = std::make_shared<yrpc::IOBuf>();
  data->append(std::string(4096, 's'));
  const auto path = S("nimbo://bucket/x/y");
  ASSERT_TRUE(store->putSlicelet(path, S("t"), 8192, 4096, data));
  EXPECT_TRUE(store->existsSlicelet(path, S("t"), 8192, 4096));
  std::shared_ptr<const yrpc::IOBuf> got;
  auto c = ctx();
  store->getSlicelet(c, path, S("t"), 8192, 4096, got);
  ASSERT_TRUE(c->isOk()) << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
  EXPECT_EQ(got->size(), 4096u);
  c = ctx();
  store->getSlicelet(c, S("nimbo://other/x/y"), S("t"), 8192, 4096, got);
  EXPECT_EQ(c->getErrCode(), ycs::kErrNotFound);
  store->stop();
  store->destroy();
  struct stat st;
  EXPECT_NE(::stat((dataDir(0) + "/slice_db").c_str(), &st), 0);
}

}  // namespace
}  // namespace cstest

namespace cstest {
namespace {

// Readers keep reading every blocklet while filelets are deleted and the
// partition compacts its small containers: a read returns the blocklet's
// exact bytes or fails, never other bytes; what was not deleted stays
// readable.
TEST_F(CacheStoreTest, ReadersDuringDeletesAndCompactionSeeExactBytes) {
  constexpr int kFilelets = 12;
  auto sizeOf = [](int f, int j) { return int64_t{3000} + 101 * f + 7 * j; };
  {
    auto store = openStore();
    for (int f = 0; f < kFilelets; ++f) {
      std::string id = "fc" + std::to_string(f);
      ASSERT_EQ(writeAll(*store, {{id + "-0", sizeOf(f, 0)}, {id + "-1", sizeOf(f, 1)}}), 11);
    }
    store->stop();
  }
  LogCapture logs;
  StoreOptions o;
  o.compactionThreshold = 8;
  auto store = openStore(o);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> okReads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      auto reader = store->openReader();
      while (!done) {
        for (int f = t % 2; f < kFilelets && !done; ++f) {
          for (int j = 0; j < 2; ++j) {
            std::string id = "fc" + std::to_string(f) + "-" + std::to_string(j);
            int64_t size = sizeOf(f, j);
            std::string out(static_cast<size_t>(size), '\0');
            auto r = std::make_shared<YcsBlockletReadContext>();
            r->blockletId = S(id);
            r->partitionId = 11;
            r->buffer = out.data();
            r->dataVerify = true;
            r->offset = 0;
            r->length = size;
            auto c = ctx();
            reader->readBlocklet(c, r);
            if (c->isOk()) {
              ++okReads;
              if (out != pattern(id, size)) ++wrong;
            }
          }
        }
      }
      auto c = ctx();
      reader->close(c);
    });
  }
  // Every third filelet goes; a delete refused under a lease is retried.
  for (int f = 0; f < kFilelets; f += 3) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!store->deleteFilelet(S("fc" + std::to_string(f)), 11) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!logs.contains("Successfully compact") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(logs.contains("Successfully compact")) << "no compaction ran";
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(okReads.load(), 0);
  store->stop();
  for (int f = 0; f < kFilelets; ++f) {
    for (int j = 0; j < 2; ++j) {
      std::string id = "fc" + std::to_string(f) + "-" + std::to_string(j);
      auto [code, bytes] = read(*store, id, 11, 0, sizeOf(f, j));
      if (f % 3 == 0) {
        EXPECT_EQ(code, ycs::kErrIo) << id;
      } else {
        ASSERT_EQ(code, 0) << id;
        EXPECT_TRUE(bytes == pattern(id, sizeOf(f, j))) << id;
      }
    }
  }
}

}  // namespace
}  // namespace cstest
