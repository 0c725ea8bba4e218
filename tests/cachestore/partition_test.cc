/*
 * Drives a single storage partition through its life on a real temporary directory: opening,
 * registration, leased lookup, state changes, deletion, crash repair and destruction. Registering
 * moves a temp file to a numbered container path and writes a C_ record for the container and B_
 * records for its blocklets into the index database under stspart0. The tests then compare files,
 * records, slot counts, used capacity and the calls recorded by access_, which have to agree.
 * Where a test edits or reads the database directly, it does so while no partition object is open
 * on it, then opens a new one to see what is rebuilt or repaired.
 */
#include <unistd.h>

#include "cachestore/cachestore_errors.h"
#include "cachestore_test_peer.h"
#include "common/log_capture.h"
#include "partition_fixture.h"

namespace {

using PartitionTest = PartitionTestBase;

// Opening alone must create the directory tree, the temp directory and the index, with the
// container counter already stored.
TEST_F(PartitionTest, FreshDirectoryGetsItsTreeAndCounters) {
  {
    auto p = open();
    // -1 stands for an id not assigned yet; setPartitionId replaces it and the index keeps it.
    EXPECT_EQ(p->getPartitionId(), -1);
    EXPECT_TRUE(p->hasDb());
    EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(p->getUsedCapacity(), 0);
  }
  // 32 directories at the first level with 32 in each of them make 32 + 32 * 32 = 1056.
  EXPECT_EQ(runCommand("find '" + dataDir() + "' -mindepth 1 -maxdepth 2 -type d -name 'subdir*' | wc -l"),
            "1056\n");
  EXPECT_TRUE(exists(dataDir() + "/tmp"));
  EXPECT_TRUE(exists(dataDir() + "/stspart0/CURRENT"));
  if (!haveLdb()) GTEST_SKIP() << "ldb not installed";
  // The counter holds the next id to hand out, not the last one used, so it starts at 0 and reads
  // 1 after container 0 is registered.
  EXPECT_EQ(ldbGet(dataDir() + "/stspart0", "MAX_CONTAINER_ID"), "0");
}

// After a refused init the object has no database, yet its methods must still answer with an
// error, null or -1 instead of touching one.
TEST_F(PartitionTest, RootAndEmptyDataDirectoriesAreRefused) {
  for (const char* dir : {"/", "", "//"}) {
    YcsPartitionConf conf;
    conf.dataDir = S(dir);
    conf.volumeType = S("disk");
    YcsPartition p(conf);
    EXPECT_EQ(p.init(), ycs::kErrNoPartition) << dir;
    EXPECT_FALSE(p.hasDb());
    auto ctx = std::make_shared<YcomHandleCtx>();
    p.registerBlocklets(ctx, std::make_shared<YfsxBlockletRegisterInfosProto>());
    EXPECT_EQ(ctx->getErrCode(), ycs::kErrNoPartition);
    EXPECT_EQ(p.getBlockletIndexing(S("a-0")), nullptr);
    // -1 tells a partition that cannot delete from one that merely has nothing to delete, which
    // answers 0.
    EXPECT_EQ(p.deleteFilelet(S("a")), -1);
  }
}

// Fills one container to its limit, 16 blocklets of exactly 8 MiB, and follows it through the file
// system, the counters, the access table and the stored records.
TEST_F(PartitionTest, RegisteringAFullContainerMovesTheFileAndIndexesEveryBlocklet) {
  std::vector<BlockletSpec> blocklets;
  for (int i = 0; i < 16; ++i) blocklets.push_back({"f1-" + std::to_string(i), 8 * kMiB});
  LogCapture log;
  auto p = open();
  auto infos = tempContainer(*p, blocklets, YfsxLocalReplicaPolicy_LOCAL_TRANSIENT);
  auto ctx = std::make_shared<YcomHandleCtx>();
  p->registerBlocklets(ctx, infos);
  ASSERT_TRUE(ctx->isOk()) << *ctx->getErrMsg();
  // Container 0 goes to subdir0/subdir0 and container 1 to subdir1/subdir0, so the path follows
  // from the container id.
  const std::string container = dataDir() + "/subdir0/subdir0/cntr_0";
  EXPECT_TRUE(exists(container));
  // The temp file is renamed, not copied, so its old path must be gone.
  EXPECT_FALSE(exists(*infos->getPath()));
  EXPECT_TRUE(log.contains("Successfully registered container 0 to " + container +
                           ", type BLOCK8M, slots 65535, replica policy LOCAL_TRANSIENT"));
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{16, 0, 0}));
  EXPECT_EQ(p->getUsedCapacity(), 134217728);
  EXPECT_EQ(access_->calls(), (std::vector<std::string>{"create f1 134217728"}));

  auto status = p->getContainerInnerStatus(0);
  ASSERT_NE(status, nullptr);
  // One bit per blocklet: 16 set bits give 65535.
  EXPECT_EQ(status->getSlots(), 65535u);
  EXPECT_EQ(*status->getPath(), container);
  EXPECT_EQ(p->getContainerInnerStatus(1), nullptr);

  YdoStringPtr thumbnail;
  auto lease = p->getBlockletIndexing(S("f1-3"), thumbnail);
  ASSERT_NE(lease, nullptr);
  // A blocklet starts at its slot index times the slot size, here 3 * 8388608 = 25165824.
  EXPECT_EQ(lease->getOffset(), 3 * 8 * kMiB);
  EXPECT_EQ(lease->getSize(), 8 * kMiB);
  EXPECT_EQ(*lease->getContainerPath(), container);
  // The thumbnail carries the first 16 bytes of the content along with the lease.
  EXPECT_EQ(*thumbnail, contentOf("f1-3", 16));
  EXPECT_EQ(readLease(*p, lease), contentOf("f1-3", 8 * kMiB));
  // A successful lookup counts as one access to the filelet.
  EXPECT_EQ(access_->accesses("f1"), 1);
  // Closes the partition before the ldb tool opens the same database.
  p.reset();

  if (!haveLdb()) GTEST_SKIP() << "ldb not installed";
  const std::string db = dataDir() + "/stspart0";
  EXPECT_EQ(ldbGet(db, "MAX_CONTAINER_ID"), "1");
  std::string keys = ldbKeys(db);
  size_t blockletKeys = 0;
  // The search resumes one character past each hit, so each B_f1- key in the dump is counted once.
  for (size_t pos = keys.find("B_f1-"); pos != std::string::npos; pos = keys.find("B_f1-", pos + 1)) ++blockletKeys;
  EXPECT_EQ(blockletKeys, 16u) << keys;
  EXPECT_NE(keys.find("C_0"), std::string::npos);
}

