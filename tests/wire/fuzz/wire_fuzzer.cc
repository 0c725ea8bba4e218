// libFuzzer entry of the wire decoders. Built with clang by
// tests/wire/fuzz/run_wire_fuzzer.sh.
#include <cstdlib>
#include <fstream>
#include <string>

#include "wire_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // YFSX_FUZZ_SEED_DIR: write the seed inputs there first.
  if (const char* dir = std::getenv("YFSX_FUZZ_SEED_DIR")) {
    int n = 0;
    for (const auto& seed : yfsxWireFuzzSeeds()) {
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(n++),
                    std::ios::binary)
          << seed;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return yfsxWireFuzzOne(data, size);
}
