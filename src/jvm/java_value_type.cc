#include "jvm/java_value_type.h"

#include <sstream>

#include "common/logging.h"
#include "jvm/java_class.h"
#include "jvm/java_type_registry.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

JavaValueType::JavaValueType(BuiltinType kind) : _kind(kind) {}

JavaValueType::JavaValueType(BuiltinType kind, const std::shared_ptr<JavaClass>& clazz)
    : _kind(kind), _class(clazz) {}

JavaValueType::JavaValueType(const std::shared_ptr<JavaClass>& clazz)
    : _kind(BT_CLASS), _class(clazz) {}

std::shared_ptr<JavaValueType> JavaValueType::create(BuiltinType kind) {
  return std::make_shared<JavaValueType>(kind);
}

std::shared_ptr<JavaValueType> JavaValueType::create(BuiltinType kind,
                                                     const std::shared_ptr<JavaClass>& clazz) {
  return std::make_shared<JavaValueType>(kind, clazz);
}

std::shared_ptr<JavaValueType> JavaValueType::create(const std::shared_ptr<JavaClass>& clazz) {
  return std::make_shared<JavaValueType>(clazz);
}

bool JavaValueType::isInterface() const { return _class && _class->isInterface(); }

bool JavaValueType::isParamedClass() const {
  return _class && std::dynamic_pointer_cast<JavaParamedClass>(_class) != nullptr;
}

bool JavaValueType::isGenericClass() const {
  return _kind == BT_CLASS && isParamedClass();
}

bool JavaValueType::isWildCardClass() const {
  return _class && (_kind == BT_WILDCARD ||
                    std::dynamic_pointer_cast<JavaWildCardClassBounded>(_class) != nullptr);
}

YdoStringPtr JavaValueType::getTypeName() const {
  if (isClass()) return _class ? _class->getClassName() : nullptr;
  return std::make_shared<std::string>(TypeNameUtil::getTypeName4primitive(_kind));
}

YdoStringPtr JavaValueType::getClassName() const {
  if (isClass()) return _class ? _class->getClassName() : nullptr;
  return std::make_shared<std::string>(TypeNameUtil::getJniType4primitive(_kind));
}

YdoStringPtr JavaValueType::toString() const {
  YdoStringPtr name = getTypeName();
  YdoStringPtr desc = isClass() && _class ? _class->toString() : name;
  std::ostringstream os;
  os << "{typeName = " << JniStrUtil::toPrint(name)
     << ", typeDesc = " << JniStrUtil::toPrint(desc) << ", appType = " << getAppType()
     << ", type = " << builtinTypeName(_kind)
     << ", address = " << static_cast<const void*>(this) << "}";
  return std::make_shared<std::string>(os.str());
}

void* JavaValueType::getAppType() const {
  Lock lock(JavaTypeRegistry::typeMutex());
  return _appType;
}

void JavaValueType::setAppType(void* appType) {
  if (appType == nullptr) return;
  Lock lock(JavaTypeRegistry::typeMutex());
  if (_appType != nullptr && _appType != appType) {
    LOG(WARNING) << "AppType was already set as different, giving up. _appType = " << _appType
                 << ", appType = " << appType;
    return;
  }
  _appType = appType;
}

bool JavaValueType::isAssignableFrom(const std::shared_ptr<JavaValueType>& other) const {
  if (!isClass() || !other || !other->isClass() || !_class) return false;
  return _class->isAssignableFrom(other->getJavaClass());
}

std::shared_ptr<JavaValueType> JavaValueType::getArrayType() {
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  if (!registry) return nullptr;
  if (isPrim()) {
    VLOG(10) << "Getting prim array type for type:" << builtinTypeName(_kind);
    return registry->getBuiltinType(static_cast<BuiltinType>(_kind + 1));
  }
  if (!_class) return nullptr;
  VLOG(10) << "Getting Java Object array type for type:" << builtinTypeName(_kind);
  YdoStringPtr arrayName = TypeNameUtil::makeArrayClassName(_class);
  if (!arrayName) return nullptr;
  Lock lock(JavaTypeRegistry::typeMutex());
  if (auto existing = registry->checkType(arrayName)) {
    VLOG(10) << "Got existing array type from the registry";
    return existing;
  }
  auto arrayClass = std::make_shared<JavaClass>();
  if (!arrayClass->initWith(arrayName, nullptr)) {
    LOG(WARNING) << "Initing Java Object array class failed";
    return nullptr;
  }
  return registry->addClass(arrayClass);
}