// A lone blocklet gets the smallest of the 2, 4 or 8 MiB slots that holds it, and two or more
// blocklets use 8 MiB slots. The access table is charged by slot size, not by content: two
// blocklets of 100 bytes count as 2 * 8388608 = 16777216.
TEST_F(PartitionTest, ContainerTypeFollowsCountAndSize) {
  struct Case {
    std::vector<BlockletSpec> blocklets;
    int8_t policy;
    int type;
    int64_t accessSize;  // -1: no access row
  } cases[] = {
      {{{"a-0", 4194304}}, YfsxLocalReplicaPolicy_NO_LOCAL, YfsxContainerType_BLOCK4M, 4194304},
      {{{"b-0", 4194305}}, YfsxLocalReplicaPolicy_NO_LOCAL, YfsxContainerType_BLOCK8M, 8388608},
      {{{"c-0", 2097152}}, YfsxLocalReplicaPolicy_LOCAL_TRANSIENT, YfsxContainerType_BLOCK2M, 2097152},
      {{{"d-0", 100}, {"d-1", 100}}, YfsxLocalReplicaPolicy_NO_LOCAL, YfsxContainerType_BLOCK8M, 16777216},
      {{{"e-0", 100}}, YfsxLocalReplicaPolicy_LOCAL_PERSISTENT, YfsxContainerType_BLOCK2M, -1},
  };
  auto p = open("simulated");
  // The registrations take ids in sequence, so this mirrors the partition's counter. After the
  // five cases it stands at 5, the id of the extra container registered below.
  int64_t containerId = 0;
  for (const auto& c : cases) {
    auto ctx = registerList(*p, c.blocklets, c.policy);
    ASSERT_TRUE(ctx->isOk()) << *ctx->getErrMsg();
    auto status = p->getContainerInnerStatus(containerId++);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->getType(), c.type) << c.blocklets[0].id;
    std::string filelet = c.blocklets[0].id.substr(0, 1);
    auto rows = access_->rows();
    // Pinned blocklets are kept out of the access table, so the persistent case must leave no row.
    if (c.accessSize < 0) {
      EXPECT_FALSE(rows.contains(filelet));
    } else {
      EXPECT_EQ(rows[filelet], c.accessSize) << filelet;
    }
    std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
    p->getBlockletsInnerStatus(S(filelet), entries);
    ASSERT_EQ(entries.size(), c.blocklets.size());
    // State 0 is pinned and 1 is unpinned, and only the persistent policy pins at registration.
    EXPECT_EQ(entries[0]->getState(), c.policy == YfsxLocalReplicaPolicy_LOCAL_PERSISTENT ? 0 : 1);
  }
  // Last case: 3 blocklets, the last one 100 bytes.
  ASSERT_TRUE(registerList(*p, {{"g-0", 8 * kMiB}, {"g-1", 8 * kMiB}, {"g-2", 100}})->isOk());
  auto status = p->getContainerInnerStatus(containerId);
  // Three blocklets occupy the lowest three slots, binary 111.
  EXPECT_EQ(status->getSlots(), 7u);
  // In 8 MiB slots sit d with 2, g with 3 and b with 1; a has the only 4 MiB slot, and c and e
  // have the 2 MiB ones.
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{2 + 3 + 1, 1, 2}));
}

