#include "jvm/java_box.h"

#include <mutex>

#include "common/logging.h"
#include "jvm/java_class_info.h"
#include "jvm/jni_state.h"

namespace {

template <typename Native>
Native fromPrim(const PrimValue& v);
template <>
bool fromPrim<bool>(const PrimValue& v) { return v.z != 0; }
template <>
jbyte fromPrim<jbyte>(const PrimValue& v) { return v.b; }
template <>
jshort fromPrim<jshort>(const PrimValue& v) { return v.s; }
template <>
jchar fromPrim<jchar>(const PrimValue& v) { return v.c; }
template <>
jint fromPrim<jint>(const PrimValue& v) { return v.i; }
template <>
jlong fromPrim<jlong>(const PrimValue& v) { return v.j; }
template <>
jfloat fromPrim<jfloat>(const PrimValue& v) { return v.f; }
template <>
jdouble fromPrim<jdouble>(const PrimValue& v) { return v.d; }

jvalue toArg(bool v) { jvalue a{}; a.z = v ? JNI_TRUE : JNI_FALSE; return a; }
jvalue toArg(jbyte v) { jvalue a{}; a.b = v; return a; }
jvalue toArg(jshort v) { jvalue a{}; a.s = v; return a; }
jvalue toArg(jchar v) { jvalue a{}; a.c = v; return a; }
jvalue toArg(jint v) { jvalue a{}; a.i = v; return a; }
jvalue toArg(jlong v) { jvalue a{}; a.j = v; return a; }
jvalue toArg(jfloat v) { jvalue a{}; a.f = v; return a; }
jvalue toArg(jdouble v) { jvalue a{}; a.d = v; return a; }

}  // namespace

template <typename Self, typename W, BuiltinType BT, typename Native>
JavaBoxClassOf<Self, W, BT, Native>::JavaBoxClassOf(const char* className, const char* letter,
                                                    const char* unboxName)
    : _className(className), _letter(letter), _unboxName(unboxName) {
  this->setClassName(className);
}

template <typename Self, typename W, BuiltinType BT, typename Native>
bool JavaBoxClassOf<Self, W, BT, Native>::init(JNIEnv* env) {
  if (!JavaClass::init(env)) return false;
  std::shared_ptr<JavaClassInfo> info = this->getClassInfo();
  _valueOfMethod = info->getStaticMethod(env, "valueOf", _className, _letter, nullptr);
  _unboxMethod = info->getMethod(env, _unboxName, _letter, nullptr);
  return true;
}

template <typename Self, typename W, BuiltinType BT, typename Native>
jobject JavaBoxClassOf<Self, W, BT, Native>::toJava(Native value, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass clazz = this->getClass();
  if (env == nullptr || clazz == nullptr || _valueOfMethod == nullptr) {
    LOG(WARNING) << "Error occurred during toJava(), no valueOf for " << this->className2Print();
    return nullptr;
  }
  jvalue arg = toArg(value);
  jobject box = env->CallStaticObjectMethodA(clazz, _valueOfMethod, &arg);
  if (jniExceptionOccurred(env, "Error occurred during toJava()")) return nullptr;
  return box;
}

template <typename Self, typename W, BuiltinType BT, typename Native>
std::shared_ptr<JavaObject> JavaBoxClassOf<Self, W, BT, Native>::wrap(Native value, JNIEnv* env) {
  jobject box = toJava(value, env);
  if (box == nullptr) return nullptr;
  std::shared_ptr<JavaObject> wrapped = wrap(box, env);
  if (!wrapped) {
    JNIEnv* own = checkAndGetJniEnv(env);
    if (own != nullptr) own->DeleteLocalRef(box);
  }
  return wrapped;
}

template <typename Self, typename W, BuiltinType BT, typename Native>
std::shared_ptr<JavaObject> JavaBoxClassOf<Self, W, BT, Native>::wrap(PrimValue& value, JNIEnv*) {
  return wrap(fromPrim<Native>(value), nullptr);
}

