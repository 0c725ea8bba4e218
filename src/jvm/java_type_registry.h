// The one process-wide table of Java types known to the bridge: one
// descriptor per type name (class names dotted; "/" in a wanted name is
// replaced by "."), a slot per built-in kind, and imports from names:
//
//   "L" + class + ";"          a class in descriptor form
//   "[" + element name          an array of the element type
//   "JXE?"                      the unbounded wildcard
//   "JXE?>" / "JXE?<" + class   bounded wildcards (? extends / ? super)
//   "JX{" + class + ":" + args  an instance of a generic class ("," between args)
//   anything else               a class name, loaded through JNI
//
// Thread safety: every operation runs under typeMutex(), a recursive mutex
// held across a whole import including its nested imports and JNI calls.
// The same mutex guards the descriptors' app types and first resolutions.
#pragma once

#include <jni.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/str_util.h"
#include "jvm/builtin_type.h"

class JavaClass;
class JavaValueType;

class JavaTypeRegistry {
 public:
  // Number of built-in class kinds registered by initBuiltinClasses.
  static constexpr int kBuiltinClassCount = 27;

  JavaTypeRegistry();
  ~JavaTypeRegistry();

  // Guards the map and slots of every registry, the first resolution of a
  // JavaTypeInfo, app types and the lazy member lists of class information.
  // Recursive: an import nests further imports and member collection. The
  // one bridge lock taken before it is the boxed Boolean constants' mutex.
  static std::recursive_mutex& typeMutex();

  // initPrimitiveTypes then initBuiltinClasses.
  void init();
  // void and the eight primitives.
  void initPrimitiveTypes();
  // The 27 built-in classes; a class that fails is logged and skipped.
  void initBuiltinClasses();

  void addPrimType(BuiltinType kind);
  std::shared_ptr<JavaValueType> addBuiltinClass(BuiltinType kind,
                                                 const std::shared_ptr<JavaClass>& clazz);
  std::shared_ptr<JavaValueType> addClass(const std::shared_ptr<JavaClass>& clazz);
  // The first registration of a name wins ("Already registered type:").
  std::shared_ptr<JavaValueType> addType(const std::shared_ptr<JavaValueType>& type);

  // Registered descriptors only; no loading.
  std::shared_ptr<JavaValueType> checkType(const std::string& name);
  std::shared_ptr<JavaValueType> checkType(const YdoStringPtr& name);
  std::shared_ptr<JavaValueType> checkType(const std::shared_ptr<JavaClass>& clazz);

  // Registered, else imported from the name.
  std::shared_ptr<JavaValueType> importType(const std::string& name);
  std::shared_ptr<JavaValueType> importType(const YdoStringPtr& name);
  std::shared_ptr<JavaValueType> doImportClass(const std::string& name);
  std::shared_ptr<JavaClass> importClass(const char* name);

  // The class of a registered class type; no loading.
  std::shared_ptr<JavaClass> getClass(const YdoStringPtr& name);
  // kind must be below BT_LAST.
  std::shared_ptr<JavaValueType> getBuiltinType(BuiltinType kind);
  std::shared_ptr<JavaValueType> getVoidType() { return getBuiltinType(BT_VOID); }
  // The built-in class of a kind: its slot, else created, initialised and
  // registered; empty when the class cannot be loaded.
  std::shared_ptr<JavaClass> builtinClass(BuiltinType kind, JNIEnv* env);

  void updateAppType(const std::shared_ptr<JavaValueType>& type, void* appType);
  // "All the types loaded so far:\n" + one toString line per type.
  YdoStringPtr dumpJavaTypes();
  // Deletes the classes' global references when env is given, then empties
  // the map (the slots stay).
  void destroy(JNIEnv* env);

  size_t size();

 private:
  std::map<std::string, std::shared_ptr<JavaValueType>> _types;
  std::array<std::shared_ptr<JavaValueType>, BT_LAST> _builtinTypes;
};
