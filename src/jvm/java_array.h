// Java arrays: the abstract bases JavaArray (an array object) and
// JavaArrayClass (an array type), and the arrays of object references.
// Lengths, indexes and counts are 32-bit signed (the JNI size type).
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>

#include "jvm/java_class.h"
#include "jvm/java_object.h"
#include "jvm/java_value.h"

class JavaArray : public JavaObject {
 public:
  explicit JavaArray(const JniRefPolicy& policy) : JavaObject(policy) {}
  JavaArray(const std::shared_ptr<JavaClass>& clazz, const JniRefPolicy& policy)
      : JavaObject(clazz, policy) {}

  virtual bool setArrayElement(int32_t index, JavaValue& element, JNIEnv* env) = 0;
  virtual bool getArrayElement(int32_t index, JavaValue& element, JNIEnv* env) = 0;
  virtual bool setArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) = 0;
  virtual bool getArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) = 0;

  // Read once and cached; false (-1) when it cannot be read.
  bool getLength(int32_t& length, JNIEnv* env);
  int32_t getLength(JNIEnv* env);
  bool checkIndex(int32_t index, JNIEnv* env);

 private:
  int32_t _length = -1;
};

class JavaArrayClass : public JavaClass {
 public:
  const std::shared_ptr<JavaValueType>& getElementType() const { return _elementType; }
  // The readable description of the array name.
  YdoStringPtr toString() override;
  // An empty class information; no Java lookup.
  virtual void initClassInfo();
  // A new Java array from native values.
  virtual std::shared_ptr<JavaObject> wrap(VectorValue& values, JNIEnv* env) = 0;
  using JavaClass::wrap;

 protected:
  void setElementType(const std::shared_ptr<JavaValueType>& type) { _elementType = type; }

 private:
  std::shared_ptr<JavaValueType> _elementType;
};

// "[L" + element class + ";"; no Java class object of its own.
class JavaObjectArrayClass : public JavaArrayClass {
 public:
  explicit JavaObjectArrayClass(const std::shared_ptr<JavaClass>& elementClass);
  ~JavaObjectArrayClass() override;

  using JavaClass::initWith;
  bool initWith(const YdoStringPtr& name, JNIEnv* env) override;
  const std::shared_ptr<JavaClass>& getElementClass() const { return _elementClass; }
  bool isAssignableFrom(const std::shared_ptr<JavaClass>& other) override;
  using JavaClass::isAssignableFrom;
  std::shared_ptr<JavaObject> wrapElement(jobject obj, JNIEnv* env);
  // A new local array reference owned by the caller, or null.
  jobjectArray toJava(const JavaValueVector& values, JNIEnv* env);
  // Kind 1 only.
  std::shared_ptr<JavaObject> wrap(VectorValue& values, JNIEnv* env) override;
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;

 private:
  std::shared_ptr<JavaClass> _elementClass;
};

class JavaObjectArray : public JavaArray {
 public:
  JavaObjectArray(const std::shared_ptr<JavaClass>& clazz, const JniRefPolicy& policy)
      : JavaArray(clazz, policy) {}
  ~JavaObjectArray() override;

  static std::shared_ptr<JavaObjectArray> makeLocal(
      JNIEnv* env, const std::shared_ptr<JavaObjectArrayClass>& arrayClass, jobject obj);
  std::shared_ptr<JavaObjectArrayClass> getArrayClass() const {
    return getClass<JavaObjectArrayClass>();
  }
  std::shared_ptr<JavaClass> getElementClass() const;

  bool setArrayElement(int32_t index, jobject obj, JNIEnv* env);
  bool setArrayElement(int32_t index, JavaValue& element, JNIEnv* env) override;
  std::shared_ptr<JavaObject> getArrayElement(int32_t index, JNIEnv* env);
  bool getArrayElement(int32_t index, JavaValue& element, JNIEnv* env) override;
  bool setArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) override;
  bool getArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) override;

  static bool setArrayElements(jobjectArray array, int32_t start, int32_t count,
                               const JavaValueVector& values, JNIEnv* env);
  int32_t getAndEnsureVectorSize4SetRegion(int32_t start, const JavaValueVector& values,
                                           JNIEnv* env);
  int32_t getAndEnsureVectorSize4GetRegion(int32_t start, JavaValueVector& values, JNIEnv* env);
};

// The largest container a Java array can hold.
constexpr size_t kMaxJavaArrayLength = 0x7fffffff;
