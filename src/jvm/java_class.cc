#include "jvm/java_class.h"

#include "common/logging.h"
#include "jvm/java_class_helper.h"
#include "jvm/java_class_info.h"
#include "jvm/java_object.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_util.h"
#include "jvm/java_value.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"
#include "jvm/paramed_class_info.h"

// ---------------------------------------------------------------- JavaClass

JavaClass::JavaClass(const YdoStringPtr& name) { setClassName(name); }

JavaClass::~JavaClass() = default;

void JavaClass::setClassName(const char* name) {
  setClassName(name == nullptr ? YdoStringPtr() : std::make_shared<std::string>(name));
}

void JavaClass::setClassName(const YdoStringPtr& name) {
  _className = JavaClassInfo::normalizeClassName(name);
}

YdoStringPtr JavaClass::getSimpleName() const {
  if (!_className) return nullptr;
  return TypeNameUtil::getSimpleName(_className);
}

bool JavaClass::init(JNIEnv* env) {
  if (JniStrUtil::isEmpty(_className)) return false;
  auto info = std::make_shared<JavaClassInfo>();
  _classInfo = info;
  return info->initWith(_className, _builtin, env);
}

bool JavaClass::initWith(const YdoStringPtr& name, JNIEnv* env) {
  auto info = std::make_shared<JavaClassInfo>();
  _classInfo = info;
  if (!info->initWith(name, _builtin, env)) return false;
  _className = info->getClassName();
  return true;
}

bool JavaClass::initWith(jclass clazz, JNIEnv* env) {
  YdoStringPtr name = JavaUtil::getClassName(clazz, env);
  if (JniStrUtil::isEmpty(name)) return false;
  auto info = std::make_shared<JavaClassInfo>();
  _classInfo = info;
  if (!info->initWith(name, clazz, _builtin, env)) return false;
  _className = info->getClassName();
  return true;
}

bool JavaClass::initWith(jobject obj, JNIEnv* env) {
  jclass clazz = JavaUtil::getClass(env, obj);
  if (clazz == nullptr) return false;
  return initWith(clazz, env);
}

void JavaClass::release(JNIEnv* env) {
  if (_classInfo) _classInfo->releaseJavaClass(env);
}

jclass JavaClass::getClass() const { return _classInfo ? _classInfo->getClass() : nullptr; }
bool JavaClass::isInterface() const { return _classInfo && _classInfo->isInterface(); }
bool JavaClass::isGeneric() const { return _classInfo && _classInfo->isGeneric(); }

YdoStringListPtr JavaClass::getParamedTypes() const {
  return _classInfo ? _classInfo->getParamedTypes() : nullptr;
}

bool JavaClass::isSameClass(jclass clazz, JNIEnv* env) const {
  if (clazz == nullptr || !_classInfo) return false;
  return _classInfo->isSameClass(clazz, env);
}

bool JavaClass::isSameClass(const YdoStringPtr& name) const {
  if (!name || !_className) return false;
  return *name == *_className;
}

YdoStringPtr JavaClass::toString() {
  if (!isGeneric()) return _className;
  auto s = std::make_shared<std::string>(JniStrUtil::toPrint(_className));
  s->append("<").append(*JniStrUtil::joinStrings(*getParamedTypes(), ", ")).append(">");
  return s;
}

bool JavaClass::isAssignableFrom(const std::shared_ptr<JavaClass>& other) {
  if (!other) return false;
  jclass self = getClass();
  jclass source = other->getClass();
  if (self == nullptr || source == nullptr) return false;
  JNIEnv* env = checkAndGetJniEnv(nullptr);
  if (env == nullptr) return false;
  if (env->IsAssignableFrom(source, self) == JNI_TRUE) return true;
  LOG(WARNING) << "Failed on match, the type " << className2Print()
               << " isn't assignable from " << other->className2Print();
  return false;
}

bool JavaClass::isAssignableFrom(const std::shared_ptr<JavaValueType>& type) {
  if (!type || !type->isClass()) return false;
  return isAssignableFrom(type->getJavaClass());
}

bool JavaClass::isAssignableFrom(const std::shared_ptr<JavaValue>& value) {
  if (!value || !value->isJavaObject()) return false;
  return isAssignableFrom(value->getType());
}

