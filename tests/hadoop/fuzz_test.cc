// A short deterministic run of the Hadoop IPC fuzz target over mutated
// inputs: hostile frames close a connection or fail a call, never crash.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/hadoop_fuzz_target.h"

TEST(HadoopIpcFuzz, MutatedFramesNeverCrashTheParsers) {
  const auto seeds = yfsHadoopFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(20261219);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && input.size() > 2; ++e) {
      const size_t pos = 1 + rng() % (input.size() - 1);
      switch (rng() % 5) {
        case 0: input[pos] = static_cast<char>(input[pos] ^ (1u << (rng() % 8))); break;
        case 1: input[pos] = static_cast<char>(rng()); break;
        case 2: input.resize(pos); break;
        case 3: input.insert(pos, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
        default:
          // A length word: small, huge, or just past the limit.
          for (int b = 0; b < 4 && pos + b < input.size(); ++b) {
            const uint32_t v = rng() % 3 == 0 ? 0xffffffffu : (rng() % 3 == 0 ? (1u << 20) + 1 : rng() % 64);
            input[pos + b] = static_cast<char>(v >> (8 * (3 - b)));
          }
      }
    }
    yfsHadoopFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}
