// Member descriptors, class members, the reflection engine's exception dump
// and the specialised members of generic instances, against the real JVM.
#include <gtest/gtest.h>

#include <sstream>

#include "common/log_capture.h"
#include "jvm/java_class.h"
#include "jvm/java_class_info.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
#include "jvm/paramed_class_info.h"
#include "jvm/reflection_engine.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

class ClassMembersTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    registry_ = getTypeRegistry();
  }
  void TearDown() override { EXPECT_FALSE(env_->ExceptionCheck()); }

  std::shared_ptr<JavaValueType> type(const char* name) { return registry_->importType(S(name)); }
  std::shared_ptr<JavaClassInfo> info(const char* name) {
    auto t = type(name);
    return t && t->getJavaClass() ? t->getJavaClass()->getClassInfo() : nullptr;
  }
  static std::shared_ptr<JavaFieldInfo> field(const JavaFieldListPtr& fields, const char* name) {
    for (const auto& f : *fields) {
      if (f && *f->getName() == name) return f;
    }
    return nullptr;
  }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<JavaTypeRegistry> registry_;
};

TEST_F(ClassMembersTest, ConstructorsFirstAndObjectMethodsDropped) {
  std::shared_ptr<JavaClassInfo> box;
  LogCapture log;
  box = info("fixture.Box");
  ASSERT_NE(box, nullptr);
  JavaMethodListPtr methods = box->getMethods();
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(box->getMethods(), methods);  // reflected once
  ASSERT_GE(methods->size(), 2u);
  EXPECT_TRUE((*methods)[0]->isConstructor());
  EXPECT_TRUE((*methods)[1]->isConstructor());
  EXPECT_EQ(*(*methods)[0]->getName(), "Box");
  EXPECT_TRUE((*methods)[0]->isStatic());
  for (size_t i = 2; i < methods->size(); ++i) {
    EXPECT_FALSE((*methods)[i]->isConstructor());
    EXPECT_NE(*(*methods)[i]->getName(), "toString");
    EXPECT_NE(*(*methods)[i]->getName(), "hashCode");
    EXPECT_NE(*(*methods)[i]->getName(), "hidden");
  }
  ASSERT_NE(box->getDefaultConstructor(), nullptr);
  EXPECT_EQ(box->getDefaultConstructor()->getParametersCount(), 0u);
  auto object = info("java.lang.Object");
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->findMethod(S("toString")), nullptr);
  EXPECT_NE(object->findMethod(S("equals")), nullptr);
  EXPECT_EQ(box->findMethod(S("toString")), nullptr);

  auto holder = info("fixture.Holder");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->getDefaultConstructor(), nullptr);
  LogCapture noCtor;
  EXPECT_EQ(holder->newRawInstance(env_), nullptr);
  EXPECT_TRUE(noCtor.contains("No constructor found to create raw instance for fixture.Holder"));
  jobject instance = box->newRawInstance(env_);
  ASSERT_NE(instance, nullptr);
  env_->DeleteLocalRef(instance);
}

TEST_F(ClassMembersTest, FieldsAndGenericTexts) {
  auto box = info("fixture.Box");
  ASSERT_NE(box, nullptr);
  JavaFieldListPtr fields = box->getFields();
  auto items = field(fields, "items");
  auto size = field(fields, "size");
  ASSERT_NE(items, nullptr);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(*items->getTypeName(), "java.util.List");
  EXPECT_EQ(*items->getParamedType(), "java.util.List<V>");
  EXPECT_TRUE(items->isGeneric());
  EXPECT_FALSE(size->isGeneric());
  EXPECT_EQ(size->getFieldType(), registry_->getBuiltinType(BT_INT_PRIM));
  EXPECT_NE(size->jfield(), nullptr);
  EXPECT_TRUE(box->anyFieldGeneric());
  // A class without type variables carries raw types only.
  auto plain = info("fixture.Plain");
  auto names = plain->findMethod(S("names"));
  ASSERT_NE(names, nullptr);
  EXPECT_TRUE(names->isStatic());
  EXPECT_FALSE(names->isGeneric());
  EXPECT_EQ(*names->getReturnTypeName(), "java.util.List");
  auto holder = info("fixture.Holder");
  auto created = field(holder->getFields(), "created");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->isStatic());
}

