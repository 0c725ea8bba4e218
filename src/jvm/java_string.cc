#include "jvm/java_string.h"

#include <cstring>

#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"

JavaString::JavaString(const JniRefPolicy& policy)
    : JavaObject(JavaStringClass::theClass(nullptr), policy) {}

JavaString::~JavaString() = default;

jstring JavaString::toJava(const YdoStringPtr& text, JNIEnv* env) {
  if (!text) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  // c_str() ends the text at its first NUL byte.
  jstring str = env->NewStringUTF(text->c_str());
  // Only an OutOfMemoryError can be pending here; it must not outlive the call.
  if (str == nullptr) jniExceptionOccurred(env, "JNIEnv NewStringUTF failed");
  return str;
}

YdoStringPtr JavaString::fromJava(jstring str, JNIEnv* env) {
  if (str == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  const char* chars = env->GetStringUTFChars(str, nullptr);
  if (chars == nullptr) {
    // An OutOfMemoryError may be pending; no exception leaves the bridge.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return nullptr;
  }
  auto text = std::make_shared<std::string>(chars, std::strlen(chars));
  env->ReleaseStringUTFChars(str, chars);
  return text;
}

std::shared_ptr<JavaString> JavaString::makeLocal(jstring str, JNIEnv* env) {
  auto result = std::make_shared<JavaString>(JniRefPolicy::LOCAL);
  return result->initWith(env, str) ? result : nullptr;
}

std::shared_ptr<JavaString> JavaString::makeLocal(const YdoStringPtr& text, JNIEnv* env) {
  return makeLocal(toJava(text, nullptr), env);
}

std::shared_ptr<JavaString> JavaString::makeGlobal(jstring str, JNIEnv* env) {
  auto result = std::make_shared<JavaString>(JniRefPolicy::GLOBAL);
  return result->initWith(env, str) ? result : nullptr;
}

std::shared_ptr<JavaObject> JavaString::wrap(const YdoStringPtr& text, JNIEnv* env) {
  return makeLocal(text, env);
}

YdoStringPtr JavaString::getStringValue() { return fromJava(getTypedJavaValue<jstring>(), nullptr); }

JavaStringClass::JavaStringClass() { setClassName("java/lang/String"); }

JavaStringClass::~JavaStringClass() = default;

std::shared_ptr<JavaObject> JavaStringClass::wrap(jobject obj, JNIEnv* env) {
  return JavaString::makeLocal(static_cast<jstring>(obj), env);
}
