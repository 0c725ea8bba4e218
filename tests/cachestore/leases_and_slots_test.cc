/*
 * Exercises read leases and slot accounting on their own, with no partition behind them. A lease
 * is built directly to check its eviction time, its text and its trip through the wire form, then
 * leases come from YcsReadLockManager, where a slot stays protected while at least one lease on it
 * is unreleased. Acquiring and releasing must agree on container id, offset and lease id. The last
 * test drives YcsSlotStatistics, which admits slots against both the bytes accounted so far and
 * the measured disk usage.
 */
#include <gtest/gtest.h>

#include "cachestore/reading_slot.h"
#include "cachestore/slot_statistics.h"
#include "common/scoped_temp_dir.h"
#include "common/timer.h"
#include "test_util.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

TEST(ReadingSlotTest, EvictionTimeCountsFromAcquisitionUnsigned) {
  YfsxReadingSlot lease(1, 1000000, 7, S("/d/c"), 10, 16777216, 5);
  // The limit itself is still valid: 2800000 - 1000000 = 1800000 has not expired, one more has. A
  // clock just before the acquisition gives -1, which is huge when read as unsigned, so that lease
  // counts as expired.
  struct Case {
    int64_t now;
    bool expired;
  } cases[] = {{1000000, false}, {2800000, false}, {2800001, true}, {999999, true}};
  for (const auto& c : cases) EXPECT_EQ(lease.evictionTimeout(c.now), c.expired) << c.now;
  EXPECT_EQ(lease.toString(), "ContainerSlotInfo [ uid 1 path /d/c containerId 7 offset 16777216 size 5 ]");
}

TEST(ReadingSlotTest, WireTokenRoundTripsAndLeavesDefaultsOut) {
  YfsxReadingSlot token(0, 1000000, 3, nullptr, 7, 0, 10);
  EXPECT_EQ(token.toString(), "ContainerSlotInfo [ uid 0 path <null> containerId 3 offset 0 size 10 ]");
  auto bytes = token.encode();
  // The same bytes as a token built without id, offset and path.
  YfsxReadBlockletLockProto bare;
  bare.setContainerId(3);
  bare.setPartitionId(7);
  bare.setSize(10);
  bare.setTimestamp(1000000);
  EXPECT_EQ(*bytes, *bare.encode());
  auto proto = YfsxReadBlockletLockProto::fromData(bytes);
  ASSERT_NE(proto, nullptr);
  YfsxReadingSlot back(*proto);
  // The text covers id, path, container, offset and size, so fields left out of the bytes must
  // come back as their defaults. Partition and time are not in the text and are compared on their
  // own.
  EXPECT_EQ(back.toString(), token.toString());
  EXPECT_EQ(back.getPartitionId(), 7);
  EXPECT_EQ(back.getAcquireTime(), 1000000);

  YfsxReadingSlot full(UINT64_MAX, -5, 9, S("/d/c9"), -2, 16777216, 8388608);
  auto fullProto = YfsxReadBlockletLockProto::fromData(full.encode());
  ASSERT_NE(fullProto, nullptr);
  YfsxReadingSlot fullBack(*fullProto);
  EXPECT_EQ(fullBack.getId(), UINT64_MAX);
  EXPECT_EQ(fullBack.getPartitionId(), -2);
  EXPECT_EQ(fullBack.getAcquireTime(), -5);
  EXPECT_EQ(*fullBack.getContainerPath(), "/d/c9");
  EXPECT_EQ(fullBack.getOffset(), 16777216);
  EXPECT_EQ(fullBack.getSize(), 8388608);

  // Only a path: id 0 and time 0, so past the eviction period at once.
  YfsxReadBlockletLockProto pathOnly;
  pathOnly.setContainerPath(S("/p"));
  auto decoded = YfsxReadBlockletLockProto::fromData(pathOnly.encode());
  ASSERT_NE(decoded, nullptr);
  YfsxReadingSlot old(*decoded);
  EXPECT_EQ(old.getId(), 0u);
  EXPECT_TRUE(old.evictionTimeout());
  // Empty or malformed bytes give null, not a proto full of defaults, so callers have to check
  // before building a lease from the result.
  EXPECT_EQ(YfsxReadBlockletLockProto::fromData(S("")), nullptr);
  EXPECT_EQ(YfsxReadBlockletLockProto::fromData(S("not a token")), nullptr);
}

