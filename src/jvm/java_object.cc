#include "jvm/java_object.h"

#include <cstring>

#include "common/logging.h"
#include "jvm/details/prim_kinds.h"
#include "jvm/java_class_info.h"
#include "jvm/java_string.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"

namespace {

const YdoStringPtr& javaInterfaceText() {
  static const YdoStringPtr text = std::make_shared<std::string>("JavaInterface");
  return text;
}

// Field type texts as reflection names them, or as JNI letters.
bool typeIs(const FieldMapping& m, const char* letter, const char* keyword) {
  return m.isType(letter) || m.isType(keyword);
}

}  // namespace

// ---------------------------------------------------------------- JavaObject

JavaObject::JavaObject(const JniRefPolicy& policy) : _policy(policy) {}

JavaObject::JavaObject(const std::shared_ptr<JavaClass>& clazz, const JniRefPolicy& policy)
    : _policy(policy), _class(clazz) {}

JavaObject::~JavaObject() {
  if (_obj != nullptr) {
    JNIEnv* env = checkAndGetJniEnv(nullptr);
    if (env != nullptr) _policy.deleteRef(env, _obj);
    _obj = nullptr;
  }
  _fieldMappings.reset();
  _class.reset();
}

void JavaObject::setJavaValue(JNIEnv* env, jobject obj) {
  releaseJavaValue(env);
  _obj = _policy.makeNewRef(env, obj);
}

void JavaObject::releaseJavaValue(JNIEnv* env) {
  if (_obj == nullptr) return;
  _policy.deleteRef(env, _obj);
  _obj = nullptr;
}

jobject JavaObject::leakJavaValue() { return JniRefPolicy::leakRef(&_obj); }

YdoStringPtr JavaObject::getClassName() const { return _class ? _class->getClassName() : nullptr; }

YdoStringPtr JavaObject::getSimpleClassName() const {
  return _class ? _class->getSimpleName() : nullptr;
}

const char* JavaObject::className2Print() const {
  return _class ? _class->className2Print() : JniStrUtil::toPrint(static_cast<const char*>(nullptr));
}

bool JavaObject::initWith(JNIEnv* env) {
  if (!_class || !_class->getClassInfo()) return false;
  jobject instance = _class->getClassInfo()->newRawInstance(env);
  setJavaValue(env, instance);
  return _obj != nullptr;
}

bool JavaObject::initWith(JNIEnv* env, jobject obj) {
  if (!_class) return false;
  env = checkAndGetJniEnv(env);
  if (obj != nullptr) setJavaValue(env, obj);
  return true;
}

bool JavaObject::isInstanceOf(const std::shared_ptr<JavaClass>& clazz, JNIEnv* env) {
  if (_obj == nullptr || !clazz) return false;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  jboolean answer = env->IsInstanceOf(_obj, clazz->getClass());
  if (jniExceptionOccurred(env, "JNIEnv IsInstanceOf failed")) return false;
  return answer == JNI_TRUE;
}

bool JavaObject::equals(jobject obj) {
  JNIEnv* env = checkAndGetJniEnv(nullptr);
  return env != nullptr && env->IsSameObject(_obj, obj) == JNI_TRUE;
}

YdoStringPtr JavaObject::toString() {
  if (_obj == nullptr) return javaNullText();
  if (_class && _class->isInterface()) return javaInterfaceText();
  JNIEnv* env = checkAndGetJniEnv(nullptr);
  std::shared_ptr<JavaObjectClass> objectClass = JavaObjectClass::theClass(env);
  return objectClass ? objectClass->toString(_obj, env) : nullptr;
}

