// Java values, objects, object and static calls, field access, strings,
// boxes and collections against the real JVM.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "jvm/java_box.h"
#include "jvm/java_class.h"
#include "jvm/java_class_info.h"
#include "jvm/java_collections.h"
#include "jvm/java_object.h"
#include "jvm/java_string.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_value.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

class JavaValuesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    registry_ = getTypeRegistry();
    type_ = registry_->importType(S("fixture.Values"));
    ASSERT_NE(type_, nullptr);
    clazz_ = type_->getJavaClass();
    info_ = clazz_->getClassInfo();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
  }
  void TearDown() override {
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  std::shared_ptr<JavaMethodInfo> method(const char* name) {
    auto m = info_->findMethod(S(name));
    EXPECT_NE(m, nullptr) << name;
    return m;
  }
  std::shared_ptr<JavaFieldInfo> field(const char* name) {
    for (const auto& f : *info_->getFields()) {
      if (f && *f->getName() == name) return f;
    }
    ADD_FAILURE() << "no field " << name;
    return nullptr;
  }
  std::shared_ptr<JavaObject> instance() {
    auto obj = clazz_->newInstance(env_);
    EXPECT_NE(obj, nullptr);
    return obj;
  }
  // A static call with one argument.
  JavaValuePtr call(const char* name, jvalue arg) {
    return clazz_->invoke(env_, method(name), &arg);
  }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<JavaTypeRegistry> registry_;
  std::shared_ptr<JavaValueType> type_;
  std::shared_ptr<JavaClass> clazz_;
  std::shared_ptr<JavaClassInfo> info_;
};

size_t warnings(LogCapture& log) {
  const std::string text = "\n" + log.text();
  size_t n = 0;
  for (size_t p = text.find("\nwarning "); p != std::string::npos; p = text.find("\nwarning ", p + 1)) {
    ++n;
  }
  return n;
}

template <typename T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST_F(JavaValuesTest, InstanceFieldsHoldBoundariesExactly) {
  auto obj = instance();
  ASSERT_NE(obj, nullptr);
  auto z = obj->getField(env_, field("z"));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->getType()->getBuiltinType(), BT_BOOLEAN_PRIM);
  EXPECT_EQ(z->prim().z, JNI_TRUE);
  EXPECT_EQ(obj->getField(env_, field("b"))->prim().b, INT8_MIN);
  EXPECT_EQ(obj->getField(env_, field("c"))->prim().c, 0xFFFF);
  EXPECT_EQ(obj->getField(env_, field("s"))->prim().s, INT16_MIN);
  EXPECT_EQ(obj->getField(env_, field("i"))->prim().i, INT32_MIN);
  EXPECT_EQ(obj->getField(env_, field("j"))->prim().j, INT64_MAX);
  const float f = obj->getField(env_, field("f"))->prim().f;
  EXPECT_TRUE(f == 0.0f && std::signbit(f));
  EXPECT_TRUE(std::isnan(obj->getField(env_, field("d"))->prim().d));
  auto str = obj->getField(env_, field("str"));
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(*JavaString::fromJava(static_cast<jstring>(str->getJavaObject()->getJavaValue()), env_),
            "text");

  // Written and read back bit for bit.
  jvalue v{};
  v.d = -std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(obj->setField(env_, field("d"), v), JavaValue::voidValue());
  EXPECT_TRUE(sameBits(obj->getField(env_, field("d"))->prim().d, v.d));
  v.f = std::numeric_limits<float>::infinity();
  obj->setField(env_, field("f"), v);
  EXPECT_TRUE(sameBits(obj->getField(env_, field("f"))->prim().f, v.f));
  v.j = INT64_MIN;
  obj->setField(env_, field("j"), v);
  EXPECT_EQ(obj->getField(env_, field("j"))->prim().j, INT64_MIN);
  v.i = INT32_MAX;
  obj->setField(env_, field("i"), v);
  EXPECT_EQ(*obj->getField(env_, field("i"))->toString(), "2147483647");
  v.l = nullptr;
  EXPECT_EQ(obj->setField(env_, field("str"), v), JavaValue::voidValue());
  EXPECT_TRUE(obj->getField(env_, field("str"))->isNull());
  // A field without a type that resolves is refused before any JNI call.
  LogCapture log;
  auto bogus = std::make_shared<JavaFieldInfo>(S("bogus"));
  bogus->getTypeName() = S("no.such.Type");
  EXPECT_EQ(obj->getField(env_, bogus), nullptr);
  EXPECT_TRUE(log.contains("Getting field failed due to failure of getting field type"));
}