TEST_F(ClassMembersTest, OverloadsAndDescriptions) {
  auto plain = info("fixture.Plain");
  ASSERT_NE(plain, nullptr);
  auto string = registry_->getBuiltinType(BT_STRING);
  auto found = plain->findMethod(S("take"), {string});
  ASSERT_NE(found, nullptr);
  // The first accepting overload in collected order wins.
  EXPECT_EQ(found, plain->findMethod(S("take")));
  EXPECT_EQ(plain->findMethod(S("wide"), {registry_->getBuiltinType(BT_INT_PRIM)}), nullptr);
  EXPECT_NE(plain->findMethod(S("wide"), {registry_->getBuiltinType(BT_LONG_PRIM)}), nullptr);
  EXPECT_EQ(plain->findMethod(S("wide"), {registry_->getBuiltinType(BT_LONG)}), nullptr);
  EXPECT_EQ(plain->findMethod(S("nothing"), {}), nullptr);
  const std::string similar = *plain->dumpSimilarMethods(S("take"));
  EXPECT_NE(similar.find("java.lang.String take(java.lang.Object arg0)\n"), std::string::npos)
      << similar;

  auto wide = plain->findMethod(S("wide"));
  EXPECT_EQ(*wide->dumpMethod(), "long wide(long)");
  EXPECT_EQ(wide->toString(true)->find('\n'), std::string::npos);
  auto box = info("fixture.Box");
  auto get = box->findMethod(S("get"));
  ASSERT_NE(get, nullptr);
  EXPECT_TRUE(get->isGeneric());
  const std::string text = *get->toString(false);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text, "V get(K arg0)\nObject get(Object arg0)");
  auto ctor = box->getDefaultConstructor();
  EXPECT_EQ(*ctor->toString(false), "static Box()");
}

