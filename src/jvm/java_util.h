// Finding a Java installation, and the JNI lookups and signatures of the
// bridge. Every lookup turns a pending Java exception into a logged failure
// and a null result; none leaves an exception pending or throws.
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

// One VM of a Java home: its name in jvm.cfg (null for the one entry found
// without a configuration file) and the path of its library.
struct VmData {
  char* name = nullptr;
  char* library = nullptr;
};

// Result of the Java home search; allocated once and never released.
struct HomeData {
  char* path = nullptr;      // never null
  char* cfgPath = nullptr;   // null without a jvm.cfg
  VmData** vms = nullptr;    // ends with a null slot
  int32_t vmCount = 0;
};

class JavaClassInfo;
class JavaValue;
class JavaValueType;
using JavaValueTypeListPtr = std::shared_ptr<std::vector<std::shared_ptr<JavaValueType>>>;

class JavaUtil {
 public:
  // Room of the VM list read from a jvm.cfg: 255 entries and the terminator.
  static constexpr int32_t kMaxConfiguredVms = 255;

  // Candidate tables, each ended by a null entry (see java_util.cc for the
  // per-platform values).
  static const char* const location_home[];
  static const char* const location_jvm_cfg[];
  static const char* const location_jvm_default[];
  static const char* const location_jvm_configured[];

  // The search with a dump of what was found; null when no usable home.
  static HomeData* home(const char* path);
  // The search: path, else $JAVA_HOME ("" and "/" count as unset), else the
  // fixed homes.
  static HomeData* find(const char* path);
  // One candidate home.
  static HomeData* build(const char* path);
  // Reads the configuration file named in the record into its VM list.
  static bool parse(HomeData* home);

  // ---- lookups (a null environment means the calling thread's own) ----
  // The object's class as a local reference, or null.
  static jclass getClass(JNIEnv* env, jobject obj);
  // The fully qualified (dotted) class name of the object, or null.
  static YdoStringPtr getObjectClassName(jobject obj, JNIEnv* env);
  // The name Class.getName gives for a class, or null.
  static YdoStringPtr getClassName(jclass clazz, JNIEnv* env);
  // A class by dotted or slashed name as a local reference, or null.
  static jclass findClass(const YdoStringPtr& name, JNIEnv* env);
  static jmethodID getMethodID(JNIEnv* env, jclass clazz, const char* name,
                               const char* signature, bool isStatic);
  // Null at once for an empty name or signature.
  static jmethodID findMethod(JNIEnv* env, jclass clazz, const char* name,
                              const char* signature);
  static jmethodID findStaticMethod(JNIEnv* env, jclass clazz, const char* name,
                                    const char* signature);
  // Needs a valid environment (no fallback to the thread's own).
  static jfieldID getFieldID(JNIEnv* env, jclass clazz, const char* name,
                             const char* signature, bool isStatic);
  // The registered type of the object's runtime class, or null.
  static std::shared_ptr<JavaValueType> getValueType(jobject obj, JNIEnv* env);

  // A returned object as a value of the declared type; for an interface
  // type the value carries a real value under the object's runtime class
  // (absent, and the reference deleted, when that class cannot be set up).
  static std::shared_ptr<JavaValue> buildReturnValue(JNIEnv* env,
                                                     const std::shared_ptr<JavaValueType>& type,
                                                     jobject obj);

  // ---- the type model, absent-safe ----
  static YdoStringPtr getTypeName(const std::shared_ptr<JavaValue>& value);
  static std::shared_ptr<JavaValueType> getValueType(const std::shared_ptr<JavaValue>& value);
  static void setValueType(JavaValue& value, const std::shared_ptr<JavaValueType>& type);
  // The class information of a class type, or null.
  static std::shared_ptr<JavaClassInfo> getClassInfo(const std::shared_ptr<JavaValueType>& type);
  // Records an application pointer for the type in the registry.
  static void updateAppType(const std::shared_ptr<JavaValueType>& type, void* appType);
  static std::shared_ptr<JavaValueType> getClassGenericType(
      const std::shared_ptr<JavaValueType>& type);
  static std::shared_ptr<JavaValueType> getArrayElementType(
      const std::shared_ptr<JavaValueType>& type);
  static std::shared_ptr<JavaValueType> getArrayType(const std::shared_ptr<JavaValueType>& type);
  static std::shared_ptr<JavaValueType> getClassOfType(const std::shared_ptr<JavaValueType>& type,
                                                       const JavaValueTypeListPtr& args);
  static std::shared_ptr<JavaValueType> wildCardBound(const std::shared_ptr<JavaValueType>& type,
                                                      bool upper);
  // The type arguments of an instanced class type, or null.
  static JavaValueTypeListPtr getParamemeterTypes(const std::shared_ptr<JavaValueType>& type);

  // ---- signatures ----
  // One type name as a JNI type signature: "" for null or empty, single
  // letters and complete descriptors unchanged, "L" + name + ";" otherwise
  // (names use "/").
  static YdoStringPtr makeNameForSignature(const char* name);
  // "(" + argument signatures + ")" + return signature ("V" for null). The
  // argument list ends with a null pointer.
  static YdoStringPtr makeSignature(const char* returnType, ...);
  static YdoStringPtr makeSignatureWithVaList(const char* returnType, va_list args);
  // Stops at the first absent element.
  static YdoStringPtr makeSignatureWithArgTypes(const char* returnType,
                                                const YdoStringListPtr& argTypes);
};
