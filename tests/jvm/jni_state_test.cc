// The JNI state against the real JVM: starting it, per-thread environments,
// reference policies, and starting and destroying a JVM in a child process.
#include "jvm/jni_state.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <csignal>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/child_checks.h"
#include "common/crash_handler.h"
#include "common/log_capture.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_util.h"
#include "jvm/jni_ref_policy.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

// The tests share one JVM, so a test that changes process-wide state, such as the published
// JniState or the SIGABRT action, puts it back before it ends. SetUp leaves the calling thread
// attached, and env_ belongs to that thread alone.
class JniStateTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    ASSERT_NE(env_, nullptr);
    // Global: the worker threads use it too.
    shapes_ = static_cast<jclass>(
        JniRefPolicy::GLOBAL.makeNewRef(env_, JavaUtil::findClass(S("fixture.Shapes"), env_)));
    ASSERT_NE(shapes_, nullptr);
    // Method IDs are not tied to a thread, so the workers use them with their own environment.
    // They stay valid while the class is loaded, which shapes_ ensures.
    current_ = env_->GetStaticMethodID(shapes_, "current", "()Ljava/lang/Thread;");
    alive_ = env_->GetStaticMethodID(shapes_, "alive", "(Ljava/lang/Thread;)Z");
    ASSERT_NE(current_, nullptr);
    ASSERT_NE(alive_, nullptr);
  }
  void TearDown() override {
    JniRefPolicy::GLOBAL.deleteRef(env_, shapes_);
  }

  // A global reference to the calling thread's java.lang.Thread.
  jobject currentThread(JNIEnv* env) {
    // GLOBAL.makeNewRef consumes the local reference, so no DeleteLocalRef follows. The global one
    // outlives the thread it names, which lets a test ask about a worker after it has ended; the
    // caller deletes it.
    jobject local = env->CallStaticObjectMethod(shapes_, current_);
    return JniRefPolicy::GLOBAL.makeNewRef(env, local);
  }
  // Goes through env_, so call it from the test's own thread only. A worker must make the same
  // call with its own environment.
  bool alive(jobject thread) {
    return env_->CallStaticBooleanMethod(shapes_, alive_, thread) == JNI_TRUE;
  }
  bool isDaemon(jobject thread) {
    jclass threadClass = env_->FindClass("java/lang/Thread");
    jmethodID isDaemon = env_->GetMethodID(threadClass, "isDaemon", "()Z");
    const bool daemon = env_->CallBooleanMethod(thread, isDaemon) == JNI_TRUE;
    env_->DeleteLocalRef(threadClass);
    return daemon;
  }

  JNIEnv* env_ = nullptr;
  jclass shapes_ = nullptr;
  jmethodID current_ = nullptr;
  jmethodID alive_ = nullptr;
};

TEST_F(JniStateTest, CreationLogged) {
  const std::string& log = sharedJvmCreationLog();
  EXPECT_NE(log.find(std::string("Using jvm option:-Djava.class.path=") + JVM_TEST_CLASSES),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("JVM library loaded:") + YELVO_JAVA_HOME + "/lib/server/libjvm.so"),
            std::string::npos);
  EXPECT_NE(log.find("JVM library entry point found 1"), std::string::npos);
  EXPECT_NE(log.find("| Found JVMs:      1"), std::string::npos);
  // The log covers the whole creation, so a single failed step that was logged fails the test even
  // though the JVM came up.
  EXPECT_EQ(log.find("Failed"), std::string::npos);
  // The shell library is libverify.
  const std::string verify = std::string(YELVO_JAVA_HOME) + "/lib/libverify.so";
  // RTLD_NOLOAD gives a handle only for a library that is already loaded, so this check cannot
  // pass by loading libverify itself. A handle still adds a reference, hence the dlclose.
  void* handle = ::dlopen(verify.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle != nullptr) ::dlclose(handle);
  EXPECT_TRUE(YcomCrashHandler::jvmPresent());
}

