/*
 * Tests the byte budget of YcomMemoryBufferManager and the on-demand creation in
 * YcomResourceManager. Grants are shared pointers: allocating raises getUsage and dropping the
 * last pointer lowers it, so a test keeps tokens in locals to hold usage where its next step needs
 * it. The order of allocations and resets therefore matters. Messages about clamping and memory
 * pressure are read back through LogCapture.
 */
#include "common/buffer_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/resource_manager.h"
#include "log_capture.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(MemoryBufferManagerTest, ClampsCapacityAndWatermark) {
  LogCapture cap;
  auto m = std::make_shared<YcomMemoryBufferManager>(0, 0.3);
  EXPECT_EQ(m->getCapacity(), 64 * kMiB);
  EXPECT_EQ(m->getLowWatermark(), 0);
  // The high watermark lies halfway between the low watermark and the capacity: (0 + 64 MiB) / 2 =
  // 32 MiB.
  EXPECT_EQ(m->getHighWatermark(), 32 * kMiB);
  EXPECT_TRUE(cap.contains("Configured memory buffer capacity 0 is too small, will set as minimal "
                           "value 64MB"));
  EXPECT_TRUE(cap.contains("Memory buffer capacity 67108864, low watermark 0, high watermark "
                           "33554432"));

  for (double w : {0.0, -1.0}) {
    auto n = std::make_shared<YcomMemoryBufferManager>(100 * kMiB, w);
    EXPECT_EQ(n->getLowWatermark(), static_cast<int64_t>(100 * kMiB * 0.3));
  }
  EXPECT_EQ(cap.count("is not positive, will set as default 0.3"), 2u);
  auto full = std::make_shared<YcomMemoryBufferManager>(100 * kMiB, 1.5);
  EXPECT_EQ(full->getLowWatermark(), 100 * kMiB);
  EXPECT_TRUE(cap.contains("Configured memory buffer watermark 1.5 is larger than 1, will set as "
                           "maximum value 1"));
  // Low watermark from the requested capacity, not the raised one.
  auto small = std::make_shared<YcomMemoryBufferManager>(32 * kMiB, 0.3);
  EXPECT_EQ(small->getCapacity(), 64 * kMiB);
  // 32 MiB * 0.3 is 10066329.6, cut to 10066329; the raised 64 MiB would have given 20132659.
  EXPECT_EQ(small->getLowWatermark(), 10066329);
}

TEST(MemoryBufferManagerTest, ShrinkingGrantsFollowTheWatermarks) {
  LogCapture cap;
  auto m = std::make_shared<YcomMemoryBufferManager>(100 * kMiB, 0.5);  // low 50, high 75 MiB
  int32_t granted = 0;
  // Stops one byte short of the low watermark, so the next request still finds usage below 50 MiB
  // and is granted in full, although it carries usage past the mark.
  auto a = m->allocateBufferToken(static_cast<int32_t>(50 * kMiB) - 1, granted, 30);
  EXPECT_EQ(granted, 50 * kMiB - 1);
  auto b = m->allocateBufferToken(static_cast<int32_t>(kMiB), granted, 30);  // usage below low
  EXPECT_EQ(granted, kMiB);
  // Usage is now 51 MiB - 1, so the request is cut to a quarter.
  auto c = m->allocateBufferToken(static_cast<int32_t>(kMiB), granted, 30);  // between
  EXPECT_EQ(granted, 262144);
  EXPECT_EQ(cap.count("Memory usage hit watermark, will auto shrink buffer size from 1048576 to "
                      "262144"),
            1u);
  // Without the granted output the size is not shrunk. Usage rises to 81.25 MiB - 1, above the
  // high mark, and the next 1 MiB is cut to a sixteenth.
  auto big = m->allocateBufferToken(static_cast<int32_t>(30 * kMiB), 30);  // full grant
  auto d = m->allocateBufferToken(static_cast<int32_t>(kMiB), granted, 30);  // above high
  EXPECT_EQ(granted, 65536);
  // Usage on entry is still under 100 MiB, so nothing is logged even though this grant ends above
  // capacity.
  auto e = m->allocateBufferToken(static_cast<int32_t>(30 * kMiB), 30);
  EXPECT_FALSE(cap.contains("Memory buffer overflow"));
  auto f = m->allocateBufferToken(100, 30);  // usage over capacity: logged, still granted
  EXPECT_TRUE(cap.contains("Memory buffer overflow, currentUsage "));
  // The budget is charged with granted sizes, so the two shrunk tokens count as 262144 and 65536,
  // not as 1 MiB each.
  EXPECT_EQ(m->getUsage(), 50 * kMiB - 1 + kMiB + 262144 + 30 * kMiB + 65536 + 30 * kMiB + 100);
  a.reset();
  b.reset();
  c.reset();
  big.reset();
  d.reset();
  e.reset();
  f.reset();
  EXPECT_EQ(m->getUsage(), 0);
}

