// Member descriptors, class members, the reflection engine's exception dump
// and the specialised members of generic instances, against the real JVM.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "common/log_backend.h"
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

// Class.getFields, getConstructors and getMethods return public members only;
// the readers of single members are given non-public ones directly.
TEST_F(ClassMembersTest, NonPublicMembersAreSkipped) {
  jclass plain = env_->FindClass("fixture/Plain");
  jclass box = env_->FindClass("fixture/Box");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(box, nullptr);
  jclass classClass = env_->FindClass("java/lang/Class");
  jmethodID declaredField = env_->GetMethodID(classClass, "getDeclaredField",
                                              "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
  jmethodID declaredMethod =
      env_->GetMethodID(classClass, "getDeclaredMethod",
                        "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;");
  jmethodID declaredConstructor = env_->GetMethodID(
      classClass, "getDeclaredConstructor", "([Ljava/lang/Class;)Ljava/lang/reflect/Constructor;");
  jstring secret = env_->NewStringUTF("secret");
  jstring hidden = env_->NewStringUTF("hidden");
  jobjectArray noTypes = env_->NewObjectArray(0, classClass, nullptr);
  jobjectArray intType = env_->NewObjectArray(1, classClass, nullptr);
  jclass integer = env_->FindClass("java/lang/Integer");
  jfieldID typeField = env_->GetStaticFieldID(integer, "TYPE", "Ljava/lang/Class;");
  jobject intClass = env_->GetStaticObjectField(integer, typeField);
  env_->SetObjectArrayElement(intType, 0, intClass);
  jobject field = env_->CallObjectMethod(plain, declaredField, secret);
  jobject method = env_->CallObjectMethod(box, declaredMethod, hidden, noTypes);
  jobject constructor = env_->CallObjectMethod(plain, declaredConstructor, intType);
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(field, nullptr);
  ASSERT_NE(method, nullptr);
  ASSERT_NE(constructor, nullptr);

  LogCapture log;
  EXPECT_EQ(JavaClassInfoHelper::dumpField(env_, field, false), nullptr);
  EXPECT_EQ(JavaClassInfoHelper::dumpMethod(env_, method, false, true), nullptr);
  EXPECT_EQ(JavaClassInfoHelper::dumpConstructor(env_, constructor), nullptr);
  EXPECT_TRUE(log.contains("Found non-public field and skipped:secret")) << log.text();
  EXPECT_TRUE(log.contains("Found non-public method and skipped:hidden")) << log.text();
  EXPECT_TRUE(log.contains("Found non-public constructor and skipped:Plain")) << log.text();
  // None of them is in the collected lists.
  auto plainInfo = info("fixture.Plain");
  ASSERT_NE(plainInfo, nullptr);
  for (const auto& f : *plainInfo->getFields()) EXPECT_NE(*f->getName(), "secret");
  for (const auto& m : *plainInfo->getMethods()) {
    if (m->isConstructor()) {
      EXPECT_EQ(m->getParametersCount(), 0u);
    }
  }
  for (jobject ref : {static_cast<jobject>(plain), static_cast<jobject>(box),
                      static_cast<jobject>(classClass), static_cast<jobject>(secret),
                      static_cast<jobject>(hidden), static_cast<jobject>(noTypes),
                      static_cast<jobject>(intType), static_cast<jobject>(integer), intClass,
                      field, method, constructor}) {
    env_->DeleteLocalRef(ref);
  }
}

TEST_F(ClassMembersTest, ReflectiveArraysAppend) {
  ReflectionEngine& engine = ReflectionEngine::get();
  jclass object = env_->FindClass("java/lang/Object");
  jclass list = env_->FindClass("java/util/List");
  ASSERT_NE(object, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*engine.getClassName(env_, object), "java.lang.Object");
  EXPECT_TRUE(engine.isInterface(env_, list));
  EXPECT_FALSE(engine.isInterface(env_, object));
  // No public fields: false on an empty vector, and a filled one is kept.
  std::vector<jobject> fields;
  EXPECT_FALSE(engine.getFields(env_, object, fields));
  EXPECT_TRUE(fields.empty());
  std::vector<jobject> methods;
  ASSERT_TRUE(engine.getMethods(env_, object, methods));
  const size_t once = methods.size();
  EXPECT_GT(once, 0u);
  EXPECT_TRUE(engine.getFields(env_, object, methods));
  EXPECT_EQ(methods.size(), once);
  // A second read appends.
  ASSERT_TRUE(engine.getMethods(env_, object, methods));
  EXPECT_EQ(methods.size(), 2 * once);
  for (jobject m : methods) env_->DeleteLocalRef(m);
  env_->DeleteLocalRef(object);
  env_->DeleteLocalRef(list);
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
  // A String argument is accepted by an Object parameter.
  auto takeObj = plain->findMethod(S("takeObj"), {string});
  ASSERT_NE(takeObj, nullptr);
  EXPECT_EQ(*(*takeObj->getParameters())[0]->getTypeName(), "java.lang.Object");
  // The winner between take(Object) and take(String) is the first of the two
  // in the order of Class.getMethods.
  std::shared_ptr<JavaMethodInfo> firstTake;
  for (const auto& m : *plain->getMethods()) {
    if (*m->getName() == "take") {
      firstTake = m;
      break;
    }
  }
  ASSERT_NE(firstTake, nullptr);
  EXPECT_EQ(found, firstTake);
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

  // Thrown from Java: two causes, each throwable with its frames.
  jclass shapes = env_->FindClass("fixture/Shapes");
  ASSERT_NE(shapes, nullptr);
  auto thrown = [&](const char* name) {
    jmethodID id = env_->GetStaticMethodID(shapes, name, "()Ljava/lang/Throwable;");
    return static_cast<jthrowable>(env_->CallStaticObjectMethod(shapes, id));
  };
  jthrowable twoCauses = thrown("twoCauses");
  ASSERT_NE(twoCauses, nullptr);
  std::ostringstream chain;
  ReflectionEngine::get().dumpException(env_, chain, twoCauses);
  const std::string text = chain.str();
  EXPECT_EQ(text.rfind("java.lang.RuntimeException: top\n    fixture.Shapes.twoCauses(Shapes.java:", 0),
            0u)
      << text;
  size_t causes = 0;
  for (size_t at = text.find("\nCaused by: "); at != std::string::npos;
       at = text.find("\nCaused by: ", at + 1)) {
    ++causes;
  }
  EXPECT_EQ(causes, 2u) << text;
  const size_t middle = text.find("\nCaused by: java.lang.IllegalStateException: middle\n    ");
  const size_t root = text.find("\nCaused by: java.lang.IllegalArgumentException: root\n    ");
  EXPECT_NE(middle, std::string::npos) << text;
  EXPECT_NE(root, std::string::npos) << text;
  EXPECT_LT(middle, root);
  // Every line after the first is a cause or a frame indented by 4 spaces.
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.rfind("Caused by: ", 0) == 0 || line.rfind("    ", 0) == 0) << line;
  }

  // No frames and no cause: the throwable's toString alone.
  jthrowable bare = thrown("bare");
  std::ostringstream alone;
  ReflectionEngine::get().dumpException(env_, alone, bare);
  EXPECT_EQ(alone.str(), "java.lang.RuntimeException: bare");

  // A chain deeper than the limit is cut off.
  jmethodID chainOf = env_->GetStaticMethodID(shapes, "chain", "(I)Ljava/lang/Throwable;");
  auto deep = static_cast<jthrowable>(
      env_->CallStaticObjectMethod(shapes, chainOf, jint{ReflectionEngine::kMaxCauses + 8}));
  ASSERT_NE(deep, nullptr);
  std::ostringstream cut;
  ReflectionEngine::get().dumpException(env_, cut, deep);
  const std::string deepText = cut.str();
  const std::string lastKept =
      "\nCaused by: java.lang.RuntimeException: level " + std::to_string(ReflectionEngine::kMaxCauses - 1);
  EXPECT_NE(deepText.find(lastKept + "\nCaused by: [...]"), std::string::npos) << deepText;
  EXPECT_EQ(deepText.find("level " + std::to_string(ReflectionEngine::kMaxCauses)),
            std::string::npos);
  EXPECT_FALSE(env_->ExceptionCheck());
  for (jobject ref : {static_cast<jobject>(shapes), static_cast<jobject>(twoCauses),
                      static_cast<jobject>(bare), static_cast<jobject>(deep)}) {
    env_->DeleteLocalRef(ref);
  }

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

