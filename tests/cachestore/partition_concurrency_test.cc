// Registrations, leased lookups, state changes and deletions of one filelet
// from many threads at once.
#include <atomic>
#include <random>
#include <thread>

#include "partition_fixture.h"

namespace {

using PartitionConcurrencyTest = PartitionTestBase;

// Three registering, three reading, one state-changing and one deleting thread share 24 ids.
// Registrations may fail in the race and are only counted; what must hold is that leased reads
// return the right bytes and that index and accounting agree at the end.
TEST_F(PartitionConcurrencyTest, OneFileletFromManyThreads) {
  auto p = open();
  constexpr int kIds = 24;
  constexpr int kRounds = 60;
  std::atomic<int> badReads{0};
  std::atomic<int> registered{0};
  std::vector<std::thread> threads;
  auto id = [](int i) { return "hot-" + std::to_string(i); };
  // Size and content follow from the id alone, so a reader knows what to expect whichever
  // registration it hits. Id 2 is 1000 + 74 = 1074 bytes.
  auto size = [](int i) { return static_cast<int64_t>(1000 + 37 * i); };
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int r = 0; r < kRounds; ++r) {
        int a = static_cast<int>(rng() % kIds);
        int b = static_cast<int>(rng() % kIds);
        std::vector<BlockletSpec> list{{id(a), size(a)}};
        // Equal picks are registered once, so a single container does not carry the same id twice.
        if (b != a) list.push_back({id(b), size(b)});
        if (registerList(*p, list)->isOk()) registered += static_cast<int>(list.size());
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(10 + t);
      for (int r = 0; r < 4 * kRounds; ++r) {
        int i = static_cast<int>(rng() % kIds);
        auto lease = p->getBlockletIndexing(S(id(i)));
        // A miss is normal here, since the id may not be registered yet or may just have been
        // deleted.
        if (!lease) continue;
        // The leased slot cannot be freed or reused under the reader.
        if (readLease(*p, lease) != contentOf(id(i), size(i))) ++badReads;
        p->releaseReadLock(lease);
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(20);
    for (int r = 0; r < 2 * kRounds; ++r) {
      int i = static_cast<int>(rng() % kIds);
      // Has to return true even if the id is absent at that moment.
      EXPECT_TRUE(p->updateBlockletState(S(id(i)), r % 2 == 0 ? YfsxBlockletState_PINNED : YfsxBlockletState_UNPINNED));
    }
  });
  threads.emplace_back([&] {
    std::mt19937 rng(30);
    for (int r = 0; r < kRounds; ++r) {
      if (r % 10 == 9) {
        (void)p->deleteFilelet(S("hot"));
      } else {
        (void)p->deleteBlocklet(S(id(static_cast<int>(rng() % kIds))));
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_GT(registered.load(), 0);
  // Taken before the partition is closed, because the check opens the same database directly and
  // needs these numbers to compare with.
  const int64_t used = p->getUsedCapacity();
  const auto slots = p->getSlotsCount();
  p.reset();
  expectIndexMatchesContainers(used, slots);
}

// A state change rewrites a blocklet's whole record; registrations merging
// new replicas into that record at the same time must not be lost.
TEST_F(PartitionConcurrencyTest, StateChangesNeverDropConcurrentReplicas) {
  auto p = open("simulated");
  // Four writers register the same id 20 times each, and each registration must add its own entry.
  // A state change that wrote back an outdated record would leave fewer than 80.
  constexpr int kReplicas = 80;
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int r = 0; !done.load(); ++r) {
      EXPECT_TRUE(p->updateBlockletState(S("rmw-0"), r % 2 == 0 ? YfsxBlockletState_PINNED : YfsxBlockletState_UNPINNED));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int r = 0; r < kReplicas / 4; ++r) ASSERT_TRUE(registerList(*p, {{"rmw-0", 100}})->isOk());
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so state changes can overlap the registrations up to
  // the last one.
  done = true;
  flipper.join();
  std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>> entries;
  p->getBlockletsInnerStatus(S("rmw"), entries);
  EXPECT_EQ(entries.size(), static_cast<size_t>(kReplicas));
  EXPECT_EQ(p->getSlotsCount()[YfsxContainerType_BLOCK2M], kReplicas);
}

}  // namespace
