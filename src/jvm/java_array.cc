/*
 * Creates, wraps, reads and writes Java arrays through JNI. The class objects turn a C++ vector
 * into a new Java array and wrap it; the array objects then move elements one at a time or as
 * regions, and elements read back are wrapped by the array's class. Index checks and region sizes
 * both rest on a length that is read once and cached. Failures come back as null, false or -1, and
 * a region call that would touch no element also counts as a failure.
 */
#include "jvm/java_array.h"

#include <algorithm>

#include "common/logging.h"
#include "jvm/java_class_info.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/type_name_util.h"

// ---------------------------------------------------------------- JavaArray

bool JavaArray::getLength(int32_t& length, JNIEnv* env) {
  // A Java array never changes its length, so the first successful read stays valid; -1 marks a
  // length not read yet. A cached length is returned even without a usable env.
  if (_length != -1) {
    length = _length;
    return true;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr || isNull()) return false;
  jsize read = env->GetArrayLength(getTypedJavaValue<jarray>());
  if (jniExceptionOccurred(env, "Error occurred during GetArrayLength()")) return false;
  VLOG(10) << "Getting array length = " << read;
  // Stored only after the exception check, so a failed read leaves -1 and the next call tries
  // again.
  _length = read;
  length = read;
  return true;
}

int32_t JavaArray::getLength(JNIEnv* env) {
  int32_t length = -1;
  return getLength(length, env) ? length : -1;
}

bool JavaArray::checkIndex(int32_t index, JNIEnv* env) {
  int32_t length = getLength(env);
  // A failed length read gives -1 and so rejects every index; with length 3 the indexes 0 to 2
  // pass.
  return length >= 0 && index >= 0 && index < length;
}

// ---------------------------------------------------------------- JavaArrayClass

YdoStringPtr JavaArrayClass::toString() { return TypeNameUtil::getTypeDesc(getClassName(), false); }

void JavaArrayClass::initClassInfo() { setClassInfo(std::make_shared<JavaClassInfo>()); }

// ---------------------------------------------------------------- JavaObjectArrayClass

JavaObjectArrayClass::JavaObjectArrayClass(const std::shared_ptr<JavaClass>& elementClass)
    : _elementClass(elementClass) {
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  // Without a registry the element type stays unset; getArrayRegion passes this type to the values
  // it builds.
  if (registry) setElementType(registry->checkType(elementClass));
}

JavaObjectArrayClass::~JavaObjectArrayClass() = default;

// Only records the name and makes no JNI call, so it succeeds without an env.
bool JavaObjectArrayClass::initWith(const YdoStringPtr& name, JNIEnv*) {
  setClassName(name);
  return true;
}

// Follows Java's covariant arrays: String[] can be assigned to Object[] because String can be
// assigned to Object. Anything other than an object array class is refused.
bool JavaObjectArrayClass::isAssignableFrom(const std::shared_ptr<JavaClass>& other) {
  auto otherArray = std::dynamic_pointer_cast<JavaObjectArrayClass>(other);
  if (!otherArray || !_elementClass) return false;
  return _elementClass->isAssignableFrom(otherArray->getElementClass());
}

std::shared_ptr<JavaObject> JavaObjectArrayClass::wrapElement(jobject obj, JNIEnv* env) {
  if (!_elementClass) return nullptr;
  std::shared_ptr<JavaObject> element = _elementClass->wrap(obj, env);
  // An element is a fresh local reference of ours: a class whose wrap only
  // borrows the reference would leave it to pile up on the thread.
  if (element && &element->policy() == &JniRefPolicy::NOOP) {
    // The second wrap takes the same reference under the LOCAL policy, so that the wrapper owns
    // it.
    element = _elementClass->wrapWith(obj, JniRefPolicy::LOCAL, env);
  }
  return element;
}