TEST(MemoryBufferManagerTest, TryGrantsStopAtLowWatermark) {
  auto m = std::make_shared<YcomMemoryBufferManager>(100 * kMiB, 0.5);
  auto token = m->allocateBufferToken(static_cast<int32_t>(50 * kMiB) - 1, 0);
  // Just below the low watermark any size is granted, even past capacity.
  auto huge = m->tryAllocateBufferToken(static_cast<int32_t>(80 * kMiB));
  ASSERT_NE(huge, nullptr);
  EXPECT_GT(m->getUsage(), m->getCapacity());
  // Usage is 130 MiB - 1, over the low mark, so each try form refuses even 10 bytes with null.
  EXPECT_EQ(m->tryAllocateMallocBuffer(10), nullptr);
  EXPECT_EQ(m->tryAllocateIOBufBuffer(10), nullptr);
  EXPECT_EQ(m->tryAllocateBufferToken(10), nullptr);
  const int64_t before = m->getUsage();
  huge.reset();
  EXPECT_EQ(m->getUsage(), before - 80 * kMiB);
  token.reset();
  auto buf = m->tryAllocateMallocBuffer(4096);
  ASSERT_NE(buf, nullptr);
  ASSERT_NE(buf->getBuffer(), nullptr);
  EXPECT_EQ(buf->getBuffer()->getBufferSize(), 4096);
  EXPECT_EQ(buf->getBuffer()->getLength(), 0);
  std::memset(buf->getBuffer()->getAddress(), 1, 4096);
  auto io = m->tryAllocateIOBufBuffer(100);
  ASSERT_NE(io, nullptr);
  io->getIOBuf()->append("payload");
  // The size is the 100 bytes reserved, not the 7 bytes appended.
  EXPECT_EQ(io->getSize(), 100);
  buf.reset();
  io.reset();
  EXPECT_EQ(m->getUsage(), 0);
}

// Sizes the heap cannot serve are refused grants: no reference with a null
// address, and the budget is unchanged.
TEST(MemoryBufferManagerTest, RefusedAllocationIsARefusedGrant) {
  // With 1 TiB of capacity and watermark 1.0 the budget does not refuse, so a null result comes
  // from the size itself.
  auto m = std::make_shared<YcomMemoryBufferManager>(1LL << 40, 1.0);
  EXPECT_EQ(m->allocateMallocBuffer(-1, 0), nullptr);
  EXPECT_EQ(m->tryAllocateMallocBuffer(-1), nullptr);
  EXPECT_EQ(m->getUsage(), 0);
  YcomMallocBlockletBuffer zero(0, 0);
  EXPECT_EQ(zero.getBufferSize(), 0);
  auto viaFactory = YcomBlockletBufferFactory::createMallocBlockletBuffer(5, 64);
  ASSERT_NE(viaFactory, nullptr);
  EXPECT_EQ(viaFactory->getLength(), 5);
  EXPECT_EQ(viaFactory->getBufferSize(), 64);
}

