#include "jvm/paramed_class_info.h"

#include "common/logging.h"
#include "jvm/details/local_refs.h"
#include "jvm/java_class.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"
#include "jvm/reflection_engine.h"

using jvm_details::deleteLocals;

ParamedClassInfo::ParamedClassInfo(const std::shared_ptr<JavaParamedClass>& instance)
    : _instance(instance) {}

ParamedClassInfo::~ParamedClassInfo() = default;

bool ParamedClassInfo::initWith(const YdoStringPtr& name, jclass clazz, bool loadMembers,
                                JNIEnv* env) {
  std::shared_ptr<JavaParamedClass> instance = _instance.lock();
  if (!instance || !instance->getGenericClass()) return false;
  // Members are collected only once the generic information is set.
  if (!JavaClassInfo::initWith(name, clazz, false, env)) return false;
  std::shared_ptr<JavaClassInfo> generic = instance->getGenericClass()->getClassInfo();
  if (!generic) return false;
  _genericInfo = generic;
  setInterface(generic->isInterface());
  setDefaultConstructor(generic->getDefaultConstructor(nullptr));
  setParamedTypes(nullptr);
  if (loadMembers) {
    getFields(env);
    getMethods(env);
  }
  return true;
}

JavaFieldListPtr ParamedClassInfo::doGetFields(JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (!_genericInfo) return std::make_shared<JavaFieldList>();
  JavaFieldListPtr generic = _genericInfo->getFields(env);
  if (!_genericInfo->anyFieldGeneric(env)) return generic;
  auto fields = std::make_shared<JavaFieldList>(generic->size());
  std::vector<jobject> objects;
  if (!generic->empty()) ReflectionEngine::get().getFields(env, _genericInfo->getClass(), objects);
  for (size_t i = 0; i < generic->size(); ++i) {
    const auto& field = (*generic)[i];
    if (field && field->isGeneric() && i < objects.size()) {
      (*fields)[i] = convertField(field, objects[i], env);
    } else {
      (*fields)[i] = field;
    }
  }
  deleteLocals(env, objects);
  return fields;
}

JavaMethodListPtr ParamedClassInfo::doGetMethods(JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  if (!_genericInfo) return std::make_shared<JavaMethodList>();
  JavaMethodListPtr generic = _genericInfo->getMethods(env);
  if (!_genericInfo->anyMethodGeneric(env)) return generic;
  auto methods = std::make_shared<JavaMethodList>(generic->size());
  for (size_t i = 0; i < generic->size(); ++i) {
    const auto& method = (*generic)[i];
    (*methods)[i] = method && method->isGeneric() ? convertMethod(method, env) : method;
  }
  return methods;
}

std::shared_ptr<JavaFieldInfo> ParamedClassInfo::convertField(
    const std::shared_ptr<JavaFieldInfo>& field, jobject fieldObject, JNIEnv* env) {
  auto converted = std::make_shared<JavaFieldInfo>(field->getName());
  converted->setFieldId(field->jfield());
  converted->setStatic(field->isStatic());
  jobject type = ReflectionEngine::get().getFieldGenericType(env, fieldObject);
  convertType(*field, *converted, type, env);
  if (type != nullptr) env->DeleteLocalRef(type);
  return converted;
}