// Refusals come in two kinds. A bad policy or a path outside tmp leaves the source file alone,
// while a bad blocklet list removes the temp container. In neither kind may a counter, a record or
// the access table change.
TEST_F(PartitionTest, RefusedRegistrationsChangeNothing) {
  auto p = open();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<YfsxBlockletRegisterInfosProto>()> list;
    int32_t code;
    std::string msgStart;
    // Whether the source file must still exist after the refusal.
    bool tempKept;
  } cases[] = {
      {"policy 3", [&] { return tempContainer(*p, {{"x-0", 10}}, 3); }, ycs::kErrInvalidRequest,
       "BUG: Invalid replica policy 3 to register blocklet", true},
      {"policy -1", [&] { return tempContainer(*p, {{"x-0", 10}}, -1); }, ycs::kErrInvalidRequest,
       "BUG: Invalid replica policy -1 to register blocklet", true},
      {"empty", [&] { return tempContainer(*p, {}); }, ycs::kErrInvalidRequest,
       "Blocklet register number is zero for path ", false},
      {"duplicate",
       [&] {
         // The repeated id is not adjacent to its first use, so comparing neighbours would not
         // find it.
         return tempContainer(*p, {{"x-0", 10}, {"x-1", 10}, {"x-0", 10}});
       },
       ycs::kErrInvalidRequest, "Invalid or duplicate blocklet id x-0", false},
      {"oversized blocklet", [&] { return tempContainer(*p, {{"x-0", 10}, {"x-1", 8 * kMiB + 1}}); },
       ycs::kErrInvalidRequest, "Invalid size 8388609 of blocklet x-1", false},
      {"outside tmp",
       [&] {
         auto infos = tempContainer(*p, {{"x-0", 10}});
         std::string outside = dataDir() + "/outside";
         std::rename(infos->getPath()->c_str(), outside.c_str());
         // As text this path begins with the tmp directory, but it resolves to a file outside. A
         // plain prefix check would accept it.
         infos->setPath(S(dataDir() + "/tmp/../outside"));
         return infos;
       },
       ycs::kErrNoPartition, "Refused to register ", true},
  };
  for (auto& c : cases) {
    auto infos = c.list();
    auto ctx = std::make_shared<YcomHandleCtx>();
    p->registerBlocklets(ctx, infos);
    EXPECT_EQ(ctx->getErrCode(), c.code) << c.name;
    EXPECT_EQ(ctx->getErrMsg()->rfind(c.msgStart, 0), 0u) << c.name << ": " << *ctx->getErrMsg();
    // This case moved its file, so the check looks at the real location instead of the path with
    // the dots.
    std::string onDisk = c.name == std::string("outside tmp") ? dataDir() + "/outside" : *infos->getPath();
    EXPECT_EQ(exists(onDisk), c.tempKept) << c.name;
  }
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(p->getUsedCapacity(), 0);
  EXPECT_EQ(p->getContainerInnerStatus(0), nullptr);
  EXPECT_TRUE(access_->calls().empty());
  std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
  p->getBlockletsInnerStatus(S("x"), entries);
  EXPECT_TRUE(entries.empty());
}

TEST_F(PartitionTest, ARegistrationWithNothingToEvictSaysWhatHoldsTheRoom) {
  // 8 MiB below the high watermark; the recording tracker evicts nothing.
  auto p = open("disk", 10 * kMiB);
  const std::string room = "No room for 5242880 bytes in " + dataDir() + ": ";
  struct Case {
    const char* name;
    int8_t policy;
    int32_t code;
    std::string why;
  };
  const Case cases[] = {
      // Only an uncache frees what pinned blocklets hold.
      {"pinned", YfsxLocalReplicaPolicy_LOCAL_PERSISTENT, ycs::kErrPinnedNoRoom,
       room + "5242880 of 8388608 bytes pinned"},
      {"unpinned", YfsxLocalReplicaPolicy_LOCAL_TRANSIENT, ycs::kErrGeneral,
       "Sts partition is full, failed to add new blocklets: " + room +
           "0 of 8388608 bytes pinned, 5242880 in use"},
  };
  for (const Case& c : cases) {
    auto held = registerList(*p, {{"a-0", 5 * kMiB}}, c.policy);
    ASSERT_TRUE(held->isOk()) << c.name << ": " << *held->getErrMsg();
    auto ctx = registerList(*p, {{"b-0", 5 * kMiB}});
    EXPECT_EQ(ctx->getErrCode(), c.code) << c.name;
    EXPECT_EQ(YdoStrUtil::toPrint(ctx->getErrMsg()), c.why) << c.name;
    // The refused bytes must not stay charged, so only the first blocklet counts.
    EXPECT_EQ(p->getUsedCapacity(), 5 * kMiB) << c.name;
    // Empties the partition, so that the next case starts with the full 8 MiB again.
    ASSERT_EQ(p->deleteFilelet(S("a")), 1) << c.name;
  }
}

