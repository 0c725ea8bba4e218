// The eight Java primitive array types: a type class per type (its JNI
// descriptor, native containers to new Java arrays, wrapping existing
// arrays) and an array class per type (single elements and runs of
// elements). Containers above 2^31 - 1 elements are refused.
#pragma once

#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jvm/java_array.h"

// The built-in type class of one primitive array kind.
template <typename Self, BuiltinType BT>
class JavaPrimArrayClass : public JavaArrayClass {
 public:
  static constexpr BuiltinType kKind = BT;
  static std::shared_ptr<JavaValueType> theType(JNIEnv* env) {
    return JavaBuiltinClassBase::obtainType(nullptr, BT, &make, env);
  }
  static std::shared_ptr<Self> theClass(JNIEnv* env) {
    return std::dynamic_pointer_cast<Self>(
        JavaBuiltinClassBase::obtainClass(nullptr, BT, &make, env));
  }
  static std::shared_ptr<JavaClass> classIn(JavaTypeRegistry& registry, JNIEnv* env) {
    return JavaBuiltinClassBase::obtainClass(&registry, BT, &make, env);
  }
  std::shared_ptr<JavaObject> wrap(VectorValue&, JNIEnv*) override { return nullptr; }
  using JavaClass::wrap;

 private:
  static std::shared_ptr<JavaClass> make() { return std::make_shared<Self>(); }
};

class JavaPrimArray : public JavaArray {
 public:
  using JavaArray::JavaArray;

  // Elements to write at start: min(length - start, size), -1 for none
  // or for more than a Java int counts (a start far below 0).
  template <typename V>
  int32_t getAndEnsureVectorSize4SetRegion(int32_t start, const V& values, JNIEnv* env) {
    const int32_t length = getLength(env);
    const int64_t room = static_cast<int64_t>(length) - start;
    if (length <= 0 || room <= 0) return -1;
    const int64_t count = std::min<int64_t>(room, static_cast<int64_t>(values.size()));
    return count > INT32_MAX ? -1 : static_cast<int32_t>(count);
  }
  // Elements to read from start to the end; the vector is resized to them.
  // A count beyond a Java int is refused (-1) before any resize.
  template <typename V>
  int32_t getAndEnsureVectorSize4GetRegion(int32_t start, V& values, JNIEnv* env) {
    const int32_t length = getLength(env);
    const int64_t count = static_cast<int64_t>(length) - start;
    if (count > INT32_MAX) return -1;
    if (length > 0 && count > 0) values.resize(static_cast<size_t>(count));
    return static_cast<int32_t>(count);
  }
};

// Element kinds: the native element, its container, the JNI routines.
#define YELVO_PRIM_ARRAY_TRAITS(TRAITS, ELEM, JNI, ARR, KIND, NAME, DESC)                   \
  struct TRAITS {                                                                         \
    using Elem = ELEM;                                                                    \
    using Jni = JNI;                                                                      \
    using Array = ARR;                                                                    \
    static constexpr int32_t kVectorKind = KIND;                                          \
    static constexpr const char* kDescriptor = DESC;                                      \
    static constexpr const char* kNew = "Error occurred during New" #NAME "Array()";       \
    static constexpr const char* kGet = "Error occurred during Get" #NAME "ArrayRegion()"; \
    static constexpr const char* kSet = "Error occurred during Set" #NAME "ArrayRegion()"; \
    static Array make(JNIEnv* env, jsize n) { return env->New##NAME##Array(n); }           \
    static void get(JNIEnv* env, Array a, jsize start, jsize n, Elem* out) {              \
      env->Get##NAME##ArrayRegion(a, start, n, reinterpret_cast<Jni*>(out));              \
    }                                                                                     \
    static void set(JNIEnv* env, Array a, jsize start, jsize n, const Elem* in) {         \
      env->Set##NAME##ArrayRegion(a, start, n, reinterpret_cast<const Jni*>(in));         \
    }                                                                                     \
  };

YELVO_PRIM_ARRAY_TRAITS(BooleanArrayTraits, uint8_t, jboolean, jbooleanArray, 2, Boolean, "[Z")
YELVO_PRIM_ARRAY_TRAITS(ByteArrayTraits, char, jbyte, jbyteArray, 4, Byte, "[B")
YELVO_PRIM_ARRAY_TRAITS(CharArrayTraits, uint16_t, jchar, jcharArray, 6, Char, "[C")
YELVO_PRIM_ARRAY_TRAITS(ShortArrayTraits, int16_t, jshort, jshortArray, 5, Short, "[S")
YELVO_PRIM_ARRAY_TRAITS(IntArrayTraits, int32_t, jint, jintArray, 7, Int, "[I")
YELVO_PRIM_ARRAY_TRAITS(LongArrayTraits, int64_t, jlong, jlongArray, 8, Long, "[J")
YELVO_PRIM_ARRAY_TRAITS(FloatArrayTraits, float, jfloat, jfloatArray, 9, Float, "[F")
YELVO_PRIM_ARRAY_TRAITS(DoubleArrayTraits, double, jdouble, jdoubleArray, 10, Double, "[D")
#undef YELVO_PRIM_ARRAY_TRAITS

// The byte array's runs are byte strings; every other type's a vector.
template <typename Traits>
using PrimArrayContainer =
    std::conditional_t<std::is_same_v<Traits, ByteArrayTraits>, std::string,
                       std::vector<typename Traits::Elem>>;

template <typename Self, typename ClassT, typename Traits>
class JavaPrimArrayOf : public JavaPrimArray {
 public:
  using Elem = typename Traits::Elem;
  using Container = PrimArrayContainer<Traits>;

  explicit JavaPrimArrayOf(const JniRefPolicy& policy);
  // Takes over the local reference; null without a class.
  static std::shared_ptr<Self> makeLocal(jobject obj, JNIEnv* env);

  bool setArrayElement(int32_t index, Elem value, JNIEnv* env);
  bool getArrayElement(int32_t index, Elem& value, JNIEnv* env);
  bool setArrayRegion(int32_t start, const Container& values, JNIEnv* env);
  bool getArrayRegion(int32_t start, Container& values, JNIEnv* env);

  // The element is the value's primitive slot.
  bool setArrayElement(int32_t index, JavaValue& element, JNIEnv* env) override;
  bool getArrayElement(int32_t index, JavaValue& element, JNIEnv* env) override;
  // The type's own container kind only.
  bool setArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) override;
  bool getArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) override;
  // Byte arrays: length + " bytes"; others: the elements, null when empty.
  YdoStringPtr toString() override;

 private:
  typename Traits::Array array() const { return getTypedJavaValue<typename Traits::Array>(); }
};

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
class JavaPrimArrayClassOf : public JavaPrimArrayClass<Self, BT> {
 public:
  using Elem = typename Traits::Elem;
  using Container = PrimArrayContainer<Traits>;

