// Static fields and static methods of a Java class as bridge values. Every
// JNI failure is logged, dumped, described and cleared and gives an empty
// handle; a write or a void call gives JavaValue::voidValue().
#pragma once

#include <jni.h>

#include <memory>

#include "jvm/java_value.h"

class JavaClass;
class JavaFieldInfo;
class JavaMethodInfo;

class JavaClassHelper {
 public:
  static JavaValuePtr getField(JNIEnv* env, JavaClass& clazz,
                               const std::shared_ptr<JavaFieldInfo>& field);
  static JavaValuePtr setField(JNIEnv* env, JavaClass& clazz,
                               const std::shared_ptr<JavaFieldInfo>& field, jvalue& value);
  static JavaValuePtr invoke(JNIEnv* env, JavaClass& clazz,
                             const std::shared_ptr<JavaMethodInfo>& method);
  static JavaValuePtr invoke(JNIEnv* env, JavaClass& clazz,
                             const std::shared_ptr<JavaMethodInfo>& method, const jvalue* args);

 private:
  static JavaValuePtr call(JNIEnv* env, JavaClass& clazz,
                           const std::shared_ptr<JavaMethodInfo>& method, const jvalue* args,
                           bool withArgs);
};