TEST_F(PartitionTest, FullPartitionAndBadCounterFailRegistration) {
  {
    LogCapture log;
    auto p = open("disk", 10 * kMiB);
    // Together these need 10485760 bytes, more than the limit of 8388608, so they are refused even
    // by an empty partition.
    auto ctx = registerList(*p, {{"a-0", 5 * kMiB}, {"a-1", 5 * kMiB}});
    EXPECT_EQ(ctx->getErrCode(), ycs::kErrGeneral);
    EXPECT_EQ(*ctx->getErrMsg(),
              "Sts partition is full, failed to add new blocklets: No room for 10485760 bytes in " +
                  dataDir() + ": 0 of 8388608 bytes pinned, 0 in use");
    EXPECT_EQ(p->getUsedCapacity(), 0);
  }
  {
    auto db = openDb();
    YdoStringPtr value;
    ASSERT_EQ(db->get(S("MAX_CONTAINER_ID"), value), 0);
    EXPECT_EQ(*value, "1") << "a refused admission still uses up an id";
    // A value that starts with digits but is not a number must be rejected as a whole, not read as
    // 12.
    ASSERT_TRUE(db->put(S("MAX_CONTAINER_ID"), S("12abc")));
  }
  // Opening still succeeds with the damaged counter; the error shows up only when a registration
  // needs an id.
  auto p = open();
  auto infos = tempContainer(*p, {{"a-0", 100}});
  auto ctx = std::make_shared<YcomHandleCtx>();
  p->registerBlocklets(ctx, infos);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrGeneral);
  // Without a valid id no file may be moved into place, and the space reserved for it has to be
  // given back.
  EXPECT_FALSE(exists(dataDir() + "/subdir0/subdir0/cntr_0"));
  EXPECT_EQ(p->getUsedCapacity(), 0);
}

// A container path that is already taken is an I/O error, and the existing file keeps its content.
TEST_F(PartitionTest, RegistrationNeverReplacesAnExistingContainerFile) {
  auto p = open();
  const std::string live = dataDir() + "/subdir0/subdir0/cntr_0";
  std::ofstream(live) << "live container";
  auto ctx = registerList(*p, {{"a-0", 100}});
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrIo);
  std::ifstream in(live);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "live container");
  // The failure comes after space was admitted, so both the capacity and the index entry of a-0
  // have to be undone.
  EXPECT_EQ(p->getUsedCapacity(), 0);
  EXPECT_EQ(p->getBlockletIndexing(S("a-0")), nullptr);
  // The next registration gets the next id and succeeds.
  ASSERT_TRUE(registerList(*p, {{"b-0", 100}})->isOk());
  EXPECT_TRUE(exists(dataDir() + "/subdir1/subdir0/cntr_1"));
}

TEST_F(PartitionTest, LookupLeasesTheFirstReplicaAndLeasesBlockDeletion) {
  LogCapture log;
  auto p = open();
  ASSERT_TRUE(p->setPartitionId(20));
  ASSERT_TRUE(registerList(*p, {{"12-0", 100}, {"12-1", 100}, {"12-2", 100}, {"12-3", 200}})->isOk());
  // A second replica of 12-3, in container 1 at slot 0. The lookup below must pick the older one
  // in container 0 at slot 3.
  ASSERT_TRUE(registerList(*p, {{"12-3", 200}})->isOk());
  auto lease = p->getBlockletIndexing(S("12-3"));
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(lease->getContainerId(), 0);
  EXPECT_EQ(lease->getOffset(), 3 * 8 * kMiB);
  EXPECT_EQ(lease->getSize(), 200);
  EXPECT_EQ(lease->getPartitionId(), 20);
  EXPECT_EQ(readLease(*p, lease), contentOf("12-3", 200));
  // On a miss the output stays as the caller left it, so callers cannot use it to tell whether the
  // lookup succeeded.
  YdoStringPtr thumbnail = S("unchanged");
  EXPECT_EQ(p->getBlockletIndexing(S("12-9"), thumbnail), nullptr);
  EXPECT_EQ(*thumbnail, "unchanged");
  // An id without a dash has no filelet part and is treated as not found.
  EXPECT_EQ(p->getBlockletIndexing(S("nodash")), nullptr);

  // One leased slot refuses the deletion of the whole filelet.
  EXPECT_EQ(p->deleteFilelet(S("12")), -1);
  EXPECT_TRUE(log.contains("Failed to delete filelet 12 due to read lock for container 0, slot 3"));
  // The refused deletion removed nothing: 12-0 is still found and the total stays at 3 * 100 + 2 *
  // 200 = 700.
  EXPECT_NE(p->getBlockletIndexing(S("12-0")), nullptr);
  EXPECT_EQ(p->getUsedCapacity(), 700);
  p->releaseReadLock(lease);
  // The lookup of 12-0 just above holds a lease too.
  EXPECT_EQ(p->deleteFilelet(S("12")), -1);
}