void JavaObject::copyFromJava(JNIEnv* env, const FieldMapping& m) {
  jfieldID id = m.field->jfield();
  const char* name = JniStrUtil::toPrint(m.field->getName());
  if (typeIs(m, "I", "int")) {
    *static_cast<int32_t*>(m.target) = env->GetIntField(_obj, id);
  } else if (typeIs(m, "S", "short")) {
    *static_cast<int16_t*>(m.target) = env->GetShortField(_obj, id);
  } else if (typeIs(m, "Z", "boolean")) {
    *static_cast<bool*>(m.target) = env->GetBooleanField(_obj, id) != 0;
  } else if (typeIs(m, "F", "float")) {
    *static_cast<float*>(m.target) = env->GetFloatField(_obj, id);
  } else if (typeIs(m, "D", "double")) {
    *static_cast<double*>(m.target) = env->GetDoubleField(_obj, id);
  } else if (typeIs(m, "java/lang/String", "java.lang.String")) {
    jobject value = env->GetObjectField(_obj, id);
    if (!jniExceptionOccurred(env, "JNIEnv GetObjectField failed for ", name)) {
      static_cast<JavaObject*>(m.target)->initWith(env, value);
    }
    return;
  } else if (typeIs(m, "B", "byte")) {
    *static_cast<int8_t*>(m.target) = env->GetByteField(_obj, id);
  } else if (typeIs(m, "C", "char")) {
    *static_cast<uint32_t*>(m.target) = env->GetCharField(_obj, id);
  } else {
    LOG(WARNING) << "Unable to copy data to field " << name;
    return;
  }
  jniExceptionOccurred(env, "JNIEnv field read failed for ", name);
}

void JavaObject::copyToJava(JNIEnv* env, const FieldMapping& m) {
  jfieldID id = m.field->jfield();
  const char* name = JniStrUtil::toPrint(m.field->getName());
  if (typeIs(m, "I", "int")) {
    env->SetIntField(_obj, id, *static_cast<int32_t*>(m.target));
  } else if (typeIs(m, "S", "short")) {
    env->SetShortField(_obj, id, *static_cast<int16_t*>(m.target));
  } else if (typeIs(m, "Z", "boolean")) {
    uint8_t byte = 0;
    std::memcpy(&byte, m.target, 1);
    env->SetBooleanField(_obj, id, static_cast<jboolean>(byte & 1));
  } else if (typeIs(m, "F", "float")) {
    env->SetFloatField(_obj, id, *static_cast<float*>(m.target));
  } else if (typeIs(m, "D", "double")) {
    env->SetDoubleField(_obj, id, *static_cast<double*>(m.target));
  } else if (typeIs(m, "java/lang/String", "java.lang.String")) {
    env->SetObjectField(_obj, id, static_cast<JavaObject*>(m.target)->getJavaValue());
  } else if (typeIs(m, "B", "byte")) {
    env->SetByteField(_obj, id, *static_cast<int8_t*>(m.target));
  } else if (typeIs(m, "C", "char")) {
    env->SetCharField(_obj, id, static_cast<jchar>(*static_cast<uint32_t*>(m.target) & 0xFFFF));
  } else {
    LOG(WARNING) << "Unable to copy data to field " << name;
    return;
  }
  jniExceptionOccurred(env, "JNIEnv field write failed for ", name);
}

bool JavaObject::syncFromJavaValue(JNIEnv* env) {
  if (!_fieldMappings || _obj == nullptr) return true;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  VLOG(10) << "Setting fields from Java object of type "
           << JniStrUtil::toPrint(getSimpleClassName());
  for (const auto& mapping : *_fieldMappings) {
    if (!mapping || !mapping->field || mapping->target == nullptr) continue;
    VLOG(10) << "Copying field " << JniStrUtil::toPrint(mapping->field->getName());
    copyFromJava(env, *mapping);
  }
  return true;
}

bool JavaObject::syncToJavaValue(JNIEnv* env) {
  if (_obj == nullptr) return false;
  VLOG(99) << "Converting native instance of " << JniStrUtil::toPrint(getSimpleClassName())
           << " to Java instance";
  if (!_fieldMappings) return true;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  VLOG(99) << "Copying fields to Java object of type "
           << JniStrUtil::toPrint(getSimpleClassName());
  for (const auto& mapping : *_fieldMappings) {
    if (!mapping || !mapping->field || mapping->target == nullptr) continue;
    VLOG(99) << "Copying field " << JniStrUtil::toPrint(mapping->field->getName());
    copyToJava(env, *mapping);
  }
  return true;
}

JavaValuePtr JavaObject::invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::invoke(env, *this, method);
}

JavaValuePtr JavaObject::invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                                const jvalue* args) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::invoke(env, *this, method, args);
}

JavaValuePtr JavaObject::invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                          const std::shared_ptr<JavaMethodInfo>& method) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::invokeNonvirtual(env, *this, type, method);
}

JavaValuePtr JavaObject::invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                          const std::shared_ptr<JavaMethodInfo>& method,
                                          const jvalue* args) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::invokeNonvirtual(env, *this, type, method, args);
}