  JavaPrimArrayClassOf() { this->setClassName(Traits::kDescriptor); }
  // A new local array reference owned by the caller, or null.
  jobject toJava(const Container& values, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(const Container& values, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(const std::shared_ptr<Container>& values, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;
  std::shared_ptr<JavaObject> wrap(VectorValue& values, JNIEnv* env) override;
  using JavaClass::wrapWith;

 protected:
  jobject toJava(const Elem* data, size_t size, JNIEnv* env);
};

#define YELVO_DECLARE_PRIM_ARRAY(CLASS, ARRAY, TRAITS, KIND)                          \
  class CLASS;                                                                        \
  class ARRAY : public JavaPrimArrayOf<ARRAY, CLASS, TRAITS> {                        \
   public:                                                                            \
    using JavaPrimArrayOf::JavaPrimArrayOf;                                           \
    ~ARRAY() override;                                                                \
  };                                                                                  \
  class CLASS : public JavaPrimArrayClassOf<CLASS, ARRAY, TRAITS, KIND> {             \
   public:                                                                            \
    ~CLASS() override;                                                                \
    using JavaPrimArrayClassOf::toJava;                                               \
    using JavaPrimArrayClassOf::wrap;                                                 \
  };

YELVO_DECLARE_PRIM_ARRAY(JavaBooleanArrayClass, JavaBooleanArray, BooleanArrayTraits,
                         BT_BOOLEAN_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaCharacterArrayClass, JavaCharacterArray, CharArrayTraits,
                         BT_CHAR_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaShortArrayClass, JavaShortArray, ShortArrayTraits, BT_SHORT_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaIntegerArrayClass, JavaIntegerArray, IntArrayTraits, BT_INT_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaLongArrayClass, JavaLongArray, LongArrayTraits, BT_LONG_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaFloatArrayClass, JavaFloatArray, FloatArrayTraits, BT_FLOAT_ARRAY)
YELVO_DECLARE_PRIM_ARRAY(JavaDoubleArrayClass, JavaDoubleArray, DoubleArrayTraits,
                         BT_DOUBLE_ARRAY)
#undef YELVO_DECLARE_PRIM_ARRAY

class JavaByteArrayClass;
class JavaByteArray : public JavaPrimArrayOf<JavaByteArray, JavaByteArrayClass, ByteArrayTraits> {
 public:
  using JavaPrimArrayOf::JavaPrimArrayOf;
  ~JavaByteArray() override;
};

class JavaByteArrayClass
    : public JavaPrimArrayClassOf<JavaByteArrayClass, JavaByteArray, ByteArrayTraits,
                                  BT_BYTE_ARRAY> {
 public:
  ~JavaByteArrayClass() override;
  using JavaPrimArrayClassOf::toJava;
  using JavaPrimArrayClassOf::wrap;
  jobject toJava(const std::vector<char>& values, JNIEnv* env);
  std::shared_ptr<JavaObject> wrap(const std::vector<char>& values, JNIEnv* env);
  // Kinds 3 and 4.
  std::shared_ptr<JavaObject> wrap(VectorValue& values, JNIEnv* env) override;
};