// Threads that never return to Java keep every local reference they do not
// release: logging the same failure many times in one frame stays flat.
TEST_F(ClassMembersTest, RepeatedExceptionLogsKeepMemoryFlat) {
  jclass shapes = env_->FindClass("fixture/Shapes");
  ASSERT_NE(shapes, nullptr);
  jmethodID chainOf = env_->GetStaticMethodID(shapes, "chain", "(I)Ljava/lang/Throwable;");
  auto chain = static_cast<jthrowable>(env_->CallStaticObjectMethod(shapes, chainOf, jint{3}));
  ASSERT_NE(chain, nullptr);
  // The dumps are made and dropped unwritten.
  auto quiet = std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_mt>());
  quiet->set_level(spdlog::level::off);
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  setDefaultLogger(quiet);
  ASSERT_EQ(env_->PushLocalFrame(16), 0);
  // First let the JIT compile the Java methods of the dump (its arenas are
  // heap memory too).
  for (int i = 0; i < 50000; ++i) logException(env_, chain);
  const size_t before = allocatedBytes();
  for (int i = 0; i < 200000; ++i) logException(env_, chain);
  const size_t after = allocatedBytes();
  env_->PopLocalFrame(nullptr);
  setDefaultLogger(previous);
  // A kept reference per throwable would be about 5 MB here.
  EXPECT_LT(after, before + (2u << 20)) << before << " -> " << after;
  env_->DeleteLocalRef(chain);
  env_->DeleteLocalRef(shapes);
}

}  // namespace
