#include "jvm/java_value_type.h"

#include <sstream>

#include "common/logging.h"
#include "jvm/java_array.h"
#include "jvm/java_box.h"
#include "jvm/java_class.h"
#include "jvm/java_member_info.h"
#include "jvm/java_object.h"
#include "jvm/java_string.h"
#include "jvm/java_util.h"
#include "jvm/java_value.h"
#include "jvm/jni_ref_policy.h"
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

bool JavaValueType::isArrayClass() const {
  return _class && std::dynamic_pointer_cast<JavaArrayClass>(_class) != nullptr;
}

bool JavaValueType::isObjectArrayClass() const {
  return _class && std::dynamic_pointer_cast<JavaObjectArrayClass>(_class) != nullptr;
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

bool JavaValueType::isAssignableFrom(const std::shared_ptr<JavaValue>& value) const {
  bool answer = isClass() && _class && value && value->isJavaObject() &&
                _class->isAssignableFrom(value->getType());
  VLOG(10) << "JavaValueType " << JniStrUtil::toPrint(getTypeName())
           << " isAssignableFrom returning " << (answer ? "true" : "false");
  return answer;
}

std::shared_ptr<JavaValue> JavaValueType::wrap(const std::shared_ptr<JavaObject>& object) {
  return std::make_shared<JavaValue>(shared_from_this(), object);
}

std::shared_ptr<JavaValue> JavaValueType::wrapJavaObject(jobject obj) {
  if (!_class) return nullptr;
  // Arrays get their own object kinds (LOCAL as well), so that array
  // results can be read through the value's array operations.
  if (isArrayClass()) return wrap(_class->wrap(obj, nullptr));
  return wrap(_class->wrapWith(obj, JniRefPolicy::LOCAL, nullptr));
}

std::shared_ptr<JavaValue> JavaValueType::wrapPrim(const PrimValue& prim) {
  VLOG(10) << "Wraping primitive value for type:" << builtinTypeName(_kind);
  if (isPrim()) return std::make_shared<JavaValue>(shared_from_this(), prim);
  if (isVoid()) return std::make_shared<JavaValue>(shared_from_this());
  return nullptr;
}

std::shared_ptr<JavaValue> JavaValueType::wrapPrimBox(PrimValue& prim) {
  auto* box = isPrimBoxClass() ? dynamic_cast<JavaPrimBoxClass*>(_class.get()) : nullptr;
  if (box == nullptr) {
    LOG(WARNING) << "Wrapping primitive box failed for type:" << builtinTypeName(_kind);
    return nullptr;
  }
  std::shared_ptr<JavaObject> object = box->wrap(prim, nullptr);
  return object ? wrap(object) : nullptr;
}

std::shared_ptr<JavaValue> JavaValueType::wrapStr(const YdoStringPtr& text) {
  return wrap(JavaString::wrap(text, nullptr));
}

std::shared_ptr<JavaValue> JavaValueType::wrapVector(VectorValue& values) {
  auto arrayClass = std::dynamic_pointer_cast<JavaArrayClass>(_class);
  if (arrayClass) {
    std::shared_ptr<JavaObject> array = arrayClass->wrap(values, nullptr);
    if (array) return wrap(array);
    LOG(WARNING) << "Wrapping vector for array failed for type:" << builtinTypeName(_kind);
  }
  LOG(WARNING) << "Java array wrapping failed for type:" << builtinTypeName(_kind);
  return nullptr;
}

std::shared_ptr<JavaValue> JavaValueType::wrapRealValue(const std::shared_ptr<JavaValue>& value) {
  VLOG(10) << "Wraping real value for type:" << builtinTypeName(_kind)
           << " given realValueType = "
           << JniStrUtil::toPrint(value && value->getType() ? value->getType()->getTypeName()
                                                            : nullptr);
  if (!value) return nullptr;
  return std::make_shared<JavaValue>(shared_from_this(), value);
}

std::shared_ptr<JavaValue> JavaValueType::cast(const std::shared_ptr<JavaValue>& value) {
  if (!value) return nullptr;
  std::shared_ptr<JavaObject> object = value->getJavaObject();
  if (!isClass() || !object) return nullptr;
  if (isArrayClass()) {
    // The new value holds its own local reference: the object keeps its own.
    JNIEnv* env = checkAndGetJniEnv(nullptr);
    if (env == nullptr || object->isNull()) return wrapJavaObject(nullptr);
    return wrapJavaObject(env->NewLocalRef(object->getJavaValue()));
  }
  if (object->isInstanceOf(_class, nullptr)) return wrap(object);
  return nullptr;
}

std::shared_ptr<JavaValue> JavaValueType::unwrap(const std::shared_ptr<JavaValue>& value) {
  if (_kind != BT_OBJECT || !_class || !value) return nullptr;
  std::shared_ptr<JavaObject> object = value->getJavaObject();
  if (!object || object->isNull()) return nullptr;
  std::shared_ptr<JavaValueType> real = JavaUtil::getValueType(object->getJavaValue(), nullptr);
  if (!real) {
    LOG(WARNING) << "Getting the real value type failed when unwrap";
    return nullptr;
  }
  // The new value holds its own local reference: the object keeps its own.
  JNIEnv* env = checkAndGetJniEnv(nullptr);
  if (env == nullptr) return nullptr;
  return real->wrapJavaObject(env->NewLocalRef(object->getJavaValue()));
}

std::shared_ptr<JavaValue> JavaValueType::getField(JNIEnv* env,
                                                   const std::shared_ptr<JavaFieldInfo>& field) {
  if (!_class) {
    LOG(WARNING) << "Invalid getField call against non Java object value";
    return nullptr;
  }
  return _class->getField(env, field);
}

std::shared_ptr<JavaValue> JavaValueType::setField(JNIEnv* env,
                                                   const std::shared_ptr<JavaFieldInfo>& field,
                                                   jvalue& value) {
  if (!_class) {
    LOG(WARNING) << "Invalid setField call against non Java object value";
    return nullptr;
  }
  return _class->setField(env, field, value);
}

std::shared_ptr<JavaValue> JavaValueType::invoke(JNIEnv* env,
                                                 const std::shared_ptr<JavaMethodInfo>& method) {
  if (!_class) {
    LOG(WARNING) << "Invalid invoke call against non Java type";
    return nullptr;
  }
  if (method && method->isConstructor()) return wrap(_class->newInstance(env, method));
  return _class->invoke(env, method);
}

std::shared_ptr<JavaValue> JavaValueType::invoke(JNIEnv* env,
                                                 const std::shared_ptr<JavaMethodInfo>& method,
                                                 const jvalue* args) {
  if (!_class) {
    LOG(WARNING) << "Invalid invoke call against non Java type";
    return nullptr;
  }
  if (method && method->isConstructor()) return wrap(_class->newInstance(env, method, args));
  return _class->invoke(env, method, args);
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
  auto arrayClass = std::make_shared<JavaObjectArrayClass>(_class);
  if (!arrayClass->initWith(arrayName, nullptr)) {
    LOG(WARNING) << "Initing Java Object array class failed";
    return nullptr;
  }
  return registry->addClass(arrayClass);
}

std::shared_ptr<JavaValueType> JavaValueType::getArrayElementType() const {
  auto arrayClass = std::dynamic_pointer_cast<JavaObjectArrayClass>(_class);
  return arrayClass ? arrayClass->getElementType() : nullptr;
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
  std::shared_ptr<JavaWildCardClass> wildcard = JavaWildCardClass::theClass(nullptr);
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
  if (_resolved.load(std::memory_order_acquire)) return _type;
  Lock lock(JavaTypeRegistry::typeMutex());
  if (!_type) {
    std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
    if (registry) _type = registry->importType(_typeName);
    VLOG(10) << "JavaTypeInfo get value type:"
             << (_type ? JniStrUtil::toPrint(_type->toString()) : "<null>");
  }
  if (_type) _resolved.store(true, std::memory_order_release);
  return _type;
}
