// The Java home search and the JVM start's failure paths, without starting
// a JVM: fake homes in a temporary directory and stand-in VM libraries.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <dlfcn.h>

#include <fstream>

#include "common/env_guard.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "jvm/java_util.h"
#include "jvm/jni_state.h"
#include "jvm/jvm_owner.h"
#include "jvm_test_env.h"

namespace fs = boost::filesystem;

namespace {

// Creates missing parent directories first, because an ofstream does not. Without text the file is
// empty, which is enough for a libjvm.so that is only searched for and not loaded.
void writeFile(const std::string& path, const std::string& text = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Used where the library is really loaded. Each copy is a file of its own, so the dynamic loader
// treats it as a separate library with its own call counter.
void copyFile(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST(JavaHomeTest, ConfigurationFileNamesTheVms) {
  ScopedTempDir home;
  // The parser has to cope with a comment, a line of blanks, a leading tab and a CRLF ending. The
  // client entry counts as a definition in spite of its IGNORE and is dropped only because it has
  // no library: three definitions are found and two are kept.
  writeFile(home.sub("lib/jvm.cfg"), "-server KNOWN\n-client IGNORE\n# c\n   \n\t-zero KNOWN\r\n");
  writeFile(home.sub("lib/server/libjvm.so"));
  // Lies below jre/lib although the configuration lies below lib: the library search does not
  // depend on where the configuration was found.
  writeFile(home.sub("jre/lib/zero/libjvm.so"));
  LogCapture log;
  HomeData* data = JavaUtil::home(home.path().c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->path, home.path().c_str());
  EXPECT_EQ(std::string(data->cfgPath), home.sub("lib/jvm.cfg"));
  ASSERT_EQ(data->vmCount, 2);
  EXPECT_STREQ(data->vms[0]->name, "server");
  EXPECT_EQ(std::string(data->vms[0]->library), home.sub("lib/server/libjvm.so"));
  EXPECT_STREQ(data->vms[1]->name, "zero");
  EXPECT_EQ(std::string(data->vms[1]->library), home.sub("jre/lib/zero/libjvm.so"));
  // A null pointer follows the last VM, so the list can be walked without vmCount.
  EXPECT_EQ(data->vms[2], nullptr);
  EXPECT_TRUE(log.contains("Found VM definition in configuration: client"));
  EXPECT_TRUE(log.contains("Cannot locate library for VM (skipping):client"));
  EXPECT_EQ(log.count("Found VM definition in configuration:"), 3u);
  EXPECT_TRUE(log.contains("| Found JVMs:      2"));
  EXPECT_TRUE(log.contains("| JVM Name:        server"));
}

TEST(JavaHomeTest, WithoutConfigurationFileTheDefaultLibraryIsAnUnnamedVm) {
  ScopedTempDir home;
  writeFile(home.sub("lib/server/libjvm.so"));
  LogCapture log;
  HomeData* data = JavaUtil::home(home.path().c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->cfgPath, nullptr);
  ASSERT_EQ(data->vmCount, 1);
  // The name comes from the configuration file, so a VM found without one has none. Code that
  // compares or prints names has to allow for null.
  EXPECT_EQ(data->vms[0]->name, nullptr);
  EXPECT_EQ(std::string(data->vms[0]->library), home.sub("lib/server/libjvm.so"));
  EXPECT_TRUE(log.contains("VM configuration file not found"));
  EXPECT_TRUE(log.contains("| Java VM Config.: <null>"));
  EXPECT_TRUE(log.contains("| JVM Name:        <null>"));

  ScopedTempDir empty;
  data = JavaUtil::home(empty.path().c_str());
  ASSERT_NE(data, nullptr);  // a home without VMs is still a home
  EXPECT_EQ(data->vmCount, 0);
}

TEST(JavaHomeTest, FirstConfigurationTemplateWins) {
  ScopedTempDir home;
  // Both configurations name a VM whose library exists, so only the order of the templates
  // decides. The lists are not merged: one VM remains, and the one from lib/jvm.cfg is ignored.
  writeFile(home.sub("jre/lib/jvm.cfg"), "-first KNOWN\n");
  writeFile(home.sub("lib/jvm.cfg"), "-second KNOWN\n");
  writeFile(home.sub("lib/first/libjvm.so"));
  writeFile(home.sub("lib/second/libjvm.so"));
  HomeData* data = JavaUtil::find(home.path().c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data->cfgPath), home.sub("jre/lib/jvm.cfg"));
  ASSERT_EQ(data->vmCount, 1);
  EXPECT_STREQ(data->vms[0]->name, "first");
}

TEST(JavaHomeTest, HomeFromEnvironmentAndUnusableHomes) {
  ScopedTempDir home;
  writeFile(home.sub("lib/server/libjvm.so"));
  EnvGuard env;
  env.set("JAVA_HOME", home.path());
  {
    LogCapture log;
    HomeData* data = JavaUtil::find(nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->path, home.path().c_str());
    EXPECT_TRUE(log.contains("Home not specified on command line, using environment"));
    EXPECT_TRUE(log.contains("Java Home located in " + home.path()));
  }
  // "/" as argument counts as unset.
  HomeData* fromSlash = JavaUtil::find("/");
  ASSERT_NE(fromSlash, nullptr);
  EXPECT_STREQ(fromSlash->path, home.path().c_str());

  // A home that is not a directory ends the search, fixed homes untried.
  env.set("JAVA_HOME", home.sub("lib/server/libjvm.so"));
  {
    LogCapture log;
    EXPECT_EQ(JavaUtil::home(nullptr), nullptr);
    EXPECT_TRUE(log.contains("Path is not a directory: "));
    EXPECT_TRUE(log.contains("Cannot locate Java Home"));
    EXPECT_FALSE(log.contains("searching"));
  }
  EXPECT_EQ(JavaUtil::find(home.sub("missing").c_str()), nullptr);

  // "/" in the environment counts as unset: the fixed homes are searched.
  env.set("JAVA_HOME", "/");
  LogCapture log;
  // The result is ignored because it depends on which JDKs the machine has. Only the log tells
  // that the search reached the first fixed home.
  JavaUtil::find(nullptr);
  EXPECT_TRUE(log.contains("Home not on command line or in environment, searching"));
  EXPECT_TRUE(log.contains(std::string("Attempting to locate Java Home in ") +
                           JavaUtil::location_home[0]));
}

TEST(JavaHomeTest, TooLongPathsAreReportedWithTheNeededSize) {
  ScopedTempDir base;
  // The path grows in short pieces because a single file name is limited to 255 bytes on common
  // Linux file systems. The directory really exists, so the failure comes from composing the
  // longer jvm.cfg path and not from a missing home.
  std::string deep = base.path();
  while (deep.size() < 1010) deep += "/dddddddddddddddddddddddddddddd";
  fs::create_directories(deep);
  LogCapture log;
  EXPECT_EQ(JavaUtil::build(deep.c_str()), nullptr);
  EXPECT_TRUE(log.contains("Error replacing values for jvm.cfg: "));
}

TEST(JavaHomeTest, NoMoreThan255VmsAreKept) {
  ScopedTempDir home;
  std::string cfg;
  // All 300 VMs get a library, so nothing but the limit can drop one.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "vm" + std::to_string(i);
    cfg += "-" + name + " KNOWN\n";
    writeFile(home.sub("lib/" + name + "/libjvm.so"));
  }
  writeFile(home.sub("lib/jvm.cfg"), cfg);
  LogCapture log;
  HomeData* data = JavaUtil::find(home.path().c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->vmCount, JavaUtil::kMaxConfiguredVms);
  // VMs are kept in file order, so the limit of 255 leaves vm0 to vm254 and slot 255 for the
  // closing null. The 45 surplus entries produce a single warning.
  EXPECT_STREQ(data->vms[254]->name, "vm254");
  EXPECT_EQ(data->vms[255], nullptr);
  EXPECT_EQ(log.count("Too many VMs in configuration file"), 1u);
}

TEST(JavaHomeTest, TheDebianJavaHome) {
  LogCapture log;
  // Runs against the installed JDK named by the build, to check that the search also fits a real
  // directory layout. It expects exactly one VM there, so a JDK that brings a second one would
  // fail the test.
  HomeData* data = JavaUtil::home(YELVO_JAVA_HOME);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(log.contains("| Found JVMs:      1"));
  ASSERT_EQ(data->vmCount, 1);
  EXPECT_STREQ(data->vms[0]->name, "server");
  EXPECT_EQ(std::string(data->vms[0]->library), std::string(YELVO_JAVA_HOME) + "/lib/server/libjvm.so");
}

// ---- choosing and loading the VM library ----

TEST(JvmOwnerTest, ChoosingTheVm) {
  ScopedTempDir home;
  writeFile(home.sub("lib/jvm.cfg"), "-server KNOWN\n-other KNOWN\n");
  writeFile(home.sub("lib/server/libjvm.so"));
  writeFile(home.sub("lib/other/libjvm.so"));
  {
    LogCapture log;
    // Without a requested name the first VM of the configuration is taken. The library files are
    // empty, yet init() succeeds: it only chooses a VM and does not load it.
    JvmOwnerWithNewJvm owner(std::make_shared<TestJavaOptions>(home.path()));
    EXPECT_TRUE(owner.init());
    EXPECT_TRUE(log.contains("Using default JVM in " + home.sub("lib/server/libjvm.so")));
  }
  {
    LogCapture log;
    JvmOwnerWithNewJvm owner(std::make_shared<TestJavaOptions>(home.path(), "", "other"));
    EXPECT_TRUE(owner.init());
    EXPECT_TRUE(log.contains("Using specific JVM in " + home.sub("lib/other/libjvm.so")));
  }
  {
    LogCapture log;
    // Names are compared with case, so "Server" does not match "server". A requested name that is
    // not found is an error, with no fallback to the default VM.
    JvmOwnerWithNewJvm owner(std::make_shared<TestJavaOptions>(home.path(), "", "Server"));
    EXPECT_FALSE(owner.init());
    EXPECT_TRUE(log.contains("Invalid JVM name specified Server"));
  }
  ScopedTempDir noVms;
  // The configuration names a VM but no library exists for it. The home itself is accepted with
  // zero VMs, and only init() turns that into a failure.
  writeFile(noVms.sub("lib/jvm.cfg"), "-server KNOWN\n");
  {
    LogCapture log;
    JvmOwnerWithNewJvm owner(std::make_shared<TestJavaOptions>(noVms.path()));
    EXPECT_FALSE(owner.init());
    EXPECT_TRUE(log.contains("Failed to find any VM in Java Home " + noVms.path()));
  }
  {
    LogCapture log;
    EXPECT_EQ(JniStateOwner::createWithNewJvm(
                  std::make_shared<TestJavaOptions>(noVms.sub("missing"))),
              nullptr);
    EXPECT_TRUE(log.contains("Finding Java home failed"));
  }
}

TEST(JvmOwnerTest, LoadingFailures) {
  // An empty file is no library.
  ScopedTempDir broken;
  writeFile(broken.sub("lib/server/libjvm.so"));
  {
    LogCapture log;
    EXPECT_EQ(JniStateOwner::createWithNewJvm(std::make_shared<TestJavaOptions>(broken.path())),
              nullptr);
    EXPECT_TRUE(log.contains("Cannot dynamically link to " + broken.sub("lib/server/libjvm.so")));
    EXPECT_EQ(log.count("warning "), 2u);  // the path, then dlerror's text
  }
  // A loadable VM library without any shell library.
  ScopedTempDir noShell;
  // Loading has two steps: first the VM library, then a shell library. The second is required even
  // if the first loaded well, and the message names libjli, the last candidate.
  copyFile(JVM_FAKE_VM_PLAIN, noShell.sub("lib/server/libjvm.so"));
  {
    LogCapture log;
    EXPECT_EQ(JniStateOwner::createWithNewJvm(std::make_shared<TestJavaOptions>(noShell.path())),
              nullptr);
    EXPECT_TRUE(log.contains("JVM library loaded:" + noShell.sub("lib/server/libjvm.so")));
    EXPECT_TRUE(log.contains("Cannot load required shell library " + noShell.sub("lib/libjli.so")));
  }
  // Neither library has the entry point.
  ScopedTempDir noEntry;
  copyFile(JVM_FAKE_VM_PLAIN, noEntry.sub("lib/server/libjvm.so"));
  // With libverify present, a missing libjli is no longer an error, so the start gets as far as
  // looking for JNI_CreateJavaVM. The plain fake library exports only fakeVmMarker, so the lookup
  // fails in both copies.
  copyFile(JVM_FAKE_VM_PLAIN, noEntry.sub("lib/libverify.so"));
  {
    LogCapture log;
    EXPECT_EQ(JniStateOwner::createWithNewJvm(std::make_shared<TestJavaOptions>(noEntry.path())),
              nullptr);
    EXPECT_TRUE(log.contains("Cannot find JVM library entry point"));
  }
}

TEST(JvmOwnerTest, EntryPointFromTheShellLibrary) {
  // libverify is missing, so libjli is the shell library; only it has the
  // entry point, which refuses to create a VM.
  ScopedTempDir home;
  copyFile(JVM_FAKE_VM_PLAIN, home.sub("lib/server/libjvm.so"));
  copyFile(JVM_FAKE_VM_ENTRY, home.sub("lib/libjli.so"));
  LogCapture log;
  auto options = std::make_shared<TestJavaOptions>(home.path(), "/x.jar");
  JvmOwnerWithNewJvm owner(options);
  ASSERT_TRUE(owner.init());
  // The fake entry point returns JNI_ERR and sets the VM pointer to null. create() has to pass on
  // the failure and leave getJvm() empty, which is why destroy() logs nothing below.
  EXPECT_FALSE(owner.create());
  EXPECT_EQ(owner.getJvm(), nullptr);
  owner.destroy();  // nothing to destroy
  EXPECT_TRUE(log.contains("JVM library entry point found 1"));
  EXPECT_TRUE(log.contains("Using jvm option:-Djava.class.path=/x.jar"));
  // The test does not ask for this option. -Xrs makes the JVM use fewer operating system signals.
  EXPECT_TRUE(log.contains("Using jvm option:-Xrs"));
  EXPECT_TRUE(log.contains("Failed to create Java VM"));
  EXPECT_FALSE(log.contains("Destroying Java VM"));
  // RTLD_NOLOAD yields a handle only for a library that is already loaded. A non-null result shows
  // that the owner loaded this very copy and that it is still loaded after destroy(), so its
  // counter can be read. One call means that the refused creation was not tried again.
  void* shell = ::dlopen(home.sub("lib/libjli.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(shell, nullptr);
  auto calls = reinterpret_cast<int (*)()>(::dlsym(shell, "fakeVmCreateCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  ::dlclose(shell);  // drops only the reference RTLD_NOLOAD took
}

}  // namespace
