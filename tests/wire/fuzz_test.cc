// A short deterministic run of the wire fuzz target over mutated inputs.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/wire_fuzz_target.h"

TEST(WireFuzz, MutatedInputsNeverCrashTheDecoders) {
  const auto seeds = yfsxWireFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  // Seeds run unchanged first, so a crash on valid input shows up before any mutation is involved.
  for (const auto& seed : seeds) {
    yfsxWireFuzzOne(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(20261217);
  for (int iteration = 0; iteration < 40000; ++iteration) {
    std::string input = seeds[rng() % seeds.size()];
    // Cuts multi-megabyte seeds to between 4096 and 4159 bytes, which keeps 40000 iterations
    // affordable.
    if (input.size() > 4096) input.resize(4096 + rng() % 64);
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && input.size() > 3; ++e) {
      // Edits start at offset 3, leaving the selector and the record index intact so that a
      // mutated input stays with its decoder. The loop condition guarantees a nonzero divisor.
      size_t pos = 3 + rng() % (input.size() - 3);
      switch (rng() % 5) {
        case 0:
          input[pos] = static_cast<char>(input[pos] ^ (1u << (rng() % 8)));
          break;
        case 1:
          input[pos] = static_cast<char>(rng());
          break;
        case 2:
          input.resize(pos);
          break;
        case 3:
          input.insert(pos, std::string(1 + rng() % 8, static_cast<char>(rng())));
          break;
        default: {
          // Plant a plausible offset: small values hit real structures.
          uint32_t v = rng() % 64;
          // Writes the value low byte first, as FlatBuffers offsets are stored, and stops at the
          // end of the input.
          for (int b = 0; b < 4 && pos + b < input.size(); ++b) {
            input[pos + b] = static_cast<char>(v >> (8 * b));
          }
        }
      }
    }
    yfsxWireFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  // Every table over junk.
  std::string junk(256, '\0');
  for (auto& c : junk) c = static_cast<char>(rng());
  for (int t = 0; t < 256; ++t) {
    // The high index byte is zero, so t alone is the index, reduced modulo the number of record
    // types.
    std::string input = std::string(1, '\2') + static_cast<char>(t) + '\0' + junk;
    yfsxWireFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}
