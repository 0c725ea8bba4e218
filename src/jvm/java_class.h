// The native handle of one Java class: its dotted name, whether it is a
// built-in class, and the class information holding the global class
// reference. JavaParamedClass, JavaWildCardClass and
// JavaWildCardClassBounded describe types the JVM has no class object for.
#pragma once

#include <jni.h>

#include <memory>
#include <vector>

#include "common/str_util.h"
#include "jvm/type_name_util.h"

class JavaClassInfo;
class JavaValueType;

class JavaClass : public std::enable_shared_from_this<JavaClass> {
 public:
  JavaClass() = default;
  explicit JavaClass(const YdoStringPtr& name);
  virtual ~JavaClass();

  // By name; false for an absent or empty name or when the class is not found.
  virtual bool init(JNIEnv* env);
  // By the given name; on success the name becomes the information's.
  virtual bool initWith(const YdoStringPtr& name, JNIEnv* env);
  // clazz must be a local reference (it is deleted; a global one is kept).
  bool initWith(jclass clazz, JNIEnv* env);
  // The class of the object.
  bool initWith(jobject obj, JNIEnv* env);
  // Deletes the global class reference; the object lives on.
  void release(JNIEnv* env);

  // For a generic class "name<T, U>", otherwise the name.
  virtual YdoStringPtr toString();
  // Whether an object of the other class can be assigned to this class.
  virtual bool isAssignableFrom(const std::shared_ptr<JavaClass>& other);
  bool isAssignableFrom(const std::shared_ptr<JavaValueType>& type);

  void setClassName(const char* name);
  void setClassName(const YdoStringPtr& name);
  YdoStringPtr getClassName() const { return _className; }
  const char* className2Print() const { return YdoStrUtil::toPrint(_className); }
  YdoStringPtr getSimpleName() const;
  void setBuiltin(bool builtin) { _builtin = builtin; }
  bool isBuiltin() const { return _builtin; }
  std::shared_ptr<JavaClassInfo> getClassInfo() const { return _classInfo; }
  template <typename T>
  std::shared_ptr<T> getJavaClass() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }

  // The global class reference, or null.
  jclass getClass() const;
  bool isInterface() const;
  bool isGeneric() const;
  YdoStringListPtr getParamedTypes() const;
  bool isSameClass(jclass clazz, JNIEnv* env) const;
  bool isSameClass(const YdoStringPtr& name) const;
  // Whether these type arguments fit this generic class.
  bool canParameterize(const JavaValueTypeListPtr& args) const;

 protected:
  void setClassInfo(const std::shared_ptr<JavaClassInfo>& info) { _classInfo = info; }

 private:
  YdoStringPtr _className;
  std::shared_ptr<JavaClassInfo> _classInfo;
  bool _builtin = false;
};

// A generic class instantiated with concrete type arguments. Its class
// information refers to the generic class's Java class with a global
// reference of its own.
class JavaParamedClass : public JavaClass {
 public:
  JavaParamedClass(const std::shared_ptr<JavaClass>& genericClass,
                   const JavaValueTypeListPtr& paramedTypes);
  ~JavaParamedClass() override;

  using JavaClass::initWith;
  bool initWith(const YdoStringPtr& name, JNIEnv* env) override;
  // "generic<arg, arg>".
  YdoStringPtr toString() override;
  std::shared_ptr<JavaClass> getGenericClass() const { return _genericClass; }
  JavaValueTypeListPtr getParamedTypes() const { return _paramedTypes; }

 private:
  JavaValueTypeListPtr _paramedTypes;
  std::shared_ptr<JavaClass> _genericClass;
};

// The unbounded wildcard "JXE?", printed "?"; no class information.
class JavaWildCardClass : public JavaClass {
 public:
  JavaWildCardClass();
  ~JavaWildCardClass() override;
  bool init(JNIEnv* env) override;
  YdoStringPtr toString() override;
  std::shared_ptr<JavaClass> bound(const std::shared_ptr<JavaClass>& boundClass, bool upper);
};

// "? extends X" / "? super X", registered as "JXE?>X" / "JXE?<X".
class JavaWildCardClassBounded : public JavaClass {
 public:
  JavaWildCardClassBounded(const std::shared_ptr<JavaClass>& boundClass, bool upper);
  ~JavaWildCardClassBounded() override;
  using JavaClass::initWith;
  bool initWith(const YdoStringPtr& name, JNIEnv* env) override;
  YdoStringPtr toString() override;
  std::shared_ptr<JavaClass> getBound() const { return _bound; }
  bool isUpper() const { return _upper; }

 private:
  std::shared_ptr<JavaClass> _bound;
  bool _upper;
};