std::shared_ptr<JavaObject> JavaClass::wrap(jobject obj, JNIEnv* env) {
  return wrapWith(obj, JniRefPolicy::NOOP, env);
}

std::shared_ptr<JavaObject> JavaClass::wrapWith(jobject obj, const JniRefPolicy& policy,
                                                JNIEnv* env) {
  auto object = std::make_shared<JavaObject>(shared_from_this(), policy);
  object->setJavaValue(env, obj);
  return object;
}

std::shared_ptr<JavaObject> JavaClass::newInstance(JNIEnv* env) {
  if (!_classInfo) return nullptr;
  jobject instance = _classInfo->newRawInstance(env);
  if (instance == nullptr) {
    LOG(WARNING) << "Creating newInstance failed for " << className2Print();
    return nullptr;
  }
  return wrap(instance, nullptr);
}

std::shared_ptr<JavaObject> JavaClass::newInstance(
    JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& constructor) {
  if (!_classInfo) return nullptr;
  jobject instance = _classInfo->newRawInstance(constructor, env);
  if (instance == nullptr) {
    LOG(WARNING) << "Creating newInstance failed for " << className2Print();
    return nullptr;
  }
  return wrap(instance, nullptr);
}

std::shared_ptr<JavaObject> JavaClass::newInstance(
    JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& constructor, const jvalue* args) {
  if (!_classInfo) return nullptr;
  jobject instance = _classInfo->newRawInstance(constructor, args, env);
  if (instance == nullptr) {
    LOG(WARNING) << "Creating newInstance failed for " << className2Print();
    return nullptr;
  }
  return wrap(instance, nullptr);
}

std::shared_ptr<JavaValue> JavaClass::getField(JNIEnv* env,
                                               const std::shared_ptr<JavaFieldInfo>& field) {
  if (!_classInfo) return nullptr;
  return JavaClassHelper::getField(env, *this, field);
}

std::shared_ptr<JavaValue> JavaClass::setField(JNIEnv* env,
                                               const std::shared_ptr<JavaFieldInfo>& field,
                                               jvalue& value) {
  if (!_classInfo) return nullptr;
  return JavaClassHelper::setField(env, *this, field, value);
}

std::shared_ptr<JavaValue> JavaClass::invoke(JNIEnv* env,
                                             const std::shared_ptr<JavaMethodInfo>& method) {
  if (!_classInfo) return nullptr;
  return JavaClassHelper::invoke(env, *this, method);
}

std::shared_ptr<JavaValue> JavaClass::invoke(JNIEnv* env,
                                             const std::shared_ptr<JavaMethodInfo>& method,
                                             const jvalue* args) {
  if (!_classInfo) return nullptr;
  return JavaClassHelper::invoke(env, *this, method, args);
}

std::shared_ptr<JavaMethodInfo> JavaClass::findMethod(const YdoStringPtr& name) const {
  return _classInfo ? _classInfo->findMethod(name) : nullptr;
}

