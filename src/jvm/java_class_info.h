// The native description of one loaded Java class: its dotted name, a
// global reference to the class, the interface flag, the names of its type
// variables and the lists of its public fields and of its public
// constructors and methods, collected on first use.
//
// The lists are filled under JavaTypeRegistry::typeMutex(), so several
// threads may ask for them at once.
#pragma once

#include <jni.h>

#include <memory>
#include <vector>

#include "common/str_util.h"
#include "jvm/java_member_info.h"

class JavaClassInfo {
 public:
  JavaClassInfo() = default;
  virtual ~JavaClassInfo() = default;
  JavaClassInfo(const JavaClassInfo&) = delete;
  JavaClassInfo& operator=(const JavaClassInfo&) = delete;

  // Finds the class by dotted or slashed name, then the form below.
  virtual bool initWith(const YdoStringPtr& name, bool loadMembers, JNIEnv* env = nullptr);
  // clazz must be a local reference: a global one is kept and clazz is
  // deleted. False for a null reference or an absent name.
  virtual bool initWith(const YdoStringPtr& name, jclass clazz, bool loadMembers, JNIEnv* env);

  void setClassName(const YdoStringPtr& name) { _className = normalizeClassName(name); }
  // "/" replaced by "." (a new text only when there is a "/").
  static YdoStringPtr normalizeClassName(const YdoStringPtr& name);
  // Keeps a global reference (GLOBAL policy, which releases the local one).
  void setClass(JNIEnv* env, jclass clazz);
  // Deletes the global reference when present.
  void releaseJavaClass(JNIEnv* env);

  YdoStringPtr getClassName() const { return _className; }
  const char* className2Print() const { return YdoStrUtil::toPrint(_className); }
  jclass getClass() const { return _class; }
  bool isInterface() const { return _isInterface; }
  void setInterface(bool isInterface) { _isInterface = isInterface; }
  YdoStringListPtr getParamedTypes() const { return _typeVariables; }
  void setParamedTypes(const YdoStringListPtr& vars) { _typeVariables = vars; }
  bool isGeneric() const { return _typeVariables && !_typeVariables->empty(); }
  bool isSameClass(jclass clazz, JNIEnv* env) const;

  // ---- members (collected on first use) ----
  JavaFieldListPtr getFields(JNIEnv* env = nullptr);
  JavaMethodListPtr getMethods(JNIEnv* env = nullptr);
  size_t getFieldsCount(JNIEnv* env = nullptr);
  size_t getMethodsCount(JNIEnv* env = nullptr);
  bool anyFieldGeneric(JNIEnv* env = nullptr);
  bool anyMethodGeneric(JNIEnv* env = nullptr);
  // The public constructor without parameters, after the methods are
  // collected.
  std::shared_ptr<JavaMethodInfo> getDefaultConstructor(JNIEnv* env = nullptr);
  void setDefaultConstructor(const std::shared_ptr<JavaMethodInfo>& c) { _defaultConstructor = c; }
  // The first method of that name (constructors under the simple class name).
  std::shared_ptr<JavaMethodInfo> findMethod(const YdoStringPtr& name);
  // The first method that accepts the argument types, in collected order.
  std::shared_ptr<JavaMethodInfo> findMethod(
      const YdoStringPtr& name, const std::vector<std::shared_ptr<JavaValueType>>& argTypes);
  // One line per collected method of that name; absent without methods.
  YdoStringPtr dumpSimilarMethods(const YdoStringPtr& name);

  // ---- JNI ids by signature ----
  jfieldID getField(JNIEnv* env, const char* name, const char* type);
  // Argument types end with a null pointer.
  jmethodID getMethod(JNIEnv* env, const char* name, const char* returnType, ...);
  jmethodID getMethodWithArgTypes(JNIEnv* env, const char* name, const char* returnType,
                                  const YdoStringListPtr& argTypes);
  jmethodID getStaticMethod(JNIEnv* env, const char* name, const char* returnType, ...);

  // ---- raw instances (new local references, or null) ----
  jobject newRawInstance(JNIEnv* env);
  jobject newRawInstance(const std::shared_ptr<JavaMethodInfo>& constructor, JNIEnv* env);
  jobject newRawInstance(const std::shared_ptr<JavaMethodInfo>& constructor, const jvalue* args,
                         JNIEnv* env);

 protected:
  virtual JavaFieldListPtr doGetFields(JNIEnv* env);
  virtual JavaMethodListPtr doGetMethods(JNIEnv* env);

 private:
  YdoStringPtr _className;
  jclass _class = nullptr;
  std::shared_ptr<JavaMethodInfo> _defaultConstructor;
  bool _isInterface = false;
  YdoStringListPtr _typeVariables;
  JavaFieldListPtr _fields;
  JavaMethodListPtr _methods;
};

class JavaClassInfoHelper {
 public:
  // Reads the interface flag and the type variables into info.
  static bool dumpClass(JavaClassInfo& info, JNIEnv* env);
  // The names of the class's type parameters in declaration order.
  static YdoStringListPtr getTypeVariables(jclass clazz, JNIEnv* env);

  static JavaFieldListPtr dumpFields(JavaClassInfo& info, JNIEnv* env);
  static std::shared_ptr<JavaFieldInfo> dumpField(JNIEnv* env, jobject field, bool generic);
  static JavaMethodListPtr dumpMethods(JavaClassInfo& info, JNIEnv* env);
  static std::shared_ptr<JavaMethodInfo> dumpConstructor(JNIEnv* env, jobject constructor);
  static std::shared_ptr<JavaMethodInfo> dumpMethod(JNIEnv* env, jobject method,
                                                    bool isObjectClass, bool generic);
  static std::shared_ptr<JavaParameterInfo> dumpParameter(JNIEnv* env, jobject parameter,
                                                          bool generic);
  // Stores the type's getTypeName text as the generic type text.
  static void getGenericType(JavaTypeInfo& info, jobject type, JNIEnv* env);
  // Whether java.lang.Object has a public method of that name.
  static bool isObjectMethod(JNIEnv* env, const std::string& name);
};