#if defined(__SANITIZE_ADDRESS__)
// A heap that really fails: this binary run again with AddressSanitizer's
// allocation cap of 1 MiB and null returns instead of reports.
TEST(MemoryBufferManagerTest, FailedHeapAllocationIsARefusedGrant) {
  constexpr int32_t kBig = 4 * kMiB;
  // Set by the command built below. The child runs these checks and returns before popen; without
  // the branch it would keep starting itself.
  if (std::getenv("YELVO_CAPPED_HEAP") != nullptr) {
    auto m = std::make_shared<YcomMemoryBufferManager>(1LL << 40, 1.0);
    EXPECT_EQ(m->tryAllocateMallocBuffer(kBig), nullptr);
    EXPECT_EQ(m->allocateMallocBuffer(kBig, 0), nullptr);
    EXPECT_EQ(m->getUsage(), 0);  // the budget taken for them came back
    EXPECT_EQ(YcomBlockletBufferFactory::createMallocBlockletBuffer(0, kBig), nullptr);
    auto small = m->tryAllocateMallocBuffer(4096);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small->getBuffer()->getAddress(), nullptr);
    EXPECT_EQ(m->getUsage(), 4096);
    return;
  }
  const char* inherited = std::getenv("ASAN_OPTIONS");
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  // The two settings follow the inherited ones because a later ASAN_OPTIONS value overrides an
  // earlier one. stderr joins the pipe so that the child's failures show up in the messages below.
  const std::string cmd =
      "YELVO_CAPPED_HEAP=1 ASAN_OPTIONS='" + std::string(inherited ? inherited : "") +
      ":allocator_may_return_null=1:max_allocation_size_mb=1' '" + self + "' "
      "--gtest_filter=MemoryBufferManagerTest.FailedHeapAllocationIsARefusedGrant 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  // The pipe is drained before pclose, since a child blocked on a full pipe would not exit.
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, n);
  EXPECT_EQ(pclose(out), 0) << text;
  // Exit status 0 is not enough, because a filter that matches no test can also exit with 0.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}
#endif

TEST(MemoryBufferManagerTest, ConcurrentGrantsAndReturnsBalance) {
  // Eight threads hold at most 8 * (1024 + 4096) = 40960 bytes, far below the low watermark. Both
  // grants end with each round, so a lost update would leave a nonzero usage.
  auto m = std::make_shared<YcomMemoryBufferManager>(1LL << 30, 0.9);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&m] {
      for (int i = 0; i < 2000; ++i) {
        auto r = m->tryAllocateMallocBuffer(1024);
        int32_t g = 0;
        auto k = m->allocateBufferToken(4096, g, 0);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(m->getUsage(), 0);
}

TEST(ResourceManagerTest, DefaultsInitAndOnceOnlyCreation) {
  YcomResourceManager fresh;
  // No init has run yet, so this pool gets the default settings and keeps them after the init
  // below.
  auto up = fresh.getUploadThreadPool();
  EXPECT_EQ(*up->getName(), "SdkObjectUpload");
  EXPECT_EQ(up->getThreadCount(), 5);
  EXPECT_EQ(up->getMaxQueueSize(), 5);
  EXPECT_EQ(fresh.getUploadThreadPool(), up);

  YcomResourceManagerConf conf;
  conf.downloadThreads = 8;
  conf.downloadQueueSize = 64;
  conf.maxBufferSize = 128 * kMiB;
  conf.bufferSizeWatermark = 0.5;
  fresh.init(conf);
  auto down = fresh.getDownloadThreadPool();
  EXPECT_EQ(*down->getName(), "SdkObjectDownload");
  EXPECT_EQ(down->getThreadCount(), 8);
  EXPECT_EQ(down->getMaxQueueSize(), 64);
  EXPECT_EQ(fresh.getUploadThreadPool()->getThreadCount(), 5);  // created before init

  // Sized up front with one slot per thread, so the racing first calls can store their results
  // without a lock.
  std::vector<std::shared_ptr<YcomMemoryBufferManager>> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = fresh.getBufferManager(); });
  for (auto& t : ts) t.join();
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0]->getCapacity(), 128 * kMiB);
  EXPECT_EQ(got[0]->getLowWatermark(), 64 * kMiB);

  // Settings count when a pool is created; the existing download pool stays at 8 threads.
  conf.downloadThreads = 2;
  fresh.init(conf);
  EXPECT_EQ(fresh.getDownloadThreadPool()->getThreadCount(), 8);

  EXPECT_EQ(YcomResourceManager::Instance(), YcomResourceManager::Instance());
}

}  // namespace
