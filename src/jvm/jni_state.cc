/*
 * Ties native threads to one JVM and turns pending Java exceptions into log entries. JniStateOwner
 * starts the JVM through its JvmOwner and wraps the pointer in a JniStateImpl, which becomes
 * reachable everywhere once published in gJniState. A request for an environment goes from
 * gJniState to the impl and on to the calling thread's threadLocalEnv record, which attaches the
 * thread if nobody has. Shutdown clears the JVM pointer, and both new requests and thread-exit
 * detaching test that pointer first.
 */
#include "jvm/jni_state.h"

#include <cstdlib>
#include <exception>

#include "common/logging.h"
#include "jvm/java_type_registry.h"
#include "jvm/jvm_owner.h"
#include "jvm/reflection_engine.h"

namespace {

// The process-wide state; released at exit with the other statics.
std::shared_ptr<JniState> gJniState;

// Destroyed on its own thread at thread exit, which is what lets the record's destructor call
// DetachCurrentThread for the right thread.
thread_local std::unique_ptr<JniEnvState> threadLocalEnv;

}  // namespace

// ---------------------------------------------------------------- JniStateImpl

JniStateImpl::JniStateImpl(JavaVM* jvm)
    : _jvm(jvm), _typeRegistry(std::make_shared<JavaTypeRegistry>()) {}

JniStateImpl::~JniStateImpl() = default;

JNIEnv* JniStateImpl::checkAndGetEnv(bool daemon) {
  // Tested before the record is consulted, because a record keeps its old environment pointer
  // after destroy() and that pointer must not be handed out again.
  if (!anyJvm()) return nullptr;
  return getEnvForCurrentThread(daemon);
}

JNIEnv* JniStateImpl::getEnvForCurrentThread(bool daemon) {
  // A record made for a replaced state fails this test, also when that state is already gone and
  // the weak pointer locks to null. Resetting it detaches the thread first if the record had
  // attached it and the old state still has its JVM.
  if (threadLocalEnv && !threadLocalEnv->belongsTo(this)) {
    threadLocalEnv.reset();
  }
  if (!threadLocalEnv) {
    // shared_from_this needs this object to be owned by a shared_ptr, as createJniState arranges.
    threadLocalEnv = std::make_unique<JniEnvState>(shared_from_this());
    threadLocalEnv->init(daemon);
  }
  // Without an environment the record is tried again, so one failed attach does not leave the
  // thread with null for good.
  if (threadLocalEnv->env() == nullptr) threadLocalEnv->init(daemon);
  return threadLocalEnv->env();
}

