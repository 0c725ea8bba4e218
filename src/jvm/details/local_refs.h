// Releasing the local references that reflective reads return.
#pragma once

#include <jni.h>

#include <vector>

namespace jvm_details {

inline void deleteLocal(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteLocalRef(ref);
}

inline void deleteLocals(JNIEnv* env, std::vector<jobject>& refs) {
  for (jobject ref : refs) deleteLocal(env, ref);
  refs.clear();
}

}  // namespace jvm_details
