// libFuzzer entry of path parsing and resolution (build with -DYELVO_FUZZ=ON
// and clang, as tests/wire/fuzz/run_wire_fuzzer.sh does).
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/path_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("YFSX_FUZZ_SEED_DIR")) {
    int n = 0;
    for (const auto& seed : yfsxPathFuzzSeeds()) {
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(n++), std::ios::binary) << seed;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return yfsxPathFuzzOne(data, size); }
