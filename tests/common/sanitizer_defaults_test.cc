// The sanitizer build's default settings (cmake/sanitizer_defaults.cc).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The leak check at exit scans a dynamic TLS block that malloc placed at
// page offset 16, the offset at which the runtime's __tls_get_addr
// interceptor takes it for a glibc 2.19 block with a header in front.
TEST(SanitizerDefaultsDeathTest, LeakCheckAtExitScansDynamicTlsAtPageOffsetSixteen) {
#ifndef YELVO_SANITIZE
  GTEST_SKIP() << "only the sanitizer build checks leaks";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* module = ::dlopen(DYNAMIC_TLS_MODULE, RTLD_NOW);
        if (module == nullptr) std::_Exit(3);
        auto block = reinterpret_cast<char* (*)()>(::dlsym(module, "dynamicTlsBlock"));
        auto size = reinterpret_cast<size_t (*)()>(::dlsym(module, "dynamicTlsBlockSize"));
        if (block == nullptr || size == nullptr) std::_Exit(4);
        // Chunks of the block's size until the next one starts at page
        // offset 16 (one chunk further, as the last two lie apart).
        std::vector<void*> chunks;
        chunks.reserve(1 << 16);
        for (size_t i = 0; i < (1 << 16); ++i) {
          chunks.push_back(std::malloc(size()));
          if (i == 0) continue;
          const auto last = reinterpret_cast<uintptr_t>(chunks[i]);
          const auto stride = last - reinterpret_cast<uintptr_t>(chunks[i - 1]);
          if ((last + stride) % 4096 == 16) break;
        }
        const auto offset = reinterpret_cast<uintptr_t>(block()) % 4096;
        for (void* chunk : chunks) std::free(chunk);
        std::fprintf(stderr, "block at page offset %zu\n", static_cast<size_t>(offset));
        // The leak check runs at exit, with the block still in use.
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "block at page offset 16\n");
}

}  // namespace
