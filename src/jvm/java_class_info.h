// The native description of one loaded Java class: its dotted name, a
// global reference to the class, the interface flag and the names of its
// type variables. (The member lists are not built here.)
#pragma once

#include <jni.h>

#include <memory>

#include "common/str_util.h"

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

 private:
  YdoStringPtr _className;
  jclass _class = nullptr;
  bool _isInterface = false;
  YdoStringListPtr _typeVariables;
};

class JavaClassInfoHelper {
 public:
  // Reads the interface flag and the type variables into info.
  static bool dumpClass(JavaClassInfo& info, JNIEnv* env);
  // The names of the class's type parameters in declaration order.
  static YdoStringListPtr getTypeVariables(jclass clazz, JNIEnv* env);
};
