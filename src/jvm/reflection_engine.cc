#include "jvm/reflection_engine.h"

#include <sstream>

#include "common/logging.h"
#include "jvm/java_string.h"
#include "jvm/java_util.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"
#include "jvm/type_name_util.h"

namespace {

// Frame capacity of one exception dump: its local references go with it.
constexpr jint kDumpFrameCapacity = 64;

jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = JavaUtil::findClass(std::make_shared<std::string>(name), env);
  return static_cast<jclass>(JniRefPolicy::GLOBAL.makeNewRef(env, local));
}

// Clears a pending exception; true when there was one.
bool clearPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

YdoStringPtr toText(JNIEnv* env, jstring str) { return JavaString::fromJava(str, env); }

// Set on the thread constructing the engine: failures of its own lookups
// are not dumped through the engine being built.
thread_local bool tBuildingEngine = false;

}  // namespace

ReflectionEngine& ReflectionEngine::get() {
  // Never destroyed: its references live as long as the process.
  static ReflectionEngine* engine = [] {
    tBuildingEngine = true;
    auto* built = new ReflectionEngine(checkAndGetJniEnv(nullptr));
    tBuildingEngine = false;
    return built;
  }();
  return *engine;
}

bool ReflectionEngine::building() { return tBuildingEngine; }

ReflectionEngine::ReflectionEngine(JNIEnv* env) {
  if (env != nullptr) init(env);
}

