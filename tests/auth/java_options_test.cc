/*
 * Builds JVM options from the lib directory of a temporary installation and checks the class path,
 * or the refusal and its log line. The fixture sets the process-wide base path before a test and
 * clears it after, so the tests must not overlap within one process. Refusals are read from the
 * fallback log.
 */
#include "auth/java_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "auth/fallback_log.h"
#include "common/process_util.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"

namespace {

const char* const kNoJar =
    "Builtin yelvo-auth.jar isn't found along with this program. Corrupt installation?";

// An installation base directory for the test's duration.
class YauthJavaOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { YcomUtil::setBasePath(base_.path()); }
  void TearDown() override { YcomUtil::clearBasePath(); }
  std::string lib() const { return base_.sub("lib"); }
  ScopedTempDir base_;
};

// Files are taken whatever their extension, while the subdirectory is left out. Entries are joined
// with a colon into a single JVM option.
TEST_F(YauthJavaOptionsTest, EveryFileOfTheLibDirGoesOnTheClassPath) {
  std::filesystem::create_directories(lib() + "/sub");
  testfiles::writeFile(lib() + "/a.jar", "a");
  testfiles::writeFile(lib() + "/b.txt", "b");
  YauthJavaOptions options;
  ASSERT_TRUE(options.checkAndProcess());
  const std::string cp = *options.getClassPathBuilder()->getResult();
  const std::set<std::string> entries{lib() + "/a.jar", lib() + "/b.txt"};
  // Directory order, whichever it is.
  EXPECT_TRUE(cp == lib() + "/a.jar:" + lib() + "/b.txt" ||
              cp == lib() + "/b.txt:" + lib() + "/a.jar")
      << cp;
  ASSERT_EQ(options.getStringJvmOptions()->size(), 1u);
  EXPECT_EQ(*options.getStringJvmOptions()->at(0), "-Djava.class.path=" + cp);
}

TEST_F(YauthJavaOptionsTest, RefusedLibDirs) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    // The result of checkBuiltinJar alone. It can be true while checkAndProcess still refuses, as
    // with an empty directory, which adds nothing to the class path.
    bool builtinJarResult;
    std::string line;
  } cases[] = {
      {"empty", [](const std::string& dir) { std::filesystem::create_directories(dir); }, true,
       kNoJar},
      {"dangling link",
       [](const std::string& dir) {
         std::filesystem::create_directories(dir);
         // The log puts '&' before a quote and before an '&' in the name, so gone"&.jar appears as
         // gone&"&&.jar.
         std::filesystem::create_symlink(dir + "/missing.jar", dir + "/gone\"&.jar");
       },
       false, "The lib jar isn't found as:\"" + lib() + "/gone&\"&&.jar\""},
      {"link to a directory",
       [this](const std::string& dir) {
         std::filesystem::create_directories(base_.sub("real"));
         testfiles::writeFile(base_.sub("real/a.jar"), "a");
         // Here lib itself is the link. The jar behind it isn't picked up, and the outcome equals
         // that of an empty directory.
         std::filesystem::create_directory_symlink(base_.sub("real"), dir);
       },
       true, kNoJar},
      {"missing", [](const std::string&) {}, false, "The lib dir isn't found as:\"" + lib() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lib());
    // Removing lib deletes just the link in that case, so its target has to be removed separately.
    std::filesystem::remove_all(base_.sub("real"));
    c.make(lib());
    YauthJavaOptions options;
    FallbackLogCapture log;
    EXPECT_EQ(options.checkBuiltinJar(), c.builtinJarResult);
    EXPECT_FALSE(options.checkAndProcess());
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    // A refusal must leave no partial class path option behind.
    EXPECT_TRUE(options.getStringJvmOptions()->empty());
  }
}

TEST_F(YauthJavaOptionsTest, NoBaseDirectoryOrNoPath) {
  // Undoes SetUp, so the lib path can't be derived at all.
  YcomUtil::clearBasePath();
  YauthJavaOptions options;
  FallbackLogCapture log;
  EXPECT_FALSE(options.checkAndProcess());
  EXPECT_TRUE(log.contains("Failed to get the yelvo-auth lib path")) << log.text();
  EXPECT_FALSE(options.addLibPath(nullptr));
  EXPECT_TRUE(log.contains("Failed to get the lib path")) << log.text();
  EXPECT_FALSE(options.addLibPath(YdoStrUtil::toPtr(base_.sub("none.jar"))));
  EXPECT_TRUE(log.contains("The jar isn't found as:\"" + base_.sub("none.jar") + "\""))
      << log.text();
  EXPECT_TRUE(options.validateLaunchingJava());
}

}  // namespace