std::shared_ptr<JavaMethodInfo> ParamedClassInfo::convertMethod(
    const std::shared_ptr<JavaMethodInfo>& method, JNIEnv* env) {
  env = checkAndGetJniEnv(env);
  auto converted = std::make_shared<JavaMethodInfo>(method->getName());
  converted->setStatic(method->isStatic());
  converted->setMethodId(method->jmethod());
  ReflectionEngine& engine = ReflectionEngine::get();
  jobject reflected = env->ToReflectedMethod(getClass(), method->jmethod(),
                                             method->isStatic() ? JNI_TRUE : JNI_FALSE);
  if (jniExceptionOccurred(env, "JNIEnv ToReflectedMethod failed for ",
                           JniStrUtil::toPrint(method->getName()))) {
    reflected = nullptr;
  }
  if (method->isReturnTypeGeneric() && reflected != nullptr) {
    jobject type = engine.getMethodGenericReturnType(env, reflected);
    convertType(method->returnType(), converted->returnType(), type, env);
    if (type != nullptr) env->DeleteLocalRef(type);
  } else {
    copyType(method->returnType(), converted->returnType());
  }
  if (method->anyParameterGeneric() && reflected != nullptr) {
    const JavaParameterListPtr& params = method->getParameters();
    auto convertedParams = std::make_shared<JavaParameterList>(params->size());
    std::vector<jobject> objects;
    engine.getMethodParameters(env, reflected, objects);
    for (size_t i = 0; i < params->size(); ++i) {
      const auto& p = (*params)[i];
      (*convertedParams)[i] =
          p && p->isGeneric() && i < objects.size() ? convertParameter(p, objects[i], env) : p;
    }
    deleteLocals(env, objects);
    converted->getParameters() = convertedParams;
  } else {
    converted->getParameters() = method->getParameters();
  }
  if (reflected != nullptr) env->DeleteLocalRef(reflected);
  return converted;
}

std::shared_ptr<JavaParameterInfo> ParamedClassInfo::convertParameter(
    const std::shared_ptr<JavaParameterInfo>& parameter, jobject parameterObject, JNIEnv* env) {
  auto converted = std::make_shared<JavaParameterInfo>(parameter->getName(), nullptr);
  jobject type = ReflectionEngine::get().getParameterGenericType(env, parameterObject);
  convertType(*parameter, *converted, type, env);
  if (type != nullptr) env->DeleteLocalRef(type);
  return converted;
}

void ParamedClassInfo::copyType(const JavaTypeInfo& source, JavaTypeInfo& target) {
  target.getTypeName() = source.getTypeName();
  target.setType(source.resolvedType());
  target.getParamedType() = source.getParamedType();
}

void ParamedClassInfo::convertType(const JavaTypeInfo& source, JavaTypeInfo& target, jobject type,
                                   JNIEnv* env) {
  copyType(source, target);
  if (source.isGeneric() && type != nullptr) convertType(source.getParamedType(), target, type, env);
}