TEST(ReadLockManagerTest, LeasesProtectTheirSlotUntilReleased) {
  YcsReadLockManager leases;
  auto a = leases.acquireLock(3, S("/c3"), 10, 8388608, 100);
  auto b = leases.acquireLock(3, S("/c3"), 10, 8388608, 100);
  auto other = leases.acquireLock(13, S("/c13"), 10, 8388608, 100);
  EXPECT_NE(a->getId(), b->getId());
  EXPECT_EQ(a->getOffset(), 8388608);
  EXPECT_EQ(a->getPartitionId(), 10);
  EXPECT_TRUE(leases.contains(3, 8388608));
  EXPECT_FALSE(leases.contains(3, 0));
  // After a is released, two releases match nothing: an unknown lease id on the right slot, and
  // b's id under another container. Neither may end b's hold on the slot.
  leases.releaseLock(3, 8388608, a->getId());
  leases.releaseLock(3, 8388608, 12345);
  leases.releaseLock(4, 0, b->getId());
  EXPECT_TRUE(leases.contains(3, 8388608));
  leases.releaseLock(3, 8388608, b->getId());
  EXPECT_FALSE(leases.contains(3, 8388608));
  EXPECT_TRUE(leases.contains(13, 8388608));
}

// Release requests carry the container id of a client's token: any int64.
TEST(ReadLockManagerTest, AnyContainerIdOfATokenIsLookedUpAndReleased) {
  YcsReadLockManager leases;
  for (int64_t containerId : {int64_t{-1}, int64_t{-8}, int64_t{-13}, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(containerId);
    // Lookup and release must also cope with a container that was never leased. INT64_MIN has no
    // positive counterpart in int64, so code that negated the id would break on it.
    EXPECT_FALSE(leases.contains(containerId, 0));
    leases.releaseLock(containerId, 0, 1);
    auto lease = leases.acquireLock(containerId, S("/c"), 0, 0, 1);
    EXPECT_TRUE(leases.contains(containerId, 0));
    leases.releaseLock(containerId, 0, lease->getId());
    EXPECT_FALSE(leases.contains(containerId, 0));
  }
}

TEST(SlotStatisticsTest, AdmissionAgainstAccountedSizeAndDiskUsage) {
  ScopedTempDir dir;
  const int64_t gib = 1LL << 30;
  YcsSlotStatistics stats(S(dir.path()), 10 * gib, 0.8, 0.6);
  EXPECT_EQ(stats.getMaxCapacity(), 8 * gib);
  EXPECT_EQ(stats.getMinCapacity(), 6 * gib);
  EXPECT_TRUE(stats.tryAddSlots(0, 16, 7 * gib));
  // With 7 GiB accounted, one byte over 1 GiB would pass the 8 GiB maximum. The refusal must leave
  // the accounting alone, because the next call fits exactly up to the limit.
  EXPECT_FALSE(stats.tryAddSlots(0, 1, gib + 1));
  EXPECT_TRUE(stats.tryAddSlots(2, 1, gib));
  EXPECT_EQ(stats.getSlotsCount(), (std::vector<int64_t>{16, 0, 1}));
  stats.addSlots(1, 2, 4 * gib);  // reopening with less room accepts all
  EXPECT_EQ(stats.getUsedCapacity(), 12 * gib);
  EXPECT_FALSE(stats.tryAddSlots(1, 1, 1));
  stats.decreaseSlots(1, 2, 4 * gib);
  stats.decreaseSlots(0, 16, 7 * gib);
  EXPECT_EQ(stats.getUsedCapacity(), gib);

  // Bytes on disk outside the accounting count against the maximum too.
  YcsSlotStatistics small(S(dir.path()), 1000, 1.0, 0.5);
  runCommand("head -c 200000 /dev/zero > '" + dir.path() + "/big'");
  EXPECT_GT(small.updateDiskUsage(), 1000);
  int32_t when = 0;
  EXPECT_GT(small.getDiskUsage(when), 1000);
  EXPECT_GT(when, 0);
  // Nothing is accounted here, so only the measured 200000 byte file can cause this refusal of 10
  // bytes.
  EXPECT_FALSE(small.tryAddSlots(0, 1, 10));
  EXPECT_EQ(small.getUsedCapacity(), 0);
}

}  // namespace