// The lookup that must not wait (read locks served on an RPC thread) answers
// as the waiting one while the filelet lock is free and the record in
// memory, and otherwise says it would wait, having taken nothing.
TEST_F(PartitionTest, LookupWithoutWaitingFindsWhatIsInMemoryAndTakesNothingElse) {
  LogCapture log;
  auto p = open();
  // Written after the start, whose access repair would remove it.
  ASSERT_TRUE(YcsTestPeer::putRecord(*p, "B_x-0", "not a record"));
  ASSERT_TRUE(p->setPartitionId(20));
  ASSERT_TRUE(registerList(*p, {{"12-0", 100}, {"12-1", 300}})->isOk());
  YfsxReadingSlotPtr lease;
  YdoStringPtr thumbnail;
  ASSERT_EQ(p->tryGetBlockletIndexing(S("12-1"), lease, &thumbnail), YcsLeaseLookup::kFound);
  EXPECT_EQ(lease->getOffset(), 8 * kMiB);
  EXPECT_EQ(lease->getSize(), 300);
  EXPECT_EQ(lease->getPartitionId(), 20);
  EXPECT_EQ(*thumbnail, contentOf("12-1", 16));
  EXPECT_EQ(readLease(*p, lease), contentOf("12-1", 300));
  // The lookup that does not wait records the access just as the waiting one does.
  EXPECT_EQ(access_->accesses("12"), 1);
  YfsxReadingSlotPtr none;
  // A missing blocklet and a malformed id are definite answers, so the caller need not repeat them
  // with the waiting lookup.
  EXPECT_EQ(p->tryGetBlockletIndexing(S("12-7"), none, nullptr), YcsLeaseLookup::kNotFound);
  EXPECT_EQ(p->tryGetBlockletIndexing(S("nodash"), none, nullptr), YcsLeaseLookup::kNotFound);

  // The filelet's lock is held (compaction, deletion, a state change):
  // another filelet is still served.
  auto lock = YcsTestPeer::fileletLock(*p, "12-0");
  lock->lock();
  EXPECT_EQ(p->tryGetBlockletIndexing(S("12-0"), none, nullptr), YcsLeaseLookup::kWouldWait);
  EXPECT_EQ(p->tryGetBlockletIndexing(S("12-1"), none, nullptr), YcsLeaseLookup::kWouldWait);
  EXPECT_EQ(p->tryGetBlockletIndexing(S("x-1"), none, nullptr), YcsLeaseLookup::kNotFound);
  lock->unlock();
  // None of the unsuccessful attempts may have filled the output, or a lease would be held that
  // nobody releases.
  EXPECT_EQ(none, nullptr);

  // A bad record is left to the waiting lookup, which logs and removes it.
  EXPECT_EQ(p->tryGetBlockletIndexing(S("x-0"), none, nullptr), YcsLeaseLookup::kWouldWait);
  EXPECT_FALSE(log.contains("Failed to parse value for B_x-0"));
  EXPECT_EQ(p->getBlockletIndexing(S("x-0")), nullptr);
  EXPECT_TRUE(log.contains("Failed to parse value for B_x-0, remove this entry"));
  // The waiting lookup has removed the bad record, so the answer changes from kWouldWait to a
  // definite kNotFound.
  EXPECT_EQ(p->tryGetBlockletIndexing(S("x-0"), none, nullptr), YcsLeaseLookup::kNotFound);

  // Records on disk only: the waiting lookup reads one into the block
  // cache, from where the other lookup finds it.
  ASSERT_TRUE(YcsTestPeer::flushIndex(*p));
  // A blocklet that exists but would need a disk read must not be reported as missing.
  EXPECT_EQ(p->tryGetBlockletIndexing(S("12-0"), none, nullptr), YcsLeaseLookup::kWouldWait);
  auto waited = p->getBlockletIndexing(S("12-0"));
  ASSERT_NE(waited, nullptr);
  YfsxReadingSlotPtr cached;
  ASSERT_EQ(p->tryGetBlockletIndexing(S("12-0"), cached, nullptr), YcsLeaseLookup::kFound);
  EXPECT_EQ(cached->getOffset(), waited->getOffset());
  // Two leases on the same slot have separate ids, so each has to be released on its own.
  EXPECT_NE(cached->getId(), waited->getId());

  // Only the three leases handed out hold the slots.
  for (const auto& l : {lease, waited, cached}) p->releaseReadLock(l);
  // Deleting both blocklets is possible only when no lease remains, which shows that the attempts
  // answered with kWouldWait took none.
  EXPECT_EQ(p->deleteFilelet(S("12")), 2);
}

