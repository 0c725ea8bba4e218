// Names of Java types in the bridge and their readable descriptions.
//
//   class name             java.lang.String
//   array of a class       "[L" + element class name + ";"
//   array of an array      "[" + element array name, e.g. "[[I"
//   array of a primitive   "[" + JNI letter, e.g. "[I"
//   wildcard bound         "JXE?>" + class (? extends), "JXE?<" + class (? super)
//   instanced class        "JX{" + class + ":" + argument class names joined by ","
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "jvm/builtin_type.h"

class JavaClass;
class JavaValueType;

using JavaValueTypeList = std::vector<std::shared_ptr<JavaValueType>>;
using JavaValueTypeListPtr = std::shared_ptr<JavaValueTypeList>;

class TypeNameUtil {
 public:
  // "void", "boolean" ... "double"; "" for other kinds.
  static const char* getTypeName4primitive(BuiltinType kind);
  // "V", "Z" ... "D"; "" for other kinds.
  static const char* getJniType4primitive(BuiltinType kind);

  // Null when the class (or its name) is absent.
  static YdoStringPtr makeArrayClassName(const std::shared_ptr<JavaClass>& clazz);
  static YdoStringPtr makeWildCardBoundName(const std::shared_ptr<JavaClass>& clazz, bool upper);
  // Null for an absent class, an absent or empty argument list, or an
  // argument that is not a class type.
  static YdoStringPtr makeInstancedClassName(const std::shared_ptr<JavaClass>& clazz,
                                             const JavaValueTypeListPtr& args);

  // Readable description: int[], java.util.Map<java.lang.String,
  // java.lang.Integer>, ? extends Number ... Simple names when full is false.
  static YdoStringPtr getTypeDesc(const std::string& name, bool full);
  static YdoStringPtr getTypeDesc(const YdoStringPtr& name, bool full);

  // The part after the last "."; the same string without "."; EMPTY for null.
  static YdoStringPtr getSimpleName(const YdoStringPtr& name);
  // "[Lx;" -> "x" (third character up to the last, exclusive); null otherwise.
  static YdoStringPtr getArrayElmentClassName(const YdoStringPtr& name);
};
