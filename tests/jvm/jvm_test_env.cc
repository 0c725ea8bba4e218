#include "jvm_test_env.h"

#include "common/log_capture.h"

// A JVM handles SIGSEGV itself (implicit null checks, safepoints), so the
// sanitizer must leave the signal to it. Leak checking skips thread-local
// storage, which the JVM's own threads make unreadable to the checker;
// what the JVM allocates lives as long as the process.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1";
}
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:add_to_global_resize\n";
}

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
    gCreationLog = capture.text();
    return new std::shared_ptr<JniStateOwner>(created);
  }();
  return holder->get();
}

const std::string& sharedJvmCreationLog() {
  sharedJvm();
  return gCreationLog;
}

JNIEnv* testEnv() {
  if (sharedJvm() == nullptr) return nullptr;
  return checkAndGetJniEnv(nullptr);
}