// A pinned and an unpinned replica of one blocklet are brought to the same state, and the access
// row follows: it goes away on pinning and returns on unpinning.
TEST_F(PartitionTest, StateChangeSetsEveryReplicaAndTellsTheAccessTable) {
  auto p = open("simulated");
  ASSERT_TRUE(registerList(*p, {{"7-0", 3 * kMiB}}, YfsxLocalReplicaPolicy_LOCAL_PERSISTENT)->isOk());
  ASSERT_TRUE(registerList(*p, {{"7-0", 3 * kMiB}}, YfsxLocalReplicaPolicy_NO_LOCAL)->isOk());
  access_ = access_;  // rows: "7" created by the second registration
  // 3 MiB needs a 4 MiB slot, and the row is charged with that slot size.
  EXPECT_EQ(access_->rows()["7"], 4194304);
  // Starts from an empty list each time, because getBlockletsInnerStatus adds to the list it is
  // given and does not clear it.
  auto statesOf = [&] {
    std::vector<int> states;
    std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
    p->getBlockletsInnerStatus(S("7"), entries);
    for (const auto& e : entries) states.push_back(e->getState());
    return states;
  };
  EXPECT_EQ(statesOf(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(p->updateBlockletState(S("7-0"), YfsxBlockletState_PINNED));
  EXPECT_EQ(statesOf(), (std::vector<int>{0, 0}));
  EXPECT_FALSE(access_->rows().contains("7"));
  size_t calls = access_->calls().size();
  EXPECT_TRUE(p->updateBlockletState(S("7-0"), YfsxBlockletState_PINNED));
  EXPECT_EQ(access_->calls().size(), calls) << "pinning a pinned blocklet does nothing";
  EXPECT_TRUE(p->updateBlockletState(S("7-0"), YfsxBlockletState_UNPINNED));
  EXPECT_EQ(statesOf(), (std::vector<int>{1, 1}));
  // The row is charged once for the blocklet, 4194304, and not once per replica.
  EXPECT_EQ(access_->rows()["7"], 4194304);
  // Having nothing to change is not a failure, so unknown and malformed ids return true. False is
  // left for a change that could not be stored.
  EXPECT_TRUE(p->updateBlockletState(S("7-5"), YfsxBlockletState_PINNED));
  EXPECT_TRUE(p->updateBlockletState(S("nodash"), YfsxBlockletState_PINNED));
}

// A state change the index could not store is reported, and the access
// table keeps following the stored state.
TEST_F(PartitionTest, StateChangeThatCannotBeStoredFailsAndLeavesTheAccessTable) {
  auto p = open("simulated");
  ASSERT_TRUE(registerList(*p, {{"8-0", 3 * kMiB}})->isOk());
  ASSERT_TRUE(access_->rows().contains("8"));
  // From here on index writes fail while reads still work, so the stored state can be checked
  // afterwards.
  ASSERT_TRUE(YcsTestPeer::stopIndexWrites(*p));
  const size_t calls = access_->calls().size();
  EXPECT_FALSE(p->updateBlockletState(S("8-0"), YfsxBlockletState_PINNED));
  // Dropping the row before the index accepted the change would leave an unpinned blocklet without
  // access tracking.
  EXPECT_EQ(access_->calls().size(), calls);
  EXPECT_TRUE(access_->rows().contains("8"));
  std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
  p->getBlockletsInnerStatus(S("8"), entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->getState(), YfsxBlockletState_UNPINNED);
}

TEST_F(PartitionTest, InnerStatusReportsEveryReplica) {
  auto p = open("simulated");
  ASSERT_TRUE(p->setPartitionId(30));
  ASSERT_TRUE(registerList(*p, {{"s-0", 100}, {"s-1", 50}}, YfsxLocalReplicaPolicy_LOCAL_PERSISTENT)->isOk());
  std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
  p->getBlockletsInnerStatus(S("s"), entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(*entries[1]->getBlockletId(), "s-1");
  EXPECT_EQ(entries[1]->getIndex(), 1);
  // The length is that of the content, not the size of the slot it occupies.
  EXPECT_EQ(entries[1]->getLength(), 50);
  EXPECT_EQ(entries[1]->getPartitionId(), 30);
  EXPECT_EQ(*entries[1]->getPath(), dataDir() + "/subdir0/subdir0/cntr_0");
  // The blocklets were registered as pinned, so no access row is kept for them.
  EXPECT_FALSE(entries[1]->getAccessMaintained());
  EXPECT_EQ(entries[1]->getCreateTime(), -1);
  // An unknown filelet adds nothing, and the two earlier entries stay in the list.
  p->getBlockletsInnerStatus(S("none"), entries);
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(PartitionTest, DeletionFreesOnlyWhatItNames) {
  auto p = open();
  // The filelet is what stands before the last dash, so 12-3-0 is blocklet 0 of filelet 12-3. The
  // container is shared, with bits 0, 1 and 2 for the three blocklets.
  ASSERT_TRUE(registerList(*p, {{"12-0", 100}, {"12-1", 300}, {"12-3-0", 500}})->isOk());
  ASSERT_TRUE(registerList(*p, {{"12-2", 700}})->isOk());
  const std::string c0 = dataDir() + "/subdir0/subdir0/cntr_0";
  const std::string c1 = dataDir() + "/subdir1/subdir0/cntr_1";

  // One blocklet: its bit and its own length go, the rest stays.
  EXPECT_EQ(p->deleteBlocklet(S("12-1")), 0);
  EXPECT_EQ(p->getBlockletIndexing(S("12-1")), nullptr);
  auto status = p->getContainerInnerStatus(0);
  // Clearing bit 1 of binary 111 leaves 101.
  EXPECT_EQ(status->getSlots(), 0b101u);
  EXPECT_EQ(p->getUsedCapacity(), 100 + 500 + 700);
  // 12-0 and 12-2 still exist, so the filelet keeps its access row until its last blocklet goes.
  EXPECT_TRUE(access_->rows().contains("12"));
  // Deleting again is harmless: the result is the same and no length is subtracted twice.
  EXPECT_EQ(p->deleteBlocklet(S("12-1")), 0);

  // Filelet 12 does not take in filelet "12-3".
  EXPECT_EQ(p->deleteFilelet(S("12")), 2);
  EXPECT_FALSE(access_->rows().contains("12"));
  // Container 1 held only 12-2. Once its last slot is free, both its record and its file have to
  // go.
  EXPECT_EQ(p->getContainerInnerStatus(1), nullptr);
  EXPECT_FALSE(exists(c1));
  EXPECT_EQ(p->getContainerInnerStatus(0)->getSlots(), 0b100u);
  auto survivor = p->getBlockletIndexing(S("12-3-0"));
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(readLease(*p, survivor), contentOf("12-3-0", 500));
  // Needed before the deletion of filelet 12-3 below, which a lease would refuse.
  p->releaseReadLock(survivor);
  EXPECT_EQ(p->getUsedCapacity(), 500);
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{1, 0, 0}));

  EXPECT_EQ(p->deleteFilelet(S("12-3")), 1);
  EXPECT_FALSE(exists(c0));
  EXPECT_EQ(p->getUsedCapacity(), 0);
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{0, 0, 0}));
  // Zero means nothing matched, unlike the -1 returned when a lease is in the way.
  EXPECT_EQ(p->deleteFilelet(S("absent")), 0);
}

