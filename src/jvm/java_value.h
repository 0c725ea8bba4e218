// One Java value crossing the bridge: a type descriptor with a primitive
// payload, an object handle (which may hold a Java null) or, for a value of
// an interface type, a real value under the object's runtime type. An empty
// handle means "no value": the operation that made it failed and logged why.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"

class JavaFieldInfo;
class JavaMethodInfo;
class JavaObject;
class JavaValueType;

// The primitive members of jvalue, all at offset 0.
union PrimValue {
  jboolean z;
  jbyte b;
  jchar c;
  jshort s;
  jint i;
  jlong j;
  jfloat f;
  jdouble d;
};
static_assert(sizeof(PrimValue) == 8);

// A tagged pointer to a native container (not owned).
struct VectorValue {
  enum Kind : int32_t {
    OBJECTS = 1,   // std::vector<std::shared_ptr<JavaValue>>
    BOOLEANS = 2,  // std::vector<uint8_t>
    BYTES = 3,     // std::vector<char>
    BYTE_STRING = 4,  // std::string
    SHORTS = 5,    // std::vector<int16_t>
    CHARS = 6,     // std::vector<uint16_t>
    INTS = 7,      // std::vector<int32_t>
    LONGS = 8,     // std::vector<int64_t>
    FLOATS = 9,    // std::vector<float>
    DOUBLES = 10,  // std::vector<double>
  };
  int32_t kind = 0;
  void* values = nullptr;
};

class JavaValue;
using JavaValuePtr = std::shared_ptr<JavaValue>;
using JavaValueVector = std::vector<JavaValuePtr>;

class JavaValue {
 public:
  explicit JavaValue(const std::shared_ptr<JavaValueType>& type);
  JavaValue(const std::shared_ptr<JavaValueType>& type, const JavaValuePtr& realValue);
  JavaValue(const std::shared_ptr<JavaValueType>& type, const std::shared_ptr<JavaObject>& object);
  JavaValue(const std::shared_ptr<JavaValueType>& type, const PrimValue& prim);
  ~JavaValue();

  bool isVoid() const;
  bool isPrim() const;
  bool isJavaObject() const;
  bool isArray() const;
  bool isPrimArray() const;
  // An object handle is set and holds no Java reference.
  bool isNull() const;

  const std::shared_ptr<JavaValueType>& getType() const { return _type; }
  void setType(const std::shared_ptr<JavaValueType>& type) { _type = type; }
  void setJavaObject(const std::shared_ptr<JavaObject>& object) { _object = object; }
  // The object, else the real value's object, else empty.
  std::shared_ptr<JavaObject> getJavaObject() const;
  const JavaValuePtr& getRealValue() const { return _realValue; }
  const PrimValue& prim() const { return _prim; }
  PrimValue& prim() { return _prim; }

  // One JNI argument slot; an object reference stays owned by the object.
  void getJniValue(jvalue& slot) const;
  void getJniValue4primitive(jvalue& slot) const;
  YdoStringPtr toString() const;
  YdoStringPtr toString4primitive() const;

  // The one shared value of every successful void call and field write.
  static JavaValuePtr voidValue();

  JavaValuePtr getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field);
  JavaValuePtr setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field, jvalue& value);
  JavaValuePtr invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method);
  JavaValuePtr invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                      const jvalue* args);
  JavaValuePtr invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                const std::shared_ptr<JavaMethodInfo>& method);
  JavaValuePtr invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                const std::shared_ptr<JavaMethodInfo>& method,
                                const jvalue* args);

  // Array operations on the calling thread's environment.
  bool getArrayLength(int32_t& length);
  bool setArrayElement(int32_t index, JavaValue& element);
  bool getArrayElement(int32_t index, JavaValue& element);
  bool getArrayRegion(int32_t start, VectorValue& values);
  // Primitive arrays only.
  bool setArrayRegion(int32_t start, VectorValue& values);

 private:
  PrimValue _prim{};
  std::shared_ptr<JavaValueType> _type;
  std::shared_ptr<JavaObject> _object;
  JavaValuePtr _realValue;
};

// "JavaNull", one shared text.
const YdoStringPtr& javaNullText();
