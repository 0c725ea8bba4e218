// A short deterministic run of the reply fuzz target over mutated replies:
// cut, bent or padded bodies and headers fail the parse, never crash.
#include <gtest/gtest.h>

#include "common/fuzz_mutations.h"
#include "common/log_capture.h"
#include "fuzz/reply_fuzz_target.h"

TEST(ObjectReplyFuzz, MutatedRepliesNeverCrashTheParsers) {
  LogCapture quiet;  // the parsers log every refusal
  const auto seeds = yobjReplyFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  const std::vector<std::string> pieces = {"<",  "/>",      "&",         "&amp;", "\"",
                                           "</", "<Error>", "<![CDATA[", "<!--",  std::string(1, '\0')};
  forEachMutation(seeds, pieces, 20000, [](const std::string& input) {
    yobjReplyFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
}
