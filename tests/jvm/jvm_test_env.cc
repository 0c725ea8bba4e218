/*
 * Starts the JVMs of the bridge tests and measures the heap. sharedJvm() does its work once, in
 * the initializer of a static, and the creation log and testEnv() go through it first, so a test
 * may begin with any of the three. startOwnJvm() creates a new JVM on each call and so needs a
 * process without one.
 */
#include "jvm_test_env.h"

#include <malloc.h>

#include "common/log_capture.h"

#if defined(YELVO_SANITIZE)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

std::string gCreationLog;

}  // namespace

JniStateOwner* sharedJvm() {
  // Never destroyed: one JVM per process, ended by the process exit.
  static std::shared_ptr<JniStateOwner>* holder = [] {
    LogCapture capture;
    auto options = std::make_shared<TestJavaOptions>(YELVO_JAVA_HOME, JVM_TEST_CLASSES);
    std::shared_ptr<JniStateOwner> created = JniStateOwner::createWithNewJvm(options);
    if (created) {
      setGlobalJniState(created->getJniState());
      created->getJniState()->prepareAfterInited(nullptr);
    }
    // Copied even when the creation failed, so that a test can print the reason.
    gCreationLog = capture.text();
    return new std::shared_ptr<JniStateOwner>(created);
  }();
  return holder->get();
}

std::shared_ptr<JniStateOwner> startOwnJvm(const std::shared_ptr<JavaOptions>& options) {
  std::shared_ptr<JniStateOwner> owner = JniStateOwner::createWithNewJvm(options);
  if (owner == nullptr) return nullptr;
  setGlobalJniState(owner->getJniState());
  return owner->getJniState()->prepareAfterInited(nullptr) ? owner : nullptr;
}

const std::string& sharedJvmCreationLog() {
  sharedJvm();
  return gCreationLog;
}

JNIEnv* testEnv() {
  if (sharedJvm() == nullptr) return nullptr;
  return checkAndGetJniEnv(nullptr);
}

size_t allocatedBytes() {
#if defined(YELVO_SANITIZE)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}