TEST_F(ClassMembersTest, GenericInstanceMembers) {
  auto box = type("fixture.Box");
  ASSERT_NE(box, nullptr);
  auto instance = type("JX{fixture.Box:java.lang.String,java.lang.Integer");
  ASSERT_NE(instance, nullptr);
  auto info = std::dynamic_pointer_cast<ParamedClassInfo>(instance->getJavaClass()->getClassInfo());
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->isGeneric());
  EXPECT_EQ(info->getDefaultConstructor(), box->getJavaClass()->getClassInfo()->getDefaultConstructor());

  auto get = info->findMethod(S("get"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(*get->getReturnTypeName(), "java.lang.Integer");
  EXPECT_EQ(get->getReturnType(), registry_->getBuiltinType(BT_INT));
  ASSERT_EQ(get->getParametersCount(), 1u);
  EXPECT_EQ(*(*get->getParameters())[0]->getTypeName(), "java.lang.String");
  EXPECT_EQ(get->jmethod(), box->getJavaClass()->getClassInfo()->findMethod(S("get"))->jmethod());

  JavaFieldListPtr fields = info->getFields();
  auto items = field(fields, "items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(*items->getTypeName(), "JX{java.util.List:java.lang.Integer");
  ASSERT_NE(items->getFieldType(), nullptr);
  EXPECT_EQ(*items->getFieldType()->getJavaClass()->toString(), "java.util.List<java.lang.Integer>");
  EXPECT_EQ(*field(fields, "anything")->getTypeName(), "java.util.List");  // ? cannot be specialised
  EXPECT_EQ(*field(fields, "names")->getTypeName(), "java.util.List");    // plain class argument
  auto generic = box->getJavaClass()->getClassInfo();
  EXPECT_EQ(field(fields, "size"), field(generic->getFields(), "size"));  // shared
  EXPECT_EQ(field(fields, "items")->jfield(), field(generic->getFields(), "items")->jfield());

  auto addAll = info->findMethod(S("addAll"));
  ASSERT_NE(addAll, nullptr);
  EXPECT_EQ(*(*addAll->getParameters())[0]->getTypeName(),
            "JX{java.util.Collection:JXE?>java.lang.Integer");
  auto putAll = info->findMethod(S("putAll"));
  EXPECT_EQ(*(*putAll->getParameters())[0]->getTypeName(),
            "JX{java.util.Collection:JXE?<java.lang.String");
  EXPECT_EQ(*(*info->findMethod(S("any"))->getParameters())[0]->getTypeName(), "java.util.List");
  // A method's own type variable is not the class's: the raw type stays.
  EXPECT_EQ(*info->findMethod(S("pick"))->getReturnTypeName(), "java.lang.Object");
  EXPECT_EQ(info->findMethod(S("count")), generic->findMethod(S("count")));  // shared
  auto resolved = (*addAll->getParameters())[0]->getType();
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(*resolved->getJavaClass()->toString(),
            "java.util.Collection<? extends java.lang.Integer>");
}

TEST_F(ClassMembersTest, InstancesWithoutGenericFieldsShareTheList) {
  auto generic = info("fixture.Holder");
  auto a = type("JX{fixture.Holder:java.lang.String");
  auto b = type("JX{fixture.Holder:java.lang.Integer");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  JavaFieldListPtr fa = a->getJavaClass()->getClassInfo()->getFields();
  EXPECT_EQ(fa, b->getJavaClass()->getClassInfo()->getFields());
  EXPECT_EQ(fa, generic->getFields());
  // Its methods are generic: each instance has its own list.
  auto value = a->getJavaClass()->getClassInfo()->findMethod(S("value"));
  EXPECT_EQ(*value->getReturnTypeName(), "java.lang.String");
}

TEST_F(ClassMembersTest, ExceptionDumpWithCauses) {
  jclass runtime = env_->FindClass("java/lang/RuntimeException");
  jmethodID withCause =
      env_->GetMethodID(runtime, "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V");
  jmethodID initCause =
      env_->GetMethodID(runtime, "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;");
  jstring inner = env_->NewStringUTF("inner");
  jstring outer = env_->NewStringUTF("outer");
  jobject innerEx = env_->NewObject(runtime, withCause, inner, nullptr);
  jobject outerEx = env_->NewObject(runtime, withCause, outer, innerEx);
  std::ostringstream os;
  ReflectionEngine::get().dumpException(env_, os, static_cast<jthrowable>(outerEx));
  const std::string dump = os.str();
  EXPECT_EQ(dump.rfind("java.lang.RuntimeException: outer", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nCaused by: java.lang.RuntimeException: inner"), std::string::npos);

  // A cycle in the cause chain ends the dump.
  jclass wrapper = env_->FindClass("java/lang/IllegalStateException");
  jmethodID plainCtor = env_->GetMethodID(wrapper, "<init>", "(Ljava/lang/String;)V");
  jobject a = env_->NewObject(wrapper, plainCtor, inner);
  jobject b = env_->NewObject(wrapper, plainCtor, outer);
  env_->DeleteLocalRef(env_->CallObjectMethod(a, initCause, b));
  env_->DeleteLocalRef(env_->CallObjectMethod(b, initCause, a));
  ASSERT_FALSE(env_->ExceptionCheck());
  LogCapture log;
  logException(env_, static_cast<jthrowable>(a));
  EXPECT_EQ(log.count("Caused by: "), 2u) << log.text();
  EXPECT_TRUE(log.contains("Caused by: [CIRCULAR REFERENCE: java.lang.IllegalStateException: inner]"));
  for (jobject ref : {static_cast<jobject>(runtime), static_cast<jobject>(inner),
                      static_cast<jobject>(outer), innerEx, outerEx,
                      static_cast<jobject>(wrapper), a, b}) {
    env_->DeleteLocalRef(ref);
  }
}

}  // namespace
