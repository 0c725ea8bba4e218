// JNI lookups and signatures of JavaUtil.

#include "jvm/java_util.h"

#include <algorithm>
#include <cstring>

#include "common/logging.h"
#include "jvm/java_class.h"
#include "jvm/java_string.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_value.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"

jclass JavaUtil::getClass(JNIEnv* env, jobject obj) {
  if (obj == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  VLOG(99) << "Getting class for Java object";
  jclass clazz = env->GetObjectClass(obj);
  if (jniExceptionOccurred(env, "JNIEnv GetObjectClass failed")) return nullptr;
  return clazz;
}

YdoStringPtr JavaUtil::getClassName(jclass clazz, JNIEnv* env) {
  if (clazz == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jclass classClass = env->FindClass("java/lang/Class");
  if (jniExceptionOccurred(env, "JNIEnv FindClass failed for class ", "java/lang/Class") ||
      classClass == nullptr) {
    return nullptr;
  }
  YdoStringPtr result;
  jmethodID getName = getMethodID(env, classClass, "getName", "()Ljava/lang/String;", false);
  if (getName != nullptr) {
    auto name = static_cast<jstring>(env->CallObjectMethod(clazz, getName));
    if (!jniExceptionOccurred(env, "JNIEnv CallObjectMethod failed for ", "getName")) {
      result = JavaString::fromJava(name, env);
    }
    if (name != nullptr) env->DeleteLocalRef(name);
  }
  env->DeleteLocalRef(classClass);
  return result;
}

YdoStringPtr JavaUtil::getObjectClassName(jobject obj, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass clazz = getClass(env, obj);
  if (clazz == nullptr) return nullptr;
  YdoStringPtr name = getClassName(clazz, env);
  env->DeleteLocalRef(clazz);
  return name;
}

std::shared_ptr<JavaValueType> JavaUtil::getValueType(jobject obj, JNIEnv* env) {
  YdoStringPtr name = getObjectClassName(obj, env);
  if (!name) return nullptr;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  return registry ? registry->importType(name) : nullptr;
}

std::shared_ptr<JavaValue> JavaUtil::buildReturnValue(JNIEnv* env,
                                                      const std::shared_ptr<JavaValueType>& type,
                                                      jobject obj) {
  if (!type) return nullptr;
  if (!type->isInterface()) return type->wrapJavaObject(obj);
  env = checkAndGetJniEnv(env);
  const char* declared = JniStrUtil::toPrint(type->getTypeName());
  YdoStringPtr name = getObjectClassName(obj, env);
  if (!name) {
    VLOG(99) << "Failed to get the real class type for return type " << declared;
    if (obj != nullptr && env != nullptr) env->DeleteLocalRef(obj);
    return nullptr;
  }
  VLOG(99) << "Got the real class type " << *name << " for return type " << declared;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  std::shared_ptr<JavaValueType> real = registry ? registry->importType(name) : nullptr;
  if (!real) {
    LOG(WARNING) << "Setting up the real class " << *name << " failed for return type "
                 << declared;
    if (env != nullptr) env->DeleteLocalRef(obj);
    return nullptr;
  }
  VLOG(99) << "Real value type:" << JniStrUtil::toPrint(real->getTypeName())
           << ", return value type:" << declared;
  return type->wrapRealValue(real->wrapJavaObject(obj));
}

YdoStringPtr JavaUtil::getTypeName(const std::shared_ptr<JavaValue>& value) {
  return value && value->getType() ? value->getType()->getTypeName() : nullptr;
}

std::shared_ptr<JavaValueType> JavaUtil::getValueType(const std::shared_ptr<JavaValue>& value) {
  return value ? value->getType() : nullptr;
}

void JavaUtil::setValueType(JavaValue& value, const std::shared_ptr<JavaValueType>& type) {
  value.setType(type);
}

jclass JavaUtil::findClass(const YdoStringPtr& name, JNIEnv* env) {
  if (JniStrUtil::isEmpty(name)) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  VLOG(99) << "Finding class " << *name;
  std::string slashed = *name;
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  jclass clazz = env->FindClass(slashed.c_str());
  if (jniExceptionOccurred(env, "JNIEnv FindClass failed for class ", slashed.c_str())) {
    return nullptr;
  }
  return clazz;
}

jmethodID JavaUtil::getMethodID(JNIEnv* env, jclass clazz, const char* name,
                                const char* signature, bool isStatic) {
  if (clazz == nullptr || name == nullptr || signature == nullptr) return nullptr;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return nullptr;
  jmethodID id = isStatic ? env->GetStaticMethodID(clazz, name, signature)
                          : env->GetMethodID(clazz, name, signature);
  if (jniExceptionOccurred(env, "JNIEnv GetStaticMethodID/GetMethodID failed for ", name)) {
    return nullptr;
  }
  return id;
}

jmethodID JavaUtil::findMethod(JNIEnv* env, jclass clazz, const char* name,
                               const char* signature) {
  if (JniStrUtil::isEmpty(name) || JniStrUtil::isEmpty(signature)) return nullptr;
  return getMethodID(env, clazz, name, signature, false);
}

jmethodID JavaUtil::findStaticMethod(JNIEnv* env, jclass clazz, const char* name,
                                     const char* signature) {
  if (JniStrUtil::isEmpty(name) || JniStrUtil::isEmpty(signature)) return nullptr;
  return getMethodID(env, clazz, name, signature, true);
}

jfieldID JavaUtil::getFieldID(JNIEnv* env, jclass clazz, const char* name,
                              const char* signature, bool isStatic) {
  if (env == nullptr || clazz == nullptr || name == nullptr || signature == nullptr) {
    return nullptr;
  }
  jfieldID id = isStatic ? env->GetStaticFieldID(clazz, name, signature)
                         : env->GetFieldID(clazz, name, signature);
  if (jniExceptionOccurred(env, "JNIEnv GetStaticFieldID/GetFieldID failed for ", name)) {
    return nullptr;
  }
  return id;
}

std::shared_ptr<JavaClassInfo> JavaUtil::getClassInfo(const std::shared_ptr<JavaValueType>& type) {
  if (!type || !type->isClass() || !type->getJavaClass()) return nullptr;
  return type->getJavaClass()->getClassInfo();
}

void JavaUtil::updateAppType(const std::shared_ptr<JavaValueType>& type, void* appType) {
  if (!type) return;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  if (registry) registry->updateAppType(type, appType);
}

std::shared_ptr<JavaValueType> JavaUtil::getClassGenericType(
    const std::shared_ptr<JavaValueType>& type) {
  return type ? type->getClassGenericType() : nullptr;
}

std::shared_ptr<JavaValueType> JavaUtil::getArrayElementType(
    const std::shared_ptr<JavaValueType>& type) {
  return type ? type->getArrayElementType() : nullptr;
}

std::shared_ptr<JavaValueType> JavaUtil::getArrayType(const std::shared_ptr<JavaValueType>& type) {
  return type ? type->getArrayType() : nullptr;
}

std::shared_ptr<JavaValueType> JavaUtil::getClassOfType(const std::shared_ptr<JavaValueType>& type,
                                                        const JavaValueTypeListPtr& args) {
  return type ? type->getClassOfType(args) : nullptr;
}

std::shared_ptr<JavaValueType> JavaUtil::wildCardBound(const std::shared_ptr<JavaValueType>& type,
                                                       bool upper) {
  return type ? type->wildCardBound(upper) : nullptr;
}

JavaValueTypeListPtr JavaUtil::getParamemeterTypes(const std::shared_ptr<JavaValueType>& type) {
  if (!type) return nullptr;
  auto instance = type->getJavaClassAs<JavaParamedClass>();
  return instance ? instance->getParamedTypes() : nullptr;
}

namespace {

bool isPrimitiveLetter(char c) { return std::strchr("ZBCSIJFDV", c) != nullptr && c != '\0'; }

// A complete field descriptor: a primitive letter, "L...;" or "[" + one.
bool isDescriptor(const char* s, size_t len) {
  if (len == 0) return false;
  if (len == 1) return isPrimitiveLetter(s[0]) && s[0] != 'V';
  if (s[0] == 'L') return s[len - 1] == ';' && len > 2;
  if (s[0] == '[') return isDescriptor(s + 1, len - 1);
  return false;
}

}  // namespace

YdoStringPtr JavaUtil::makeNameForSignature(const char* name) {
  if (JniStrUtil::isEmpty(name)) return JniStrUtil::EMPTY;
  const size_t len = std::strlen(name);
  if (len == 1) return std::make_shared<std::string>(name);
  if (name[0] == '[') {
    if (len == 2 || (name[1] == 'L' && name[len - 1] == ';') || isDescriptor(name, len)) {
      return std::make_shared<std::string>(name);
    }
    // An array of a bare class name or of a nested array: "[" + the
    // element's signature.
    return std::make_shared<std::string>("[" + *makeNameForSignature(name + 1));
  }
  if (name[0] == 'L' && name[len - 1] == ';') return std::make_shared<std::string>(name);
  return std::make_shared<std::string>(std::string("L") + name + ";");
}

YdoStringPtr JavaUtil::makeSignature(const char* returnType, ...) {
  va_list args;
  va_start(args, returnType);
  YdoStringPtr signature = makeSignatureWithVaList(returnType, args);
  va_end(args);
  return signature;
}

YdoStringPtr JavaUtil::makeSignatureWithVaList(const char* returnType, va_list args) {
  auto signature = std::make_shared<std::string>("(");
  for (const char* arg = va_arg(args, const char*); arg != nullptr;
       arg = va_arg(args, const char*)) {
    signature->append(*makeNameForSignature(arg));
  }
  signature->append(")");
  signature->append(returnType == nullptr ? "V" : *makeNameForSignature(returnType));
  return signature;
}

YdoStringPtr JavaUtil::makeSignatureWithArgTypes(const char* returnType,
                                                 const YdoStringListPtr& argTypes) {
  auto signature = std::make_shared<std::string>("(");
  if (argTypes) {
    for (const auto& arg : *argTypes) {
      if (!arg) break;
      signature->append(*makeNameForSignature(arg->c_str()));
    }
  }
  signature->append(")");
  signature->append(returnType == nullptr ? "V" : *makeNameForSignature(returnType));
  return signature;
}