bool JavaClass::canParameterize(const JavaValueTypeListPtr& args) const {
  if (!_classInfo) return false;
  if (!isGeneric()) {
    LOG(WARNING) << "Not a generic Java class " << className2Print();
    return false;
  }
  if (!args || args->size() != getParamedTypes()->size()) {
    LOG(WARNING) << "Invalid parameter types given, number mismatching for "
                 << className2Print();
    return false;
  }
  for (const auto& arg : *args) {
    if (!arg || !arg->isClass()) {
      LOG(WARNING) << "Invalid parameter type found, not Java Class:" << className2Print();
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- built-in classes

std::shared_ptr<JavaValueType> JavaBuiltinClassBase::obtainType(JavaTypeRegistry* registry,
                                                                BuiltinType kind, Factory factory,
                                                                JNIEnv* env) {
  std::shared_ptr<JavaTypeRegistry> global;
  if (registry == nullptr) {
    global = getTypeRegistry();
    registry = global.get();
  }
  if (registry == nullptr) return nullptr;
  // Checked and filled in one step: two threads never register two class
  // objects of one kind.
  std::lock_guard<std::recursive_mutex> lock(JavaTypeRegistry::typeMutex());
  if (std::shared_ptr<JavaValueType> type = registry->getBuiltinType(kind)) return type;
  env = checkAndGetJniEnv(env);
  std::shared_ptr<JavaClass> clazz = factory();
  clazz->setBuiltin(true);
  if (env == nullptr || !clazz->init(env)) {
    LOG(WARNING) << "Initializing Java class failed " << clazz->className2Print();
    return nullptr;
  }
  return registry->addBuiltinClass(kind, clazz);
}

std::shared_ptr<JavaClass> JavaBuiltinClassBase::obtainClass(JavaTypeRegistry* registry,
                                                             BuiltinType kind, Factory factory,
                                                             JNIEnv* env) {
  std::shared_ptr<JavaValueType> type = obtainType(registry, kind, factory, env);
  if (!type) {
    LOG(WARNING) << "Getting Java class failed for builtin type:" << builtinTypeName(kind);
    return nullptr;
  }
  return type->getJavaClass();
}

// ---------------------------------------------------------------- JavaParamedClass

JavaParamedClass::JavaParamedClass(const std::shared_ptr<JavaClass>& genericClass,
                                   const JavaValueTypeListPtr& paramedTypes)
    : _paramedTypes(paramedTypes), _genericClass(genericClass) {}

JavaParamedClass::~JavaParamedClass() = default;

bool JavaParamedClass::initWith(const YdoStringPtr& name, JNIEnv* env) {
  if (!_genericClass) return false;
  env = checkAndGetJniEnv(env);
  jclass generic = _genericClass->getClass();
  if (env == nullptr || generic == nullptr || !name) return false;
  // The information keeps a global reference of its own and deletes the one
  // it is given: hand it a fresh local reference, never the generic class's.
  auto local = static_cast<jclass>(env->NewLocalRef(generic));
  if (local == nullptr) return false;
  auto info = std::make_shared<ParamedClassInfo>(getJavaClass<JavaParamedClass>());
  setClassInfo(info);
  if (!info->initWith(name, local, isBuiltin(), env)) return false;
  setClassName(info->getClassName());
  return true;
}

YdoStringPtr JavaParamedClass::toString() {
  auto s = std::make_shared<std::string>(
      _genericClass ? _genericClass->className2Print() : "<null>");
  YdoStringList parts;
  if (_paramedTypes) {
    for (const auto& type : *_paramedTypes) {
      if (!type) continue;
      std::shared_ptr<JavaClass> clazz = type->getJavaClass();
      if (clazz) parts.push_back(clazz->toString());
    }
  }
  s->append("<").append(*JniStrUtil::joinStrings(parts, ", ")).append(">");
  return s;
}

// ---------------------------------------------------------------- wildcards

JavaWildCardClass::JavaWildCardClass() { setClassName("JXE?"); }

JavaWildCardClass::~JavaWildCardClass() = default;

bool JavaWildCardClass::init(JNIEnv*) { return true; }

YdoStringPtr JavaWildCardClass::toString() {
  static const YdoStringPtr __WILDCARD_STR = std::make_shared<std::string>("?");
  return __WILDCARD_STR;
}

std::shared_ptr<JavaClass> JavaWildCardClass::bound(const std::shared_ptr<JavaClass>& boundClass,
                                                    bool upper) {
  return std::make_shared<JavaWildCardClassBounded>(boundClass, upper);
}

JavaWildCardClassBounded::JavaWildCardClassBounded(const std::shared_ptr<JavaClass>& boundClass,
                                                   bool upper)
    : _bound(boundClass), _upper(upper) {
  setClassName("?");
}

JavaWildCardClassBounded::~JavaWildCardClassBounded() = default;

bool JavaWildCardClassBounded::initWith(const YdoStringPtr& name, JNIEnv*) {
  if (!_bound) return false;
  setClassName(name);
  return true;
}

YdoStringPtr JavaWildCardClassBounded::toString() {
  return std::make_shared<std::string>(std::string("?") + (_upper ? " extends " : " super ") +
                                       (_bound ? _bound->className2Print() : "<null>"));
}