void ReflectionEngine::init(JNIEnv* env) {
  _class = globalClass(env, "java/lang/Class");
  _classGetName = JavaUtil::findMethod(env, _class, "getName", "()Ljava/lang/String;");
  _classGetFields = JavaUtil::findMethod(env, _class, "getFields", "()[Ljava/lang/reflect/Field;");
  _classGetMethods =
      JavaUtil::findMethod(env, _class, "getMethods", "()[Ljava/lang/reflect/Method;");
  _classIsInterface = JavaUtil::findMethod(env, _class, "isInterface", "()Z");
  _classGetConstructors =
      JavaUtil::findMethod(env, _class, "getConstructors", "()[Ljava/lang/reflect/Constructor;");
  _classGetTypeParameters = JavaUtil::findMethod(env, _class, "getTypeParameters",
                                                 "()[Ljava/lang/reflect/TypeVariable;");
  _object = globalClass(env, "java/lang/Object");
  _type = globalClass(env, "java/lang/reflect/Type");
  _typeGetTypeName = JavaUtil::findMethod(env, _type, "getTypeName", "()Ljava/lang/String;");
  _typeVariable = globalClass(env, "java/lang/reflect/TypeVariable");
  _parameterizedType = globalClass(env, "java/lang/reflect/ParameterizedType");
  _getActualTypeArguments = JavaUtil::findMethod(env, _parameterizedType,
                                                 "getActualTypeArguments",
                                                 "()[Ljava/lang/reflect/Type;");
  _getRawType =
      JavaUtil::findMethod(env, _parameterizedType, "getRawType", "()Ljava/lang/reflect/Type;");
  _wildcardType = globalClass(env, "java/lang/reflect/WildcardType");
  _getLowerBounds =
      JavaUtil::findMethod(env, _wildcardType, "getLowerBounds", "()[Ljava/lang/reflect/Type;");
  _getUpperBounds =
      JavaUtil::findMethod(env, _wildcardType, "getUpperBounds", "()[Ljava/lang/reflect/Type;");
  _genericArrayType = globalClass(env, "java/lang/reflect/GenericArrayType");
  _field = globalClass(env, "java/lang/reflect/Field");
  _fieldGetName = JavaUtil::findMethod(env, _field, "getName", "()Ljava/lang/String;");
  _fieldGetType = JavaUtil::findMethod(env, _field, "getType", "()Ljava/lang/Class;");
  _fieldGetGenericType =
      JavaUtil::findMethod(env, _field, "getGenericType", "()Ljava/lang/reflect/Type;");
  _fieldGetModifiers = JavaUtil::findMethod(env, _field, "getModifiers", "()I");
  _method = globalClass(env, "java/lang/reflect/Method");
  _methodGetName = JavaUtil::findMethod(env, _method, "getName", "()Ljava/lang/String;");
  _methodGetReturnType =
      JavaUtil::findMethod(env, _method, "getReturnType", "()Ljava/lang/Class;");
  _methodGetGenericReturnType = JavaUtil::findMethod(env, _method, "getGenericReturnType",
                                                     "()Ljava/lang/reflect/Type;");
  _methodGetParameters =
      JavaUtil::findMethod(env, _method, "getParameters", "()[Ljava/lang/reflect/Parameter;");
  _methodGetModifiers = JavaUtil::findMethod(env, _method, "getModifiers", "()I");
  _constructor = globalClass(env, "java/lang/reflect/Constructor");
  _constructorGetName = JavaUtil::findMethod(env, _constructor, "getName", "()Ljava/lang/String;");
  _constructorGetParameters = JavaUtil::findMethod(env, _constructor, "getParameters",
                                                   "()[Ljava/lang/reflect/Parameter;");
  _constructorGetModifiers = JavaUtil::findMethod(env, _constructor, "getModifiers", "()I");
  _parameter = globalClass(env, "java/lang/reflect/Parameter");
  _parameterGetName = JavaUtil::findMethod(env, _parameter, "getName", "()Ljava/lang/String;");
  _parameterGetType = JavaUtil::findMethod(env, _parameter, "getType", "()Ljava/lang/Class;");
  _parameterGetParameterizedType = JavaUtil::findMethod(env, _parameter, "getParameterizedType",
                                                        "()Ljava/lang/reflect/Type;");
  _modifier = globalClass(env, "java/lang/reflect/Modifier");
  _modifierIsPublic = JavaUtil::findStaticMethod(env, _modifier, "isPublic", "(I)Z");
  _modifierIsStatic = JavaUtil::findStaticMethod(env, _modifier, "isStatic", "(I)Z");

  _throwable = globalClass(env, "java/lang/Throwable");
  if (env->ExceptionCheck() || _throwable == nullptr) {
    LOG(WARNING) << "error occurred during loading Throwable class";
    env->ExceptionDescribe();
    env->ExceptionClear();
    return;
  }
  struct ThrowableMethod {
    jmethodID* id;
    const char* name;
    const char* signature;
  };
  const ThrowableMethod methods[] = {
      {&_throwableGetCause, "getCause", "()Ljava/lang/Throwable;"},
      {&_throwableGetStackTrace, "getStackTrace", "()[Ljava/lang/StackTraceElement;"},
      {&_throwableToString, "toString", "()Ljava/lang/String;"},
  };
  for (const auto& m : methods) {
    *m.id = env->GetMethodID(_throwable, m.name, m.signature);
    if (env->ExceptionCheck()) {
      LOG(WARNING) << "error occurred during get " << m.name << " method";
      env->ExceptionDescribe();
      env->ExceptionClear();
      return;
    }
  }
  _stackTraceElement = globalClass(env, "java/lang/StackTraceElement");
  if (env->ExceptionCheck() || _stackTraceElement == nullptr) {
    LOG(WARNING) << "error occurred during loading StackTraceElement class";
    env->ExceptionDescribe();
    env->ExceptionClear();
    return;
  }
  _stackTraceElementToString =
      env->GetMethodID(_stackTraceElement, "toString", "()Ljava/lang/String;");
  if (env->ExceptionCheck()) {
    LOG(WARNING) << "error occurred during get toString method";
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// ---------------------------------------------------------------- calls

YdoStringPtr ReflectionEngine::callString(JNIEnv* env, jobject obj, jmethodID method) {
  if (env == nullptr || obj == nullptr || method == nullptr) return nullptr;
  auto str = static_cast<jstring>(env->CallObjectMethod(obj, method));
  if (clearPending(env)) return nullptr;
  YdoStringPtr text = toText(env, str);
  if (str != nullptr) env->DeleteLocalRef(str);
  return text;
}

jobject ReflectionEngine::callObject(JNIEnv* env, jobject obj, jmethodID method) {
  if (env == nullptr || obj == nullptr || method == nullptr) return nullptr;
  jobject result = env->CallObjectMethod(obj, method);
  if (clearPending(env)) return nullptr;
  return result;
}

int32_t ReflectionEngine::callInt(JNIEnv* env, jobject obj, jmethodID method) {
  if (env == nullptr || obj == nullptr || method == nullptr) return 0;
  const jint value = env->CallIntMethod(obj, method);
  return clearPending(env) ? 0 : value;
}

bool ReflectionEngine::callArray(JNIEnv* env, jobject obj, jmethodID method,
                                 std::vector<jobject>& out) {
  auto array = static_cast<jobjectArray>(callObject(env, obj, method));
  const bool any = getArrayElements(env, array, out);
  if (array != nullptr) env->DeleteLocalRef(array);
  return any;
}

bool ReflectionEngine::instanceOf(JNIEnv* env, jobject obj, jclass clazz) {
  return env != nullptr && obj != nullptr && clazz != nullptr &&
         env->IsInstanceOf(obj, clazz) == JNI_TRUE;
}

bool ReflectionEngine::getArrayElements(JNIEnv* env, jobjectArray array,
                                        std::vector<jobject>& out) {
  if (env == nullptr || array == nullptr) return false;
  const jsize length = env->GetArrayLength(array);
  for (jsize i = 0; i < length; ++i) out.push_back(env->GetObjectArrayElement(array, i));
  return !out.empty();
}

// ---------------------------------------------------------------- questions

YdoStringPtr ReflectionEngine::getClassName(JNIEnv* env, jclass clazz) {
  return callString(env, clazz, _classGetName);
}

bool ReflectionEngine::isObjectClass(JNIEnv* env, jclass clazz) {
  return env != nullptr && clazz != nullptr && _object != nullptr &&
         env->IsSameObject(clazz, _object) == JNI_TRUE;
}

bool ReflectionEngine::isInterface(JNIEnv* env, jclass clazz) {
  if (env == nullptr || clazz == nullptr || _classIsInterface == nullptr) return false;
  const jboolean result = env->CallBooleanMethod(clazz, _classIsInterface);
  return !clearPending(env) && result == JNI_TRUE;
}

bool ReflectionEngine::isTypeVariable(JNIEnv* env, jobject type) {
  return instanceOf(env, type, _typeVariable);
}
bool ReflectionEngine::isParameterizedType(JNIEnv* env, jobject type) {
  return instanceOf(env, type, _parameterizedType);
}
bool ReflectionEngine::isGenericArrayType(JNIEnv* env, jobject type) {
  return instanceOf(env, type, _genericArrayType);
}
bool ReflectionEngine::isWildcardType(JNIEnv* env, jobject type) {
  return instanceOf(env, type, _wildcardType);
}

YdoStringPtr ReflectionEngine::getConstructorName(JNIEnv* env, jobject constructor) {
  YdoStringPtr name = callString(env, constructor, _constructorGetName);
  return name ? TypeNameUtil::getSimpleName(name) : nullptr;
}
YdoStringPtr ReflectionEngine::getMethodName(JNIEnv* env, jobject method) {
  return callString(env, method, _methodGetName);
}
YdoStringPtr ReflectionEngine::getFieldName(JNIEnv* env, jobject field) {
  return callString(env, field, _fieldGetName);
}
YdoStringPtr ReflectionEngine::getParameterName(JNIEnv* env, jobject parameter) {
  return callString(env, parameter, _parameterGetName);
}
int32_t ReflectionEngine::getConstructorModifier(JNIEnv* env, jobject constructor) {
  return callInt(env, constructor, _constructorGetModifiers);
}
int32_t ReflectionEngine::getMethodModifier(JNIEnv* env, jobject method) {
  return callInt(env, method, _methodGetModifiers);
}
int32_t ReflectionEngine::getFieldModifier(JNIEnv* env, jobject field) {
  return callInt(env, field, _fieldGetModifiers);
}

bool ReflectionEngine::isPublic(JNIEnv* env, int32_t modifiers) {
  if (env == nullptr || _modifierIsPublic == nullptr) return false;
  const jboolean result = env->CallStaticBooleanMethod(_modifier, _modifierIsPublic, modifiers);
  return !clearPending(env) && result == JNI_TRUE;
}

bool ReflectionEngine::isStatic(JNIEnv* env, int32_t modifiers) {
  if (env == nullptr || _modifierIsStatic == nullptr) return false;
  const jboolean result = env->CallStaticBooleanMethod(_modifier, _modifierIsStatic, modifiers);
  return !clearPending(env) && result == JNI_TRUE;
}

jclass ReflectionEngine::getMethodReturnType(JNIEnv* env, jobject method) {
  return static_cast<jclass>(callObject(env, method, _methodGetReturnType));
}
jclass ReflectionEngine::getFieldType(JNIEnv* env, jobject field) {
  return static_cast<jclass>(callObject(env, field, _fieldGetType));
}
jclass ReflectionEngine::getParameterType(JNIEnv* env, jobject parameter) {
  return static_cast<jclass>(callObject(env, parameter, _parameterGetType));
}
jobject ReflectionEngine::getMethodGenericReturnType(JNIEnv* env, jobject method) {
  return callObject(env, method, _methodGetGenericReturnType);
}
jobject ReflectionEngine::getFieldGenericType(JNIEnv* env, jobject field) {
  return callObject(env, field, _fieldGetGenericType);
}
jobject ReflectionEngine::getParameterGenericType(JNIEnv* env, jobject parameter) {
  return callObject(env, parameter, _parameterGetParameterizedType);
}
jobject ReflectionEngine::getRawType(JNIEnv* env, jobject parameterizedType) {
  return callObject(env, parameterizedType, _getRawType);
}
YdoStringPtr ReflectionEngine::getTypeNameFromType(JNIEnv* env, jobject type) {
  return callString(env, type, _typeGetTypeName);
}

bool ReflectionEngine::getConstructors(JNIEnv* env, jclass clazz, std::vector<jobject>& out) {
  return callArray(env, clazz, _classGetConstructors, out);
}
bool ReflectionEngine::getFields(JNIEnv* env, jclass clazz, std::vector<jobject>& out) {
  return callArray(env, clazz, _classGetFields, out);
}
bool ReflectionEngine::getMethods(JNIEnv* env, jclass clazz, std::vector<jobject>& out) {
  return callArray(env, clazz, _classGetMethods, out);
}
bool ReflectionEngine::getTypeParameters(JNIEnv* env, jclass clazz, std::vector<jobject>& out) {
  return callArray(env, clazz, _classGetTypeParameters, out);
}
bool ReflectionEngine::getConstructorParameters(JNIEnv* env, jobject constructor,
                                                std::vector<jobject>& out) {
  return callArray(env, constructor, _constructorGetParameters, out);
}
bool ReflectionEngine::getMethodParameters(JNIEnv* env, jobject method,
                                           std::vector<jobject>& out) {
  return callArray(env, method, _methodGetParameters, out);
}
bool ReflectionEngine::getActualTypeArguments(JNIEnv* env, jobject type,
                                              std::vector<jobject>& out) {
  return callArray(env, type, _getActualTypeArguments, out);
}
bool ReflectionEngine::getLowerBounds(JNIEnv* env, jobject type, std::vector<jobject>& out) {
  return callArray(env, type, _getLowerBounds, out);
}
bool ReflectionEngine::getUpperBounds(JNIEnv* env, jobject type, std::vector<jobject>& out) {
  return callArray(env, type, _getUpperBounds, out);
}

// ---------------------------------------------------------------- exceptions

void ReflectionEngine::logException(JNIEnv* env, jthrowable throwable) {
  if (env == nullptr || throwable == nullptr) return;
  // Java may not be called with an exception pending: set it aside.
  jthrowable pending = env->ExceptionOccurred();
  if (pending != nullptr) env->ExceptionClear();
  std::ostringstream os;
  if (env->PushLocalFrame(kDumpFrameCapacity) == 0) {
    dumpException(env, os, throwable);
    env->PopLocalFrame(nullptr);
  } else {
    env->ExceptionClear();
  }
  LOG(WARNING) << os.str();
  if (pending != nullptr) {
    env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
}

void ReflectionEngine::dumpException(JNIEnv* env, std::ostream& os, jthrowable throwable) {
  if (env == nullptr || _throwableToString == nullptr) return;
  std::vector<jthrowable> written;
  for (jthrowable current = throwable; current != nullptr;) {
    for (jthrowable seen : written) {
      if (env->IsSameObject(seen, current) == JNI_TRUE) {
        YdoStringPtr text = callString(env, current, _throwableToString);
        os << "\nCaused by: [CIRCULAR REFERENCE: " << YdoStrUtil::toPrint(text) << "]";
        return;
      }
    }
    if (written.size() >= static_cast<size_t>(kMaxCauses)) {
      os << "\nCaused by: [...]";
      return;
    }
    written.push_back(current);
    VLOG(10) << "Call Throwable.toString()";
    YdoStringPtr text = callString(env, current, _throwableToString);
    if (text) {
      if (os.tellp() > 0) os << "\nCaused by: ";
      os << *text;
    }
    VLOG(10) << "Call Throwable.getStackTrace()";
    auto frames = static_cast<jobjectArray>(
        _throwableGetStackTrace == nullptr ? nullptr
                                           : env->CallObjectMethod(current, _throwableGetStackTrace));
    if (clearPending(env) || frames == nullptr) return;
    const jsize count = env->GetArrayLength(frames);
    for (jsize i = 0; i < count; ++i) {
      jobject frame = env->GetObjectArrayElement(frames, i);
      if (frame == nullptr) continue;
      YdoStringPtr line = callString(env, frame, _stackTraceElementToString);
      if (line) os << "\n    " << *line;
      env->DeleteLocalRef(frame);
    }
    env->DeleteLocalRef(frames);
    VLOG(10) << "Call Throwable.getCause()";
    current = _throwableGetCause == nullptr
                  ? nullptr
                  : static_cast<jthrowable>(env->CallObjectMethod(current, _throwableGetCause));
    if (clearPending(env)) return;
  }
}
