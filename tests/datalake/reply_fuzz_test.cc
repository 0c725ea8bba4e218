// A short deterministic run of the reply fuzz target: cut, bent or padded
// replies give error statuses, never a crash.
#include <gtest/gtest.h>

#include "common/fuzz_mutations.h"
#include "common/log_capture.h"
#include "fuzz/lkv_reply_fuzz_target.h"

TEST(LkvReplyFuzz, MutatedRepliesNeverCrashTheReader) {
  LogCapture quiet;  // the reader logs every refusal
  const auto seeds = ylkvReplyFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  const std::vector<std::string> pieces = {"<",  "/>", "&",  "&amp;", "&#x0;", "</", "<response>", "<![CDATA[",
                                           "<!--", "%", "%4", std::string(1, '\0'),
                                           "<errCode>65536</errCode><errMsg>x</errMsg>"};
  forEachMutation(seeds, pieces, 20000, [](const std::string& input) {
    ylkvReplyFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
}
