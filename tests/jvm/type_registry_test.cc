// The type registry, type descriptors and class handles against the real JVM.
#include "jvm/java_type_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/log_capture.h"
#include "jvm/java_class.h"
#include "jvm/java_class_info.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

// Tests share the registry that getTypeRegistry() returns, so types imported by one test are still
// registered for the next. A test therefore can't assume that a name is new. Most checks compare
// shared pointers, not names: one type must be one descriptor object, however its name was
// spelled.
class TypeRegistryTest : public testing::Test {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, which is why the bodies use
  // env_ and registry_ without checking them.
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    registry_ = getTypeRegistry();
    ASSERT_NE(registry_, nullptr);
  }
  // With a Java exception pending, most JNI calls are not allowed. Failed lookups such as
  // no.such.Clazz must leave none behind, or the next test on this thread would start with it.
  void TearDown() override { EXPECT_FALSE(env_->ExceptionCheck()); }

  // Imports rather than checks: importType may load and register a type, while checkType only
  // finds what is already registered.
  std::shared_ptr<JavaValueType> type(const char* name) { return registry_->importType(S(name)); }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<JavaTypeRegistry> registry_;
};

TEST_F(TypeRegistryTest, BuiltinTypesAfterInit) {
  // Looked up with checkType, so these names must be there without any import. Dotted and slashed
  // spellings both have to work.
  for (const char* name : {"int", "void", "java.lang.String", "java/lang/String", "[I", "JXE?",
                           "java.util.HashMap", "double", "[Z", "java.nio.ByteBuffer"}) {
    EXPECT_NE(registry_->checkType(std::string(name)), nullptr) << name;
  }
  EXPECT_EQ(registry_->getBuiltinType(BT_STRING), registry_->checkType(std::string("java.lang.String")));
  EXPECT_EQ(registry_->getBuiltinType(BT_NONE), nullptr);
  // BT_CLASS is the kind given to ordinary imported classes, such as java.util.TreeMap in
  // ImportsByName, so no single descriptor can stand for it.
  EXPECT_EQ(registry_->getBuiltinType(BT_CLASS), nullptr);
  int classes = 0;
  for (int k = BT_NONE; k < BT_LAST; ++k) {
    auto slot = registry_->getBuiltinType(static_cast<BuiltinType>(k));
    // Empty slots and primitive slots are skipped here; only built-in classes count towards the
    // total compared after the loop.
    if (slot && slot->isBuiltinClass()) {
      ++classes;
      EXPECT_EQ(slot->getBuiltinType(), k);
      ASSERT_NE(slot->getJavaClass(), nullptr);
      EXPECT_TRUE(slot->getJavaClass()->isBuiltin());
      // The wildcard has a JavaClass for its name but needs no loaded JVM class, so a null handle
      // is accepted for it alone.
      if (k != BT_WILDCARD) {
        EXPECT_NE(slot->getJavaClass()->getClass(), nullptr) << k;
      }
    }
  }
  // Ties the filled slots to the constant: a built-in class added without raising
  // kBuiltinClassCount fails here and in the reference count of OwnRegistryReleasesItsReferences.
  EXPECT_EQ(classes, JavaTypeRegistry::kBuiltinClassCount);
  EXPECT_EQ(*registry_->getBuiltinType(BT_HASH_MAP)->getTypeName(), "java.util.HashMap");
  EXPECT_EQ(*registry_->getBuiltinType(BT_INT_ARRAY)->getTypeName(), "[I");
  EXPECT_EQ(registry_->getVoidType(), registry_->checkType(std::string("void")));
  EXPECT_TRUE(registry_->getBuiltinType(BT_LIST)->isInterface());
  EXPECT_FALSE(registry_->getBuiltinType(BT_ARRAY_LIST)->isInterface());
  // "int" is a registered type, but a primitive has no JavaClass to return.
  EXPECT_EQ(registry_->getClass(S("int")), nullptr);
  EXPECT_EQ(registry_->importClass(""), nullptr);
  EXPECT_EQ(registry_->importClass("java.lang.String"),
            registry_->getBuiltinType(BT_STRING)->getJavaClass());
  const std::string dump = *registry_->dumpJavaTypes();
  // rfind with position 0 can match only at the start of the text, so a result of 0 means the dump
  // begins with this heading.
  EXPECT_EQ(dump.rfind("All the types loaded so far:\n", 0), 0u);
  EXPECT_NE(dump.find("typeName = java.util.HashMap"), std::string::npos);
}

