// Shared pieces of the JVM bridge tests.
#pragma once

#include <jni.h>

#include <cstddef>
#include <memory>
#include <string>

#include "jvm/java_options.h"
#include "jvm/jni_state.h"

// Options with a given Java home and class path.
class TestJavaOptions : public JavaOptions {
 public:
  explicit TestJavaOptions(const std::string& home, const std::string& classPath = "",
                           const std::string& jvmName = "") {
    if (!home.empty()) _javaHome = std::make_shared<std::string>(home);
    if (!jvmName.empty()) _jvmName = std::make_shared<std::string>(jvmName);
    if (!classPath.empty()) setClassPathOption(std::make_shared<std::string>(classPath));
  }
  bool checkAndProcess() override { return true; }
};

// The JVM of this test process over the Debian Java home with the test
// classes on the class path: created, published and prepared on first use
// and kept until the process ends. Null when it could not be started.
JniStateOwner* sharedJvm();

// What the shared JVM's creation logged.
const std::string& sharedJvmCreationLog();

// For a test in a child process: a JVM of its own with the given options,
// created, published and prepared; null when a step fails.
std::shared_ptr<JniStateOwner> startOwnJvm(const std::shared_ptr<JavaOptions>& options);

// The calling thread's environment of the shared JVM.
JNIEnv* testEnv();

// Live heap bytes of the process (the sanitizer allocator's count when the
// build is sanitized).
size_t allocatedBytes();
