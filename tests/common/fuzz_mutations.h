// Deterministic mutations of parser inputs for the short fuzz runs of the
// unit tests: every cut of every seed, then seeds with one to four random
// edits (a flipped bit, a random byte, a cut, an inserted piece, a removed
// run).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

inline void forEachMutation(const std::vector<std::string>& seeds, const std::vector<std::string>& pieces,
                            int iterations, const std::function<void(const std::string&)>& run) {
  for (const std::string& seed : seeds) {
    for (size_t n = 1; n <= seed.size(); ++n) run(seed.substr(0, n));
  }
  std::mt19937 rng(20261219);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && input.size() > 2; ++e) {
      const size_t pos = 1 + rng() % (input.size() - 1);
      switch (rng() % 5) {
        case 0: input[pos] = static_cast<char>(input[pos] ^ (1u << (rng() % 8))); break;
        case 1: input[pos] = static_cast<char>(rng()); break;
        case 2: input.resize(pos); break;
        case 3: input.insert(pos, pieces[rng() % pieces.size()]); break;
        default: input.erase(pos, 1 + rng() % 16); break;
      }
    }
    run(input);
  }
}