TEST_F(TypeRegistryTest, ImportsByName) {
  EXPECT_EQ(type("Ljava/lang/String;"), registry_->getBuiltinType(BT_STRING));
  LogCapture log;
  // Each name breaks one form: no class name after L, no closing semicolon, no array element,
  // neither > nor < after the wildcard mark, no colon before the arguments, and a second colon.
  for (const char* bad : {"L", "Lfoo", "[", "JXE?x", "JX{java.util.List", "JX{a:b:c"}) {
    EXPECT_EQ(type(bad), nullptr) << bad;
    EXPECT_TRUE(log.contains(std::string("Invalid class name found when importing type:") + bad))
        << bad;
  }
  EXPECT_EQ(type(""), nullptr);
  EXPECT_EQ(registry_->importType(YdoStringPtr()), nullptr);
  // A class that does not exist is not remembered.
  EXPECT_EQ(type("no.such.Clazz"), nullptr);
  EXPECT_EQ(registry_->checkType(std::string("no.such.Clazz")), nullptr);

  auto treeMap = type("java/util/TreeMap");
  ASSERT_NE(treeMap, nullptr);
  // The slashed name is stored in dotted form, so the dotted import below finds the same
  // descriptor. K and V in the text are the type variables that TreeMap itself declares.
  EXPECT_EQ(treeMap->getBuiltinType(), BT_CLASS);
  EXPECT_EQ(*treeMap->getTypeName(), "java.util.TreeMap");
  EXPECT_EQ(type("java.util.TreeMap"), treeMap);
  EXPECT_EQ(*treeMap->getJavaClass()->toString(), "java.util.TreeMap<K, V>");
}

TEST_F(TypeRegistryTest, ArrayTypes) {
  auto string = registry_->getBuiltinType(BT_STRING);
  auto array = string->getArrayType();
  ASSERT_NE(array, nullptr);
  // The second call must return the object made by the first. The array type is also registered
  // under its own name, so asking the element, checking the name and importing the slashed
  // spelling all meet in one descriptor.
  EXPECT_EQ(string->getArrayType(), array);
  EXPECT_EQ(*array->getTypeName(), "[Ljava.lang.String;");
  EXPECT_EQ(registry_->checkType(std::string("[Ljava.lang.String;")), array);
  EXPECT_EQ(type("[Ljava/lang/String;"), array);
  EXPECT_EQ(array->getArrayElementType(), string);
  EXPECT_EQ(registry_->getBuiltinType(BT_INT_PRIM)->getArrayType(),
            registry_->getBuiltinType(BT_INT_ARRAY));
  // Java has no array of void, so there is nothing to build.
  EXPECT_EQ(registry_->getVoidType()->getArrayType(), nullptr);
  EXPECT_EQ(registry_->getBuiltinType(BT_INT_ARRAY)->getArrayElementType(), nullptr);
  auto nested = type("[[I");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(*nested->getTypeName(), "[[I");
  EXPECT_EQ(type("[[I"), nested);
  EXPECT_EQ(nested->getArrayElementType(), registry_->getBuiltinType(BT_INT_ARRAY));
}

