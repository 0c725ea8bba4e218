// The native handle of one Java object: one JNI reference under a
// reference policy, the object's class and optional field mappings.
// JavaObjectHelper calls instance methods and reads and writes instance
// fields; JavaObjectClass is the built-in class of java.lang.Object.
#pragma once

#include <jni.h>

#include <memory>
#include <set>
#include <string>

#include "common/str_util.h"
#include "jvm/java_class.h"
#include "jvm/java_member_info.h"
#include "jvm/java_value.h"
#include "jvm/jni_ref_policy.h"

class JavaObject {
 public:
  explicit JavaObject(const JniRefPolicy& policy);
  JavaObject(const std::shared_ptr<JavaClass>& clazz, const JniRefPolicy& policy);
  virtual ~JavaObject();
  JavaObject(const JavaObject&) = delete;
  JavaObject& operator=(const JavaObject&) = delete;

  // A new instance of the class through its default constructor.
  virtual bool initWith(JNIEnv* env);
  // Takes the reference under the policy; a null reference succeeds and
  // holds none. False without a class.
  virtual bool initWith(JNIEnv* env, jobject obj);
  // "JavaNull", "JavaInterface" or java.lang.Object.toString.
  virtual YdoStringPtr toString();
  virtual bool syncFromJavaValue(JNIEnv* env);
  virtual bool syncToJavaValue(JNIEnv* env);

  // Releases the held reference, then holds the policy's makeNewRef.
  void setJavaValue(JNIEnv* env, jobject obj);
  void releaseJavaValue(JNIEnv* env);
  jobject getJavaValue() const { return _obj; }
  template <typename T>
  T getTypedJavaValue() const {
    return static_cast<T>(_obj);
  }
  // Gives the reference away: it is returned and no longer deleted here.
  jobject leakJavaValue();
  bool isNull() const { return _obj == nullptr; }
  const JniRefPolicy& policy() const { return _policy; }

  void setJavaClass(const std::shared_ptr<JavaClass>& clazz) { _class = clazz; }
  const std::shared_ptr<JavaClass>& getJavaClass() const { return _class; }
  template <typename T>
  std::shared_ptr<T> getClass() const {
    return std::dynamic_pointer_cast<T>(_class);
  }
  YdoStringPtr getClassName() const;
  YdoStringPtr getSimpleClassName() const;
  const char* className2Print() const;

  bool isInstanceOf(const std::shared_ptr<JavaClass>& clazz, JNIEnv* env);
  // IsSameObject on the calling thread's environment.
  bool equals(jobject obj);

  void setFieldMappings(const FieldMappingListPtr& mappings) { _fieldMappings = mappings; }
  const FieldMappingListPtr& getFieldMappings() const { return _fieldMappings; }

  // Instance calls and fields; empty at once when no reference is held.
  JavaValuePtr invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method);
  JavaValuePtr invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                      const jvalue* args);
  JavaValuePtr invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                const std::shared_ptr<JavaMethodInfo>& method);
  JavaValuePtr invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                const std::shared_ptr<JavaMethodInfo>& method,
                                const jvalue* args);
  JavaValuePtr getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field);
  JavaValuePtr setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field, jvalue& value);

 private:
  void copyFromJava(JNIEnv* env, const FieldMapping& mapping);
  void copyToJava(JNIEnv* env, const FieldMapping& mapping);

  const JniRefPolicy& _policy;
  std::shared_ptr<JavaClass> _class;
  jobject _obj = nullptr;
  FieldMappingListPtr _fieldMappings;
};

