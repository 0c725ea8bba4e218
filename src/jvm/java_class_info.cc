#include "jvm/java_class_info.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <set>

#include "common/logging.h"
#include "jvm/details/local_refs.h"
#include "jvm/java_object.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_util.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"
#include "jvm/reflection_engine.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using jvm_details::deleteLocal;
using jvm_details::deleteLocals;

// Keeps the generic type's text when it is not the raw class itself, and
// releases the generic type.
void keepGenericText(JNIEnv* env, JavaTypeInfo& info, jobject type, jclass raw) {
  if (type != nullptr && env->IsSameObject(type, raw) != JNI_TRUE) {
    JavaClassInfoHelper::getGenericType(info, type, env);
  }
  deleteLocal(env, type);
}

}  // namespace

// ---------------------------------------------------------------- class and state

bool JavaClassInfo::initWith(const YdoStringPtr& name, bool loadMembers, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  jclass clazz = JavaUtil::findClass(name, env);
  if (clazz == nullptr) return false;
  return initWith(name, clazz, loadMembers, env);
}

bool JavaClassInfo::initWith(const YdoStringPtr& name, jclass clazz, bool loadMembers,
                             JNIEnv* env) {
  if (clazz == nullptr || !name) return false;
  env = checkAndGetJniEnv(env);
  if (env == nullptr) return false;
  setClassName(name);
  setClass(env, clazz);
  if (_class == nullptr) return false;
  JavaClassInfoHelper::dumpClass(*this, env);
  if (loadMembers) {
    getFields(env);
    getMethods(env);
  }
  return true;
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

// ---------------------------------------------------------------- members

JavaFieldListPtr JavaClassInfo::getFields(JNIEnv* env) {
  Lock lock(JavaTypeRegistry::typeMutex());
  if (!_fields) _fields = doGetFields(checkAndGetJniEnv(env));
  return _fields;
}

JavaMethodListPtr JavaClassInfo::getMethods(JNIEnv* env) {
  Lock lock(JavaTypeRegistry::typeMutex());
  if (!_methods) _methods = doGetMethods(checkAndGetJniEnv(env));
  return _methods;
}

JavaFieldListPtr JavaClassInfo::doGetFields(JNIEnv* env) {
  return JavaClassInfoHelper::dumpFields(*this, env);
}

JavaMethodListPtr JavaClassInfo::doGetMethods(JNIEnv* env) {
  return JavaClassInfoHelper::dumpMethods(*this, env);
}

size_t JavaClassInfo::getFieldsCount(JNIEnv* env) {
  JavaFieldListPtr fields = getFields(env);
  return fields ? fields->size() : 0;
}

size_t JavaClassInfo::getMethodsCount(JNIEnv* env) {
  JavaMethodListPtr methods = getMethods(env);
  return methods ? methods->size() : 0;
}

bool JavaClassInfo::anyFieldGeneric(JNIEnv* env) {
  JavaFieldListPtr fields = getFields(env);
  if (!fields) return false;
  return std::any_of(fields->begin(), fields->end(),
                     [](const auto& f) { return f && f->isGeneric(); });
}

bool JavaClassInfo::anyMethodGeneric(JNIEnv* env) {
  JavaMethodListPtr methods = getMethods(env);
  if (!methods) return false;
  return std::any_of(methods->begin(), methods->end(),
                     [](const auto& m) { return m && m->isGeneric(); });
}

std::shared_ptr<JavaMethodInfo> JavaClassInfo::getDefaultConstructor(JNIEnv* env) {
  getMethods(env);
  Lock lock(JavaTypeRegistry::typeMutex());
  return _defaultConstructor;
}

std::shared_ptr<JavaMethodInfo> JavaClassInfo::findMethod(const YdoStringPtr& name) {
  JavaMethodListPtr methods = getMethods(nullptr);
  if (methods) {
    for (const auto& m : *methods) {
      if (m && JniStrUtil::equals(m->getName(), name)) return m;
    }
  }
  VLOG(99) << "Finding Java method " << JniStrUtil::toPrint(name) << " failed for "
           << className2Print();
  return nullptr;
}

std::shared_ptr<JavaMethodInfo> JavaClassInfo::findMethod(
    const YdoStringPtr& name, const std::vector<std::shared_ptr<JavaValueType>>& argTypes) {
  JavaMethodListPtr methods = getMethods(nullptr);
  if (methods) {
    for (const auto& m : *methods) {
      if (!m || !JniStrUtil::equals(m->getName(), name) ||
          m->getParametersCount() != argTypes.size()) {
        continue;
      }
      bool accepts = true;
      for (size_t i = 0; i < argTypes.size() && accepts; ++i) {
        const auto& p = (*m->getParameters())[i];
        accepts = p && p->isAssignableFrom(argTypes[i]);
      }
      if (accepts) {
        VLOG(99) << "Found satisfied Java method:";
        VLOG(99) << "The method to find:\n" << *JavaMethodInfo::dumpMethod(name, argTypes);
        VLOG(99) << "The method was found:\n" << *m->dumpMethod();
        return m;
      }
    }
  }
  VLOG(99) << "Finding Java method failed, dumping:";
  VLOG(99) << "The method:\n" << *JavaMethodInfo::dumpMethod(name, argTypes);
  VLOG(99) << "The similar class methods:\n" << JniStrUtil::toPrint(dumpSimilarMethods(name));
  return nullptr;
}

YdoStringPtr JavaClassInfo::dumpSimilarMethods(const YdoStringPtr& name) {
  JavaMethodListPtr methods = getMethods(nullptr);
  if (!methods || methods->empty()) return nullptr;
  auto text = std::make_shared<std::string>();
  for (const auto& m : *methods) {
    if (!m || !JniStrUtil::equals(m->getName(), name)) continue;
    text->append(JniStrUtil::toPrint(m->getReturnTypeName())).append(" ");
    text->append(JniStrUtil::toPrint(m->getName())).append("(");
    const JavaParameterListPtr& params = m->getParameters();
    for (size_t i = 0; params && i < params->size() && (*params)[i]; ++i) {
      if (i != 0) text->append(", ");
      text->append(JniStrUtil::toPrint((*params)[i]->getTypeName())).append(" ");
      text->append(JniStrUtil::toPrint((*params)[i]->getName()));
    }
    text->append(")\n");
  }
  return text;
}

// ---------------------------------------------------------------- ids

jfieldID JavaClassInfo::getField(JNIEnv* env, const char* name, const char* type) {
  if (JniStrUtil::isEmpty(name) || JniStrUtil::isEmpty(type)) return nullptr;
  VLOG(99) << "Getting field " << name << " in " << className2Print();
  YdoStringPtr signature = JavaUtil::makeNameForSignature(type);
  jfieldID id = JavaUtil::getFieldID(env, _class, name, signature->c_str(), false);
  if (id == nullptr) {
    LOG(WARNING) << "getFieldID failed for field " << name << " with signature " << *signature
                 << " in " << className2Print();
  }
  return id;
}

jmethodID JavaClassInfo::getMethod(JNIEnv* env, const char* name, const char* returnType, ...) {
  VLOG(99) << "Getting method " << JniStrUtil::toPrint(name) << " in " << className2Print();
  va_list args;
  va_start(args, returnType);
  YdoStringPtr signature = JavaUtil::makeSignatureWithVaList(returnType, args);
  va_end(args);
  return JavaUtil::getMethodID(env, _class, name, signature->c_str(), false);
}

jmethodID JavaClassInfo::getMethodWithArgTypes(JNIEnv* env, const char* name,
                                               const char* returnType,
                                               const YdoStringListPtr& argTypes) {
  VLOG(99) << "Getting method " << JniStrUtil::toPrint(name) << " in " << className2Print();
  YdoStringPtr signature = JavaUtil::makeSignatureWithArgTypes(returnType, argTypes);
  return JavaUtil::getMethodID(env, _class, name, signature->c_str(), false);
}

jmethodID JavaClassInfo::getStaticMethod(JNIEnv* env, const char* name, const char* returnType,
                                         ...) {
  VLOG(99) << "Caching static method " << JniStrUtil::toPrint(name) << " in " << className2Print();
  va_list args;
  va_start(args, returnType);
  YdoStringPtr signature = JavaUtil::makeSignatureWithVaList(returnType, args);
  va_end(args);
  return JavaUtil::getMethodID(env, _class, name, signature->c_str(), true);
}

// ---------------------------------------------------------------- raw instances

jobject JavaClassInfo::newRawInstance(JNIEnv* env) {
  std::shared_ptr<JavaMethodInfo> constructor = getDefaultConstructor(env);
  if (!constructor) {
    LOG(WARNING) << "No constructor found to create raw instance for " << className2Print();
    return nullptr;
  }
  return newRawInstance(constructor, env);
}

jobject JavaClassInfo::newRawInstance(const std::shared_ptr<JavaMethodInfo>& constructor,
                                      JNIEnv* env) {
  if (!constructor) {
    LOG(WARNING) << "No constructor was given to create raw instance for " << className2Print();
    return nullptr;
  }
  VLOG(99) << "Creating raw instance for " << className2Print();
  env = checkAndGetJniEnv(env);
  if (env == nullptr || _class == nullptr) return nullptr;
  jobject obj = env->NewObject(_class, constructor->jmethod());
  if (jniExceptionOccurred(env, "JNIEnv NewObject failed for ", className2Print())) return nullptr;
  return obj;
}

jobject JavaClassInfo::newRawInstance(const std::shared_ptr<JavaMethodInfo>& constructor,
                                      const jvalue* args, JNIEnv* env) {
  std::shared_ptr<JavaMethodInfo> chosen = constructor ? constructor : getDefaultConstructor(env);
  if (!chosen) {
    LOG(WARNING) << "No constructor found to create raw instance for " << className2Print();
    return nullptr;
  }
  VLOG(99) << "Creating raw instance for " << className2Print();
  env = checkAndGetJniEnv(env);
  if (env == nullptr || _class == nullptr) return nullptr;
  jobject obj = env->NewObjectA(_class, chosen->jmethod(), args);
  if (jniExceptionOccurred(env, "JNIEnv NewObjectA failed for ", className2Print())) {
    return nullptr;
  }
  return obj;
}

// ---------------------------------------------------------------- helper

bool JavaClassInfoHelper::dumpClass(JavaClassInfo& info, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (env == nullptr || info.getClass() == nullptr) return false;
  info.setInterface(ReflectionEngine::get().isInterface(env, info.getClass()));
  info.setParamedTypes(getTypeVariables(info.getClass(), env));
  return true;
}

YdoStringListPtr JavaClassInfoHelper::getTypeVariables(jclass clazz, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  auto names = std::make_shared<YdoStringList>();
  if (env == nullptr || clazz == nullptr) return names;
  ReflectionEngine& engine = ReflectionEngine::get();
  std::vector<jobject> vars;
  engine.getTypeParameters(env, clazz, vars);
  for (jobject var : vars) {
    YdoStringPtr name = engine.getTypeNameFromType(env, var);
    if (name) names->push_back(name);
  }
  deleteLocals(env, vars);
  return names;
}

void JavaClassInfoHelper::getGenericType(JavaTypeInfo& info, jobject type, JNIEnv* env) {
  info.getParamedType() = ReflectionEngine::get().getTypeNameFromType(checkAndGetJniEnv(env), type);
}

JavaFieldListPtr JavaClassInfoHelper::dumpFields(JavaClassInfo& info, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  auto fields = std::make_shared<JavaFieldList>();
  if (env == nullptr || info.getClass() == nullptr) return fields;
  std::vector<jobject> objects;
  ReflectionEngine::get().getFields(env, info.getClass(), objects);
  fields->reserve(objects.size());
  for (jobject obj : objects) {
    if (auto field = dumpField(env, obj, info.isGeneric())) fields->push_back(field);
  }
  deleteLocals(env, objects);
  fields->shrink_to_fit();
  return fields;
}

std::shared_ptr<JavaFieldInfo> JavaClassInfoHelper::dumpField(JNIEnv* env, jobject field,
                                                              bool generic) {
  ReflectionEngine& engine = ReflectionEngine::get();
  YdoStringPtr name = engine.getFieldName(env, field);
  if (!name) return nullptr;
  const int32_t modifiers = engine.getFieldModifier(env, field);
  if (!engine.isPublic(env, modifiers)) {
    LOG(INFO) << "Found non-public field and skipped:" << *name;
    return nullptr;
  }
  auto info = std::make_shared<JavaFieldInfo>(name);
  info->setStatic(engine.isStatic(env, modifiers));
  info->setFieldId(env->FromReflectedField(field));
  jclass raw = engine.getFieldType(env, field);
  info->getTypeName() = engine.getClassName(env, raw);
  if (generic) keepGenericText(env, *info, engine.getFieldGenericType(env, field), raw);
  deleteLocal(env, raw);
  return info;
}

JavaMethodListPtr JavaClassInfoHelper::dumpMethods(JavaClassInfo& info, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  auto methods = std::make_shared<JavaMethodList>();
  if (env == nullptr || info.getClass() == nullptr) return methods;
  ReflectionEngine& engine = ReflectionEngine::get();
  const bool isObject = engine.isObjectClass(env, info.getClass());
  std::vector<jobject> constructors;
  std::vector<jobject> objects;
  engine.getConstructors(env, info.getClass(), constructors);
  engine.getMethods(env, info.getClass(), objects);
  methods->reserve(constructors.size() + objects.size());
  for (jobject obj : constructors) {
    auto constructor = dumpConstructor(env, obj);
    if (!constructor) continue;
    methods->push_back(constructor);
    if (constructor->getParametersCount() == 0) info.setDefaultConstructor(constructor);
  }
  for (jobject obj : objects) {
    if (auto method = dumpMethod(env, obj, isObject, info.isGeneric())) methods->push_back(method);
  }
  deleteLocals(env, constructors);
  deleteLocals(env, objects);
  methods->shrink_to_fit();
  return methods;
}

std::shared_ptr<JavaMethodInfo> JavaClassInfoHelper::dumpConstructor(JNIEnv* env,
                                                                     jobject constructor) {
  ReflectionEngine& engine = ReflectionEngine::get();
  YdoStringPtr name = engine.getConstructorName(env, constructor);
  if (!engine.isPublic(env, engine.getConstructorModifier(env, constructor))) {
    LOG(INFO) << "Found non-public constructor and skipped:" << JniStrUtil::toPrint(name);
    return nullptr;
  }
  auto info = std::make_shared<JavaMethodInfo>(name);
  info->setConstructor(true);
  info->setStatic(true);
  info->setMethodId(env->FromReflectedMethod(constructor));
  auto params = std::make_shared<JavaParameterList>();
  std::vector<jobject> objects;
  engine.getConstructorParameters(env, constructor, objects);
  for (jobject p : objects) {
    if (auto param = dumpParameter(env, p, false)) params->push_back(param);
  }
  deleteLocals(env, objects);
  info->getParameters() = params;
  return info;
}

std::shared_ptr<JavaMethodInfo> JavaClassInfoHelper::dumpMethod(JNIEnv* env, jobject method,
                                                                bool isObjectClass,
                                                                bool generic) {
  ReflectionEngine& engine = ReflectionEngine::get();
  YdoStringPtr name = engine.getMethodName(env, method);
  if (!name) return nullptr;
  if (!isObjectClass && isObjectMethod(env, *name)) return nullptr;
  const int32_t modifiers = engine.getMethodModifier(env, method);
  if (!engine.isPublic(env, modifiers)) {
    LOG(INFO) << "Found non-public method and skipped:" << *name;
    return nullptr;
  }
  auto info = std::make_shared<JavaMethodInfo>(name);
  info->setStatic(engine.isStatic(env, modifiers));
  info->setMethodId(env->FromReflectedMethod(method));
  auto params = std::make_shared<JavaParameterList>();
  std::vector<jobject> objects;
  engine.getMethodParameters(env, method, objects);
  for (jobject p : objects) {
    if (auto param = dumpParameter(env, p, generic)) params->push_back(param);
  }
  deleteLocals(env, objects);
  info->getParameters() = params;
  jclass raw = engine.getMethodReturnType(env, method);
  info->returnType().getTypeName() = engine.getClassName(env, raw);
  if (generic) {
    keepGenericText(env, info->returnType(), engine.getMethodGenericReturnType(env, method), raw);
  }
  deleteLocal(env, raw);
  return info;
}

std::shared_ptr<JavaParameterInfo> JavaClassInfoHelper::dumpParameter(JNIEnv* env,
                                                                      jobject parameter,
                                                                      bool generic) {
  ReflectionEngine& engine = ReflectionEngine::get();
  jclass raw = engine.getParameterType(env, parameter);
  auto info = std::make_shared<JavaParameterInfo>(engine.getParameterName(env, parameter),
                                                  engine.getClassName(env, raw));
  if (generic) keepGenericText(env, *info, engine.getParameterGenericType(env, parameter), raw);
  deleteLocal(env, raw);
  return info;
}

bool JavaClassInfoHelper::isObjectMethod(JNIEnv* env, const std::string& name) {
  // The built-in class object knows the names; the reflective read below
  // serves only when that class cannot be had.
  if (std::shared_ptr<JavaObjectClass> objectClass = JavaObjectClass::theClass(env)) {
    return objectClass->isObjectMethod(name);
  }
  // The public method names of java.lang.Object, read once.
  static const std::set<std::string>* names = [env] {
    auto* set = new std::set<std::string>;
    ReflectionEngine& engine = ReflectionEngine::get();
    jclass object = JavaUtil::findClass(std::make_shared<std::string>("java/lang/Object"), env);
    std::vector<jobject> methods;
    engine.getMethods(env, object, methods);
    for (jobject m : methods) {
      if (YdoStringPtr n = engine.getMethodName(env, m)) set->insert(*n);
    }
    deleteLocals(env, methods);
    deleteLocal(env, object);
    return set;
  }();
  return names->count(name) != 0;
}