TEST_F(TypeRegistryTest, WildcardsAndInstances) {
  auto number = type("java.lang.Number");
  ASSERT_NE(number, nullptr);
  // True gives the upper bound, written with > and shown as "? extends"; false gives the lower
  // bound, shown as "? super". The bound is part of the registered name, so importing that name
  // returns the same object.
  auto upper = number->wildCardBound(true);
  auto lower = number->wildCardBound(false);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(*upper->getTypeName(), "JXE?>java.lang.Number");
  EXPECT_EQ(*upper->getJavaClass()->toString(), "? extends java.lang.Number");
  EXPECT_EQ(*lower->getJavaClass()->toString(), "? super java.lang.Number");
  EXPECT_TRUE(upper->isWildCardClass());
  EXPECT_EQ(number->wildCardBound(true), upper);
  EXPECT_EQ(type("JXE?>java.lang.Number"), upper);

  auto map = registry_->getBuiltinType(BT_MAP);
  // Kept from before the instance is made, to show further down that making it neither replaces
  // nor frees the generic class's handle.
  const jclass mapClass = map->getJavaClass()->getClass();
  LogCapture quiet;
  EXPECT_EQ(map->wildCardBound(true), nullptr);  // a raw generic class
  // Refusing a raw generic class is a quiet null, not a logged error.
  EXPECT_EQ(quiet.text(), "");

  auto args = std::make_shared<JavaValueTypeList>(
      JavaValueTypeList{registry_->getBuiltinType(BT_STRING), registry_->getBuiltinType(BT_INT)});
  // The name is built from the raw class, a colon and the arguments joined by commas, in order.
  // Map with String and Integer gives JX{java.util.Map:java.lang.String,java.lang.Integer, and
  // that name finds the instance again.
  auto instance = map->getClassOfType(args);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(*instance->getTypeName(), "JX{java.util.Map:java.lang.String,java.lang.Integer");
  EXPECT_EQ(*instance->getJavaClass()->toString(),
            "java.util.Map<java.lang.String, java.lang.Integer>");
  EXPECT_TRUE(instance->isParamedClass());
  EXPECT_TRUE(instance->isGenericClass());
  // The descriptor of an instance counts as generic, but its JavaClass does not: the type
  // variables are already bound, so it can't be given arguments again.
  EXPECT_FALSE(instance->getJavaClass()->isGeneric());
  EXPECT_EQ(instance->getClassGenericType(), map);
  EXPECT_EQ(map->getClassOfType(args), instance);
  EXPECT_EQ(type("JX{java.util.Map:java.lang.String,java.lang.Integer"), instance);
  // The instance holds a global reference of its own; the generic class's stays valid.
  jclass instanceClass = instance->getJavaClass()->getClass();
  ASSERT_NE(instanceClass, nullptr);
  // Two references to one class may differ as pointers. Java erases type arguments at run time, so
  // both refer to java.util.Map, and only IsSameObject shows it.
  EXPECT_NE(instanceClass, mapClass);
  EXPECT_EQ(map->getJavaClass()->getClass(), mapClass);
  EXPECT_EQ(env_->GetObjectRefType(mapClass), JNIGlobalRefType);
  EXPECT_TRUE(env_->IsSameObject(instanceClass, mapClass));
  // Wildcards of instances work.
  EXPECT_NE(instance->wildCardBound(true), nullptr);
  // An argument may itself be a composed name, here an upper-bounded wildcard inside an instance.
  auto list = type("JX{java.util.List:JXE?>java.lang.Number");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list->getJavaClass()->toString(), "java.util.List<? extends java.lang.Number>");

  LogCapture log;
  // One argument that can't be loaded fails the whole instance, and the name must not stay
  // registered half made.
  EXPECT_EQ(type("JX{java.util.Map:java.lang.String,no.such.Clazz"), nullptr);
  EXPECT_TRUE(log.contains("Failed to get the child class type for parametering java.util.Map"));
  EXPECT_EQ(registry_->checkType(std::string("JX{java.util.Map:java.lang.String,no.such.Clazz")),
            nullptr);
  EXPECT_EQ(type("JX{no.such.Clazz:java.lang.String"), nullptr);
  EXPECT_TRUE(log.contains("Failed to get the parent class type for parametering no.such.Clazz"));
}

