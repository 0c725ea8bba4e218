/*
 * Takes YcomDynamicLib through find, load and bind, first with paths that hold no library and then
 * with the fixture library. A refused step gives null or false and writes a line to the fallback
 * log, which a FallbackLogCapture alive at that moment collects. The pointers from the fixture are
 * called after their loader is gone.
 */
#include "auth/dynamic_lib.h"

#include <gtest/gtest.h>

#include "auth/fallback_log.h"

namespace {

using AddFn = int (*)(int, int);
using NameFn = const char* (*)();

TEST(DynamicLibTest, FindOnlyComposesThePath) {
  auto lib = YcomDynamicLib::find("/opt/p", "x");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->path(), std::string("/opt/p/libx") + YcomDynamicLib::kSuffix);
  // The directory is joined as given: "/opt/p/" keeps its slash and yields a double one.
  EXPECT_EQ(YcomDynamicLib::find("/opt/p/", "x")->path(),
            std::string("/opt/p//libx") + YcomDynamicLib::kSuffix);
  EXPECT_FALSE(lib->isLoaded());

  struct Case {
    const char* dir;
    const char* name;
    const char* line;
  } cases[] = {{"/opt/p", nullptr, "invalid library name"}, {nullptr, "x", "invalid library path"}};
  for (const auto& c : cases) {
    // A new capture per case, so a line from the previous case can't satisfy this one.
    FallbackLogCapture log;
    EXPECT_EQ(YcomDynamicLib::find(c.dir, c.name), nullptr);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
  }
}

TEST(DynamicLibTest, UnloadedLoaderBindsNothing) {
  FallbackLogCapture log;
  auto lib = YcomDynamicLib::find("/nonexistent-dir", "missing");
  EXPECT_EQ(lib->bind<AddFn>("yauth_fixture_add"), nullptr);
  EXPECT_TRUE(log.contains("no library loaded")) << log.text();
  EXPECT_FALSE(lib->load());
  EXPECT_TRUE(log.contains("Couldn't load " + lib->path() + ", ")) << log.text();
  EXPECT_EQ(lib->bind<AddFn>("yauth_fixture_add"), nullptr);
  // A null name is refused for itself, even with no library loaded.
  EXPECT_EQ(lib->bind<AddFn>(nullptr), nullptr);
  EXPECT_TRUE(log.contains("invalid function name")) << log.text();
}

TEST(DynamicLibTest, BoundEntryPointsOutliveTheLoader) {
  AddFn add = nullptr;
  NameFn name = nullptr;
  {
    FallbackLogCapture log;
    auto lib = YcomDynamicLib::find(AUTH_DL_FIXTURE_DIR, "fixture");
    ASSERT_TRUE(lib->load()) << log.text();
    EXPECT_TRUE(log.contains("Loaded: " + lib->path())) << log.text();
    EXPECT_EQ(lib->bind<AddFn>("yauth_no_such_symbol"), nullptr);
    EXPECT_TRUE(log.contains("Couldn't load symbol: yauth_no_such_symbol, ")) << log.text();
    // Further names still bind after a miss.
    add = lib->bind<AddFn>("yauth_fixture_add");
    name = lib->bind<NameFn>("yauth_fixture_name");
  }
  // The loader was destroyed with the inner block, so its end must not unload the library: the
  // calls below would jump into unmapped code.
  ASSERT_NE(add, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_STREQ(name(), "fixture");
}

}  // namespace
