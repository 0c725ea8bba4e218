// Descriptors of the public members of a Java class: methods and
// constructors, fields and parameters. They hold ids, texts and type
// descriptors, no JNI references, and are shared once built.
#pragma once

#include <jni.h>

#include <memory>
#include <vector>

#include "common/str_util.h"
#include "jvm/java_value_type.h"

class JavaParameterInfo : public JavaTypeInfo {
 public:
  JavaParameterInfo() = default;
  JavaParameterInfo(const YdoStringPtr& name, const YdoStringPtr& typeName)
      : JavaTypeInfo(typeName), _name(name) {}

  YdoStringPtr getName() const { return _name; }
  YdoStringPtr getTypeName() const { return JavaTypeInfo::getTypeName(); }
  // The same type name, else the resolved type's class check (no widening,
  // boxing or unboxing for primitives).
  bool isAssignableFrom(const std::shared_ptr<JavaValueType>& argType);
  // Type description + " " + name.
  YdoStringPtr toString(bool simple) const;
  // Generic text + " " + name; absent without a generic text.
  YdoStringPtr toStringGeneric() const;

 private:
  YdoStringPtr _name;
};

using JavaParameterList = std::vector<std::shared_ptr<JavaParameterInfo>>;
using JavaParameterListPtr = std::shared_ptr<JavaParameterList>;

class JavaFieldInfo : public JavaTypeInfo {
 public:
  JavaFieldInfo() = default;
  explicit JavaFieldInfo(const YdoStringPtr& name) : _name(name) {}

  YdoStringPtr getName() const { return _name; }
  jfieldID jfield() const { return _fieldId; }
  void setFieldId(jfieldID id) { _fieldId = id; }
  bool isStatic() const { return _static; }
  void setStatic(bool isStatic) { _static = isStatic; }
  std::shared_ptr<JavaValueType> getFieldType() { return getType(); }
  // A generic text is present (empty or not).
  bool isGeneric() const { return getParamedType() != nullptr; }

 private:
  YdoStringPtr _name;
  jfieldID _fieldId = nullptr;
  bool _static = false;
};

class JavaMethodInfo {
 public:
  JavaMethodInfo() = default;
  explicit JavaMethodInfo(const YdoStringPtr& name) : _name(name) {}

  const YdoStringPtr& getName() const { return _name; }
  JavaParameterListPtr& getParameters() { return _parameters; }
  size_t getParametersCount() const { return _parameters ? _parameters->size() : 0; }
  jmethodID jmethod() const { return _methodId; }
  void setMethodId(jmethodID id) { _methodId = id; }
  JavaTypeInfo& returnType() { return _returnType; }
  std::shared_ptr<JavaValueType> getReturnType() { return _returnType.getType(); }
  const YdoStringPtr& getReturnTypeName() const { return _returnType.getTypeName(); }
  bool isStatic() const { return _static; }
  void setStatic(bool isStatic) { _static = isStatic; }
  bool isConstructor() const { return _constructor; }
  void setConstructor(bool constructor) { _constructor = constructor; }
  bool isReturnTypeGeneric() const { return _returnType.isGeneric(); }
  bool anyParameterGeneric() const;
  bool isGeneric() const { return isReturnTypeGeneric() || anyParameterGeneric(); }

  // "[static ]<return type> <name>(<parameter types>)"
  YdoStringPtr dumpMethod() const;
  // "<name>(<argument type names>)"
  static YdoStringPtr dumpMethod(const YdoStringPtr& name,
                                 const std::vector<std::shared_ptr<JavaValueType>>& argTypes);
  // The declaration; a generic method gives its generic declaration first,
  // then "\n" and the plain one.
  YdoStringPtr toString(bool simple) const;
  YdoStringPtr toStringGeneric() const;

 private:
  YdoStringPtr _name;
  JavaTypeInfo _returnType;
  JavaParameterListPtr _parameters;
  jmethodID _methodId = nullptr;
  bool _static = false;
  bool _constructor = false;
};

using JavaFieldList = std::vector<std::shared_ptr<JavaFieldInfo>>;
using JavaFieldListPtr = std::shared_ptr<JavaFieldList>;
using JavaMethodList = std::vector<std::shared_ptr<JavaMethodInfo>>;
using JavaMethodListPtr = std::shared_ptr<JavaMethodList>;

// One field bound to a native variable, copied by JavaObject's
// syncFromJavaValue / syncToJavaValue. The target's kind follows the
// field's type text: int32_t "I", int16_t "S", bool "Z", float "F",
// double "D", int8_t "B", uint32_t holding the UTF-16 unit "C", and a
// JavaObject (normally a JavaString) for "java/lang/String".
struct FieldMapping {
  std::shared_ptr<JavaFieldInfo> field;
  void* target = nullptr;

  // The field's type name equals the text byte for byte.
  bool isType(const char* text) const {
    return field && field->getTypeName() && *field->getTypeName() == text;
  }
};

using FieldMappingList = std::vector<std::shared_ptr<FieldMapping>>;
using FieldMappingListPtr = std::shared_ptr<FieldMappingList>;
