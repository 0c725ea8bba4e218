// libFuzzer entry of the data-lake reply reader (build with -DYELVO_FUZZ=ON
// and clang).
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/lkv_reply_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("YFSX_FUZZ_SEED_DIR")) {
    int n = 0;
    for (const auto& seed : ylkvReplyFuzzSeeds()) {
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(n++), std::ios::binary) << seed;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return ylkvReplyFuzzOne(data, size); }
