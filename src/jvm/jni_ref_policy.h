// The kind of JNI reference a wrapper holds and how it is made, converted
// to a local reference and released. Stateless; four shared instances.
// A null object gives null (deleteRef: nothing) without a JNI call; a null
// environment means the calling thread's own. No operation leaves a Java
// exception pending.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>

class JniRefPolicy {
 public:
  virtual ~JniRefPolicy() = default;
  // The reference to keep.
  virtual jobject makeNewRef(JNIEnv* env, jobject obj) const = 0;
  // A local reference usable on the calling thread.
  virtual jobject makeLocal(JNIEnv* env, jobject obj) const = 0;
  // Releases a reference made by this policy.
  virtual void deleteRef(JNIEnv* env, jobject obj) const = 0;

  // Takes the reference out of the slot (the slot becomes null); null for a
  // null address or an empty slot.
  static jobject leakRef(jobject* slot);

  static const JniRefPolicy& LOCAL;
  static const JniRefPolicy& GLOBAL;
  static const JniRefPolicy& WEAK_GLOBAL;
  static const JniRefPolicy& NOOP;
};

// The object itself; deleteRef is DeleteLocalRef.
class LocalRefPolicy : public JniRefPolicy {
 public:
  jobject makeNewRef(JNIEnv* env, jobject obj) const override;
  jobject makeLocal(JNIEnv* env, jobject obj) const override;
  void deleteRef(JNIEnv* env, jobject obj) const override;
};

// makeNewRef consumes the caller's local reference and returns a global
// one; gGlobalRefCount counts the global references made minus released.
class GlobalRefPolicy : public JniRefPolicy {
 public:
  jobject makeNewRef(JNIEnv* env, jobject obj) const override;
  jobject makeLocal(JNIEnv* env, jobject obj) const override;
  void deleteRef(JNIEnv* env, jobject obj) const override;
  static int32_t getCount();
};

// makeNewRef leaves the caller's reference alone; makeLocal gives null once
// the object has been collected.
class WeakGlobalRefPolicy : public JniRefPolicy {
 public:
  jobject makeNewRef(JNIEnv* env, jobject obj) const override;
  jobject makeLocal(JNIEnv* env, jobject obj) const override;
  void deleteRef(JNIEnv* env, jobject obj) const override;
};

// Borrowed references: nothing is made or released.
class NoopRefPolicy : public JniRefPolicy {
 public:
  jobject makeNewRef(JNIEnv* env, jobject obj) const override;
  jobject makeLocal(JNIEnv* env, jobject obj) const override;
  void deleteRef(JNIEnv* env, jobject obj) const override;
};
