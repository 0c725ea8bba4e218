// The descriptor of one Java type handled by the bridge: a built-in kind,
// the JavaClass of a class kind and an opaque application pointer. The
// registry keeps one descriptor per type name.
#pragma once

#include <jni.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "jvm/builtin_type.h"
#include "jvm/type_name_util.h"

class JavaClass;
class JavaFieldInfo;
class JavaMethodInfo;
class JavaObject;
class JavaValue;
union PrimValue;
struct VectorValue;

class JavaValueType : public std::enable_shared_from_this<JavaValueType> {
 public:
  explicit JavaValueType(BuiltinType kind);
  JavaValueType(BuiltinType kind, const std::shared_ptr<JavaClass>& clazz);
  explicit JavaValueType(const std::shared_ptr<JavaClass>& clazz);

  static std::shared_ptr<JavaValueType> create(BuiltinType kind);
  static std::shared_ptr<JavaValueType> create(BuiltinType kind,
                                               const std::shared_ptr<JavaClass>& clazz);
  static std::shared_ptr<JavaValueType> create(const std::shared_ptr<JavaClass>& clazz);

  BuiltinType getBuiltinType() const { return _kind; }
  std::shared_ptr<JavaClass> getJavaClass() const { return _class; }
  template <typename T>
  std::shared_ptr<T> getJavaClassAs() const {
    return std::dynamic_pointer_cast<T>(_class);
  }

  bool isNone() const { return _kind == BT_NONE; }
  bool isVoid() const { return _kind == BT_VOID; }
  bool isPrim() const { return isPrimKind(_kind); }
  bool isPrimBoxClass() const { return isPrimBoxKind(_kind); }
  bool isPrimArrayClass() const { return isPrimArrayKind(_kind); }
  bool isExtraClass() const { return isExtraClassKind(_kind); }
  bool isBuiltinClass() const { return isPrimBoxClass() || isExtraClass() || isPrimArrayClass(); }
  bool isClass() const { return _kind == BT_CLASS || isBuiltinClass(); }
  bool isInterface() const;
  bool isParamedClass() const;
  bool isGenericClass() const;
  bool isWildCardClass() const;
  // Object and primitive array classes.
  bool isArrayClass() const;
  bool isObjectArrayClass() const;

  // The class's name for a class kind, else the primitive keyword ("" for
  // BT_NONE).
  YdoStringPtr getTypeName() const;
  // The class's name for a class kind, else the JNI letter.
  YdoStringPtr getClassName() const;
  // "{typeName = ..., typeDesc = ..., appType = ..., type = BT_..., address = ...}"
  YdoStringPtr toString() const;

  void* getAppType() const;
  // Null is ignored; a different second pointer is refused with a warning.
  void setAppType(void* appType);

  // Both must be class types with classes; then the class's answer.
  bool isAssignableFrom(const std::shared_ptr<JavaValueType>& other) const;
  // A class type with a class, and a value holding a Java object of a type
  // this class is assignable from.
  bool isAssignableFrom(const std::shared_ptr<JavaValue>& value) const;

  // ---- values of this type (empty on failure) ----
  std::shared_ptr<JavaValue> wrap(const std::shared_ptr<JavaObject>& object);
  // The class's wrapWith (LOCAL policy), then wrap.
  std::shared_ptr<JavaValue> wrapJavaObject(jobject obj);
  // A primitive kind holds the value; void holds nothing; others: empty.
  std::shared_ptr<JavaValue> wrapPrim(const PrimValue& prim);
  // The box class makes the Java box object.
  std::shared_ptr<JavaValue> wrapPrimBox(PrimValue& prim);
  std::shared_ptr<JavaValue> wrapStr(const YdoStringPtr& text);
  // The array class makes the Java array.
  std::shared_ptr<JavaValue> wrapVector(VectorValue& values);
  std::shared_ptr<JavaValue> wrapRealValue(const std::shared_ptr<JavaValue>& value);
  // The value under this type when its object is an instance of this class
  // (array types: no check).
  std::shared_ptr<JavaValue> cast(const std::shared_ptr<JavaValue>& value);
  // BT_OBJECT only: the value under its object's runtime type.
  std::shared_ptr<JavaValue> unwrap(const std::shared_ptr<JavaValue>& value);

