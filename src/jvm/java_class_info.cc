#include "jvm/java_class_info.h"

#include <algorithm>

#include "common/logging.h"
#include "jvm/java_util.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"

bool JavaClassInfo::initWith(const YdoStringPtr& name, bool loadMembers, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass clazz = JavaUtil::findClass(name, env);
  if (clazz == nullptr) return false;
  return initWith(name, clazz, loadMembers, env);
}

bool JavaClassInfo::initWith(const YdoStringPtr& name, jclass clazz, bool /*loadMembers*/,
                             JNIEnv* env) {
  if (clazz == nullptr || !name) return false;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  setClassName(name);
  setClass(env, clazz);
  if (_class == nullptr) return false;
  return JavaClassInfoHelper::dumpClass(*this, env);
}

YdoStringPtr JavaClassInfo::normalizeClassName(const YdoStringPtr& name) {
  if (!name || name->find('/') == std::string::npos) return name;
  auto dotted = std::make_shared<std::string>(*name);
  std::replace(dotted->begin(), dotted->end(), '/', '.');
  return dotted;
}

void JavaClassInfo::setClass(JNIEnv* env, jclass clazz) {
  _class = static_cast<jclass>(JniRefPolicy::GLOBAL.makeNewRef(env, clazz));
}

void JavaClassInfo::releaseJavaClass(JNIEnv* env) {
  if (_class == nullptr) return;
  JniRefPolicy::GLOBAL.deleteRef(env, _class);
  _class = nullptr;
}

bool JavaClassInfo::isSameClass(jclass clazz, JNIEnv* env) const {
  if (clazz == nullptr || _class == nullptr) return false;
  env = checkAndGetJniEnv(env);
  return env != nullptr && env->IsSameObject(_class, clazz) == JNI_TRUE;
}

bool JavaClassInfoHelper::dumpClass(JavaClassInfo& info, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass clazz = info.getClass();
  if (env == nullptr || clazz == nullptr) return false;
  jclass classClass = JavaUtil::findClass(std::make_shared<std::string>("java/lang/Class"), env);
  if (classClass == nullptr) return false;
  jmethodID isInterface = JavaUtil::findMethod(env, classClass, "isInterface", "()Z");
  bool ok = isInterface != nullptr;
  if (ok) {
    const jboolean flag = env->CallBooleanMethod(clazz, isInterface);
    ok = !jniExceptionOccurred(env, "JNIEnv CallBooleanMethod failed for ", "isInterface");
    if (ok) info.setInterface(flag == JNI_TRUE);
  }
  env->DeleteLocalRef(classClass);
  if (!ok) return false;
  YdoStringListPtr vars = getTypeVariables(clazz, env);
  if (!vars) return false;
  info.setParamedTypes(vars);
  return true;
}

YdoStringListPtr JavaClassInfoHelper::getTypeVariables(jclass clazz, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || clazz == nullptr) return nullptr;
  jclass classClass = JavaUtil::findClass(std::make_shared<std::string>("java/lang/Class"), env);
  jclass typeClass =
      JavaUtil::findClass(std::make_shared<std::string>("java/lang/reflect/Type"), env);
  YdoStringListPtr result;
  if (classClass != nullptr && typeClass != nullptr) {
    jmethodID getTypeParameters = JavaUtil::findMethod(
        env, classClass, "getTypeParameters", "()[Ljava/lang/reflect/TypeVariable;");
    jmethodID getTypeName =
        JavaUtil::findMethod(env, typeClass, "getTypeName", "()Ljava/lang/String;");
    if (getTypeParameters != nullptr && getTypeName != nullptr) {
      auto params = static_cast<jobjectArray>(env->CallObjectMethod(clazz, getTypeParameters));
      if (!jniExceptionOccurred(env, "JNIEnv CallObjectMethod failed for ",
                                "getTypeParameters") &&
          params != nullptr) {
        result = std::make_shared<YdoStringList>();
        const jsize count = env->GetArrayLength(params);
        for (jsize i = 0; i < count && result; ++i) {
          jobject var = env->GetObjectArrayElement(params, i);
          auto name = var == nullptr ? nullptr
                                     : static_cast<jstring>(env->CallObjectMethod(var, getTypeName));
          if (jniExceptionOccurred(env, "JNIEnv CallObjectMethod failed for ", "getTypeName")) {
            result.reset();
          } else if (name != nullptr) {
            const char* chars = env->GetStringUTFChars(name, nullptr);
            if (chars != nullptr) {
              result->push_back(std::make_shared<std::string>(chars));
              env->ReleaseStringUTFChars(name, chars);
            } else {
              jniExceptionOccurred(env, "JNIEnv GetStringUTFChars failed");
              result.reset();
            }
          }
          if (name != nullptr) env->DeleteLocalRef(name);
          if (var != nullptr) env->DeleteLocalRef(var);
        }
        env->DeleteLocalRef(params);
      }
    }
  }
  if (classClass != nullptr) env->DeleteLocalRef(classClass);
  if (typeClass != nullptr) env->DeleteLocalRef(typeClass);
  return result;
}