// Builds a new Java array holding the objects of values, or returns null on failure. The result is
// a local reference that the caller must release or hand to a wrapper.
jobjectArray JavaObjectArrayClass::toJava(const JavaValueVector& values, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass elementClass = _elementClass ? _elementClass->getClass() : nullptr;
  if (env == nullptr || elementClass == nullptr) {
    LOG(WARNING) << "Invalid element class found when making the array";
    return nullptr;
  }
  // Must come before the cast to jsize, which could turn a larger count into a wrong or negative
  // length.
  if (values.size() > kMaxJavaArrayLength) {
    LOG(WARNING) << "Too many elements for a Java array: " << values.size();
    return nullptr;
  }
  const auto size = static_cast<jsize>(values.size());
  jobjectArray array = env->NewObjectArray(size, elementClass, nullptr);
  if (jniExceptionOccurred(env, "Error occurred during NewObjectArray()") || array == nullptr) {
    return nullptr;
  }
  if (!JavaObjectArray::setArrayElements(array, 0, size, values, env)) {
    LOG(WARNING) << "Failed to init the newly created array with elements";
    // The caller gets null and could not release the half-filled array, so its local reference is
    // dropped here.
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

std::shared_ptr<JavaObject> JavaObjectArrayClass::wrap(VectorValue& values, JNIEnv* env) {
  // The kind has to be checked before the static_cast below, which does not verify what the
  // pointer refers to.
  if (values.kind != VectorValue::OBJECTS || values.values == nullptr) {
    LOG(WARNING) << "Invalid vector values found when wrapping array";
    return nullptr;
  }
  jobjectArray array = toJava(*static_cast<JavaValueVector*>(values.values), env);
  if (array == nullptr) {
    LOG(WARNING) << "Java Object array wrapping failed";
    return nullptr;
  }
  return wrap(array, env);
}

std::shared_ptr<JavaObject> JavaObjectArrayClass::wrap(jobject obj, JNIEnv* env) {
  // shared_from_this() needs this class object to be held by a shared_ptr already. It yields the
  // base type, hence the cast to the array class that the new wrapper keeps for wrapping its
  // elements.
  return JavaObjectArray::makeLocal(
      env, std::static_pointer_cast<JavaObjectArrayClass>(shared_from_this()), obj);
}

// ---------------------------------------------------------------- JavaObjectArray

JavaObjectArray::~JavaObjectArray() = default;

std::shared_ptr<JavaObjectArray> JavaObjectArray::makeLocal(
    JNIEnv* env, const std::shared_ptr<JavaObjectArrayClass>& arrayClass, jobject obj) {
  auto array = std::make_shared<JavaObjectArray>(arrayClass, JniRefPolicy::LOCAL);
  return array->initWith(env, obj) ? array : nullptr;
}

std::shared_ptr<JavaClass> JavaObjectArray::getElementClass() const {
  auto arrayClass = getArrayClass();
  return arrayClass ? arrayClass->getElementClass() : nullptr;
}

bool JavaObjectArray::setArrayElement(int32_t index, jobject obj, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || !checkIndex(index, env)) return false;
  env->SetObjectArrayElement(getTypedJavaValue<jobjectArray>(), index, obj);
  return !jniExceptionOccurred(env, "Error occurred during SetObjectArrayElement()");
}

// A value without an object is refused, so this overload cannot store a Java null through an empty
// value.
bool JavaObjectArray::setArrayElement(int32_t index, JavaValue& element, JNIEnv* env) {
  std::shared_ptr<JavaObject> object = element.getJavaObject();
  if (!object) return false;
  return setArrayElement(index, object->getJavaValue(), env);
}

std::shared_ptr<JavaObject> JavaObjectArray::getArrayElement(int32_t index, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || !checkIndex(index, env)) return nullptr;
  jobject element = env->GetObjectArrayElement(getTypedJavaValue<jobjectArray>(), index);
  if (jniExceptionOccurred(env, "Error occurred during GetObjectArrayElement()")) return nullptr;
  auto arrayClass = getArrayClass();
  if (!arrayClass) {
    // No wrapper will take over the fresh local reference on this path, so it is released by hand.
    if (element != nullptr) env->DeleteLocalRef(element);
    return nullptr;
  }
  // A null element is passed on to wrapElement too, whereas getArrayRegion leaves an empty entry
  // for it.
  return arrayClass->wrapElement(element, env);
}

bool JavaObjectArray::getArrayElement(int32_t index, JavaValue& element, JNIEnv* env) {
  std::shared_ptr<JavaObject> object = getArrayElement(index, env);
  // On failure the caller's element keeps its earlier content.
  if (!object) return false;
  element.setJavaObject(object);
  return true;
}