// Instance calls and field access by the declared type; every JNI failure
// is logged, dumped, described and cleared, and gives an empty handle.
class JavaObjectHelper {
 public:
  static JavaValuePtr invoke(JNIEnv* env, JavaObject& obj,
                             const std::shared_ptr<JavaMethodInfo>& method);
  static JavaValuePtr invoke(JNIEnv* env, JavaObject& obj,
                             const std::shared_ptr<JavaMethodInfo>& method, const jvalue* args);
  static JavaValuePtr invokeNonvirtual(JNIEnv* env, JavaObject& obj,
                                       const std::shared_ptr<JavaValueType>& type,
                                       const std::shared_ptr<JavaMethodInfo>& method);
  static JavaValuePtr invokeNonvirtual(JNIEnv* env, JavaObject& obj,
                                       const std::shared_ptr<JavaValueType>& type,
                                       const std::shared_ptr<JavaMethodInfo>& method,
                                       const jvalue* args);
  static JavaValuePtr getField(JNIEnv* env, JavaObject& obj,
                               const std::shared_ptr<JavaFieldInfo>& field);
  static JavaValuePtr setField(JNIEnv* env, JavaObject& obj,
                               const std::shared_ptr<JavaFieldInfo>& field, jvalue& value);

 private:
  // args null: the variadic forms without arguments; clazz null: virtual.
  static JavaValuePtr call(JNIEnv* env, JavaObject& obj, jclass clazz,
                           const std::shared_ptr<JavaMethodInfo>& method, const jvalue* args);
  static JavaValuePtr primitiveInvoke(JNIEnv* env, JavaObject& obj, jclass clazz,
                                      const std::shared_ptr<JavaValueType>& type,
                                      const std::shared_ptr<JavaMethodInfo>& method,
                                      const jvalue* args);
  static JavaValuePtr primitiveGetField(JNIEnv* env, JavaObject& obj,
                                        const std::shared_ptr<JavaValueType>& type,
                                        const std::shared_ptr<JavaFieldInfo>& field);
  static JavaValuePtr primitiveSetField(JNIEnv* env, JavaObject& obj,
                                        const std::shared_ptr<JavaValueType>& type,
                                        const std::shared_ptr<JavaFieldInfo>& field,
                                        jvalue& value);
};

// A plain value of java.lang.Object.
class JavaObjectValue : public JavaObject {
 public:
  explicit JavaObjectValue(const JniRefPolicy& policy);
  ~JavaObjectValue() override;
  static std::shared_ptr<JavaObjectValue> makeLocal(jobject obj, JNIEnv* env);
  // Consumes the local reference; returned whatever initWith reported.
  static std::shared_ptr<JavaObjectValue> makeGlobal(jobject obj, JNIEnv* env);
};

class JavaObjectClass : public JavaBuiltinClass<JavaObjectClass, BT_OBJECT> {
 public:
  JavaObjectClass();
  ~JavaObjectClass() override;
  bool init(JNIEnv* env) override;
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;
  // java.lang.Object.toString of the reference; empty for null or failure.
  YdoStringPtr toString(jobject obj, JNIEnv* env);
  using JavaClass::toString;
  // One of the nine methods every Java object has.
  bool isObjectMethod(const std::string& name) const;

 private:
  std::set<std::string> _objectMethods;
  jmethodID _toStringMethod = nullptr;
};

// The wrapper of one instance of a built-in class: its class is the kind's
// class object (none when that cannot be had, and then makeLocal fails).
template <typename Self, typename ClassT>
class JavaBuiltinObject : public JavaObject {
 public:
  explicit JavaBuiltinObject(const JniRefPolicy& policy)
      : JavaObject(ClassT::theClass(nullptr), policy) {}
  JavaBuiltinObject(const std::shared_ptr<JavaClass>& clazz, const JniRefPolicy& policy)
      : JavaObject(clazz, policy) {}

  // Takes over the local reference; null (the reference stays the
  // caller's) without a class.
  static std::shared_ptr<Self> makeLocal(jobject obj, JNIEnv* env) {
    auto wrapper = std::make_shared<Self>(JniRefPolicy::LOCAL);
    return wrapper->initWith(env, obj) ? wrapper : nullptr;
  }
};