TEST_F(TypeRegistryTest, ParameterChecks) {
  std::shared_ptr<JavaClass> map = registry_->getBuiltinType(BT_MAP)->getJavaClass();
  auto one = std::make_shared<JavaValueTypeList>(
      JavaValueTypeList{registry_->getBuiltinType(BT_STRING)});
  LogCapture log;
  // Map declares two type variables and the list holds one type, so the count is refused first.
  EXPECT_FALSE(map->canParameterize(one));
  EXPECT_TRUE(log.contains("Invalid parameter types given, number mismatching for java.util.Map"));
  EXPECT_FALSE(map->canParameterize(nullptr));
  // Now the count is right, two for two, and the check reaches the types themselves: a primitive
  // can't be a type argument.
  one->push_back(registry_->getBuiltinType(BT_INT_PRIM));
  EXPECT_FALSE(map->canParameterize(one));
  EXPECT_TRUE(log.contains("Invalid parameter type found, not Java Class:java.util.Map"));
  EXPECT_EQ(registry_->getBuiltinType(BT_MAP)->getClassOfType(one), nullptr);
  EXPECT_TRUE(log.contains("Making instanced class name failed for type:BT_MAP"));
  auto string = registry_->getBuiltinType(BT_STRING);
  EXPECT_FALSE(string->getJavaClass()->canParameterize(one));
  EXPECT_TRUE(log.contains("Not a generic Java class java.lang.String"));

  auto box = type("fixture.Box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(*box->getJavaClass()->toString(), "fixture.Box<K, V>");
  auto plain = type("fixture.Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->getJavaClass()->isGeneric());
  EXPECT_EQ(*plain->getJavaClass()->toString(), "fixture.Plain");
}

TEST_F(TypeRegistryTest, RegistrationRules) {
  auto string = registry_->getBuiltinType(BT_STRING);
  // Same name as the built-in String but another object, and its class is never initialised.
  auto other = JavaValueType::create(BT_CLASS, std::make_shared<JavaClass>(S("java.lang.String")));
  LogCapture log;
  // addType returns the descriptor already registered, not the one passed in, so a caller must go
  // on with the returned one.
  EXPECT_EQ(registry_->addType(other), string);
  EXPECT_TRUE(log.contains("Already registered type:java.lang.String"));
  EXPECT_EQ(registry_->addType(string), string);  // the same object again

  int app = 0;
  // An app type is set only on the registered object itself. This one merely shares its name, so
  // it is left untouched.
  registry_->updateAppType(other, &app);
  EXPECT_TRUE(log.contains("Type value changed due to unknown reason for type:java.lang.String"));
  EXPECT_EQ(other->getAppType(), nullptr);
  // A name of its own on every run (the registry keeps what it registers).
  static int run = 0;
  const std::string name = "fixture.NeverLoaded" + std::to_string(++run);
  auto fresh = JavaValueType::create(BT_CLASS, std::make_shared<JavaClass>(S(name.c_str())));
  // The first update of an unknown type only registers it and leaves the app type null; the second
  // call, which now finds it, stores the pointer.
  registry_->updateAppType(fresh, &app);
  EXPECT_TRUE(log.contains("Updating app type for non-existing type:" + name));
  EXPECT_EQ(registry_->checkType(name), fresh);
  EXPECT_EQ(fresh->getAppType(), nullptr);
  registry_->updateAppType(fresh, &app);
  EXPECT_EQ(fresh->getAppType(), &app);
}

TEST_F(TypeRegistryTest, OwnRegistryReleasesItsReferences) {
  // The count includes references held elsewhere, such as by the shared registry, so only
  // differences from this value mean anything.
  const int32_t before = GlobalRefPolicy::getCount();
  {
    JavaTypeRegistry own;
    own.init();
    // Nine entries are not built-in classes and hold no class reference, so the reference count
    // below rises by less than the size.
    EXPECT_EQ(own.size(), 9u + JavaTypeRegistry::kBuiltinClassCount);
    // Every built-in class but the wildcard holds one global reference.
    EXPECT_EQ(GlobalRefPolicy::getCount(), before + JavaTypeRegistry::kBuiltinClassCount - 1);
    EXPECT_NE(own.getBuiltinType(BT_STRING), registry_->getBuiltinType(BT_STRING));
    // destroy gives back the references and empties the name table. It has to be called explicitly
    // here with an environment for its JNI calls.
    own.destroy(env_);
    EXPECT_EQ(GlobalRefPolicy::getCount(), before);
    EXPECT_EQ(own.size(), 0u);
  }
  JavaTypeRegistry bare;
  bare.initPrimitiveTypes();
  // Without built-in classes there are no references to delete, so no environment is needed.
  bare.destroy(nullptr);
  EXPECT_EQ(bare.size(), 0u);
  EXPECT_NE(bare.getBuiltinType(BT_INT_PRIM), nullptr);  // slots stay
}

TEST_F(TypeRegistryTest, ClassHandles) {
  // Constructing a handle only stores the name in dotted form. The JVM class is attached by init,
  // and until then the class info is null.
  auto hashMap = std::make_shared<JavaClass>(S("java/util/HashMap"));
  EXPECT_EQ(*hashMap->getClassName(), "java.util.HashMap");
  EXPECT_EQ(*hashMap->getSimpleName(), "HashMap");
  auto list = registry_->getBuiltinType(BT_LIST)->getJavaClass();
  // Never initialised: no JNI call, false.
  EXPECT_FALSE(list->isAssignableFrom(hashMap));
  EXPECT_EQ(hashMap->getClassInfo(), nullptr);
  auto unnamed = std::make_shared<JavaClass>(S(""));
  EXPECT_FALSE(unnamed->init(nullptr));
  EXPECT_EQ(unnamed->getClassInfo(), nullptr);

  ASSERT_TRUE(hashMap->init(nullptr));
  auto map = registry_->getBuiltinType(BT_MAP)->getJavaClass();
  EXPECT_TRUE(map->isAssignableFrom(hashMap));
  EXPECT_TRUE(registry_->getBuiltinType(BT_MAP)->isAssignableFrom(registry_->getBuiltinType(BT_HASH_MAP)));
  LogCapture log;
  // The receiver is the target type: HashMap implements Map but not List. Unlike a missing handle,
  // a real mismatch is logged.
  EXPECT_FALSE(list->isAssignableFrom(hashMap));
  EXPECT_TRUE(log.contains("Failed on match, the type java.util.List isn't assignable from java.util.HashMap"));
  // Boxing is not assignability: an Integer does not match a primitive int.
  EXPECT_FALSE(registry_->getBuiltinType(BT_INT_PRIM)->isAssignableFrom(registry_->getBuiltinType(BT_INT)));
  EXPECT_TRUE(hashMap->isSameClass(S("java.util.HashMap")));
  EXPECT_TRUE(hashMap->isSameClass(registry_->getBuiltinType(BT_HASH_MAP)->getJavaClass()->getClass(), nullptr));
  EXPECT_FALSE(hashMap->isSameClass(map->getClass(), nullptr));

  jstring text = env_->NewStringUTF("abc");
  auto fromObject = std::make_shared<JavaClass>();
  // Takes the class from an object instead of a name. The handle keeps a global reference of its
  // own, so the string's local reference can be deleted before the handle is released.
  ASSERT_TRUE(fromObject->initWith(static_cast<jobject>(text), nullptr));
  EXPECT_EQ(*fromObject->getClassName(), "java.lang.String");
  env_->DeleteLocalRef(text);

  const int32_t before = GlobalRefPolicy::getCount();
  hashMap->release(nullptr);
  fromObject->release(nullptr);
  // One reference for each of the two handles. A released handle then behaves like one never
  // initialised, and matching against it gives false.
  EXPECT_EQ(GlobalRefPolicy::getCount(), before - 2);
  EXPECT_EQ(hashMap->getClass(), nullptr);
  EXPECT_FALSE(map->isAssignableFrom(hashMap));
}

TEST_F(TypeRegistryTest, TypeInfoResolvesOnFirstUse) {
  JavaTypeInfo string(S("java.lang.String"));
  EXPECT_EQ(string.getType(), registry_->getBuiltinType(BT_STRING));
  JavaTypeInfo primitive(S("int"));
  EXPECT_EQ(primitive.getType(), registry_->getBuiltinType(BT_INT_PRIM));
  JavaTypeInfo missing(S("no.such.Type"));
  EXPECT_EQ(missing.getType(), nullptr);
  EXPECT_EQ(missing.getType(), nullptr);  // looked up again, still missing
}

TEST_F(TypeRegistryTest, ConcurrentImportsGiveOneDescriptor) {
  constexpr int kThreads = 8;
  // One name for each way of building a type: plain class, instance, array, lower wildcard, and an
  // instance with a wildcard argument. Composed names also import their parts, so threads can meet
  // at several levels.
  const char* names[] = {"java.util.LinkedList", "JX{java.util.HashMap:java.lang.Long,java.lang.Short",
                         "[Ljava.util.LinkedHashMap;", "JXE?<java.lang.Long",
                         "JX{java.util.Set:JXE?>java.lang.Double"};
  std::vector<std::vector<std::shared_ptr<JavaValueType>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one was sized beforehand,
      // so no lock is needed. The threads don't attach to the JVM themselves; importType has to
      // work from them as they are.
      for (const char* name : names) seen[t].push_back(getTypeRegistry()->importType(S(name)));
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < std::size(names); ++i) {
    // Checked first because eight null results would also compare equal below.
    ASSERT_NE(seen[0][i], nullptr) << names[i];
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << names[i];
    EXPECT_EQ(registry_->checkType(std::string(names[i])), seen[0][i]);
  }
}

}  // namespace