// Failing to free the space inside a container file must not keep index and counters from moving
// on, or the blocklets could never be deleted.
TEST_F(PartitionTest, UnreleasableSlotsAreStillAccountedAsFree) {
  LogCapture log;
  auto p = open();
  ASSERT_TRUE(registerList(*p, {{"u-0", 100}, {"u-1", 100}})->isOk());
  ASSERT_TRUE(registerList(*p, {{"v-0", 100}, {"v-1", 100}})->isOk());
  // Container 0's file can no longer be opened for writing.
  const std::string c0 = dataDir() + "/subdir0/subdir0/cntr_0";
  ASSERT_EQ(::unlink(c0.c_str()), 0);
  // A directory cannot be opened for writing, not even by root, so this works whichever user runs
  // the test.
  ASSERT_EQ(::mkdir(c0.c_str(), 0755), 0);
  EXPECT_EQ(p->deleteBlocklet(S("u-0")), 0);
  EXPECT_TRUE(log.contains("Failed to open writer for container 0"));
  EXPECT_EQ(p->getContainerInnerStatus(0)->getSlots(), 0b10u);
  EXPECT_EQ(p->deleteFilelet(S("u")), 1);
  EXPECT_EQ(p->getContainerInnerStatus(0), nullptr);
  // Only the 200 bytes of filelet v remain, so both blocklets of u were subtracted although their
  // file could not be written.
  EXPECT_EQ(p->getUsedCapacity(), 200);
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{2, 0, 0}));
}

TEST_F(PartitionTest, UnreadableIndexRecordsAreRemovedByTheirReader) {
  {
    auto db = openDb();
    // Two kinds of useless record: bytes that do not decode, and below a list that decodes but
    // names no replica.
    ASSERT_TRUE(db->put(S("B_x-0"), S("not a record")));
    YfsxBlockletIndexInfoListProto empty;
    empty.setBlockletIndexInfos(std::make_shared<std::vector<std::shared_ptr<YfsxBlockletIndexInfoProto>>>());
    ASSERT_TRUE(db->put(S("B_x-1"), empty.encode()));
  }
  // Capturing starts before the partition opens, since opening may already read and remove such
  // records.
  LogCapture log;
  auto p = open();
  EXPECT_EQ(p->getBlockletIndexing(S("x-0")), nullptr);
  std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
  p->getBlockletsInnerStatus(S("x"), entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(log.contains("Failed to parse value for B_x-0, remove this entry"));
  EXPECT_TRUE(log.contains("Blocklet index empty for B_x-1, remove this entry"));
  p.reset();
  auto db = openDb();
  YdoStringList keys;
  YdoStringList values;
  db->list(S("B_"), keys, values, 10);
  // The records have to be gone from disk as well, not just skipped in the answers.
  EXPECT_TRUE(keys.empty());
}

// The slot and capacity counters are not stored as such; opening derives them from the container
// records written here by hand.
TEST_F(PartitionTest, ReopeningRebuildsAccountingAndKeepsTheId) {
  {
    auto db = openDb();
    auto puts = std::make_shared<YdoStringMap>();
    auto merges = std::make_shared<YdoStringMap>();
    YfsxBlockletContainerInfoProto full;
    full.setType(YfsxContainerType_BLOCK8M);
    full.setSlots(65535);
    full.setSize(16 * 8 * kMiB);
    puts->emplace(S("C_0"), full.encode());
    YfsxBlockletContainerInfoProto small;
    small.setType(YfsxContainerType_BLOCK2M);
    small.setSlots(3);
    small.setSize(3000);
    puts->emplace(S("C_1"), small.encode());
    // An undecodable container record must neither stop the opening nor add to the counts.
    puts->emplace(S("C_2"), S("garbage"));
    puts->emplace(S("MAX_CONTAINER_ID"), S("3"));
    for (int i = 0; i < 16; ++i) {
      YfsxBlockletIndexInfoProto e;
      e.setIndex(static_cast<int8_t>(i));
      e.setLength(8 * kMiB);
      // Index entries go in as merges, one replica at a time, while container records are plain
      // puts. They have to match the slot bits, as opening frees slots that have no index entry.
      merges->emplace(S("B_big-" + std::to_string(i)), e.encode());
    }
    for (int i = 0; i < 2; ++i) {
      YfsxBlockletIndexInfoProto e;
      e.setContainerId(1);
      e.setContainerType(YfsxContainerType_BLOCK2M);
      e.setIndex(static_cast<int8_t>(i));
      e.setLength(1500);
      merges->emplace(S("B_small-" + std::to_string(i)), e.encode());
    }
    ASSERT_TRUE(db->writeBatch(nullptr, puts, merges));
  }
  {
    auto p = open();
    // Slots are counted by set bits: 65535 has 16, and 3 has two in the 2 MiB container.
    EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{16, 0, 2}));
    // The capacity is the sum of the stored container sizes, 134217728 + 3000 = 134220728.
    EXPECT_EQ(p->getUsedCapacity(), 16 * 8 * kMiB + 3000);
    ASSERT_TRUE(p->setPartitionId(40));
  }
  auto p = open();
  // No id is set on this object, so 40 was read back from the index.
  EXPECT_EQ(p->getPartitionId(), 40);
}

