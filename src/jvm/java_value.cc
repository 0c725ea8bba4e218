#include "jvm/java_value.h"

#include <cstring>

#include "common/logging.h"
#include "jvm/java_array.h"
#include "jvm/java_object.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_state.h"
#include "jvm/jni_str_util.h"

const YdoStringPtr& javaNullText() {
  static const YdoStringPtr text = std::make_shared<std::string>("JavaNull");
  return text;
}

JavaValue::JavaValue(const std::shared_ptr<JavaValueType>& type) : _type(type) {}

JavaValue::JavaValue(const std::shared_ptr<JavaValueType>& type, const JavaValuePtr& realValue)
    : _type(type), _realValue(realValue) {}

JavaValue::JavaValue(const std::shared_ptr<JavaValueType>& type,
                     const std::shared_ptr<JavaObject>& object)
    : _type(type), _object(object) {}

JavaValue::JavaValue(const std::shared_ptr<JavaValueType>& type, const PrimValue& prim)
    : _prim(prim), _type(type) {}

JavaValue::~JavaValue() = default;

bool JavaValue::isVoid() const { return _type && _type->isVoid(); }
bool JavaValue::isPrim() const { return _type && _type->isPrim(); }
bool JavaValue::isJavaObject() const { return _type && _type->isClass(); }
bool JavaValue::isArray() const { return _type && _type->isArrayClass(); }
bool JavaValue::isPrimArray() const { return _type && _type->isPrimArrayClass(); }
bool JavaValue::isNull() const { return _object && _object->isNull(); }

std::shared_ptr<JavaObject> JavaValue::getJavaObject() const {
  if (_object) return _object;
  if (_realValue) return _realValue->getJavaObject();
  return nullptr;
}

void JavaValue::getJniValue4primitive(jvalue& slot) const {
  if (!_type) return;
  switch (_type->getBuiltinType()) {
    case BT_BOOLEAN_PRIM:
    case BT_BYTE_PRIM:
      std::memcpy(&slot, &_prim, 1);
      break;
    case BT_CHAR_PRIM:
    case BT_SHORT_PRIM:
      std::memcpy(&slot, &_prim, 2);
      break;
    case BT_INT_PRIM:
    case BT_FLOAT_PRIM:
      std::memcpy(&slot, &_prim, 4);
      break;
    case BT_LONG_PRIM:
    case BT_DOUBLE_PRIM:
      std::memcpy(&slot, &_prim, 8);
      break;
    default:
      break;
  }
}

void JavaValue::getJniValue(jvalue& slot) const {
  if (!isJavaObject()) {
    getJniValue4primitive(slot);
  } else if (isNull()) {
    slot.l = nullptr;
  } else {
    std::shared_ptr<JavaObject> object = getJavaObject();
    slot.l = object ? object->getJavaValue() : nullptr;
  }
}

YdoStringPtr JavaValue::toString() const {
  if (isNull()) return javaNullText();
  const char* typeName = JniStrUtil::toPrint(_type ? _type->getTypeName() : nullptr);
  if (_realValue) {
    VLOG(10) << "JavaValue toString went to real value for type:" << typeName;
    return _realValue->toString();
  }
  if (isJavaObject() && _object) {
    VLOG(10) << "JavaValue toString went to the object value for type:" << typeName;
    return _object->toString();
  }
  if (isPrim()) {
    VLOG(10) << "JavaValue toString went to the primitive value for type:" << typeName;
    return toString4primitive();
  }
  return std::make_shared<std::string>("JavaValue::toString::failure");
}

YdoStringPtr JavaValue::toString4primitive() const {
  std::string text;
  switch (_type ? _type->getBuiltinType() : BT_NONE) {
    case BT_BOOLEAN_PRIM:
      text = JniStrUtil::toStr(static_cast<uint8_t>(_prim.z));
      break;
    case BT_BYTE_PRIM:
      text = JniStrUtil::toStr(static_cast<int8_t>(_prim.b));
      break;
    case BT_CHAR_PRIM:
      text = JniStrUtil::toStr(static_cast<uint16_t>(_prim.c));
      break;
    case BT_SHORT_PRIM:
      text = JniStrUtil::toStr(static_cast<int16_t>(_prim.s));
      break;
    case BT_INT_PRIM:
      text = JniStrUtil::toStr(static_cast<int32_t>(_prim.i));
      break;
    case BT_LONG_PRIM:
      text = JniStrUtil::toStr(static_cast<int64_t>(_prim.j));
      break;
    case BT_FLOAT_PRIM:
      text = JniStrUtil::toStr(_prim.f);
      break;
    case BT_DOUBLE_PRIM:
      text = JniStrUtil::toStr(_prim.d);
      break;
    default:
      text = "JavaValue::toString4primitive::failure";
      break;
  }
  return std::make_shared<std::string>(text);
}

