// The process-wide root of the JVM bridge: owns the JVM (through a
// JvmOwner) and the type registry, and gives every native thread its own
// JNI environment, attaching it on first use and detaching it at thread exit
// when it was attached here.
//
// The provider creates the state with JniStateOwner::createWithNewJvm,
// publishes it with setGlobalJniState, calls prepareAfterInited and at
// shutdown JniStateOwner::destroy. The global functions below require the
// published state.
#pragma once

#include <jni.h>

#include <atomic>
#include <memory>

class JavaClass;
class JavaOptions;
class JavaTypeRegistry;
class JvmOwner;

class JniStateImpl : public std::enable_shared_from_this<JniStateImpl> {
 public:
  explicit JniStateImpl(JavaVM* jvm);
  ~JniStateImpl();

  void setJvm(JavaVM* jvm) { _jvm.store(jvm, std::memory_order_release); }
  JavaVM* getJvm() const { return _jvm.load(); }
  void clearJvm() { setJvm(nullptr); }
  bool anyJvm() const { return getJvm() != nullptr; }

  // The calling thread's environment; null without a JVM or when attaching
  // failed.
  JNIEnv* checkAndGetEnv(bool daemon);
  // Through the thread's record: attaches when needed (a failed attach is
  // retried on the next call; the first successful attach fixes the kind).
  JNIEnv* getEnvForCurrentThread(bool daemon);
  // GetEnv on the given JVM; never attaches.
  static JNIEnv* getEnvForCurrentThread(JavaVM* jvm);
  JNIEnv* attachCurrentThread(const char* threadName);
  JNIEnv* attachCurrentThreadAsDaemon(const char* threadName);
  // True when a JVM exists and DetachCurrentThread returned 0.
  bool detatchCurrentThread();

  void addClass(const std::shared_ptr<JavaClass>& clazz);
  const std::shared_ptr<JavaTypeRegistry>& typeRegistry() const { return _typeRegistry; }
  // Clears the JVM (no thread obtains or detaches an environment afterwards)
  // and drops the registry after emptying it without JNI calls.
  void destroy();

 private:
  std::atomic<JavaVM*> _jvm;
  std::shared_ptr<JavaTypeRegistry> _typeRegistry;
};

// Per-thread record, owned by the thread (threadLocalEnv). It refers to its
// state weakly, so a record that outlives a replaced state never touches it.
class JniEnvState {
 public:
  explicit JniEnvState(const std::shared_ptr<JniStateImpl>& state) : _state(state) {}
  ~JniEnvState();
  JniEnvState(const JniEnvState&) = delete;
  JniEnvState& operator=(const JniEnvState&) = delete;

  void init(bool daemon);
  JNIEnv* env() const { return _env; }
  bool belongsTo(const JniStateImpl* state) const { return _state.lock().get() == state; }
  bool attachedHere() const { return _attachedHere; }

 private:
  std::weak_ptr<JniStateImpl> _state;
  JNIEnv* _env = nullptr;
  bool _attachedHere = false;
};

class JniState : public std::enable_shared_from_this<JniState> {
 public:
  explicit JniState(const std::shared_ptr<JniStateImpl>& impl) : _impl(impl) {}
  virtual ~JniState() = default;

  // Attaches the calling thread when env is null, then registers the
  // built-in types; false when that initialisation threw.
  virtual bool prepareAfterInited(JNIEnv* env);

  JNIEnv* checkAndGetEnv() { return _impl->checkAndGetEnv(true); }
  JNIEnv* checkAndGetUserEnv() { return _impl->checkAndGetEnv(false); }
  const std::shared_ptr<JavaTypeRegistry>& typeRegistry() const { return _impl->typeRegistry(); }
  void destroy() { _impl->destroy(); }
  const std::shared_ptr<JniStateImpl>& impl() const { return _impl; }

 private:
  std::shared_ptr<JniStateImpl> _impl;
};

class JniStateOwner {
 public:
  // Null when the JVM cannot be found or started.
  static std::shared_ptr<JniStateOwner> createWithNewJvm(
      const std::shared_ptr<JavaOptions>& options);
  static std::shared_ptr<JniStateOwner> createWithExistingJvm(JavaVM* jvm);

  explicit JniStateOwner(const std::shared_ptr<JvmOwner>& jvmOwner);

  bool createJniState();
  std::shared_ptr<JniState> getJniState() const;
  // Destroys the JVM through the owner, then empties the state.
  void destroy();

  class Impl;

 private:
  std::shared_ptr<Impl> _impl;
};

// Replaces the process-wide state (any value, any number of times).
void setGlobalJniState(const std::shared_ptr<JniState>& state);
std::shared_ptr<JniState> getGlobalJniState();
// env when not null, else the calling thread's own (daemon attach).
JNIEnv* checkAndGetJniEnv(JNIEnv* env);
JNIEnv* checkAndGetUserEnv();
std::shared_ptr<JavaTypeRegistry> getTypeRegistry();

// Hands a throwable to the exception log (both must be non-null). The
// throwable may be the pending exception: it stays pending.
void logException(JNIEnv* env, jthrowable throwable);

// No-op without a pending exception; otherwise logs it, describes and clears
// it, logs message at FATAL and aborts.
void CHECK_JNI_EXCEPTION(JNIEnv* env, const char* message);

// The bridge's rule after a JNI call that can raise: when an exception is
// pending, log WARNING what + detail, pass it to logException, describe and
// clear it, and return true. False when none was pending.
bool jniExceptionOccurred(JNIEnv* env, const char* what, const char* detail = nullptr);
