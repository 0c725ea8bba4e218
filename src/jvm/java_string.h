// Native strings to and from Java strings (modified UTF-8, the encoding of
// the JNI string functions), and the handle of one Java string.
#pragma once

#include <jni.h>

#include <memory>

#include "common/str_util.h"
#include "jvm/java_object.h"

class JavaString : public JavaObject {
 public:
  explicit JavaString(const JniRefPolicy& policy);
  ~JavaString() override;

  // A new local reference (bytes up to the first NUL), or null for an
  // absent text.
  static jstring toJava(const YdoStringPtr& text, JNIEnv* env);
  // The text, or empty for null; the reference stays the caller's.
  static YdoStringPtr fromJava(jstring str, JNIEnv* env);
  // Takes over the local reference.
  static std::shared_ptr<JavaString> makeLocal(jstring str, JNIEnv* env);
  static std::shared_ptr<JavaString> makeLocal(const YdoStringPtr& text, JNIEnv* env);
  // Consumes the local reference and holds a global one.
  static std::shared_ptr<JavaString> makeGlobal(jstring str, JNIEnv* env);
  static std::shared_ptr<JavaObject> wrap(const YdoStringPtr& text, JNIEnv* env);

  YdoStringPtr getStringValue();
};

class JavaStringClass : public JavaBuiltinClass<JavaStringClass, BT_STRING> {
 public:
  JavaStringClass();
  ~JavaStringClass() override;
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;
};
