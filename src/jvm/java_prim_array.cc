#include "jvm/java_prim_array.h"

#include <cstring>

#include "common/logging.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"

namespace {

template <typename Traits>
constexpr bool isBytes() {
  return std::is_same_v<Traits, ByteArrayTraits>;
}

template <typename Elem>
YdoStringPtr elementsText(const std::vector<Elem>& values) {
  if constexpr (std::is_same_v<Elem, uint8_t>) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ", ";
      text += values[i] == 1 ? "true" : "false";
    }
    return std::make_shared<std::string>(text + "]");
  } else {
    return std::make_shared<std::string>(JniStrUtil::toStr(values));
  }
}

}  // namespace

// ---------------------------------------------------------------- arrays

template <typename Self, typename ClassT, typename Traits>
JavaPrimArrayOf<Self, ClassT, Traits>::JavaPrimArrayOf(const JniRefPolicy& policy)
    : JavaPrimArray(ClassT::theClass(nullptr), policy) {}

template <typename Self, typename ClassT, typename Traits>
std::shared_ptr<Self> JavaPrimArrayOf<Self, ClassT, Traits>::makeLocal(jobject obj, JNIEnv* env) {
  auto array = std::make_shared<Self>(JniRefPolicy::LOCAL);
  return array->initWith(env, obj) ? array : nullptr;
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::setArrayElement(int32_t index, Elem value,
                                                            JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || !checkIndex(index, env)) return false;
  Traits::set(env, array(), index, 1, &value);
  return !jniExceptionOccurred(env, Traits::kSet);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::getArrayElement(int32_t index, Elem& value,
                                                            JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || !checkIndex(index, env)) return false;
  Traits::get(env, array(), index, 1, &value);
  return !jniExceptionOccurred(env, Traits::kGet);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::setArrayRegion(int32_t start, const Container& values,
                                                           JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  // No array, no JNI call (a null array would crash the JVM).
  if (env == nullptr || isNull()) return false;
  int64_t count = 0;
  if constexpr (isBytes<Traits>()) {
    count = static_cast<int64_t>(getLength(env)) - start;
    if (count < 0 || count > static_cast<int64_t>(values.size())) {
      count = static_cast<int64_t>(values.size());
    }
    if (count > INT32_MAX) {
      LOG(WARNING) << "Refusing a byte run of " << values.size() << " bytes for a Java array";
      return false;
    }
  } else {
    count = getAndEnsureVectorSize4SetRegion(start, values, env);
  }
  if (count <= 0) return false;
  Traits::set(env, array(), start, static_cast<jsize>(count), values.data());
  return !jniExceptionOccurred(env, Traits::kSet);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::getArrayRegion(int32_t start, Container& values,
                                                           JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || isNull()) return false;
  if (start < 0) {
    // Java refuses it; the vector is not grown by -start entries for it.
    LOG(WARNING) << Traits::kGet << " refused: negative start " << start;
    return false;
  }
  int32_t count = 0;
  if constexpr (isBytes<Traits>()) {
    int32_t length = getLength(env);
    if (length <= 0) return false;
    const int64_t n = static_cast<int64_t>(length) - start;
    // Nothing to read, or a start so far below 0 that a Java int cannot
    // count the bytes.
    if (n <= 0 || n > INT32_MAX) return false;
    // The string holds exactly the bytes from start to the end.
    values.resize(static_cast<size_t>(n));
    count = static_cast<int32_t>(n);
  } else {
    count = getAndEnsureVectorSize4GetRegion(start, values, env);
  }
  if (count <= 0) return false;
  Traits::get(env, array(), start, count, values.data());
  return !jniExceptionOccurred(env, Traits::kGet);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::setArrayElement(int32_t index, JavaValue& element,
                                                            JNIEnv* env) {
  Elem value{};
  std::memcpy(&value, &element.prim(), sizeof(Elem));
  return setArrayElement(index, value, env);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::getArrayElement(int32_t index, JavaValue& element,
                                                            JNIEnv* env) {
  Elem value{};
  if (!getArrayElement(index, value, env)) return false;
  std::memcpy(&element.prim(), &value, sizeof(Elem));
  return true;
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::setArrayRegion(int32_t start, VectorValue& values,
                                                           JNIEnv* env) {
  if (values.kind != Traits::kVectorKind || values.values == nullptr) return false;
  return setArrayRegion(start, *static_cast<const Container*>(values.values), env);
}

template <typename Self, typename ClassT, typename Traits>
bool JavaPrimArrayOf<Self, ClassT, Traits>::getArrayRegion(int32_t start, VectorValue& values,
                                                           JNIEnv* env) {
  if (values.kind != Traits::kVectorKind || values.values == nullptr) return false;
  return getArrayRegion(start, *static_cast<Container*>(values.values), env);
}

template <typename Self, typename ClassT, typename Traits>
YdoStringPtr JavaPrimArrayOf<Self, ClassT, Traits>::toString() {
  if (isNull()) return JavaObject::toString();
  if constexpr (isBytes<Traits>()) {
    return std::make_shared<std::string>(std::to_string(getLength(nullptr)) + " bytes");
  } else {
    Container values;
    if (!getArrayRegion(0, values, nullptr)) return nullptr;
    return elementsText(values);
  }
}

// ---------------------------------------------------------------- type classes

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
jobject JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::toJava(const Elem* data, size_t size,
                                                               JNIEnv* env) {
  if (size > kMaxJavaArrayLength) {
    LOG(WARNING) << "Refusing " << size << " elements for a Java array of "
                 << this->className2Print();
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  const auto n = static_cast<jsize>(size);
  typename Traits::Array array = Traits::make(env, n);
  if (jniExceptionOccurred(env, Traits::kNew) || array == nullptr) return nullptr;
  if (n > 0) {
    Traits::set(env, array, 0, n, data);
    if (jniExceptionOccurred(env, Traits::kSet)) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
  }
  return array;
}

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
jobject JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::toJava(const Container& values,
                                                               JNIEnv* env) {
  return toJava(values.data(), values.size(), env);
}

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
std::shared_ptr<JavaObject> JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::wrap(
    const Container& values, JNIEnv* env) {
  jobject array = toJava(values, env);
  if (array == nullptr) return nullptr;
  std::shared_ptr<JavaObject> wrapped = wrap(array, env);
  if (!wrapped) {
    JNIEnv* own = checkAndGetJniEnv(env);
    if (own != nullptr) own->DeleteLocalRef(array);
  }
  return wrapped;
}

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
std::shared_ptr<JavaObject> JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::wrap(
    const std::shared_ptr<Container>& values, JNIEnv* env) {
  return values ? wrap(*values, env) : nullptr;
}

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
std::shared_ptr<JavaObject> JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::wrap(jobject obj,
                                                                                 JNIEnv* env) {
  return ArrayT::makeLocal(obj, env);
}

template <typename Self, typename ArrayT, typename Traits, BuiltinType BT>
std::shared_ptr<JavaObject> JavaPrimArrayClassOf<Self, ArrayT, Traits, BT>::wrap(
    VectorValue& values, JNIEnv* env) {
  if (values.kind != Traits::kVectorKind || values.values == nullptr) return nullptr;
  return wrap(*static_cast<const Container*>(values.values), env);
}

#define YELVO_DEFINE_PRIM_ARRAY(CLASS, ARRAY, TRAITS, KIND)                  \
  template class JavaPrimArrayOf<ARRAY, CLASS, TRAITS>;                     \
  template class JavaPrimArrayClassOf<CLASS, ARRAY, TRAITS, KIND>;          \
  ARRAY::~ARRAY() = default;                                                \
  CLASS::~CLASS() = default;

YELVO_DEFINE_PRIM_ARRAY(JavaBooleanArrayClass, JavaBooleanArray, BooleanArrayTraits,
                        BT_BOOLEAN_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaByteArrayClass, JavaByteArray, ByteArrayTraits, BT_BYTE_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaCharacterArrayClass, JavaCharacterArray, CharArrayTraits,
                        BT_CHAR_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaShortArrayClass, JavaShortArray, ShortArrayTraits, BT_SHORT_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaIntegerArrayClass, JavaIntegerArray, IntArrayTraits, BT_INT_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaLongArrayClass, JavaLongArray, LongArrayTraits, BT_LONG_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaFloatArrayClass, JavaFloatArray, FloatArrayTraits, BT_FLOAT_ARRAY)
YELVO_DEFINE_PRIM_ARRAY(JavaDoubleArrayClass, JavaDoubleArray, DoubleArrayTraits,
                        BT_DOUBLE_ARRAY)
#undef YELVO_DEFINE_PRIM_ARRAY

jobject JavaByteArrayClass::toJava(const std::vector<char>& values, JNIEnv* env) {
  return JavaPrimArrayClassOf::toJava(values.data(), values.size(), env);
}

std::shared_ptr<JavaObject> JavaByteArrayClass::wrap(const std::vector<char>& values,
                                                     JNIEnv* env) {
  jobject array = toJava(values, env);
  if (array == nullptr) return nullptr;
  std::shared_ptr<JavaObject> wrapped = wrap(array, env);
  if (!wrapped) {
    JNIEnv* own = checkAndGetJniEnv(env);
    if (own != nullptr) own->DeleteLocalRef(array);
  }
  return wrapped;
}

std::shared_ptr<JavaObject> JavaByteArrayClass::wrap(VectorValue& values, JNIEnv* env) {
  if (values.values == nullptr) return nullptr;
  if (values.kind == VectorValue::BYTE_STRING) {
    return wrap(*static_cast<const std::string*>(values.values), env);
  }
  if (values.kind == VectorValue::BYTES) {
    return wrap(*static_cast<const std::vector<char>*>(values.values), env);
  }
  return nullptr;
}
