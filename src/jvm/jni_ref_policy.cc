/*
 * Implements four ways to hold a Java object: as a local, global or weak global JNI reference, or
 * as a borrowed one. Operations that call JNI share one path: return early on null, resolve the
 * environment through checkAndGetJniEnv, make the call, then let jniExceptionOccurred log and
 * clear what is pending. The policies hold no state of their own; they share only the atomic count
 * of global references.
 */
#include "jvm/jni_ref_policy.h"

#include "common/logging.h"
#include "jvm/jni_state.h"

namespace {

// Allocated at start and never released, so late destructors can count.
std::atomic<int32_t>* const gGlobalRefCount = new std::atomic<int32_t>(0);

// Defined ahead of the references below, which bind to these objects during the same start-up
// pass. They are never deleted, so a wrapper destroyed during exit can still call its policy.
const LocalRefPolicy* const kLocal = new LocalRefPolicy;
const GlobalRefPolicy* const kGlobal = new GlobalRefPolicy;
const WeakGlobalRefPolicy* const kWeakGlobal = new WeakGlobalRefPolicy;
const NoopRefPolicy* const kNoop = new NoopRefPolicy;

}  // namespace

const JniRefPolicy& JniRefPolicy::LOCAL = *kLocal;
const JniRefPolicy& JniRefPolicy::GLOBAL = *kGlobal;
const JniRefPolicy& JniRefPolicy::WEAK_GLOBAL = *kWeakGlobal;
const JniRefPolicy& JniRefPolicy::NOOP = *kNoop;

jobject JniRefPolicy::leakRef(jobject* slot) {
  if (slot == nullptr) return nullptr;
  jobject ref = *slot;
  *slot = nullptr;
  return ref;
}

jobject LocalRefPolicy::makeNewRef(JNIEnv*, jobject obj) const { return obj; }
jobject LocalRefPolicy::makeLocal(JNIEnv*, jobject obj) const { return obj; }

void LocalRefPolicy::deleteRef(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return;
  env->DeleteLocalRef(obj);
  jniExceptionOccurred(env, "JNIEnv DeleteLocalRef failed");
}

jobject GlobalRefPolicy::makeNewRef(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jobject ref = env->NewGlobalRef(obj);
  if (jniExceptionOccurred(env, "JNIEnv NewGlobalRef failed")) return nullptr;
  if (ref == nullptr) return nullptr;
  // Counted only once the global reference exists, and only then is the local one consumed. After
  // any early return above, the caller still owns obj.
  gGlobalRefCount->fetch_add(1);
  JniRefPolicy::LOCAL.deleteRef(env, obj);
  return ref;
}

jobject GlobalRefPolicy::makeLocal(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jobject local = env->NewLocalRef(obj);
  if (jniExceptionOccurred(env, "JNIEnv NewLocalRef failed")) return nullptr;
  // A global reference keeps its object alive, so null here does not mean a collected object, as
  // it can in the weak policy.
  if (local == nullptr) {
    LOG(WARNING) << "GlobalRefPolicy makeLocal jniObject error, return null";
  }
  return local;
}

void GlobalRefPolicy::deleteRef(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return;
  env->DeleteGlobalRef(obj);
  // Skipped together with the release when there is no environment, so such a reference stays
  // counted. Two makeNewRef calls and one deleteRef leave 1.
  gGlobalRefCount->fetch_sub(1);
  jniExceptionOccurred(env, "JNIEnv DeleteGlobalRef failed");
}

int32_t GlobalRefPolicy::getCount() { return gGlobalRefCount->load(); }

jobject WeakGlobalRefPolicy::makeNewRef(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jobject ref = env->NewWeakGlobalRef(obj);
  if (jniExceptionOccurred(env, "JNIEnv NewWeakGlobalRef failed")) return nullptr;
  return ref;
}

jobject WeakGlobalRefPolicy::makeLocal(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jobject local = env->NewLocalRef(obj);
  if (jniExceptionOccurred(env, "JNIEnv NewLocalRef failed")) return nullptr;
  return local;  // null once the object has been collected
}

void WeakGlobalRefPolicy::deleteRef(JNIEnv* env, jobject obj) const {
  if (obj == nullptr) return;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return;
  env->DeleteWeakGlobalRef(static_cast<jweak>(obj));
  jniExceptionOccurred(env, "JNIEnv DeleteWeakGlobalRef failed");
}

jobject NoopRefPolicy::makeNewRef(JNIEnv*, jobject obj) const { return obj; }
jobject NoopRefPolicy::makeLocal(JNIEnv*, jobject obj) const { return obj; }
void NoopRefPolicy::deleteRef(JNIEnv*, jobject) const {}
