// A short deterministic run of the reply fuzz target: cut, bent or padded
// replies give error statuses, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "common/log_capture.h"
#include "fuzz/lkv_reply_fuzz_target.h"

TEST(LkvReplyFuzz, MutatedRepliesNeverCrashTheReader) {
  LogCapture quiet;  // the reader logs every refusal
  const auto seeds = ylkvReplyFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    for (size_t n = 1; n <= seed.size(); ++n) ylkvReplyFuzzOne(reinterpret_cast<const uint8_t*>(seed.data()), n);
  }
  std::mt19937 rng(20261219);
  const std::string pieces[] = {"<",  "/>", "&",  "&amp;", "&#x0;", "</", "<response>", "<![CDATA[", "<!--",
                                "%", "%4", std::string(1, '\0'), "<errCode>65536</errCode><errMsg>x</errMsg>"};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && input.size() > 2; ++e) {
      const size_t pos = 1 + rng() % (input.size() - 1);
      switch (rng() % 5) {
        case 0: input[pos] = static_cast<char>(input[pos] ^ (1u << (rng() % 8))); break;
        case 1: input[pos] = static_cast<char>(rng()); break;
        case 2: input.resize(pos); break;
        case 3: input.insert(pos, pieces[rng() % std::size(pieces)]); break;
        default: input.erase(pos, 1 + rng() % 16); break;
      }
    }
    ylkvReplyFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}