TEST_F(PartitionTest, OpeningRepairsWhatACrashLeftBehind) {
  {
    auto p = open();
    ASSERT_TRUE(registerList(*p, {{"r-0", 100}, {"r-1", 200}, {"r-2", 300}})->isOk());
    ASSERT_TRUE(registerList(*p, {{"q-0", 100}})->isOk());
  }
  {
    // As if a deletion stopped after its index batch, and a registration
    // after its rename.
    auto db = openDb();
    // Leaves bit 1 of container 0 without an entry. Removing q-0 does the same to the only slot of
    // container 1, which makes two slots to free.
    ASSERT_TRUE(db->rmkey(S("B_r-1")));
    ASSERT_TRUE(db->rmkey(S("B_q-0")));
    // Ids 0 to 5 now count as handed out. The file of container 5 has no record and is an orphan,
    // while container 7 lies beyond the counter and must be kept.
    ASSERT_TRUE(db->put(S("MAX_CONTAINER_ID"), S("6")));
  }
  std::ofstream(dataDir() + "/subdir5/subdir0/cntr_5") << "orphan";
  std::ofstream(dataDir() + "/subdir7/subdir0/cntr_7") << "not handed out yet";
  LogCapture log;
  auto p = open();
  EXPECT_TRUE(log.contains("removed 1 container files without a record, freed 2 slots without an index entry"))
      << log.text();
  EXPECT_FALSE(exists(dataDir() + "/subdir5/subdir0/cntr_5"));
  EXPECT_TRUE(exists(dataDir() + "/subdir7/subdir0/cntr_7"));
  // Its only slot was freed, so container 1 is removed completely. It is not one of the files
  // without a record in the log line, as it still had one.
  EXPECT_FALSE(exists(dataDir() + "/subdir1/subdir0/cntr_1"));
  EXPECT_EQ(p->getContainerInnerStatus(0)->getSlots(), 0b101u);
  // r-0 and r-2 remain, 100 + 300 bytes.
  EXPECT_EQ(p->getUsedCapacity(), 400);
  EXPECT_EQ(p->getSlotsCount(), (std::vector<int64_t>{2, 0, 0}));
}

// Destroying must stay within the cache's own entries: foreign files next to them survive, and so
// does whatever a link points to.
TEST_F(PartitionTest, DestroyRemovesOnlyWhatTheCacheCreated) {
  {
    auto p = open();
    ASSERT_TRUE(registerList(*p, {{"z-0", 100}})->isOk());
    std::ofstream(dataDir() + "/keep.txt") << "foreign";
    ASSERT_EQ(::mkdir((dataDir() + "/slice_db").c_str(), 0755), 0);
    // Links inside the cache's own directories are removed, never followed.
    const std::string foreign = dir_.path() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    std::ofstream(foreign + "/data") << "not the cache's";
    // Puts a link in place of one of the cache's own directories; the next link sits deeper,
    // inside such a directory. A recursive removal that followed either would delete the foreign
    // data.
    runCommand("rm -rf '" + dataDir() + "/subdir3' && ln -s '" + foreign + "' '" + dataDir() + "/subdir3'");
    ASSERT_EQ(::symlink(foreign.c_str(), (dataDir() + "/subdir4/subdir0/link").c_str()), 0);
    p->destroy();
    EXPECT_TRUE(exists(foreign + "/data"));
  }
  // The foreign file also keeps the data directory itself in place, as it is not empty.
  EXPECT_TRUE(exists(dataDir() + "/keep.txt"));
  for (const char* gone : {"/subdir0", "/subdir31", "/tmp", "/stspart0", "/slice_db"}) {
    EXPECT_FALSE(exists(dataDir() + gone)) << gone;
  }
  // With the foreign file gone, a second open and destroy can remove the data directory too.
  ASSERT_EQ(::unlink((dataDir() + "/keep.txt").c_str()), 0);
  auto p = open();
  p->destroy();
  EXPECT_FALSE(exists(dataDir()));
}

TEST_F(PartitionTest, HealthCheckProbesTheTempDirectory) {
  auto p = open();
  const std::string probe = dataDir() + "/tmp/disk.probe";
  // A probe file left by an interrupted check must not make the next check fail, and it has to be
  // cleaned up.
  std::ofstream(probe) << "leftover";
  auto ctx = std::make_shared<YcomHandleCtx>();
  p->checkHealth(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_FALSE(exists(probe));
  // Permission bits do not stop root, so the failing half of the test cannot work for that user.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(::chmod((dataDir() + "/tmp").c_str(), 0555), 0);
  p->checkHealth(ctx);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrIo);
  EXPECT_EQ(*ctx->getErrMsg(), "YfsxBlockletWriter open failed with code: -1");
  // Makes the directory writable again, so that it can be cleaned up after the test.
  ASSERT_EQ(::chmod((dataDir() + "/tmp").c_str(), 0755), 0);
  EXPECT_FALSE(exists(probe));
}

}  // namespace