  // ---- static members, forwarded to the class ----
  std::shared_ptr<JavaValue> getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field);
  std::shared_ptr<JavaValue> setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field,
                                      jvalue& value);
  // A constructor gives a value of this type holding the new instance.
  std::shared_ptr<JavaValue> invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method);
  std::shared_ptr<JavaValue> invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                                    const jvalue* args);

  // ---- derived types, registered in the process-wide registry ----
  // The primitive's built-in array slot, or the object array "[L" + name + ";".
  std::shared_ptr<JavaValueType> getArrayType();
  // The element type of an object array class; empty otherwise.
  std::shared_ptr<JavaValueType> getArrayElementType() const;
  // "JXE?>" / "JXE?<" + class name; empty for a generic class or no class.
  std::shared_ptr<JavaValueType> wildCardBound(bool upper);
  // The instance of this generic class with these type arguments.
  std::shared_ptr<JavaValueType> getClassOfType(const JavaValueTypeListPtr& args);
  // For an instanced class the registered descriptor of its generic class.
  std::shared_ptr<JavaValueType> getClassGenericType() const;

 private:
  const BuiltinType _kind;
  const std::shared_ptr<JavaClass> _class;
  void* _appType = nullptr;  // guarded by JavaTypeRegistry::typeMutex()
};

// The declared type of a field, parameter or return value, by name,
// resolved through the registry on first use. Held by value.
class JavaTypeInfo {
 public:
  JavaTypeInfo() = default;
  explicit JavaTypeInfo(const YdoStringPtr& typeName, const YdoStringPtr& genericText = nullptr)
      : _typeName(typeName), _paramedType(genericText) {}
  // Copies are made under JavaTypeRegistry::typeMutex(), like resolutions.
  JavaTypeInfo(const JavaTypeInfo& other)
      : _typeName(other._typeName),
        _paramedType(other._paramedType),
        _type(other._type),
        _resolved(other._resolved.load(std::memory_order_acquire)) {}
  JavaTypeInfo& operator=(const JavaTypeInfo& other) {
    _typeName = other._typeName;
    _paramedType = other._paramedType;
    _type = other._type;
    _resolved.store(other._resolved.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }

  YdoStringPtr& getTypeName() { return _typeName; }
  const YdoStringPtr& getTypeName() const { return _typeName; }
  YdoStringPtr& getParamedType() { return _paramedType; }
  const YdoStringPtr& getParamedType() const { return _paramedType; }
  bool isGeneric() const { return _paramedType && !_paramedType->empty(); }
  // The type name must be present.
  bool isType(const char* text) const { return *_typeName == text; }
  YdoStringPtr getTypeDesc(bool simple) const {
    return TypeNameUtil::getTypeDesc(_typeName, simple);
  }
  static YdoStringPtr getSimpleName(const YdoStringPtr& name) {
    return TypeNameUtil::getTypeDesc(name, true);
  }
  // The resolved descriptor, imported on the first call (an empty result is
  // looked up again next time).
  std::shared_ptr<JavaValueType>& getType();
  void setType(const std::shared_ptr<JavaValueType>& type) {
    _type = type;
    _resolved.store(type != nullptr, std::memory_order_release);
  }
  // The resolved descriptor without resolving it.
  const std::shared_ptr<JavaValueType>& resolvedType() const { return _type; }

 private:
  YdoStringPtr _typeName;
  YdoStringPtr _paramedType;
  std::shared_ptr<JavaValueType> _type;
  // Set once _type holds its final value: later reads take no lock.
  std::atomic<bool> _resolved{false};
};