JavaValuePtr JavaObject::getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::getField(env, *this, field);
}

JavaValuePtr JavaObject::setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field,
                                  jvalue& value) {
  if (isNull()) return nullptr;
  return JavaObjectHelper::setField(env, *this, field, value);
}

// ---------------------------------------------------------------- JavaObjectHelper

namespace {

// The JNI function names of one call kind: virtual without / with
// arguments, non-virtual without / with arguments.
struct CallNames {
  const char* names[4];
};

const char* callName(const CallNames& n, bool nonvirtual, bool withArgs) {
  return n.names[(nonvirtual ? 2 : 0) + (withArgs ? 1 : 0)];
}

// The JNI failure routine for a call; the message is built only on failure.
bool callFailed(JNIEnv* env, const char* function, bool nonvirtual, const JavaObject& obj) {
  if (!env->ExceptionCheck()) return false;
  const std::string what =
      std::string("JNIEnv ") + function + (nonvirtual ? " failed for class " : " failed for ");
  return jniExceptionOccurred(env, what.c_str(), obj.className2Print());
}

}  // namespace

JavaValuePtr JavaObjectHelper::invoke(JNIEnv* env, JavaObject& obj,
                                      const std::shared_ptr<JavaMethodInfo>& method) {
  return call(env, obj, nullptr, method, nullptr);
}

JavaValuePtr JavaObjectHelper::invoke(JNIEnv* env, JavaObject& obj,
                                      const std::shared_ptr<JavaMethodInfo>& method,
                                      const jvalue* args) {
  static const jvalue kNoArgs[1] = {};
  return call(env, obj, nullptr, method, args != nullptr ? args : kNoArgs);
}

JavaValuePtr JavaObjectHelper::invokeNonvirtual(JNIEnv* env, JavaObject& obj,
                                                const std::shared_ptr<JavaValueType>& type,
                                                const std::shared_ptr<JavaMethodInfo>& method) {
  jclass clazz = type && type->getJavaClass() ? type->getJavaClass()->getClass() : nullptr;
  if (clazz == nullptr) {
    LOG(WARNING) << "Invoking non-virtual failed, no class given for " << obj.className2Print();
    return nullptr;
  }
  return call(env, obj, clazz, method, nullptr);
}

JavaValuePtr JavaObjectHelper::invokeNonvirtual(JNIEnv* env, JavaObject& obj,
                                                const std::shared_ptr<JavaValueType>& type,
                                                const std::shared_ptr<JavaMethodInfo>& method,
                                                const jvalue* args) {
  static const jvalue kNoArgs[1] = {};
  jclass clazz = type && type->getJavaClass() ? type->getJavaClass()->getClass() : nullptr;
  if (clazz == nullptr) {
    LOG(WARNING) << "Invoking non-virtual failed, no class given for " << obj.className2Print();
    return nullptr;
  }
  return call(env, obj, clazz, method, args != nullptr ? args : kNoArgs);
}

JavaValuePtr JavaObjectHelper::call(JNIEnv* env, JavaObject& obj, jclass clazz,
                                    const std::shared_ptr<JavaMethodInfo>& method,
                                    const jvalue* args) {
  std::shared_ptr<JavaValueType> type = method ? method->getReturnType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Invoking failed due to failure of getting method returnType";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  const bool nonvirtual = clazz != nullptr;
  const bool withArgs = args != nullptr;
  jobject self = obj.getJavaValue();
  jmethodID id = method->jmethod();
  if (type->isClass()) {
    static const CallNames kNames{{"CallObjectMethod", "CallObjectMethodA",
                                   "CallNonvirtualObjectMethod", "CallNonvirtualObjectMethodA"}};
    jobject result = nonvirtual ? (withArgs ? env->CallNonvirtualObjectMethodA(self, clazz, id, args)
                                            : env->CallNonvirtualObjectMethod(self, clazz, id))
                                : (withArgs ? env->CallObjectMethodA(self, id, args)
                                            : env->CallObjectMethod(self, id));
    if (callFailed(env, callName(kNames, nonvirtual, withArgs), nonvirtual, obj)) {
      return nullptr;
    }
    return JavaUtil::buildReturnValue(env, type, result);
  }
  if (type->isVoid()) {
    static const CallNames kNames{{"CallVoidMethod", "CallVoidMethodA", "CallNonvirtualVoidMethod",
                                   "CallNonvirtualVoidMethodA"}};
    if (nonvirtual) {
      withArgs ? env->CallNonvirtualVoidMethodA(self, clazz, id, args)
               : env->CallNonvirtualVoidMethod(self, clazz, id);
    } else {
      withArgs ? env->CallVoidMethodA(self, id, args) : env->CallVoidMethod(self, id);
    }
    if (callFailed(env, callName(kNames, nonvirtual, withArgs), nonvirtual, obj)) {
      return nullptr;
    }
    return JavaValue::voidValue();
  }
  return primitiveInvoke(env, obj, clazz, type, method, args);
}