namespace {

TEST_F(TypeRegistryTest, AbsentSafeShortcuts) {
  std::shared_ptr<JavaValueType> none;
  EXPECT_EQ(JavaUtil::getClassInfo(none), nullptr);
  EXPECT_EQ(JavaUtil::getArrayType(none), nullptr);
  EXPECT_EQ(JavaUtil::getArrayElementType(none), nullptr);
  EXPECT_EQ(JavaUtil::getClassGenericType(none), nullptr);
  EXPECT_EQ(JavaUtil::getClassOfType(none, nullptr), nullptr);
  EXPECT_EQ(JavaUtil::wildCardBound(none, true), nullptr);
  EXPECT_EQ(JavaUtil::getParamemeterTypes(none), nullptr);
  // Nothing to compare: the call only has to return without using the null type.
  JavaUtil::updateAppType(none, this);

  auto string = registry_->getBuiltinType(BT_STRING);
  ASSERT_NE(JavaUtil::getClassInfo(string), nullptr);
  EXPECT_EQ(*JavaUtil::getClassInfo(string)->getClassName(), "java.lang.String");
  EXPECT_EQ(JavaUtil::getClassInfo(registry_->getBuiltinType(BT_INT_PRIM)), nullptr);
  EXPECT_EQ(JavaUtil::getArrayType(registry_->getBuiltinType(BT_BYTE_PRIM)),
            registry_->getBuiltinType(BT_BYTE_ARRAY));
  auto args = std::make_shared<JavaValueTypeList>(JavaValueTypeList{string});
  auto list = JavaUtil::getClassOfType(registry_->getBuiltinType(BT_LIST), args);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(JavaUtil::getParamemeterTypes(list), nullptr);
  // Compares the contents of the two lists, element by element as pointers, so the instance may
  // hold a list object of its own.
  EXPECT_EQ(*JavaUtil::getParamemeterTypes(list), *args);
  EXPECT_EQ(JavaUtil::getParamemeterTypes(string), nullptr);
  EXPECT_EQ(JavaUtil::getClassGenericType(list), registry_->getBuiltinType(BT_LIST));
  EXPECT_NE(JavaUtil::wildCardBound(string, false), nullptr);
}

}  // namespace