JNIEnv* JniStateImpl::getEnvForCurrentThread(JavaVM* jvm) {
  if (jvm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  if (jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return nullptr;
  return env;
}

JNIEnv* JniStateImpl::attachCurrentThread(const char* threadName) {
  JavaVM* jvm = getJvm();
  if (jvm == nullptr) return nullptr;
  // The JNI struct takes a non-const name, hence the cast; the null group means the main thread
  // group. An attachment made here is not noted in threadLocalEnv, so the caller has to pair it
  // with detatchCurrentThread.
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(threadName), nullptr};
  JNIEnv* env = nullptr;
  if (jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

JNIEnv* JniStateImpl::attachCurrentThreadAsDaemon(const char* threadName) {
  JavaVM* jvm = getJvm();
  if (jvm == nullptr) return nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>(threadName), nullptr};
  JNIEnv* env = nullptr;
  if (jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    return nullptr;
  }
  return env;
}

bool JniStateImpl::detatchCurrentThread() {
  JavaVM* jvm = getJvm();
  return jvm != nullptr && jvm->DetachCurrentThread() == JNI_OK;
}

void JniStateImpl::addClass(const std::shared_ptr<JavaClass>& clazz) {
  if (_typeRegistry) _typeRegistry->addClass(clazz);
}

void JniStateImpl::destroy() {
  clearJvm();
  if (_typeRegistry) {
    _typeRegistry->destroy(nullptr);
    // From here typeRegistry() gives null, addClass does nothing and a second destroy() skips this
    // block.
    _typeRegistry.reset();
  }
}

// ---------------------------------------------------------------- JniEnvState

void JniEnvState::init(bool daemon) {
  std::shared_ptr<JniStateImpl> state = _state.lock();
  if (!state) return;
  JavaVM* jvm = state->getJvm();
  if (jvm == nullptr) return;
  const jint rc = jvm->GetEnv(reinterpret_cast<void**>(&_env), JNI_VERSION_1_8);
  if (rc == JNI_EDETACHED) {
    _env = nullptr;
    // Attaching writes to a local variable, so a failure leaves _env null and the next request
    // retries.
    JNIEnv* env = nullptr;
    const jint attached =
        daemon ? jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr)
               : jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    if (attached == JNI_OK) {
      _env = env;
      // Set only for an attachment made by this record; the destructor relies on it to leave
      // threads attached by others alone.
      _attachedHere = true;
    }
  } else if (rc == JNI_EVERSION) {
    _env = nullptr;
  }
  // JNI_OK: attached by somebody else (e.g. the creating thread); never
  // detached by this record.
}

JniEnvState::~JniEnvState() {
  if (_env == nullptr || !_attachedHere) return;
  std::shared_ptr<JniStateImpl> state = _state.lock();
  if (state && state->anyJvm()) state->detatchCurrentThread();
}

// ---------------------------------------------------------------- JniState

bool JniState::prepareAfterInited(JNIEnv* env) {
  // Called for its effect: it attaches this thread as a daemon if needed. The registry is
  // dereferenced below, so this must run before destroy().
  if (env == nullptr) checkAndGetEnv();
  try {
    _impl->typeRegistry()->init();
  } catch (const std::exception& e) {
    LOG(WARNING) << "Initializing the type registry failed: " << e.what();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- JniStateOwner

class JniStateOwner::Impl {
 public:
  explicit Impl(const std::shared_ptr<JvmOwner>& owner) : _jvmOwner(owner) {}
  std::shared_ptr<JvmOwner> _jvmOwner;
  std::shared_ptr<JniState> _jniState;
};

JniStateOwner::JniStateOwner(const std::shared_ptr<JvmOwner>& jvmOwner)
    : _impl(std::make_shared<Impl>(jvmOwner)) {}

namespace {

std::shared_ptr<JniStateOwner> createWithOwner(const std::shared_ptr<JvmOwner>& owner) {
  // The order matters: the JVM has to exist before createJniState copies its pointer from the
  // owner.
  if (!owner->init() || !owner->create()) return nullptr;
  auto stateOwner = std::make_shared<JniStateOwner>(owner);
  if (!stateOwner->createJniState()) return nullptr;
  return stateOwner;
}

}  // namespace

std::shared_ptr<JniStateOwner> JniStateOwner::createWithNewJvm(
    const std::shared_ptr<JavaOptions>& options) {
  return createWithOwner(std::make_shared<JvmOwnerWithNewJvm>(options));
}

std::shared_ptr<JniStateOwner> JniStateOwner::createWithExistingJvm(JavaVM* jvm) {
  return createWithOwner(std::make_shared<JvmOwnerWithExistingJvm>(jvm));
}

bool JniStateOwner::createJniState() {
  auto impl = std::make_shared<JniStateImpl>(_impl->_jvmOwner->getJvm());
  _impl->_jniState = std::make_shared<JniState>(impl);
  return true;
}

std::shared_ptr<JniState> JniStateOwner::getJniState() const { return _impl->_jniState; }

void JniStateOwner::destroy() {
  _impl->_jvmOwner->destroy();
  // The published gJniState is not reset here, but with its JVM cleared it answers environment
  // requests with null.
  if (_impl->_jniState) _impl->_jniState->destroy();
}

// ---------------------------------------------------------------- globals

void setGlobalJniState(const std::shared_ptr<JniState>& state) {
  VLOG(99) << "It's going to set global JniState with jniState = "
           << static_cast<const void*>(state.get());
  VLOG(99) << "The current gJniState = " << static_cast<const void*>(gJniState.get());
  // Thread records are left untouched; each thread swaps its own at its next request through the
  // new state, when belongsTo fails.
  gJniState = state;
}

std::shared_ptr<JniState> getGlobalJniState() { return gJniState; }

JNIEnv* checkAndGetJniEnv(JNIEnv* env) {
  // Passed through unchecked, so it must be the calling thread's own: a JNIEnv is valid on one
  // thread only.
  if (env != nullptr) return env;
  return gJniState ? gJniState->checkAndGetEnv() : nullptr;
}

JNIEnv* checkAndGetUserEnv() { return gJniState ? gJniState->checkAndGetUserEnv() : nullptr; }

std::shared_ptr<JavaTypeRegistry> getTypeRegistry() {
  return gJniState ? gJniState->typeRegistry() : nullptr;
}

// ---------------------------------------------------------------- exceptions

void logException(JNIEnv* env, jthrowable throwable) {
  if (env == nullptr || throwable == nullptr || ReflectionEngine::building()) return;
  ReflectionEngine::get().logException(env, throwable);
}

bool jniExceptionOccurred(JNIEnv* env, const char* what, const char* detail) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  LOG(WARNING) << what << (detail == nullptr ? "" : detail);
  // Must be fetched before ExceptionClear, after which the throwable could no longer be obtained.
  jthrowable throwable = env->ExceptionOccurred();
  logException(env, throwable);
  env->ExceptionDescribe();
  env->ExceptionClear();
  // Released by hand because a natively attached thread may not return to Java for a long time,
  // and its local references would pile up until then.
  if (throwable != nullptr) env->DeleteLocalRef(throwable);
  return true;
}

void CHECK_JNI_EXCEPTION(JNIEnv* env, const char* message) {
  if (env == nullptr || !env->ExceptionCheck()) return;
  jthrowable throwable = env->ExceptionOccurred();
  logException(env, throwable);
  env->ExceptionDescribe();
  env->ExceptionClear();
  LOG(FATAL) << (message == nullptr ? "" : message);
  // Ends the process even if the FATAL log statement returns.
  std::abort();
}
