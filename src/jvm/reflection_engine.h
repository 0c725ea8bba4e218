// The one process-wide object through which the bridge reads Java classes
// reflectively. It holds global references to the reflection classes and
// the ids of the methods it calls, looked up once. Every operation takes
// the calling thread's environment; objects passed in and returned are
// local references owned by the caller; null Java results give empty
// handles. The exception dump is here too.
#pragma once

#include <jni.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/str_util.h"

class ReflectionEngine {
 public:
  // Created on the first call (attaching the calling thread when needed).
  static ReflectionEngine& get();
  // True on the thread that is constructing the engine.
  static bool building();

  YdoStringPtr getClassName(JNIEnv* env, jclass clazz);
  bool isObjectClass(JNIEnv* env, jclass clazz);
  bool isInterface(JNIEnv* env, jclass clazz);
  bool isTypeVariable(JNIEnv* env, jobject type);
  bool isParameterizedType(JNIEnv* env, jobject type);
  bool isGenericArrayType(JNIEnv* env, jobject type);
  bool isWildcardType(JNIEnv* env, jobject type);

  // The simple class name of a constructor.
  YdoStringPtr getConstructorName(JNIEnv* env, jobject constructor);
  YdoStringPtr getMethodName(JNIEnv* env, jobject method);
  YdoStringPtr getFieldName(JNIEnv* env, jobject field);
  YdoStringPtr getParameterName(JNIEnv* env, jobject parameter);
  int32_t getConstructorModifier(JNIEnv* env, jobject constructor);
  int32_t getMethodModifier(JNIEnv* env, jobject method);
  int32_t getFieldModifier(JNIEnv* env, jobject field);
  bool isPublic(JNIEnv* env, int32_t modifiers);
  bool isStatic(JNIEnv* env, int32_t modifiers);

  jclass getMethodReturnType(JNIEnv* env, jobject method);
  jclass getFieldType(JNIEnv* env, jobject field);
  jclass getParameterType(JNIEnv* env, jobject parameter);
  jobject getMethodGenericReturnType(JNIEnv* env, jobject method);
  jobject getFieldGenericType(JNIEnv* env, jobject field);
  jobject getParameterGenericType(JNIEnv* env, jobject parameter);
  jobject getRawType(JNIEnv* env, jobject parameterizedType);
  YdoStringPtr getTypeNameFromType(JNIEnv* env, jobject type);

  // Append the elements of the returned array; true when out is non-empty.
  bool getConstructors(JNIEnv* env, jclass clazz, std::vector<jobject>& out);
  bool getFields(JNIEnv* env, jclass clazz, std::vector<jobject>& out);
  bool getMethods(JNIEnv* env, jclass clazz, std::vector<jobject>& out);
  bool getTypeParameters(JNIEnv* env, jclass clazz, std::vector<jobject>& out);
  bool getConstructorParameters(JNIEnv* env, jobject constructor, std::vector<jobject>& out);
  bool getMethodParameters(JNIEnv* env, jobject method, std::vector<jobject>& out);
  bool getActualTypeArguments(JNIEnv* env, jobject type, std::vector<jobject>& out);
  bool getLowerBounds(JNIEnv* env, jobject type, std::vector<jobject>& out);
  bool getUpperBounds(JNIEnv* env, jobject type, std::vector<jobject>& out);
  bool getArrayElements(JNIEnv* env, jobjectArray array, std::vector<jobject>& out);

  // Logs the dump of the throwable as one WARNING message. A pending
  // exception is set aside for the dump and pending again afterwards.
  void logException(JNIEnv* env, jthrowable throwable);
  // toString, the stack frames ("\n    " each) and the causes ("\nCaused
  // by: "); a cause chain that returns to a throwable already written, or
  // deeper than kMaxCauses, ends with "\nCaused by: [CIRCULAR ...]" or
  // "\nCaused by: [...]".
  void dumpException(JNIEnv* env, std::ostream& os, jthrowable throwable);

  static constexpr int kMaxCauses = 32;

 private:
  explicit ReflectionEngine(JNIEnv* env);
  void init(JNIEnv* env);

  YdoStringPtr callString(JNIEnv* env, jobject obj, jmethodID method);
  jobject callObject(JNIEnv* env, jobject obj, jmethodID method);
  int32_t callInt(JNIEnv* env, jobject obj, jmethodID method);
  bool callArray(JNIEnv* env, jobject obj, jmethodID method, std::vector<jobject>& out);
  bool instanceOf(JNIEnv* env, jobject obj, jclass clazz);

  jclass _class = nullptr;
  jmethodID _classGetName = nullptr;
  jmethodID _classGetFields = nullptr;
  jmethodID _classGetMethods = nullptr;
  jmethodID _classIsInterface = nullptr;
  jmethodID _classGetConstructors = nullptr;
  jmethodID _classGetTypeParameters = nullptr;
  jclass _object = nullptr;
  jclass _type = nullptr;
  jmethodID _typeGetTypeName = nullptr;
  jclass _typeVariable = nullptr;
  jclass _parameterizedType = nullptr;
  jmethodID _getActualTypeArguments = nullptr;
  jmethodID _getRawType = nullptr;
  jclass _wildcardType = nullptr;
  jmethodID _getLowerBounds = nullptr;
  jmethodID _getUpperBounds = nullptr;
  jclass _genericArrayType = nullptr;
  jclass _field = nullptr;
  jmethodID _fieldGetName = nullptr;
  jmethodID _fieldGetType = nullptr;
  jmethodID _fieldGetGenericType = nullptr;
  jmethodID _fieldGetModifiers = nullptr;
  jclass _method = nullptr;
  jmethodID _methodGetName = nullptr;
  jmethodID _methodGetReturnType = nullptr;
  jmethodID _methodGetGenericReturnType = nullptr;
  jmethodID _methodGetParameters = nullptr;
  jmethodID _methodGetModifiers = nullptr;
  jclass _constructor = nullptr;
  jmethodID _constructorGetName = nullptr;
  jmethodID _constructorGetParameters = nullptr;
  jmethodID _constructorGetModifiers = nullptr;
  jclass _parameter = nullptr;
  jmethodID _parameterGetName = nullptr;
  jmethodID _parameterGetType = nullptr;
  jmethodID _parameterGetParameterizedType = nullptr;
  jclass _modifier = nullptr;
  jmethodID _modifierIsPublic = nullptr;
  jmethodID _modifierIsStatic = nullptr;
  jclass _throwable = nullptr;
  jmethodID _throwableGetCause = nullptr;
  jmethodID _throwableGetStackTrace = nullptr;
  jmethodID _throwableToString = nullptr;
  jclass _stackTraceElement = nullptr;
  jmethodID _stackTraceElementToString = nullptr;
};
