#include "jvm/java_type_registry.h"

#include <algorithm>
#include <sstream>

#include "common/logging.h"
#include "jvm/java_box.h"
#include "jvm/java_byte_buffer.h"
#include "jvm/java_class.h"
#include "jvm/java_collections.h"
#include "jvm/java_object.h"
#include "jvm/java_prim_array.h"
#include "jvm/java_string.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_str_util.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The built-in class kinds in registration order.
constexpr BuiltinType kBuiltinClasses[] = {
    BT_BOOLEAN,       BT_BYTE,        BT_SHORT,        BT_CHAR,       BT_INT,
    BT_LONG,          BT_FLOAT,       BT_DOUBLE,       BT_BOOLEAN_ARRAY, BT_BYTE_ARRAY,
    BT_SHORT_ARRAY,   BT_CHAR_ARRAY,  BT_INT_ARRAY,    BT_LONG_ARRAY, BT_FLOAT_ARRAY,
    BT_DOUBLE_ARRAY,  BT_OBJECT,      BT_WILDCARD,     BT_BYTE_BUFFER, BT_STRING,
    BT_ITERATOR,      BT_LIST,        BT_ARRAY_LIST,   BT_MAP,        BT_HASH_MAP,
    BT_SET,           BT_HASH_SET,
};
static_assert(std::size(kBuiltinClasses) == JavaTypeRegistry::kBuiltinClassCount);

}  // namespace

JavaTypeRegistry::JavaTypeRegistry() = default;
JavaTypeRegistry::~JavaTypeRegistry() = default;

