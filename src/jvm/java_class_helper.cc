#include "jvm/java_class_helper.h"

#include "common/logging.h"
#include "jvm/details/prim_kinds.h"
#include "jvm/java_class.h"
#include "jvm/java_member_info.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_state.h"

namespace {

// The JNI failure routine; the message is built only on failure.
bool callFailed(JNIEnv* env, const char* function, const JavaClass& clazz) {
  if (!env->ExceptionCheck()) return false;
  const std::string what = std::string("JNIEnv ") + function + " failed for ";
  return jniExceptionOccurred(env, what.c_str(), clazz.className2Print());
}

}  // namespace

JavaValuePtr JavaClassHelper::getField(JNIEnv* env, JavaClass& clazz,
                                       const std::shared_ptr<JavaFieldInfo>& field) {
  std::shared_ptr<JavaValueType> type = field ? field->getFieldType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Getting field failed due to failure of getting field type";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jclass cls = clazz.getClass();
  jfieldID id = field->jfield();
  if (type->isClass()) {
    jobject result = env->GetStaticObjectField(cls, id);
    if (jniExceptionOccurred(env, "JNIEnv GetStaticObjectField failed for ",
                             clazz.className2Print())) {
      return nullptr;
    }
    return JavaUtil::buildReturnValue(env, type, result);
  }
  PrimValue prim{};
  const char* function = nullptr;
#define YELVO_STATIC_GET(KIND, MEMBER, NAME)        \
  case KIND:                                        \
    prim.MEMBER = env->GetStatic##NAME##Field(cls, id); \
    function = "GetStatic" #NAME "Field";           \
    break;
  switch (type->getBuiltinType()) {
    YELVO_JVM_FOR_EACH_PRIM(YELVO_STATIC_GET)
    default:
      LOG(WARNING) << "JavaClassHelper::primitiveGetField failed, field type:"
                   << builtinTypeName(type->getBuiltinType());
      return nullptr;
  }
#undef YELVO_STATIC_GET
  if (callFailed(env, function, clazz)) {
    return nullptr;
  }
  return type->wrapPrim(prim);
}

JavaValuePtr JavaClassHelper::setField(JNIEnv* env, JavaClass& clazz,
                                       const std::shared_ptr<JavaFieldInfo>& field,
                                       jvalue& value) {
  std::shared_ptr<JavaValueType> type = field ? field->getFieldType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Setting field failed due to failure of getting field type";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jclass cls = clazz.getClass();
  jfieldID id = field->jfield();
  const char* function = nullptr;
#define YELVO_STATIC_SET(KIND, MEMBER, NAME)          \
  case KIND:                                          \
    env->SetStatic##NAME##Field(cls, id, value.MEMBER); \
    function = "SetStatic" #NAME "Field";             \
    break;
  if (type->isClass()) {
    env->SetStaticObjectField(cls, id, value.l);
    function = "SetStaticObjectField";
  } else {
    switch (type->getBuiltinType()) {
      YELVO_JVM_FOR_EACH_PRIM(YELVO_STATIC_SET)
      default:
        LOG(WARNING) << "JavaClassHelper::primitiveSetField failed, field type:"
                     << builtinTypeName(type->getBuiltinType());
        return nullptr;
    }
  }
#undef YELVO_STATIC_SET
  if (callFailed(env, function, clazz)) {
    return nullptr;
  }
  return JavaValue::voidValue();
}

JavaValuePtr JavaClassHelper::invoke(JNIEnv* env, JavaClass& clazz,
                                     const std::shared_ptr<JavaMethodInfo>& method) {
  return call(env, clazz, method, nullptr, false);
}

JavaValuePtr JavaClassHelper::invoke(JNIEnv* env, JavaClass& clazz,
                                     const std::shared_ptr<JavaMethodInfo>& method,
                                     const jvalue* args) {
  static const jvalue kNoArgs[1] = {};
  return call(env, clazz, method, args != nullptr ? args : kNoArgs, true);
}

JavaValuePtr JavaClassHelper::call(JNIEnv* env, JavaClass& clazz,
                                   const std::shared_ptr<JavaMethodInfo>& method,
                                   const jvalue* args, bool withArgs) {
  std::shared_ptr<JavaValueType> type = method ? method->getReturnType() : nullptr;
  if (!type) {
    LOG(WARNING) << "Invoking failed due to failure of getting method returnType";
    return nullptr;
  }
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jclass cls = clazz.getClass();
  jmethodID id = method->jmethod();
  if (type->isClass()) {
    jobject result = withArgs ? env->CallStaticObjectMethodA(cls, id, args)
                              : env->CallStaticObjectMethod(cls, id);
    if (jniExceptionOccurred(env,
                             withArgs ? "JNIEnv CallStaticObjectMethodA failed for "
                                      : "JNIEnv CallStaticObjectMethod failed for ",
                             clazz.className2Print())) {
      return nullptr;
    }
    return JavaUtil::buildReturnValue(env, type, result);
  }
  if (type->isVoid()) {
    withArgs ? env->CallStaticVoidMethodA(cls, id, args) : env->CallStaticVoidMethod(cls, id);
    if (jniExceptionOccurred(env,
                             withArgs ? "JNIEnv CallStaticVoidMethodA failed for "
                                      : "JNIEnv CallStaticVoidMethod failed for ",
                             clazz.className2Print())) {
      return nullptr;
    }
    return JavaValue::voidValue();
  }
  PrimValue prim{};
  const char* function = nullptr;
#define YELVO_STATIC_CALL(KIND, MEMBER, NAME)                                   \
  case KIND:                                                                    \
    prim.MEMBER = withArgs ? env->CallStatic##NAME##MethodA(cls, id, args)      \
                           : env->CallStatic##NAME##Method(cls, id);            \
    function = withArgs ? "CallStatic" #NAME "MethodA" : "CallStatic" #NAME "Method"; \
    break;
  switch (type->getBuiltinType()) {
    YELVO_JVM_FOR_EACH_PRIM(YELVO_STATIC_CALL)
    default:
      LOG(WARNING) << "JavaClassHelper::primitiveInvoke failed, return type:"
                   << builtinTypeName(type->getBuiltinType());
      return nullptr;
  }
#undef YELVO_STATIC_CALL
  if (callFailed(env, function, clazz)) {
    return nullptr;
  }
  return type->wrapPrim(prim);
}