TEST_F(JavaValuesTest, StaticMembers) {
  auto count = clazz_->getField(env_, field("COUNT"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->getType()->getBuiltinType(), BT_INT_PRIM);
  EXPECT_EQ(count->prim().i, 7);
  EXPECT_EQ(type_->getField(env_, field("BIG"))->prim().j, INT64_MIN);
  jvalue none{};
  none.l = nullptr;
  EXPECT_EQ(clazz_->setField(env_, field("NAME"), none), JavaValue::voidValue());
  EXPECT_TRUE(clazz_->getField(env_, field("NAME"))->isNull());
  jvalue name{};
  auto text = JavaString::makeLocal(S("values"), env_);
  name.l = text->getJavaValue();
  clazz_->setField(env_, field("NAME"), name);
  EXPECT_EQ(*clazz_->getField(env_, field("NAME"))->toString(), "values");

  EXPECT_EQ(clazz_->invoke(env_, method("staticNothing")), JavaValue::voidValue());
  jvalue arg{};
  arg.i = 21;
  EXPECT_EQ(call("twice", arg)->prim().i, 42);
  {
    LogCapture log;
    EXPECT_EQ(clazz_->invoke(env_, method("staticBoom")), nullptr);
    EXPECT_TRUE(log.contains("JNIEnv CallStaticIntMethod failed for fixture.Values"));
    EXPECT_TRUE(log.contains("java.lang.UnsupportedOperationException: static boom"));
    EXPECT_EQ(warnings(log), 2u) << log.text();
  }
  LogCapture log;
  // The return type is resolved before the call: an unresolvable one stops
  // it (touch() counts its calls).
  EXPECT_EQ(clazz_->invoke(env_, method("touch")), JavaValue::voidValue());
  const jint touched = clazz_->getField(env_, field("TOUCHED"))->prim().i;
  auto unresolved = std::make_shared<JavaMethodInfo>(S("touch"));
  unresolved->returnType().getTypeName() = S("no.such.Type");
  unresolved->setMethodId(method("touch")->jmethod());
  EXPECT_EQ(clazz_->invoke(env_, unresolved), nullptr);
  EXPECT_TRUE(log.contains("Invoking failed due to failure of getting method returnType"));
  EXPECT_EQ(clazz_->getField(env_, field("TOUCHED"))->prim().i, touched);
  // Without a class, the type refuses at once.
  EXPECT_EQ(registry_->getBuiltinType(BT_INT_PRIM)->invoke(env_, method("staticNothing")), nullptr);
  EXPECT_TRUE(log.contains("Invalid invoke call against non Java type"));
}

TEST_F(JavaValuesTest, StaticEchoesKeepEveryBit) {
  jvalue v{};
  for (jboolean x : {JNI_FALSE, JNI_TRUE}) {
    v.z = x;
    EXPECT_EQ(call("echoBoolean", v)->prim().z, x);
  }
  for (jbyte x : {jbyte{INT8_MIN}, jbyte{-1}, jbyte{0}, jbyte{INT8_MAX}}) {
    v.b = x;
    EXPECT_EQ(call("echoByte", v)->prim().b, x);
  }
  for (jchar x : {jchar{0}, jchar{0xD83D}, jchar{0xFFFF}}) {
    v.c = x;
    EXPECT_EQ(call("echoChar", v)->prim().c, x);
  }
  for (jshort x : {jshort{INT16_MIN}, jshort{INT16_MAX}}) {
    v.s = x;
    EXPECT_EQ(call("echoShort", v)->prim().s, x);
  }
  for (jint x : {INT32_MIN, -1, 0, INT32_MAX}) {
    v.i = x;
    EXPECT_EQ(call("echoInt", v)->prim().i, x);
  }
  for (jlong x : {jlong{INT64_MIN}, jlong{INT64_MAX}}) {
    v.j = x;
    EXPECT_EQ(call("echoLong", v)->prim().j, x);
  }
  for (jfloat x : {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f,
                   std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::max()}) {
    v.f = x;
    EXPECT_TRUE(sameBits(call("echoFloat", v)->prim().f, x)) << x;
  }
  for (jdouble x : {std::numeric_limits<double>::quiet_NaN(), -0.0, std::numeric_limits<double>::min(),
                    std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest()}) {
    v.d = x;
    EXPECT_TRUE(sameBits(call("echoDouble", v)->prim().d, x)) << x;
  }
}

TEST_F(JavaValuesTest, InstanceCallResults) {
  auto obj = instance();
  ASSERT_NE(obj, nullptr);
  auto answer = obj->invoke(env_, method("answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->prim().i, 42);
  EXPECT_EQ(*answer->toString(), "42");
  EXPECT_EQ(*obj->invoke(env_, method("oneAndHalf"))->toString(), "1.500000");
  EXPECT_EQ(*obj->invoke(env_, method("letter"))->toString(), "65");
  EXPECT_EQ(*obj->invoke(env_, method("yes"))->toString(), "1");
  jvalue slot{};
  slot.j = -1;
  auto half = obj->invoke(env_, method("oneAndHalf"));
  half->getJniValue(slot);
  EXPECT_EQ(slot.f, 1.5f);  // 4 bytes copied into the slot

  auto first = obj->invoke(env_, method("nothing"));
  auto second = obj->invoke(env_, method("nothing"));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->isVoid());
  EXPECT_EQ(*first->toString(), "JavaValue::toString::failure");

  auto none = obj->invoke(env_, method("none"));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isNull());
  EXPECT_EQ(*none->toString(), "JavaNull");
  ASSERT_NE(none->getJavaObject(), nullptr);
  EXPECT_EQ(JavaString::fromJava(static_cast<jstring>(none->getJavaObject()->getJavaValue()), env_),
            nullptr);
  slot.l = env_->NewStringUTF("x");
  none->getJniValue(slot);
  EXPECT_EQ(slot.l, nullptr);

  // Non-virtual calls run the named class's implementation.
  auto base = registry_->importType(S("fixture.ValuesBase"));
  ASSERT_NE(base, nullptr);
  auto who = base->getJavaClass()->getClassInfo()->findMethod(S("who"));
  EXPECT_EQ(*obj->invoke(env_, who)->toString(), "values");
  EXPECT_EQ(*obj->invokeNonvirtual(env_, base, who)->toString(), "base");
  jvalue noArgs[1] = {};
  EXPECT_EQ(*obj->invokeNonvirtual(env_, base, who, noArgs)->toString(), "base");
}

TEST_F(JavaValuesTest, FailedCallsAreClearErrors) {
  auto obj = instance();
  ASSERT_NE(obj, nullptr);
  {
    LogCapture log;
    jvalue code{};
    code.i = 7;
    EXPECT_EQ(obj->invoke(env_, method("boom"), &code), nullptr);
    EXPECT_TRUE(log.contains("JNIEnv CallVoidMethodA failed for fixture.Values"));
    EXPECT_TRUE(log.contains("java.lang.IllegalStateException: boom 7"));
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  {
    LogCapture log;
    EXPECT_EQ(obj->invoke(env_, method("intBoom")), nullptr);
    EXPECT_TRUE(log.contains("JNIEnv CallIntMethod failed for fixture.Values"));
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  {
    // A wrong name or signature is refused by the lookups, never called.
    LogCapture log;
    EXPECT_EQ(info_->findMethod(S("noSuchMethod")), nullptr);
    EXPECT_EQ(info_->getMethod(env_, "answer", "J", nullptr), nullptr);
    EXPECT_EQ(info_->getField(env_, "i", "J"), nullptr);
    EXPECT_TRUE(log.contains("GetStaticMethodID/GetMethodID failed for answer"));
    EXPECT_TRUE(log.contains("java.lang.NoSuchMethodError"));
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  // An object without a reference makes no call and logs nothing.
  LogCapture log;
  JavaObject empty(clazz_, JniRefPolicy::LOCAL);
  EXPECT_EQ(empty.invoke(env_, method("answer")), nullptr);
  EXPECT_EQ(empty.getField(env_, field("i")), nullptr);
  EXPECT_EQ(log.text(), "");
  // Values without an object refuse the object operations.
  auto prim = registry_->getBuiltinType(BT_INT_PRIM)->wrapPrim(PrimValue{});
  EXPECT_EQ(prim->getField(env_, field("i")), nullptr);
  EXPECT_TRUE(log.contains("Invalid getField call against non Java object value"));
  EXPECT_EQ(registry_->getBuiltinType(BT_INT)->wrapPrim(PrimValue{}), nullptr);
  EXPECT_NE(registry_->getVoidType()->wrapPrim(PrimValue{}), nullptr);
}

TEST_F(JavaValuesTest, InterfaceResultsCarryTheirRuntimeClass) {
  auto list = clazz_->invoke(env_, method("list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list->getType()->getTypeName(), "java.util.List");
  ASSERT_NE(list->getRealValue(), nullptr);
  EXPECT_EQ(*list->getRealValue()->getType()->getTypeName(), "java.util.ArrayList");
  EXPECT_EQ(*list->toString(), "[1]");
  auto size = registry_->getBuiltinType(BT_LIST)->getJavaClass()->findMethod(S("size"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(list->invoke(env_, size)->prim().i, 1);
  LogCapture log;
  EXPECT_EQ(list->invokeNonvirtual(env_, registry_->getBuiltinType(BT_LIST), size), nullptr);
  EXPECT_TRUE(log.contains("Invalid invokeNonvirtual call against non Java object value"));
  // The root type unwraps to the runtime type; casts check the instance.
  auto asObject = registry_->getBuiltinType(BT_OBJECT)->wrap(list->getJavaObject());
  auto unwrapped = registry_->getBuiltinType(BT_OBJECT)->unwrap(asObject);
  ASSERT_NE(unwrapped, nullptr);
  EXPECT_EQ(*unwrapped->getType()->getTypeName(), "java.util.ArrayList");
  EXPECT_EQ(registry_->getBuiltinType(BT_STRING)->unwrap(asObject), nullptr);
  EXPECT_NE(registry_->getBuiltinType(BT_LIST)->cast(asObject), nullptr);
  EXPECT_EQ(registry_->getBuiltinType(BT_MAP)->cast(asObject), nullptr);
  EXPECT_TRUE(registry_->getBuiltinType(BT_LIST)->isAssignableFrom(unwrapped));
}

TEST_F(JavaValuesTest, StringsInModifiedUtf8) {
  // NUL and characters outside the BMP come back in modified UTF-8 and go
  // to Java again unchanged.
  auto withNul = clazz_->invoke(env_, method("withNul"));
  auto text = JavaString::fromJava(static_cast<jstring>(withNul->getJavaObject()->getJavaValue()), env_);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, std::string("a\xC0\x80" "b"));
  auto nonBmp = clazz_->invoke(env_, method("nonBmp"));
  auto pair = JavaString::fromJava(static_cast<jstring>(nonBmp->getJavaObject()->getJavaValue()), env_);
  EXPECT_EQ(*pair, std::string("x\xED\xA0\xBD\xED\xB8\x80y"));
  for (const auto& [native, length, codePoints] :
       std::vector<std::tuple<std::string, int, int>>{{*text, 3, 3}, {*pair, 4, 3}, {"", 0, 0}}) {
    auto str = JavaString::makeLocal(S(native), env_);
    ASSERT_NE(str, nullptr);
    jvalue arg{};
    arg.l = str->getJavaValue();
    EXPECT_EQ(call("length", arg)->prim().i, length);
    EXPECT_EQ(call("codePoints", arg)->prim().i, codePoints);
    auto echoed = call("echoString", arg);
    EXPECT_EQ(*JavaString::fromJava(static_cast<jstring>(echoed->getJavaObject()->getJavaValue()), env_),
              native);
  }
  // A native NUL byte ends the text.
  auto cut = JavaString::makeLocal(S(std::string("ab\0cd", 5)), env_);
  jvalue arg{};
  arg.l = cut->getJavaValue();
  EXPECT_EQ(call("length", arg)->prim().i, 2);
  EXPECT_EQ(JavaString::toJava(nullptr, env_), nullptr);
  EXPECT_TRUE(JavaString::makeLocal(YdoStringPtr(), env_)->isNull());
  EXPECT_EQ(JavaString::makeLocal(S(""), env_)->getStringValue()->size(), 0u);
  EXPECT_EQ(JavaString(JniRefPolicy::LOCAL).getStringValue(), nullptr);
  // A global string consumes the local reference and releases its own.
  const int32_t before = GlobalRefPolicy::getCount();
  {
    auto global = JavaString::makeGlobal(JavaString::toJava(S("g"), env_), env_);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(env_->GetObjectRefType(global->getJavaValue()), JNIGlobalRefType);
    EXPECT_EQ(GlobalRefPolicy::getCount(), before + 1);
    EXPECT_EQ(*type_->wrapStr(S("w"))->toString(), "w");
  }
  EXPECT_EQ(GlobalRefPolicy::getCount(), before);
}

TEST_F(JavaValuesTest, ObjectTextsAndFieldMappings) {
  auto obj = instance();
  ASSERT_NE(obj, nullptr);
  EXPECT_NE(obj->toString()->find("fixture.Values@"), std::string::npos);
  EXPECT_EQ(*JavaObject(clazz_, JniRefPolicy::LOCAL).toString(), "JavaNull");
  auto listClass = registry_->getBuiltinType(BT_LIST)->getJavaClass();
  auto asList = listClass->wrapWith(obj->getJavaValue(), JniRefPolicy::NOOP, env_);
  EXPECT_EQ(*asList->toString(), "JavaInterface");
  auto objectClass = JavaObjectClass::theClass(nullptr);
  ASSERT_NE(objectClass, nullptr);
  EXPECT_TRUE(objectClass->isObjectMethod("notifyAll"));
  EXPECT_FALSE(objectClass->isObjectMethod("toStringX"));
  EXPECT_EQ(objectClass->toString(nullptr, env_), nullptr);

  int32_t i = 0;
  int16_t s = 0;
  bool z = false;
  float f = 0;
  double d = 0;
  int8_t b = 0;
  uint32_t c = 0;
  int64_t j = 5;
  JavaString str(JniRefPolicy::LOCAL);
  auto mappings = std::make_shared<FieldMappingList>();
  for (auto [name, target] : std::vector<std::pair<const char*, void*>>{
           {"j", &j}, {"i", &i}, {"s", &s}, {"z", &z}, {"f", &f}, {"d", &d}, {"b", &b}, {"c", &c},
           {"str", &str}}) {
    mappings->push_back(std::make_shared<FieldMapping>(FieldMapping{field(name), target}));
  }
  mappings->push_back(nullptr);
  obj->setFieldMappings(mappings);
  {
    LogCapture log;
    EXPECT_TRUE(obj->syncFromJavaValue(env_));
    EXPECT_TRUE(log.contains("Unable to copy data to field j"));
  }
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_EQ(s, INT16_MIN);
  EXPECT_TRUE(z);
  EXPECT_TRUE(f == 0.0f && std::signbit(f));
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(b, INT8_MIN);
  EXPECT_EQ(c, 0xFFFFu);
  EXPECT_EQ(*str.getStringValue(), "text");
  i = 99;
  c = 0x10041;  // the low 16 bits go to Java
  {
    LogCapture log;
    EXPECT_TRUE(obj->syncToJavaValue(env_));
    EXPECT_TRUE(log.contains("Unable to copy data to field j"));
  }
  EXPECT_EQ(obj->getField(env_, field("i"))->prim().i, 99);
  EXPECT_EQ(obj->getField(env_, field("c"))->prim().c, 0x41);
  EXPECT_FALSE(JavaObject(clazz_, JniRefPolicy::LOCAL).syncToJavaValue(env_));

  // A leaked reference is not deleted by the object.
  jobject leaked = nullptr;
  {
    auto other = clazz_->wrapWith(env_->NewLocalRef(obj->getJavaValue()), JniRefPolicy::LOCAL, env_);
    leaked = other->leakJavaValue();
  }
  EXPECT_EQ(env_->GetObjectRefType(leaked), JNILocalRefType);
  env_->DeleteLocalRef(leaked);
}

TEST_F(JavaValuesTest, BoxesAndBooleanConstants) {
  PrimValue two{};
  two.z = 2;
  auto booleanClass = JavaBooleanClass::theClass(nullptr);
  ASSERT_NE(booleanClass, nullptr);
  EXPECT_EQ(*booleanClass->wrap(two, env_)->toString(), "true");
  PrimValue minusOne{};
  minusOne.b = -1;
  EXPECT_EQ(*JavaByteClass::theClass(nullptr)->wrap(minusOne, nullptr)->toString(), "-1");
  PrimValue ffff{};
  ffff.c = 0xFFFF;
  EXPECT_EQ(*JavaCharacterClass::theClass(nullptr)->wrap(ffff, nullptr)->toString(),
            "\xEF\xBF\xBF");
  auto five = JavaIntegerClass::theClass(nullptr)->wrap(jint{5}, env_);
  ASSERT_NE(std::dynamic_pointer_cast<JavaInteger>(five), nullptr);
  EXPECT_EQ(env_->GetObjectRefType(five->getJavaValue()), JNILocalRefType);
  PrimValue nan{};
  nan.d = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(*registry_->getBuiltinType(BT_DOUBLE)->wrapPrimBox(nan)->toString(), "NaN");
  LogCapture log;
  EXPECT_EQ(registry_->getBuiltinType(BT_INT_PRIM)->wrapPrimBox(nan), nullptr);
  EXPECT_TRUE(log.contains("Wrapping primitive box failed for type:BT_INT_PRIM"));

  jobject t = JavaBooleanClass::trueValue(env_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(JavaBooleanClass::trueValue(nullptr), t);
  jobject f = JavaBooleanClass::falseValue(env_);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(env_->IsSameObject(t, f));
  EXPECT_EQ(env_->GetObjectRefType(t), JNIGlobalRefType);
  EXPECT_EQ(*JavaBoolean::makeLocal(env_, false)->toString(), "false");
  EXPECT_TRUE(JavaBoolean::makeGlobal(nullptr, env_)->isNull());
  // The box kinds' class objects are the registry's slots.
  EXPECT_EQ(JavaIntegerClass::theType(nullptr), registry_->getBuiltinType(BT_INT));
  EXPECT_EQ(JavaIntegerClass::theClass(nullptr), JavaIntegerClass::theClass(nullptr));
}

TEST_F(JavaValuesTest, CollectionWrappersOwnTheirReferences) {
  auto map = clazz_->invoke(env_, method("map"));
  ASSERT_NE(map, nullptr);
  jobject local = env_->NewLocalRef(map->getJavaObject()->getJavaValue());
  auto hashMapClass = JavaHashMapClass::theClass(nullptr);
  ASSERT_NE(hashMapClass, nullptr);
  auto wrapped = hashMapClass->wrap(local, env_);
  ASSERT_NE(std::dynamic_pointer_cast<JavaHashMap>(wrapped), nullptr);
  EXPECT_EQ(wrapped->getJavaValue(), local);
  EXPECT_EQ(std::dynamic_pointer_cast<JavaHashMap>(hashMapClass->wrapWith(local, JniRefPolicy::NOOP, env_)),
            nullptr);
  const int32_t before = GlobalRefPolicy::getCount();
  {
    auto global = JavaHashMap::makeGlobal(env_->NewLocalRef(local), env_);
    EXPECT_EQ(GlobalRefPolicy::getCount(), before + 1);
    EXPECT_EQ(*global->toString(), "{}");
  }
  EXPECT_EQ(GlobalRefPolicy::getCount(), before);
  EXPECT_TRUE(JavaList::makeLocal(nullptr, env_)->isNull());
  EXPECT_TRUE(JavaSet::makeGlobal(nullptr, env_)->isNull());
}

TEST_F(JavaValuesTest, TypeValueOperations) {
  auto obj = instance();
  ASSERT_NE(obj, nullptr);
  // Constructors through the type give a value holding the new instance.
  auto ctor = info_->getDefaultConstructor(env_);
  ASSERT_NE(ctor, nullptr);
  auto made = type_->invoke(env_, ctor);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->isNull());
  EXPECT_TRUE(made->getJavaObject()->isInstanceOf(clazz_, env_));
  EXPECT_FALSE(made->getJavaObject()->equals(obj->getJavaValue()));
  EXPECT_TRUE(obj->equals(obj->getJavaValue()));

  // A long value fills all 8 bytes of the slot, an int only 4.
  PrimValue p{};
  p.j = INT64_MIN + 1;
  jvalue slot{};
  registry_->getBuiltinType(BT_LONG_PRIM)->wrapPrim(p)->getJniValue(slot);
  EXPECT_EQ(slot.j, INT64_MIN + 1);
  slot.j = -1;
  p.i = 0;
  registry_->getBuiltinType(BT_INT_PRIM)->wrapPrim(p)->getJniValue(slot);
  EXPECT_EQ(slot.i, 0);
  EXPECT_EQ(slot.j, static_cast<jlong>(0xFFFFFFFF00000000ull));

  // Casts: the instance check for classes, none for arrays.
  auto asObject = registry_->getBuiltinType(BT_OBJECT)->wrap(obj);
  EXPECT_NE(type_->cast(asObject), nullptr);
  EXPECT_EQ(registry_->getBuiltinType(BT_STRING)->cast(asObject), nullptr);
  auto forced = registry_->getBuiltinType(BT_INT_ARRAY)->cast(asObject);
  ASSERT_NE(forced, nullptr);
  EXPECT_TRUE(forced->isPrimArray());
  EXPECT_EQ(type_->cast(nullptr), nullptr);
  LogCapture log;
  VectorValue nothing{};
  EXPECT_EQ(type_->wrapVector(nothing), nullptr);
  EXPECT_TRUE(log.contains("Java array wrapping failed for type:BT_CLASS"));

  // A global object consumes the local reference and releases its own.
  const int32_t before = GlobalRefPolicy::getCount();
  {
    auto global = JavaObjectValue::makeGlobal(env_->NewLocalRef(obj->getJavaValue()), env_);
    EXPECT_EQ(GlobalRefPolicy::getCount(), before + 1);
    EXPECT_EQ(env_->GetObjectRefType(global->getJavaValue()), JNIGlobalRefType);
  }
  EXPECT_EQ(GlobalRefPolicy::getCount(), before);
}

// A built-in kind whose Java class is missing.
class MissingSetClass : public JavaBuiltinClass<MissingSetClass, BT_HASH_SET> {
 public:
  MissingSetClass() { setClassName("no/such/HashSet"); }
};

TEST_F(JavaValuesTest, BuiltinClassThatCannotLoadIsTriedAgain) {
  JavaTypeRegistry own;
  own.initPrimitiveTypes();
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogCapture log;
    EXPECT_EQ(MissingSetClass::classIn(own, env_), nullptr);
    EXPECT_TRUE(log.contains("Initializing Java class failed no.such.HashSet"));
    EXPECT_TRUE(log.contains("Getting Java class failed for builtin type:BT_HASH_SET"));
    EXPECT_EQ(own.getBuiltinType(BT_HASH_SET), nullptr);
  }
  // The real class registers normally afterwards, once.
  auto first = JavaHashSetClass::classIn(own, env_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(JavaHashSetClass::classIn(own, nullptr), first);
  EXPECT_EQ(own.getBuiltinType(BT_HASH_SET)->getJavaClass(), first);
  EXPECT_NE(first, JavaHashSetClass::theClass(nullptr));
  own.destroy(env_);
}

// Several threads resolve the same members' types and import the runtime
// classes of interface results at once; each uses its own environment.
TEST(JavaValuesThreadsTest, ThreadsResolveAndCallTheSameMembers) {
  ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
  auto lazy = getTypeRegistry()->importType(S("fixture.Lazy"));
  ASSERT_NE(lazy, nullptr);
  auto info = lazy->getJavaClass()->getClassInfo();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&info, &lazy, &good] {
      pthread_setname_np(pthread_self(), "jvm_test_call");
      JNIEnv* env = checkAndGetJniEnv(nullptr);
      if (env == nullptr) return;
      for (int k = 0; k < 50; ++k) {
        if (env->PushLocalFrame(32) != 0) return;
        bool ok = false;
        {  // every handle is gone before its frame is
          auto obj = lazy->getJavaClass()->newInstance(env);
          ok = obj != nullptr;
          for (const char* name : {"deque", "tree", "counter", "boxed"}) {
            auto result = obj ? obj->invoke(env, info->findMethod(S(name))) : nullptr;
            ok = ok && result && !result->isNull() && result->toString();
          }
        }
        env->PopLocalFrame(nullptr);
        if (ok) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 200);
  auto deque = info->findMethod(S("deque"));
  ASSERT_NE(deque, nullptr);
  EXPECT_EQ(deque->getReturnType(), getTypeRegistry()->checkType(S("java.util.Deque")));
  EXPECT_NE(getTypeRegistry()->checkType(S("java.util.ArrayDeque")), nullptr);
}

}  // namespace