template <typename Self, typename W, BuiltinType BT, typename Native>
std::shared_ptr<JavaObject> JavaBoxClassOf<Self, W, BT, Native>::wrap(jobject obj, JNIEnv* env) {
  return W::makeLocal(obj, env);
}

#define YELVO_DEFINE_BOX(CLASS, WRAPPER, KIND, NATIVE, NAME, LETTER, UNBOX) \
  template class JavaBoxClassOf<CLASS, WRAPPER, KIND, NATIVE>;              \
  CLASS::CLASS() : JavaBoxClassOf(NAME, LETTER, UNBOX) {}                   \
  CLASS::~CLASS() = default;                                                \
  WRAPPER::~WRAPPER() = default;

YELVO_DEFINE_BOX(JavaBooleanClass, JavaBoolean, BT_BOOLEAN, bool, "java/lang/Boolean", "Z",
                 "booleanValue")
YELVO_DEFINE_BOX(JavaByteClass, JavaByte, BT_BYTE, jbyte, "java/lang/Byte", "B", "byteValue")
YELVO_DEFINE_BOX(JavaShortClass, JavaShort, BT_SHORT, jshort, "java/lang/Short", "S",
                 "shortValue")
YELVO_DEFINE_BOX(JavaCharacterClass, JavaCharacter, BT_CHAR, jchar, "java/lang/Character", "C",
                 "charValue")
YELVO_DEFINE_BOX(JavaIntegerClass, JavaInteger, BT_INT, jint, "java/lang/Integer", "I",
                 "intValue")
YELVO_DEFINE_BOX(JavaLongClass, JavaLong, BT_LONG, jlong, "java/lang/Long", "J", "longValue")
YELVO_DEFINE_BOX(JavaFloatClass, JavaFloat, BT_FLOAT, jfloat, "java/lang/Float", "F",
                 "floatValue")
YELVO_DEFINE_BOX(JavaDoubleClass, JavaDouble, BT_DOUBLE, jdouble, "java/lang/Double", "D",
                 "doubleValue")
#undef YELVO_DEFINE_BOX

namespace {

// One boxed constant per value, made once under a lock (no second global
// reference is ever made and lost). Lock order: this mutex, then the
// registry's (theClass); nothing calls here holding the registry's mutex.
jobject cachedBoolean(bool value, JNIEnv* env) {
  static std::mutex mutex;
  static jobject cache[2] = {nullptr, nullptr};
  std::lock_guard<std::mutex> lock(mutex);
  jobject& slot = cache[value ? 1 : 0];
  if (slot != nullptr) return slot;
  std::shared_ptr<JavaBooleanClass> clazz = JavaBooleanClass::theClass(env);
  if (!clazz) return nullptr;
  jobject box = clazz->toJava(value, env);
  if (box == nullptr) return nullptr;
  std::shared_ptr<JavaBoolean> global = JavaBoolean::makeGlobal(box, env);
  if (!global) {
    JNIEnv* own = checkAndGetJniEnv(env);
    if (own != nullptr) own->DeleteLocalRef(box);
    return nullptr;
  }
  slot = global->leakJavaValue();
  return slot;
}

}  // namespace

jobject JavaBooleanClass::trueValue(JNIEnv* env) { return cachedBoolean(true, env); }
jobject JavaBooleanClass::falseValue(JNIEnv* env) { return cachedBoolean(false, env); }

std::shared_ptr<JavaBoolean> JavaBoolean::makeLocal(JNIEnv* env, bool value) {
  std::shared_ptr<JavaBooleanClass> clazz = JavaBooleanClass::theClass(env);
  if (!clazz) return nullptr;
  return makeLocal(clazz->toJava(value, env), env);
}

std::shared_ptr<JavaBoolean> JavaBoolean::makeGlobal(jobject obj, JNIEnv* env) {
  auto wrapper = std::make_shared<JavaBoolean>(JniRefPolicy::GLOBAL);
  return wrapper->initWith(env, obj) ? wrapper : nullptr;
}