TEST_F(JniStateTest, CrashHandlerLeavesTheJvmSignalsAlone) {
  struct sigaction before[3];
  const int jvmSignals[] = {SIGSEGV, SIGFPE, SIGILL};
  for (int i = 0; i < 3; ++i) ::sigaction(jvmSignals[i], nullptr, &before[i]);
  // Saved so that the last line can put it back: the later tests in this process must not run with
  // the crash handler on SIGABRT.
  struct sigaction abrtBefore;
  ::sigaction(SIGABRT, nullptr, &abrtBefore);
  // With a JVM in the process, install() must leave SIGSEGV, SIGFPE and SIGILL as they were,
  // because HotSpot needs its own handlers there, and take over SIGABRT.
  YcomCrashHandler::install();
  for (int i = 0; i < 3; ++i) {
    struct sigaction now;
    ::sigaction(jvmSignals[i], nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(now.sa_sigaction),
              reinterpret_cast<void*>(before[i].sa_sigaction))
        << jvmSignals[i];
  }
  struct sigaction abrt;
  ::sigaction(SIGABRT, nullptr, &abrt);
  EXPECT_EQ(reinterpret_cast<void*>(abrt.sa_handler),
            reinterpret_cast<void*>(&YcomCrashHandler::handler));
  ::sigaction(SIGABRT, &abrtBefore, nullptr);
}

TEST_F(JniStateTest, CreatingThreadIsNeverDetached) {
  std::shared_ptr<JniState> state = getGlobalJniState();
  ASSERT_NE(state, nullptr);
  {
    // The thread is attached already, so the record adopts the existing environment and
    // attachedHere() stays false. That is why the end of this block does not detach the thread; if
    // it did, env_ would be dead for the rest of the test.
    JniEnvState record(state->impl());
    record.init(true);
    EXPECT_EQ(record.env(), env_);
    EXPECT_FALSE(record.attachedHere());
  }
  // Still attached after the record is gone.
  EXPECT_EQ(JniStateImpl::getEnvForCurrentThread(state->impl()->getJvm()), env_);
}

TEST_F(JniStateTest, OneAttachPerThreadAndDetachAtExit) {
  jobject thread = nullptr;
  JNIEnv* first = nullptr;
  JNIEnv* second = nullptr;
  bool aliveInside = false;
  // The worker only collects results, and the expectations run after the join: a fatal assertion
  // here would leave just the lambda, not the test.
  std::thread worker([&] {
    first = checkAndGetJniEnv(nullptr);
    second = checkAndGetJniEnv(nullptr);
    if (first == nullptr) return;
    thread = currentThread(first);
    aliveInside = first->CallStaticBooleanMethod(shapes_, alive_, thread) == JNI_TRUE;
  });
  // The join makes the worker's writes visible and returns after its thread-local destructors have
  // run, so a detach done at thread exit is complete when alive() is asked below.
  worker.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, env_);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(aliveInside);
  // A thread attached on demand is a daemon to Java, so it does not hold up DestroyJavaVM, which
  // waits for the non-daemon threads.
  EXPECT_TRUE(isDaemon(thread));
  // Detached when the thread ended.
  EXPECT_FALSE(alive(thread));
  JniRefPolicy::GLOBAL.deleteRef(env_, thread);
}

TEST_F(JniStateTest, ManyThreadsAttachAndDetach) {
  constexpr int kThreads = 32;
  // Sized before the threads start and never resized, and each worker writes only its own element,
  // so no lock is needed.
  std::vector<jobject> threads(kThreads, nullptr);
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] {
      JNIEnv* env = checkAndGetJniEnv(nullptr);
      // Loading a class shows that the environment works, not merely that it is non-null. The
      // dotted name is accepted by findClass.
      jclass clazz = env == nullptr ? nullptr : JavaUtil::findClass(S("java.util.HashMap"), env);
      if (clazz == nullptr) {
        ++failures;
        return;
      }
      env->DeleteLocalRef(clazz);
      threads[i] = currentThread(env);
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // A worker that failed left its element null, so the assertion stops the loop before alive() is
  // called with it.
  for (jobject t : threads) {
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(alive(t));
    JniRefPolicy::GLOBAL.deleteRef(env_, t);
  }
}

TEST_F(JniStateTest, UserThreadStaysUserThread) {
  jobject thread = nullptr;
  std::thread worker([&] {
    // The order matters: the first call attaches the thread as a user thread, and the later
    // checkAndGetJniEnv must return that same environment without turning the thread into a
    // daemon.
    JNIEnv* user = checkAndGetUserEnv();
    JNIEnv* again = checkAndGetJniEnv(nullptr);
    // The reference is taken only if both calls agree, so the null check after the join covers a
    // failed attach as well as two different environments.
    if (user != nullptr && user == again) thread = currentThread(user);
  });
  worker.join();
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(isDaemon(thread));
  EXPECT_FALSE(alive(thread));
  JniRefPolicy::GLOBAL.deleteRef(env_, thread);
}

