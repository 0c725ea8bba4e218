// A short deterministic run of the path fuzz target over mutated paths.
#include <gtest/gtest.h>

#include "common/fuzz_mutations.h"
#include "common/log_capture.h"
#include "fuzz/path_fuzz_target.h"

TEST(PathFuzz, MutatedPathsKeepTheOneFormRules) {
  LogCapture quiet;  // the parser logs every refusal
  const auto seeds = yfsxPathFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  std::vector<std::string> pieces = {"/",
                                     "//",
                                     ".",
                                     "..",
                                     "/../",
                                     "://",
                                     "?",
                                     "#",
                                     ":80",
                                     "@",
                                     std::string(1, '\0'),
                                     "\x01",
                                     std::string(300, 'n')};
  // White space before the scheme and in the authority.
  pieces.insert(pieces.end(), {" ", "\t"});
  forEachMutation(seeds, pieces, 30000, [](const std::string& input) {
    yfsxPathFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
}
