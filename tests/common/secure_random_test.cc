// Values from the strong generator: no repeats, every bit used, and not the
// output of the per-thread generator seeded the same way in each thread.
#include "common/secure_random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(SecureRandomTest, ValuesDoNotRepeatAndUseEveryBit) {
  std::set<uint64_t> seen;
  uint64_t orBits = 0;
  uint64_t andBits = ~uint64_t{0};
  for (int i = 0; i < 4096; ++i) {
    uint64_t v = ycomSecureRandomUint64();
    EXPECT_TRUE(seen.insert(v).second);
    orBits |= v;
    andBits &= v;
  }
  EXPECT_EQ(orBits, ~uint64_t{0});
  EXPECT_EQ(andBits, 0u);
}

TEST(SecureRandomTest, ThreadsDrawDifferentValues) {
  std::vector<uint64_t> first(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < first.size(); ++i) {
    threads.emplace_back([&first, i] { first[i] = ycomSecureRandomUint64(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<uint64_t>(first.begin(), first.end()).size(), first.size());
}
