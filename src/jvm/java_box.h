// The eight Java box classes: each boxes a native primitive into a Java
// box object through valueOf and wraps that object in its own wrapper type.
#pragma once

#include <jni.h>

#include <memory>

#include "jvm/java_class.h"
#include "jvm/java_object.h"
#include "jvm/java_value.h"

class JavaPrimBoxClass {
 public:
  // Boxes the union member that belongs to the class (the calling thread's
  // environment is used whatever is given).
  virtual std::shared_ptr<JavaObject> wrap(PrimValue& value, JNIEnv* env) = 0;

 protected:
  ~JavaPrimBoxClass() = default;
};

// What the eight classes share. Native is the primitive's JNI type; W the
// wrapper type.
template <typename Self, typename W, BuiltinType BT, typename Native>
class JavaBoxClassOf : public JavaPrimBoxClass, public JavaBuiltinClass<Self, BT> {
 public:
  // Finds the class, then valueOf and the unboxing method (lookups that
  // fail leave their id null and do not fail init).
  bool init(JNIEnv* env) override;
  // A new local reference to a box of the value, or null.
  jobject toJava(Native value, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(Native value, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(PrimValue& value, JNIEnv* env) override;
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;
  using JavaClass::wrapWith;

 protected:
  JavaBoxClassOf(const char* className, const char* letter, const char* unboxName);

 private:
  const char* _className;
  const char* _letter;
  const char* _unboxName;
  jmethodID _valueOfMethod = nullptr;
  jmethodID _unboxMethod = nullptr;
};

#define YELVO_DECLARE_BOX(CLASS, WRAPPER, KIND, NATIVE)                             \
  class WRAPPER;                                                                    \
  class CLASS : public JavaBoxClassOf<CLASS, WRAPPER, KIND, NATIVE> {               \
   public:                                                                          \
    CLASS();                                                                        \
    ~CLASS() override;                                                              \
  };                                                                                \
  class WRAPPER : public JavaBuiltinObject<WRAPPER, CLASS> {                        \
   public:                                                                          \
    using JavaBuiltinObject::JavaBuiltinObject;                                     \
    ~WRAPPER() override;                                                            \
  };

YELVO_DECLARE_BOX(JavaByteClass, JavaByte, BT_BYTE, jbyte)
YELVO_DECLARE_BOX(JavaShortClass, JavaShort, BT_SHORT, jshort)
YELVO_DECLARE_BOX(JavaCharacterClass, JavaCharacter, BT_CHAR, jchar)
YELVO_DECLARE_BOX(JavaIntegerClass, JavaInteger, BT_INT, jint)
YELVO_DECLARE_BOX(JavaLongClass, JavaLong, BT_LONG, jlong)
YELVO_DECLARE_BOX(JavaFloatClass, JavaFloat, BT_FLOAT, jfloat)
YELVO_DECLARE_BOX(JavaDoubleClass, JavaDouble, BT_DOUBLE, jdouble)
#undef YELVO_DECLARE_BOX

class JavaBoolean;
class JavaBooleanClass : public JavaBoxClassOf<JavaBooleanClass, JavaBoolean, BT_BOOLEAN, bool> {
 public:
  JavaBooleanClass();
  ~JavaBooleanClass() override;
  // Boxed true / false as global references kept until the process ends;
  // null when they cannot be made (tried again next time).
  static jobject trueValue(JNIEnv* env);
  static jobject falseValue(JNIEnv* env);
};

class JavaBoolean : public JavaBuiltinObject<JavaBoolean, JavaBooleanClass> {
 public:
  using JavaBuiltinObject::JavaBuiltinObject;
  ~JavaBoolean() override;
  using JavaBuiltinObject::makeLocal;
  // A box of the value; null without the Boolean class.
  static std::shared_ptr<JavaBoolean> makeLocal(JNIEnv* env, bool value);
  // Consumes the local reference; null (reference untouched) without a class.
  static std::shared_ptr<JavaBoolean> makeGlobal(jobject obj, JNIEnv* env);
};