JavaValuePtr JavaObjectHelper::primitiveInvoke(JNIEnv* env, JavaObject& obj, jclass clazz,
                                               const std::shared_ptr<JavaValueType>& type,
                                               const std::shared_ptr<JavaMethodInfo>& method,
                                               const jvalue* args) {
  const bool nonvirtual = clazz != nullptr;
  const bool withArgs = args != nullptr;
  jobject self = obj.getJavaValue();
  jmethodID id = method->jmethod();
  PrimValue prim{};
  const char* function = nullptr;
// One row of the call table: the four JNI functions of a primitive kind.
#define YELVO_PRIM_CALL(KIND, MEMBER, NAME)                                             \
  case KIND: {                                                                          \
    static const CallNames kNames{{"Call" #NAME "Method", "Call" #NAME "MethodA",       \
                                   "CallNonvirtual" #NAME "Method",                     \
                                   "CallNonvirtual" #NAME "MethodA"}};                  \
    function = callName(kNames, nonvirtual, withArgs);                                 \
    prim.MEMBER = nonvirtual ? (withArgs ? env->CallNonvirtual##NAME##MethodA(self, clazz, id, args) \
                                         : env->CallNonvirtual##NAME##Method(self, clazz, id)) \
                             : (withArgs ? env->Call##NAME##MethodA(self, id, args)     \
                                         : env->Call##NAME##Method(self, id));          \
    break;                                                                              \
  }
  switch (type->getBuiltinType()) {
    YELVO_JVM_FOR_EACH_PRIM(YELVO_PRIM_CALL)
    default:
      LOG(WARNING) << (nonvirtual ? "JavaObjectHelper::primitiveInvokeNonvirtual failed, return type:"
                                  : "JavaObjectHelper::primitiveInvoke failed, return type:")
                   << builtinTypeName(type->getBuiltinType());
      return nullptr;
  }
#undef YELVO_PRIM_CALL
  if (callFailed(env, function, nonvirtual, obj)) {
    return nullptr;
  }
  return type->wrapPrim(prim);
}

JavaValuePtr JavaObjectHelper::getField(JNIEnv* env, JavaObject& obj,
                                        const std::shared_ptr<JavaFieldInfo>& field) {
  std::shared_ptr<JavaValueType> type = field ? field->getFieldType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Getting field failed due to failure of getting field type";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  if (type->isClass()) {
    jobject result = env->GetObjectField(obj.getJavaValue(), field->jfield());
    if (jniExceptionOccurred(env, "JNIEnv GetObjectField failed for ", obj.className2Print())) {
      return nullptr;
    }
    return JavaUtil::buildReturnValue(env, type, result);
  }
  return primitiveGetField(env, obj, type, field);
}

JavaValuePtr JavaObjectHelper::setField(JNIEnv* env, JavaObject& obj,
                                        const std::shared_ptr<JavaFieldInfo>& field,
                                        jvalue& value) {
  std::shared_ptr<JavaValueType> type = field ? field->getFieldType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Getting field failed due to failure of getting field type";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  if (type->isClass()) {
    env->SetObjectField(obj.getJavaValue(), field->jfield(), value.l);
    if (jniExceptionOccurred(env, "JNIEnv SetObjectField failed for ", obj.className2Print())) {
      return nullptr;
    }
    return JavaValue::voidValue();
  }
  return primitiveSetField(env, obj, type, field, value);
}

JavaValuePtr JavaObjectHelper::primitiveGetField(JNIEnv* env, JavaObject& obj,
                                                 const std::shared_ptr<JavaValueType>& type,
                                                 const std::shared_ptr<JavaFieldInfo>& field) {
  jobject self = obj.getJavaValue();
  jfieldID id = field->jfield();
  PrimValue prim{};
  const char* what = nullptr;
#define YELVO_PRIM_GET(KIND, MEMBER, NAME)                    \
  case KIND:                                                  \
    prim.MEMBER = env->Get##NAME##Field(self, id);            \
    what = "JNIEnv Get" #NAME "Field failed for ";            \
    break;
  switch (type->getBuiltinType()) {
    YELVO_JVM_FOR_EACH_PRIM(YELVO_PRIM_GET)
    default:
      LOG(WARNING) << "JavaObjectHelper::primitiveGetField failed, field type:"
                   << builtinTypeName(type->getBuiltinType()) << " for " << obj.className2Print();
      return nullptr;
  }
#undef YELVO_PRIM_GET
  if (jniExceptionOccurred(env, what, obj.className2Print())) return nullptr;
  return type->wrapPrim(prim);
}

JavaValuePtr JavaObjectHelper::primitiveSetField(JNIEnv* env, JavaObject& obj,
                                                 const std::shared_ptr<JavaValueType>& type,
                                                 const std::shared_ptr<JavaFieldInfo>& field,
                                                 jvalue& value) {
  jobject self = obj.getJavaValue();
  jfieldID id = field->jfield();
  const char* what = nullptr;
#define YELVO_PRIM_SET(KIND, MEMBER, NAME)                    \
  case KIND:                                                  \
    env->Set##NAME##Field(self, id, value.MEMBER);            \
    what = "JNIEnv Set" #NAME "Field failed for ";            \
    break;
  switch (type->getBuiltinType()) {
    YELVO_JVM_FOR_EACH_PRIM(YELVO_PRIM_SET)
    default:
      LOG(WARNING) << "JavaObjectHelper::primitiveSetField failed, field type:"
                   << builtinTypeName(type->getBuiltinType()) << " for " << obj.className2Print();
      return nullptr;
  }
#undef YELVO_PRIM_SET
  if (jniExceptionOccurred(env, what, obj.className2Print())) return nullptr;
  return JavaValue::voidValue();
}

// ---------------------------------------------------------------- JavaObjectValue

JavaObjectValue::JavaObjectValue(const JniRefPolicy& policy)
    : JavaObject(JavaObjectClass::theClass(nullptr), policy) {}

JavaObjectValue::~JavaObjectValue() = default;

std::shared_ptr<JavaObjectValue> JavaObjectValue::makeLocal(jobject obj, JNIEnv* env) {
  auto value = std::make_shared<JavaObjectValue>(JniRefPolicy::LOCAL);
  return value->initWith(env, obj) ? value : nullptr;
}

std::shared_ptr<JavaObjectValue> JavaObjectValue::makeGlobal(jobject obj, JNIEnv* env) {
  auto value = std::make_shared<JavaObjectValue>(JniRefPolicy::GLOBAL);
  value->initWith(env, obj);
  return value;
}

// ---------------------------------------------------------------- JavaObjectClass

JavaObjectClass::JavaObjectClass()
    : _objectMethods{"clone",  "equals",    "finalize", "getClass", "hashCode",
                     "notify", "notifyAll", "toString", "wait"} {
  setClassName("java/lang/Object");
}

JavaObjectClass::~JavaObjectClass() = default;

bool JavaObjectClass::init(JNIEnv* env) {
  if (!JavaClass::init(env)) return false;
  env = checkAndGetJniEnv(env);
  _toStringMethod = getClassInfo()->getMethod(env, "toString", "java/lang/String", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get Object toString() method")) return false;
  return true;
}

std::shared_ptr<JavaObject> JavaObjectClass::wrap(jobject obj, JNIEnv* env) {
  return JavaObjectValue::makeLocal(obj, env);
}

YdoStringPtr JavaObjectClass::toString(jobject obj, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (obj == nullptr || env == nullptr || _toStringMethod == nullptr) return nullptr;
  auto text = static_cast<jstring>(env->CallObjectMethod(obj, _toStringMethod));
  if (jniExceptionOccurred(env, "JNIEnv Object.toString() failed")) return nullptr;
  YdoStringPtr result = JavaString::fromJava(text, env);
  if (text != nullptr) env->DeleteLocalRef(text);
  return result;
}

bool JavaObjectClass::isObjectMethod(const std::string& name) const {
  return _objectMethods.count(name) != 0;
}