int32_t JavaObjectArray::getAndEnsureVectorSize4SetRegion(int32_t start,
                                                         const JavaValueVector& values,
                                                         JNIEnv* env) {
  const int32_t length = getLength(env);
  // Computed in 64 bits because subtracting a negative start could overflow int32_t.
  const int64_t room = static_cast<int64_t>(length) - start;
  if (length <= 0 || room <= 0) return -1;
  // Values that do not fit are left out: with length 10, start 7 and 5 values, room is 3 and only
  // the first 3 are written. An empty vector gives 0, which setArrayRegion reports as failure.
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(values.size()), room);
  return count > INT32_MAX ? -1 : static_cast<int32_t>(count);
}

int32_t JavaObjectArray::getAndEnsureVectorSize4GetRegion(int32_t start, JavaValueVector& values,
                                                         JNIEnv* env) {
  const int32_t length = getLength(env);
  const int64_t count = static_cast<int64_t>(length) - start;
  // A start far below 0: more elements than a Java int counts.
  if (count > INT32_MAX) return -1;
  // Grows the vector but never shrinks it: length 10 and start 7 need 3 entries, so a vector of 1
  // grows to 3, while one of 5 keeps its last two entries untouched.
  if (length > 0 && count > 0 && values.size() < static_cast<size_t>(count)) {
    values.resize(static_cast<size_t>(count));
  }
  // The cast is exact: the lowest possible count, -1 - INT32_MAX, still fits. Zero or less tells
  // the caller there is nothing to read.
  return static_cast<int32_t>(count);
}

// Requires count <= values.size(), since entries are indexed unchecked; toJava passes the full
// size and setArrayRegion the clipped count. A failure part way leaves the elements before it
// written.
bool JavaObjectArray::setArrayElements(jobjectArray array, int32_t start, int32_t count,
                                       const JavaValueVector& values, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    const JavaValuePtr& entry = values[static_cast<size_t>(i)];
    std::shared_ptr<JavaObject> object = entry ? entry->getJavaObject() : nullptr;
    // An empty entry, or one without an object, writes a Java null over whatever the slot held.
    env->SetObjectArrayElement(array, start + i, object ? object->getJavaValue() : nullptr);
    // Checked after every store, because Java raises an exception for an object that does not
    // match the array's element class, and further JNI calls must not run with it pending.
    if (jniExceptionOccurred(env, "Error occurred during SetObjectArrayElement()")) return false;
  }
  return true;
}

bool JavaObjectArray::setArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (values.kind != VectorValue::OBJECTS || values.values == nullptr) {
    LOG(WARNING) << "Invalid vector values found when setting array region";
    return false;
  }
  const auto& vector = *static_cast<JavaValueVector*>(values.values);
  if (isNull()) return false;
  int32_t count = getAndEnsureVectorSize4SetRegion(start, vector, env);
  if (count <= 0) return false;
  return setArrayElements(getTypedJavaValue<jobjectArray>(), start, count, vector, env);
}

bool JavaObjectArray::getArrayRegion(int32_t start, VectorValue& values, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (values.kind != VectorValue::OBJECTS || values.values == nullptr) {
    LOG(WARNING) << "Invalid vector values found when getting array region";
    return false;
  }
  auto& vector = *static_cast<JavaValueVector*>(values.values);
  if (isNull()) return false;
  if (start < 0) {
    // Java refuses it; the vector is not grown by -start entries for it.
    LOG(WARNING) << "Error occurred during GetObjectArrayElement() refused: negative start "
                 << start;
    return false;
  }
  int32_t count = getAndEnsureVectorSize4GetRegion(start, vector, env);
  // The env is tested here as well because a cached length lets the size helper succeed without
  // one.
  if (count <= 0 || env == nullptr) return false;
  auto arrayClass = getArrayClass();
  std::shared_ptr<JavaValueType> elementType = arrayClass ? arrayClass->getElementType() : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    jobject element = env->GetObjectArrayElement(getTypedJavaValue<jobjectArray>(), start + i);
    if (jniExceptionOccurred(env, "Error occurred during GetObjectArrayElement()")) return false;
    // Stays empty for a Java null, which setArrayElements turns back into null when the vector is
    // written again.
    JavaValuePtr entry;
    if (element != nullptr) {
      entry = std::make_shared<JavaValue>(elementType,
                                          arrayClass ? arrayClass->wrapElement(element, env)
                                                     : nullptr);
    }
    vector[static_cast<size_t>(i)] = entry;
  }
  return true;
}
