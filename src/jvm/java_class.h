// The native handle of one Java class: its dotted name, whether it is a
// built-in class, and the class information holding the global class
// reference. JavaParamedClass, JavaWildCardClass and
// JavaWildCardClassBounded describe types the JVM has no class object for.
#pragma once

#include <jni.h>

#include <memory>
#include <vector>

#include "common/str_util.h"
#include "jvm/builtin_type.h"
#include "jvm/type_name_util.h"

class JavaClassInfo;
class JavaFieldInfo;
class JavaMethodInfo;
class JavaObject;
class JavaTypeRegistry;
class JavaValue;
class JavaValueType;
class JniRefPolicy;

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
  bool isAssignableFrom(const std::shared_ptr<JavaValue>& value);

  // A JavaObject of this class holding the reference under the NOOP policy
  // (built-in classes make their own object kinds under the LOCAL policy).
  virtual std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env);
  // A plain JavaObject of this class under the given policy.
  virtual std::shared_ptr<JavaObject> wrapWith(jobject obj, const JniRefPolicy& policy,
                                               JNIEnv* env);

  // New instances, wrapped with wrap(); empty without class information or
  // when the constructor failed.
  std::shared_ptr<JavaObject> newInstance(JNIEnv* env);
  std::shared_ptr<JavaObject> newInstance(JNIEnv* env,
                                          const std::shared_ptr<JavaMethodInfo>& constructor);
  std::shared_ptr<JavaObject> newInstance(JNIEnv* env,
                                          const std::shared_ptr<JavaMethodInfo>& constructor,
                                          const jvalue* args);

  // Static members through JavaClassHelper; empty without class information.
  std::shared_ptr<JavaValue> getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field);
  std::shared_ptr<JavaValue> setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field,
                                      jvalue& value);
  std::shared_ptr<JavaValue> invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method);
  std::shared_ptr<JavaValue> invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                                    const jvalue* args);
  // The first method of that name.
  std::shared_ptr<JavaMethodInfo> findMethod(const YdoStringPtr& name) const;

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

// The one class object of a built-in kind lives in the registry's slot for
// that kind. T derives from JavaBuiltinClass<T, BT>.
class JavaBuiltinClassBase : public JavaClass {
 public:
  using Factory = std::shared_ptr<JavaClass> (*)();
  // The slot's type; else a new class from the factory, marked built-in,
  // initialised and registered ("Initializing Java class failed " on
  // failure, and null). The check and the registration are one step under
  // the registry's mutex.
  // registry null: the process-wide one.
  static std::shared_ptr<JavaValueType> obtainType(JavaTypeRegistry* registry, BuiltinType kind,
                                                   Factory factory, JNIEnv* env);
  // The class of obtainType; "Getting Java class failed for builtin type:"
  // + kind name when there is none.
  static std::shared_ptr<JavaClass> obtainClass(JavaTypeRegistry* registry, BuiltinType kind,
                                                Factory factory, JNIEnv* env);
};

template <typename T, BuiltinType BT>
class JavaBuiltinClass : public JavaBuiltinClassBase {
 public:
  static constexpr BuiltinType kKind = BT;
  static std::shared_ptr<JavaValueType> theType(JNIEnv* env) {
    return obtainType(nullptr, BT, &make, env);
  }
  // Null when the kind's class is missing or of another class type.
  static std::shared_ptr<T> theClass(JNIEnv* env) {
    return std::dynamic_pointer_cast<T>(obtainClass(nullptr, BT, &make, env));
  }
  // The class object of the kind in the given registry.
  static std::shared_ptr<JavaClass> classIn(JavaTypeRegistry& registry, JNIEnv* env) {
    return obtainClass(&registry, BT, &make, env);
  }

 private:
  static std::shared_ptr<JavaClass> make() { return std::make_shared<T>(); }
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
class JavaWildCardClass : public JavaBuiltinClass<JavaWildCardClass, BT_WILDCARD> {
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