bool ParamedClassInfo::convertType(const YdoStringPtr& genericText, JavaTypeInfo& target,
                                   jobject type, JNIEnv* env) {
  target.setType(nullptr);
  target.getParamedType() = nullptr;
  ReflectionEngine& engine = ReflectionEngine::get();
  const char* text = JniStrUtil::toPrint(genericText);
  if (engine.isTypeVariable(env, type)) {
    VLOG(10) << "Found type variable type:" << text << "\n";
    std::shared_ptr<JavaValueType> arg = interpretTypeVar(genericText, env);
    if (!arg) {
      VLOG(10) << "Interpreting failed\n";
      return false;
    }
    target.getTypeName() = arg->getTypeName();
    target.setType(arg);
    VLOG(10) << "Interpreted as:" << JniStrUtil::toPrint(target.getTypeName()) << "\n";
    return true;
  }
  if (engine.isParameterizedType(env, type)) {
    VLOG(10) << "Found parameterized type:" << text << "\n";
    jobject raw = engine.getRawType(env, type);
    YdoStringPtr rawName = engine.getTypeNameFromType(env, raw);
    if (raw != nullptr) env->DeleteLocalRef(raw);
    VLOG(10) << "ParameterizedType class name:" << JniStrUtil::toPrint(rawName) << "\n";
    std::string name = "JX{" + std::string(JniStrUtil::toPrint(rawName)) + ":";
    std::vector<jobject> args;
    engine.getActualTypeArguments(env, type, args);
    bool ok = true;
    for (size_t i = 0; i < args.size() && ok; ++i) {
      std::shared_ptr<JavaTypeInfo> arg = convertType(args[i], env);
      if (!arg) {
        VLOG(10) << "Interpreting failed\n";
        ok = false;
        break;
      }
      VLOG(10) << "Converted type argument:" << JniStrUtil::toPrint(arg->getTypeName()) << "\n";
      name += JniStrUtil::toPrint(arg->getTypeName());
      if (i + 1 < args.size()) name += ",";
    }
    deleteLocals(env, args);
    if (!ok) return false;
    target.getTypeName() = std::make_shared<std::string>(name);
    VLOG(10) << "Interpreted as:" << name << "\n";
    return true;
  }
  if (engine.isWildcardType(env, type)) {
    VLOG(10) << "Found Wildcard type:" << text << "\n";
    std::shared_ptr<JavaTypeInfo> lower;
    std::shared_ptr<JavaTypeInfo> upper;
    std::vector<jobject> bounds;
    engine.getLowerBounds(env, type, bounds);
    if (!bounds.empty() &&
        !engine.isObjectClass(env, static_cast<jclass>(bounds[0]))) {
      lower = convertType(bounds[0], env);
      if (lower) VLOG(10) << "Converted lower bound:" << JniStrUtil::toPrint(lower->getTypeName()) << "\n";
    }
    deleteLocals(env, bounds);
    engine.getUpperBounds(env, type, bounds);
    if (!bounds.empty() &&
        !engine.isObjectClass(env, static_cast<jclass>(bounds[0]))) {
      upper = convertType(bounds[0], env);
      if (upper) VLOG(10) << "Converted upper bound:" << JniStrUtil::toPrint(upper->getTypeName()) << "\n";
    }
    deleteLocals(env, bounds);
    std::string name;
    if (lower) {
      name = "JXE?<" + std::string(JniStrUtil::toPrint(lower->getTypeName()));
    } else if (upper) {
      name = "JXE?>" + std::string(JniStrUtil::toPrint(upper->getTypeName()));
    } else {
      return false;
    }
    target.getTypeName() = std::make_shared<std::string>(name);
    VLOG(10) << "Interpreted as:" << name << "\n";
    return true;
  }
  if (engine.isGenericArrayType(env, type)) {
    VLOG(10) << "Found generic array type:" << text << "\n";
    return false;
  }
  return false;
}

std::shared_ptr<JavaTypeInfo> ParamedClassInfo::convertType(jobject type, JNIEnv* env) {
  auto info = std::make_shared<JavaTypeInfo>();
  YdoStringPtr text = ReflectionEngine::get().getTypeNameFromType(env, type);
  VLOG(10) << "Got a type arg with typeName:" << JniStrUtil::toPrint(text) << "\n";
  if (!convertType(text, *info, type, env)) return nullptr;
  VLOG(10) << "Got a type value:" << JniStrUtil::toPrint(info->getTypeName()) << "\n";
  return info;
}

std::shared_ptr<JavaValueType> ParamedClassInfo::interpretTypeVar(const YdoStringPtr& name,
                                                                  JNIEnv*) {
  if (!name) return nullptr;
  VLOG(10) << "InterpretTypeVar:typeVarName=" << *name << "\n";
  if (!name->empty() && (*name)[0] == '?') return nullptr;
  std::shared_ptr<JavaParamedClass> instance = _instance.lock();
  if (!instance || !_genericInfo) return nullptr;
  YdoStringListPtr vars = _genericInfo->getParamedTypes();
  size_t position = vars ? vars->size() : 0;
  for (size_t i = 0; vars && i < vars->size(); ++i) {
    if (JniStrUtil::equals((*vars)[i], name)) {
      position = i;
      break;
    }
  }
  JavaValueTypeListPtr args = instance->getParamedTypes();
  if (!args || position >= args->size()) return nullptr;
  return (*args)[position];
}