TEST_F(JniStateTest, DestroyedStateGivesNoEnvironmentAndNeverDetaches) {
  // A second state over the same JVM, whose owner never destroys the JVM.
  std::shared_ptr<JniStateOwner> owner =
      JniStateOwner::createWithExistingJvm(getGlobalJniState()->impl()->getJvm());
  ASSERT_NE(owner, nullptr);
  std::shared_ptr<JniState> state = owner->getJniState();
  // The registry exists before the destroy, so the null seen at the end is the effect of the
  // destroy.
  ASSERT_NE(state->typeRegistry(), nullptr);
  jobject thread = nullptr;
  // A value that is neither null nor a real environment: the null expected below can then only
  // come from the call in the worker.
  JNIEnv* afterDestroy = reinterpret_cast<JNIEnv*>(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool attached = false;
  bool destroyed = false;
  // The two threads take turns. The worker attaches through the second state and waits, this
  // thread destroys the state while the worker is still alive, and then the worker asks again and
  // ends.
  std::thread worker([&] {
    JNIEnv* env = state->checkAndGetEnv();
    if (env != nullptr) thread = currentThread(env);
    std::unique_lock<std::mutex> lock(mutex);
    attached = true;
    cv.notify_all();
    // The predicate guards against spurious wakeups. Waiting releases the mutex, which is how the
    // other thread gets in to destroy the state.
    cv.wait(lock, [&] { return destroyed; });
    afterDestroy = state->checkAndGetEnv();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return attached; });
    owner->destroy();
    // Set after destroy() returns and under the mutex, so the worker's second request cannot run
    // before the state is destroyed.
    destroyed = true;
    cv.notify_all();
  }
  worker.join();
  EXPECT_EQ(afterDestroy, nullptr);
  // This thread is still attached to the running JVM, yet the destroyed state hands out nothing:
  // the answer depends on the state, not on the attachment.
  EXPECT_EQ(state->checkAndGetEnv(), nullptr);
  EXPECT_EQ(state->typeRegistry(), nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread ended after the destroy: it was not detached.
  EXPECT_TRUE(alive(thread));
  JniRefPolicy::GLOBAL.deleteRef(env_, thread);
  // The published state is untouched.
  EXPECT_NE(checkAndGetJniEnv(nullptr), nullptr);
}

TEST_F(JniStateTest, GlobalStateCanBeReplaced) {
  std::shared_ptr<JniState> published = getGlobalJniState();
  setGlobalJniState(nullptr);
  EXPECT_EQ(getGlobalJniState(), nullptr);
  EXPECT_EQ(getTypeRegistry(), nullptr);
  JNIEnv* given = env_;
  // An environment passed in comes back as it is, even with no state published.
  EXPECT_EQ(checkAndGetJniEnv(given), given);
  setGlobalJniState(published);
  // Publishing the state that is already published changes nothing. The first of the two calls
  // also restores it for the tests that follow.
  setGlobalJniState(published);
  EXPECT_EQ(getGlobalJniState(), published);
  EXPECT_EQ(checkAndGetJniEnv(nullptr), env_);
}

// ---- reference policies ----

TEST_F(JniStateTest, GlobalReferencesAreCounted) {
  // The counter is process-wide and already includes shapes_, so the test compares differences and
  // not absolute values.
  const int32_t before = GlobalRefPolicy::getCount();
  jobject local = env_->NewStringUTF("x");
  jobject global = JniRefPolicy::GLOBAL.makeNewRef(env_, local);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(env_->GetObjectRefType(global), JNIGlobalRefType);
  EXPECT_EQ(GlobalRefPolicy::getCount(), before + 1);
  // With a null environment the policy finds the calling thread's own. The new local reference
  // leaves the global one in place, so both are deleted below.
  jobject again = JniRefPolicy::GLOBAL.makeLocal(nullptr, global);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(env_->GetObjectRefType(again), JNILocalRefType);
  JniRefPolicy::LOCAL.deleteRef(nullptr, again);
  JniRefPolicy::GLOBAL.deleteRef(nullptr, global);
  EXPECT_EQ(GlobalRefPolicy::getCount(), before);
  // Null is valid input for each of the four policies: deleting does nothing, making a reference
  // gives null, and neither moves the counter nor leaves a Java exception pending.
  for (const JniRefPolicy* policy : {&JniRefPolicy::LOCAL, &JniRefPolicy::GLOBAL,
                                     &JniRefPolicy::WEAK_GLOBAL, &JniRefPolicy::NOOP}) {
    policy->deleteRef(env_, nullptr);
    EXPECT_EQ(policy->makeNewRef(env_, nullptr), nullptr);
    EXPECT_EQ(policy->makeLocal(env_, nullptr), nullptr);
  }
  EXPECT_EQ(GlobalRefPolicy::getCount(), before);
  EXPECT_FALSE(env_->ExceptionCheck());

  jobject slot = env_->NewStringUTF("y");
  jobject held = slot;
  // leakRef hands the reference to the caller and clears the slot, so the caller now has to delete
  // it. A slot that is already empty, or no slot at all, gives null.
  EXPECT_EQ(JniRefPolicy::leakRef(&slot), held);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(JniRefPolicy::leakRef(&slot), nullptr);
  EXPECT_EQ(JniRefPolicy::leakRef(nullptr), nullptr);
  env_->DeleteLocalRef(held);
  EXPECT_EQ(JniRefPolicy::NOOP.makeNewRef(env_, held), held);
  EXPECT_EQ(JniRefPolicy::LOCAL.makeLocal(env_, held), held);
}

TEST_F(JniStateTest, WeakReferenceOfACollectedObject) {
  jclass systemClass = env_->FindClass("java/lang/System");
  jmethodID gc = env_->GetStaticMethodID(systemClass, "gc", "()V");
  jobject local = env_->NewObjectArray(1024, systemClass, nullptr);
  // Unlike GLOBAL, this policy does not consume the local reference, so the test has to delete it
  // itself.
  jobject weak = JniRefPolicy::WEAK_GLOBAL.makeNewRef(env_, local);
  ASSERT_NE(weak, nullptr);
  // The local reference stays valid.
  EXPECT_EQ(env_->GetObjectRefType(local), JNILocalRefType);
  jobject strong = JniRefPolicy::WEAK_GLOBAL.makeLocal(env_, weak);
  EXPECT_NE(strong, nullptr);
  // Both local references must go before the loop: either of them would keep the array reachable,
  // and it would never be collected.
  env_->DeleteLocalRef(strong);
  env_->DeleteLocalRef(local);
  // System.gc() is only a request, so it is repeated up to 100 times. Comparing a weak reference
  // with null is the JNI way to ask whether its object is gone.
  for (int i = 0; i < 100 && !env_->IsSameObject(weak, nullptr); ++i) {
    env_->CallStaticVoidMethod(systemClass, gc);
  }
  ASSERT_TRUE(env_->IsSameObject(weak, nullptr)) << "the object was never collected";
  LogCapture log;
  // A collected object is a normal outcome, so the result is null and nothing is logged.
  EXPECT_EQ(JniRefPolicy::WEAK_GLOBAL.makeLocal(env_, weak), nullptr);
  EXPECT_EQ(log.text(), "");
  JniRefPolicy::WEAK_GLOBAL.deleteRef(env_, weak);
  env_->DeleteLocalRef(systemClass);
}

TEST_F(JniStateTest, MillionCallsKeepMemoryFlat) {
  // Any local reference kept per call would pile up in this frame: 10^6
  // references are several megabytes of JNI handle blocks.
  ASSERT_EQ(env_->PushLocalFrame(16), 0);
  const int32_t refs = GlobalRefPolicy::getCount();
  const size_t before = allocatedBytes();
  auto name = S("java.lang.String");
  for (int i = 0; i < 1000000; ++i) {
    jclass clazz = JavaUtil::findClass(name, env_);
    jobject global = JniRefPolicy::GLOBAL.makeNewRef(env_, clazz);  // consumes clazz
    JniRefPolicy::GLOBAL.deleteRef(env_, global);
  }
  // Measured before the frame is popped, since popping releases its local references and would
  // hide a pile-up.
  const size_t after = allocatedBytes();
  env_->PopLocalFrame(nullptr);
  EXPECT_EQ(GlobalRefPolicy::getCount(), refs);
  // The limit is 1 MiB, 1,048,576 bytes for 1,000,000 rounds: a leak of just two bytes per round
  // would already exceed it.
  EXPECT_LT(after, before + (1u << 20)) << before << " -> " << after;
}

// ---- a JVM of its own, in a child process ----

class JvmProcessTest : public testing::Test {
 protected:
  // The threadsafe style runs the test binary anew for the child. A plain fork would copy only the
  // calling thread, and a JVM already running in the parent could not be used or replaced there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(JvmProcessTest, JvmThatCannotStartLeavesTheProcessRunning) {
  // HotSpot refuses to start with an unknown option, and the creation must report that as null
  // instead of ending the process. The parent sees only the exit status, so the failed checks are
  // collected and passed to finish().
  EXPECT_EXIT(
      {
        std::vector<std::string> failed;
        LogCapture log;
        auto options = std::make_shared<TestJavaOptions>(YELVO_JAVA_HOME);
        options->addJvmOption("-XX:+NoSuchOptionAtAll");
        CHILD_CHECK(JniStateOwner::createWithNewJvm(options) == nullptr);
        CHILD_CHECK(log.contains("Failed to create Java VM"));
        CHILD_CHECK(!YcomCrashHandler::jvmPresent());
        finish(failed);
      },
      testing::ExitedWithCode(0), "");
}

void stopSignalHandler(int) {}
// HotSpot by default takes over these four, for its orderly shutdown and for thread dumps. The
// handlers are installed before the JVM starts, so finding them afterwards shows that it left them
// alone.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

TEST_F(JvmProcessTest, JvmLeavesTheStopSignalsAlone) {
  EXPECT_EXIT(
      {
        std::vector<std::string> failed;
        for (int sig : kStopSignals) ::signal(sig, &stopSignalHandler);
        std::shared_ptr<JniStateOwner> owner =
            startOwnJvm(std::make_shared<TestJavaOptions>(YELVO_JAVA_HOME));
        CHILD_CHECK(owner != nullptr);
        for (int sig : kStopSignals) {
          struct sigaction now;
          ::sigaction(sig, nullptr, &now);
          CHILD_CHECK(now.sa_handler == &stopSignalHandler);
        }
        finish(failed);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(JvmProcessTest, StartAndDestroy) {
  // The worker attaches and ends before the destroy. Afterwards neither this thread nor a new one
  // gets an environment, while the state itself stays published without its registry.
  EXPECT_EXIT(
      {
        std::vector<std::string> failed;
        LogCapture log;
        std::shared_ptr<JniStateOwner> owner =
            startOwnJvm(std::make_shared<TestJavaOptions>(YELVO_JAVA_HOME));
        CHILD_CHECK(owner != nullptr);
        if (owner == nullptr) finish(failed);
        CHILD_CHECK(getTypeRegistry()->checkType(std::string("java.lang.String")) != nullptr);
        JNIEnv* threadEnv = nullptr;
        std::thread([&] { threadEnv = checkAndGetJniEnv(nullptr); }).join();
        CHILD_CHECK(threadEnv != nullptr);
        owner->destroy();
        CHILD_CHECK(log.contains("Destroying Java VM"));
        CHILD_CHECK(log.contains("Destroyed Java VM"));
        CHILD_CHECK(checkAndGetJniEnv(nullptr) == nullptr);
        JNIEnv* late = reinterpret_cast<JNIEnv*>(1);
        std::thread([&] { late = checkAndGetJniEnv(nullptr); }).join();
        CHILD_CHECK(late == nullptr);
        CHILD_CHECK(getGlobalJniState() == owner->getJniState());  // kept, emptied
        CHILD_CHECK(getTypeRegistry() == nullptr);
        owner->destroy();  // a second destroy does nothing
        CHILD_CHECK(log.count("Destroying Java VM") == 1);
        finish(failed);
      },
      testing::ExitedWithCode(0), "");
}

TEST(JniExceptionDeathTest, CheckJniExceptionAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first check runs with nothing pending and lets the child go on. FindClass then leaves a
  // NoClassDefFoundError pending, and the second check ends the process because of it.
  EXPECT_DEATH(
      {
        JNIEnv* env = testEnv();
        if (env == nullptr) std::_Exit(3);
        CHECK_JNI_EXCEPTION(env, "no exception pending: nothing happens");
        env->FindClass("no/such/Clazz");
        CHECK_JNI_EXCEPTION(env, "the class is missing");
      },
      "");
}

}  // namespace