JavaValuePtr JavaValue::voidValue() {
  // Never destroyed: handed out to callers until the process ends.
  static const JavaValuePtr* value = [] {
    std::shared_ptr<JavaTypeRegistry> registry = getTypeRegistry();
    return new JavaValuePtr(
        std::make_shared<JavaValue>(registry ? registry->getVoidType() : JavaValueType::create(BT_VOID)));
  }();
  return *value;
}

JavaValuePtr JavaValue::getField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field) {
  if (_object) return _object->getField(env, field);
  if (_realValue) return _realValue->getField(env, field);
  LOG(WARNING) << "Invalid getField call against non Java object value";
  return nullptr;
}

JavaValuePtr JavaValue::setField(JNIEnv* env, const std::shared_ptr<JavaFieldInfo>& field,
                                 jvalue& value) {
  if (_object) return _object->setField(env, field, value);
  if (_realValue) return _realValue->setField(env, field, value);
  LOG(WARNING) << "Invalid setField call against non Java object value";
  return nullptr;
}

JavaValuePtr JavaValue::invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method) {
  if (_object) return _object->invoke(env, method);
  if (_realValue) return _realValue->invoke(env, method);
  LOG(WARNING) << "Invalid invoke call against non Java object value";
  return nullptr;
}

JavaValuePtr JavaValue::invoke(JNIEnv* env, const std::shared_ptr<JavaMethodInfo>& method,
                               const jvalue* args) {
  if (_object) return _object->invoke(env, method, args);
  if (_realValue) return _realValue->invoke(env, method, args);
  LOG(WARNING) << "Invalid invoke call against non Java object value";
  return nullptr;
}

JavaValuePtr JavaValue::invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                         const std::shared_ptr<JavaMethodInfo>& method) {
  if (_object) return _object->invokeNonvirtual(env, type, method);
  LOG(WARNING) << "Invalid invokeNonvirtual call against non Java object value";
  return nullptr;
}

JavaValuePtr JavaValue::invokeNonvirtual(JNIEnv* env, const std::shared_ptr<JavaValueType>& type,
                                         const std::shared_ptr<JavaMethodInfo>& method,
                                         const jvalue* args) {
  if (_object) return _object->invokeNonvirtual(env, type, method, args);
  LOG(WARNING) << "Invalid invokeNonvirtual call against non Java object value";
  return nullptr;
}

namespace {

JavaArray* asArray(const JavaValue& value) {
  if (!value.isArray()) return nullptr;
  return dynamic_cast<JavaArray*>(value.getJavaObject().get());
}

}  // namespace

bool JavaValue::getArrayLength(int32_t& length) {
  JavaArray* array = asArray(*this);
  if (array == nullptr) {
    LOG(WARNING) << "getArrayLength calling failed";
    return false;
  }
  return array->getLength(length, nullptr);
}

bool JavaValue::setArrayElement(int32_t index, JavaValue& element) {
  JavaArray* array = asArray(*this);
  if (array == nullptr) {
    LOG(WARNING) << "setArrayElement calling failed";
    return false;
  }
  return array->setArrayElement(index, element, nullptr);
}

bool JavaValue::getArrayElement(int32_t index, JavaValue& element) {
  JavaArray* array = asArray(*this);
  if (array == nullptr) {
    LOG(WARNING) << "getArrayElement calling failed";
    return false;
  }
  return array->getArrayElement(index, element, nullptr);
}

bool JavaValue::getArrayRegion(int32_t start, VectorValue& values) {
  JavaArray* array = asArray(*this);
  if (array == nullptr) {
    LOG(WARNING) << "getArrayRegion calling failed";
    return false;
  }
  return array->getArrayRegion(start, values, nullptr);
}

bool JavaValue::setArrayRegion(int32_t start, VectorValue& values) {
  JavaArray* array = isPrimArray() ? asArray(*this) : nullptr;
  if (array == nullptr) {
    LOG(WARNING) << "setArrayRegion calling failed";
    return false;
  }
  return array->setArrayRegion(start, values, nullptr);
}