std::recursive_mutex& JavaTypeRegistry::typeMutex() {
  // Never destroyed: descriptors may be used by exit-time destructors.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

void JavaTypeRegistry::init() {
  Lock lock(typeMutex());
  initPrimitiveTypes();
  initBuiltinClasses();
}

void JavaTypeRegistry::initPrimitiveTypes() {
  Lock lock(typeMutex());
  VLOG(99) << "Initializing primitive types";
  addPrimType(BT_VOID);
  for (int i = 0; i < 8; ++i) addPrimType(static_cast<BuiltinType>(BT_BOOLEAN_PRIM + 3 * i));
}

void JavaTypeRegistry::initBuiltinClasses() {
  Lock lock(typeMutex());
  VLOG(99) << "Initializing builtin classes";
  for (BuiltinType kind : kBuiltinClasses) builtinClass(kind, nullptr);
}

std::shared_ptr<JavaClass> JavaTypeRegistry::builtinClass(BuiltinType kind, JNIEnv* env) {
  Lock lock(typeMutex());
  switch (kind) {
    case BT_BOOLEAN: return JavaBooleanClass::classIn(*this, env);
    case BT_BYTE: return JavaByteClass::classIn(*this, env);
    case BT_SHORT: return JavaShortClass::classIn(*this, env);
    case BT_CHAR: return JavaCharacterClass::classIn(*this, env);
    case BT_INT: return JavaIntegerClass::classIn(*this, env);
    case BT_LONG: return JavaLongClass::classIn(*this, env);
    case BT_FLOAT: return JavaFloatClass::classIn(*this, env);
    case BT_DOUBLE: return JavaDoubleClass::classIn(*this, env);
    case BT_BOOLEAN_ARRAY: return JavaBooleanArrayClass::classIn(*this, env);
    case BT_BYTE_ARRAY: return JavaByteArrayClass::classIn(*this, env);
    case BT_SHORT_ARRAY: return JavaShortArrayClass::classIn(*this, env);
    case BT_CHAR_ARRAY: return JavaCharacterArrayClass::classIn(*this, env);
    case BT_INT_ARRAY: return JavaIntegerArrayClass::classIn(*this, env);
    case BT_LONG_ARRAY: return JavaLongArrayClass::classIn(*this, env);
    case BT_FLOAT_ARRAY: return JavaFloatArrayClass::classIn(*this, env);
    case BT_DOUBLE_ARRAY: return JavaDoubleArrayClass::classIn(*this, env);
    case BT_OBJECT: return JavaObjectClass::classIn(*this, env);
    case BT_WILDCARD: return JavaWildCardClass::classIn(*this, env);
    case BT_BYTE_BUFFER: return JavaByteBufferClass::classIn(*this, env);
    case BT_STRING: return JavaStringClass::classIn(*this, env);
    case BT_ITERATOR: return JavaIteratorClass::classIn(*this, env);
    case BT_LIST: return JavaListClass::classIn(*this, env);
    case BT_ARRAY_LIST: return JavaArrayListClass::classIn(*this, env);
    case BT_MAP: return JavaMapClass::classIn(*this, env);
    case BT_HASH_MAP: return JavaHashMapClass::classIn(*this, env);
    case BT_SET: return JavaSetClass::classIn(*this, env);
    case BT_HASH_SET: return JavaHashSetClass::classIn(*this, env);
    default: return nullptr;
  }
}

void JavaTypeRegistry::addPrimType(BuiltinType kind) {
  Lock lock(typeMutex());
  auto type = JavaValueType::create(kind);
  if (kind >= 0 && kind < BT_LAST) _builtinTypes[kind] = type;
  addType(type);
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::addBuiltinClass(
    BuiltinType kind, const std::shared_ptr<JavaClass>& clazz) {
  Lock lock(typeMutex());
  auto type = JavaValueType::create(kind, clazz);
  if (kind >= 0 && kind < BT_LAST) _builtinTypes[kind] = type;
  VLOG(99) << "Adding class " << (clazz ? clazz->className2Print() : "<null>") << " to registry";
  return addType(type);
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::addClass(const std::shared_ptr<JavaClass>& clazz) {
  Lock lock(typeMutex());
  VLOG(99) << "Adding class " << (clazz ? clazz->className2Print() : "<null>") << " to registry";
  return addType(JavaValueType::create(clazz));
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::addType(
    const std::shared_ptr<JavaValueType>& type) {
  if (!type) return nullptr;
  Lock lock(typeMutex());
  YdoStringPtr name = type->getTypeName();
  VLOG(99) << "Adding Java value type:" << JniStrUtil::toPrint(type->toString());
  const std::string key = name ? *name : std::string();
  std::shared_ptr<JavaValueType> registered = checkType(key);
  if (registered && !registered->isNone() && registered != type) {
    LOG(WARNING) << "Already registered type:" << key;
    return registered;
  }
  _types[key] = type;
  return type;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::checkType(const std::string& name) {
  if (name.empty()) return nullptr;
  Lock lock(typeMutex());
  std::string dotted = name;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  VLOG(99) << "Looking up type named " << dotted;
  auto it = _types.find(dotted);
  return it == _types.end() ? nullptr : it->second;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::checkType(const YdoStringPtr& name) {
  return name ? checkType(*name) : nullptr;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::checkType(const std::shared_ptr<JavaClass>& clazz) {
  return clazz ? checkType(clazz->getClassName()) : nullptr;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::importType(const std::string& name) {
  if (name.empty()) return nullptr;
  Lock lock(typeMutex());
  std::shared_ptr<JavaValueType> registered = checkType(name);
  if (registered) return registered;
  return doImportClass(name);
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::importType(const YdoStringPtr& name) {
  return name ? importType(*name) : nullptr;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::doImportClass(const std::string& name) {
  Lock lock(typeMutex());
  auto invalid = [&name]() -> std::shared_ptr<JavaValueType> {
    LOG(WARNING) << "Invalid class name found when importing type:" << name;
    return nullptr;
  };
  if (name.empty()) return invalid();
  if (name[0] == 'L') {
    if (name.size() > 2 && name.back() == ';') return importType(name.substr(1, name.size() - 2));
    return invalid();
  }
  if (name[0] == '[') {
    if (name.size() <= 1) return invalid();
    const std::string rest = name.substr(1);
    std::shared_ptr<JavaValueType> element = importType(rest);
    if (!element) {
      LOG(WARNING) << "Failed to get array element class type " << rest;
      return nullptr;
    }
    return element->getArrayType();
  }
  if (name.rfind("JXE?", 0) == 0) {
    if (name.size() < 5 || (name[4] != '>' && name[4] != '<')) return invalid();
    const std::string rest = name.substr(5);
    std::shared_ptr<JavaValueType> boundType = importType(rest);
    if (!boundType) {
      LOG(WARNING) << "Failed to get bounded class type " << rest;
      return nullptr;
    }
    return boundType->wildCardBound(name[4] == '>');
  }
  if (name.rfind("JX{", 0) == 0) {
    YdoStringListPtr parts = JniStrUtil::splitString(name.substr(3), ":");
    if (parts->size() != 2) return invalid();
    const std::string& genericName = *(*parts)[0];
    std::shared_ptr<JavaValueType> generic = importType(genericName);
    if (!generic) {
      LOG(WARNING) << "Failed to get the parent class type for parametering " << genericName;
      return nullptr;
    }
    auto args = std::make_shared<JavaValueTypeList>();
    YdoStringListPtr argNames = JniStrUtil::splitString(*(*parts)[1], ",");
    for (const auto& argName : *argNames) {
      std::shared_ptr<JavaValueType> arg = importType(argName);
      if (!arg) {
        LOG(WARNING) << "Failed to get the child class type for parametering " << genericName;
        return nullptr;
      }
      args->push_back(arg);
    }
    return generic->getClassOfType(args);
  }
  VLOG(99) << "Loading class named " << name;
  auto clazz = std::make_shared<JavaClass>(std::make_shared<std::string>(name));
  if (!clazz->init(nullptr)) return nullptr;
  return addClass(clazz);
}

std::shared_ptr<JavaClass> JavaTypeRegistry::importClass(const char* name) {
  if (JniStrUtil::isEmpty(name)) return nullptr;
  std::shared_ptr<JavaValueType> type = importType(std::string(name));
  return type ? type->getJavaClass() : nullptr;
}

std::shared_ptr<JavaClass> JavaTypeRegistry::getClass(const YdoStringPtr& name) {
  std::shared_ptr<JavaValueType> type = checkType(name);
  return type && type->isClass() ? type->getJavaClass() : nullptr;
}

std::shared_ptr<JavaValueType> JavaTypeRegistry::getBuiltinType(BuiltinType kind) {
  if (kind < 0 || kind >= BT_LAST) return nullptr;
  Lock lock(typeMutex());
  return _builtinTypes[kind];
}

void JavaTypeRegistry::updateAppType(const std::shared_ptr<JavaValueType>& type, void* appType) {
  if (!type || appType == nullptr) return;
  Lock lock(typeMutex());
  YdoStringPtr name = type->getTypeName();
  const std::string key = name ? *name : std::string();
  auto it = _types.find(key);
  if (it != _types.end() && it->second == type) {
    type->setAppType(appType);
  } else if (it != _types.end()) {
    LOG(WARNING) << "Type value changed due to unknown reason for type:" << key;
    addType(type);
  } else {
    LOG(WARNING) << "Updating app type for non-existing type:" << key;
    addType(type);
  }
}

YdoStringPtr JavaTypeRegistry::dumpJavaTypes() {
  Lock lock(typeMutex());
  std::ostringstream os;
  os << "All the types loaded so far:\n";
  for (const auto& [name, type] : _types) {
    if (type) os << JniStrUtil::toPrint(type->toString()) << "\n";
  }
  auto text = std::make_shared<std::string>(os.str());
  VLOG(99) << *text;
  return text;
}

void JavaTypeRegistry::destroy(JNIEnv* env) {
  Lock lock(typeMutex());
  if (env != nullptr) {
    for (const auto& [name, type] : _types) {
      if (type && type->isClass() && type->getJavaClass()) type->getJavaClass()->release(env);
    }
  }
  _types.clear();
}

size_t JavaTypeRegistry::size() {
  Lock lock(typeMutex());
  return _types.size();
}
