#include "jvm/java_class.h"

#include "common/logging.h"
#include "jvm/java_class_info.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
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