std::shared_ptr<JavaValueType> JavaValueType::getArrayElementType() const {
  if (!_class || isPrimArrayClass()) return nullptr;
  YdoStringPtr name = _class->getClassName();
  if (!name || name->size() < 2 || (*name)[0] != '[') return nullptr;
  std::string element;
  if ((*name)[1] == 'L') {
    YdoStringPtr inner = TypeNameUtil::getArrayElmentClassName(name);
    if (!inner) return nullptr;
    element = *inner;
  } else if ((*name)[1] == '[') {
    element = name->substr(1);
  } else {
    return nullptr;
  }
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  return registry ? registry->importType(element) : nullptr;
}

std::shared_ptr<JavaValueType> JavaValueType::wildCardBound(bool upper) {
  if (!_class || _class->isGeneric()) return nullptr;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  if (!registry) return nullptr;
  YdoStringPtr name = TypeNameUtil::makeWildCardBoundName(_class, upper);
  if (!name) {
    LOG(WARNING) << "Making WildCard bound class name failed for type:" << builtinTypeName(_kind);
    return nullptr;
  }
  Lock lock(JavaTypeRegistry::typeMutex());
  if (auto existing = registry->checkType(name)) {
    VLOG(10) << "Got existing bound type from the registry";
    return existing;
  }
  auto wildcard = std::dynamic_pointer_cast<JavaWildCardClass>(
      registry->builtinClass(BT_WILDCARD, nullptr));
  if (!wildcard) {
    LOG(WARNING) << "Failed to init Java WildCard bound class";
    return nullptr;
  }
  std::shared_ptr<JavaClass> bounded = wildcard->bound(_class, upper);
  if (!bounded->initWith(name, nullptr)) {
    LOG(WARNING) << "Failed to init Java WildCard bound class";
    return nullptr;
  }
  return registry->addClass(bounded);
}

std::shared_ptr<JavaValueType> JavaValueType::getClassOfType(const JavaValueTypeListPtr& args) {
  if (!_class) return nullptr;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  if (!registry) return nullptr;
  VLOG(10) << "Getting Java paramed class type for type:" << builtinTypeName(_kind);
  YdoStringPtr name = TypeNameUtil::makeInstancedClassName(_class, args);
  if (!name) {
    LOG(WARNING) << "Making instanced class name failed for type:" << builtinTypeName(_kind);
    return nullptr;
  }
  Lock lock(JavaTypeRegistry::typeMutex());
  if (auto existing = registry->checkType(name)) {
    VLOG(10) << "Got existing instanced type from the registry";
    return existing;
  }
  if (!_class->canParameterize(args)) {
    LOG(WARNING) << "Invalid parameter types found to parameterize class";
    return nullptr;
  }
  auto instance = std::make_shared<JavaParamedClass>(_class, args);
  if (!instance->initWith(name, nullptr)) {
    LOG(WARNING) << "Failed to init Java paramed class";
    return nullptr;
  }
  return registry->addClass(instance);
}

std::shared_ptr<JavaValueType> JavaValueType::getClassGenericType() const {
  auto instance = std::dynamic_pointer_cast<JavaParamedClass>(_class);
  if (!instance) return nullptr;
  std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
  return registry ? registry->checkType(instance->getGenericClass()) : nullptr;
}

std::shared_ptr<JavaValueType>& JavaTypeInfo::getType() {
  Lock lock(JavaTypeRegistry::typeMutex());
  if (!_type) {
    std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
    if (registry) _type = registry->importType(_typeName);
    VLOG(10) << "JavaTypeInfo get value type:"
             << (_type ? JniStrUtil::toPrint(_type->toString()) : "<null>");
  }
  return _type;
}
