// Type names, descriptions, signatures and the kinds of type descriptors;
// nothing here needs a JVM.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "jvm/builtin_type.h"
#include "jvm/java_class.h"
#include "jvm/java_util.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_str_util.h"
#include "jvm/type_name_util.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

TEST(TypeNameUtilTest, Descriptions) {
  struct Case {
    const char* name;
    const char* full;
    const char* simple;
  };
  // A leading "[" marks an array, "JX{" a class with type arguments after a colon, and "JXE?" a
  // wildcard, where ">" reads as extends and "<" as super. Blank arguments are dropped and the
  // others trimmed. Text that does not fit comes back unchanged, such as "JX{a:b:c" with its
  // second colon.
  const Case cases[] = {
      {"", "", ""},
      {"int", "int", "int"},
      {"[I", "int[]", "int[]"},
      {"[[I", "int[][]", "int[][]"},
      {"[Q", "[Q", "[Q"},
      {"[", "[", "["},
      {"[Ljava.lang.String;", "java.lang.String[]", "String[]"},
      {"Ljava.lang.String;", "java.lang.String", "String"},
      {"JX{java.util.Map:java.lang.String,java.lang.Integer",
       "java.util.Map<java.lang.String, java.lang.Integer>", "Map<String, Integer>"},
      {"JX{java.util.Map: java.lang.String , ,java.lang.Integer",
       "java.util.Map<java.lang.String, java.lang.Integer>", "Map<String, Integer>"},
      {"JX{java.util.List", "JX{java.util.List", "JX{java.util.List"},
      {"JX{a:b:c", "JX{a:b:c", "JX{a:b:c"},
      {"JXE?", "?", "?"},
      {"JXE?>java.lang.Number", "? extends java.lang.Number", "? extends Number"},
      {"JXE?<java.lang.Integer", "? super java.lang.Integer", "? super Integer"},
      {"JXE?>", "JXE?>", "JXE?>"},
      {"JXE?x", "JXE?x", "JXE?x"},
      {"JX{java.util.List:JXE?>java.lang.Number",
       "java.util.List<? extends java.lang.Number>", "List<? extends Number>"},
  };
  for (const auto& c : cases) {
    // The flag chooses between full names and names without their packages. The short form applies
    // to type arguments and bounds too, not just to the outer class.
    EXPECT_EQ(*TypeNameUtil::getTypeDesc(std::string(c.name), true), c.full) << c.name;
    EXPECT_EQ(*TypeNameUtil::getTypeDesc(std::string(c.name), false), c.simple) << c.name;
  }
  EXPECT_EQ(*TypeNameUtil::getTypeDesc(YdoStringPtr(), true), "");
}

TEST(TypeNameUtilTest, NamesAndPrimitives) {
  YdoStringPtr plain = S("String");
  EXPECT_EQ(TypeNameUtil::getSimpleName(plain), plain);  // the same object
  EXPECT_EQ(*TypeNameUtil::getSimpleName(S("java.lang.String")), "String");
  // Compared as pointers: null input yields the shared EMPTY object, so the caller can dereference
  // the result.
  EXPECT_EQ(TypeNameUtil::getSimpleName(nullptr), JniStrUtil::EMPTY);
  EXPECT_EQ(*TypeNameUtil::getArrayElmentClassName(S("[Ljava.lang.String;")), "java.lang.String");
  // Only arrays of objects have an element class name. A primitive array gives null, just like a
  // name that is no array.
  EXPECT_EQ(TypeNameUtil::getArrayElmentClassName(S("[I")), nullptr);
  EXPECT_EQ(TypeNameUtil::getArrayElmentClassName(S("java.lang.String")), nullptr);
  EXPECT_EQ(TypeNameUtil::getArrayElmentClassName(S("")), nullptr);

  // The three arrays run in parallel: entry i of each describes the same kind, so a change to one
  // needs the same change in the others and in the loop bound.
  const BuiltinType prims[] = {BT_VOID, BT_BOOLEAN_PRIM, BT_BYTE_PRIM, BT_CHAR_PRIM, BT_SHORT_PRIM,
                               BT_INT_PRIM, BT_LONG_PRIM, BT_FLOAT_PRIM, BT_DOUBLE_PRIM};
  const char* names[] = {"void", "boolean", "byte", "char", "short", "int", "long", "float", "double"};
  const char* letters[] = {"V", "Z", "B", "C", "S", "I", "J", "F", "D"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(TypeNameUtil::getTypeName4primitive(prims[i]), names[i]);
    EXPECT_STREQ(TypeNameUtil::getJniType4primitive(prims[i]), letters[i]);
  }
  // A kind that is not primitive gives an empty C string and not null, here for a class and for an
  // array.
  EXPECT_STREQ(TypeNameUtil::getTypeName4primitive(BT_STRING), "");
  EXPECT_STREQ(TypeNameUtil::getJniType4primitive(BT_INT_ARRAY), "");
}

TEST(TypeNameUtilTest, DerivedNamesFromClasses) {
  // The class accepts the name with slashes and stores it with dots; the derived names below build
  // on the dotted form.
  auto map = std::make_shared<JavaClass>(S("java/util/Map"));
  EXPECT_EQ(*map->getClassName(), "java.util.Map");
  EXPECT_EQ(*map->getSimpleName(), "Map");
  auto string = JavaValueType::create(BT_STRING, std::make_shared<JavaClass>(S("java/lang/String")));
  auto integer = JavaValueType::create(BT_INT, std::make_shared<JavaClass>(S("java.lang.Integer")));
  auto args = std::make_shared<JavaValueTypeList>(JavaValueTypeList{string, integer});
  EXPECT_EQ(*TypeNameUtil::makeInstancedClassName(map, args),
            "JX{java.util.Map:java.lang.String,java.lang.Integer");
  // Without type arguments there is no instanced name: an empty list and a null list both give
  // null.
  EXPECT_EQ(TypeNameUtil::makeInstancedClassName(map, std::make_shared<JavaValueTypeList>()),
            nullptr);
  EXPECT_EQ(TypeNameUtil::makeInstancedClassName(map, nullptr), nullptr);
  // Appends to the same list that succeeded above. Java has no primitive type arguments, so the
  // one int among String and Integer makes the whole result null.
  args->push_back(JavaValueType::create(BT_INT_PRIM));
  EXPECT_EQ(TypeNameUtil::makeInstancedClassName(map, args), nullptr);
  EXPECT_EQ(*TypeNameUtil::makeArrayClassName(map), "[Ljava.util.Map;");
  // The derived names are the internal forms that getTypeDesc reads: an array of Map here, then
  // wildcards with Map as the upper bound (true) or lower bound (false).
  EXPECT_EQ(*TypeNameUtil::makeWildCardBoundName(map, true), "JXE?>java.util.Map");
  EXPECT_EQ(*TypeNameUtil::makeWildCardBoundName(map, false), "JXE?<java.util.Map");
  EXPECT_EQ(TypeNameUtil::makeArrayClassName(nullptr), nullptr);
  EXPECT_EQ(TypeNameUtil::makeWildCardBoundName(nullptr, true), nullptr);
}

TEST(SignatureTest, NamesAndMethods) {
  // The return type comes first, then the argument types, and the null pointer ends the variable
  // list. "I" and "[B" are descriptors already and go in as they are, while the class name is
  // wrapped in "L" and ";".
  EXPECT_EQ(*JavaUtil::makeSignature("java/lang/String", "I", "[B", nullptr),
            "(I[B)Ljava/lang/String;");
  // A null return type stands for void.
  EXPECT_EQ(*JavaUtil::makeSignature(nullptr, nullptr), "()V");
  EXPECT_EQ(*JavaUtil::makeNameForSignature("java/util/List"), "Ljava/util/List;");
  EXPECT_EQ(*JavaUtil::makeNameForSignature("[Ljava/lang/Object;"), "[Ljava/lang/Object;");
  EXPECT_EQ(*JavaUtil::makeNameForSignature("Ljava/lang/Object;"), "Ljava/lang/Object;");
  EXPECT_EQ(*JavaUtil::makeNameForSignature("[[I"), "[[I");
  // The wrapping goes inside the array bracket. A name that is already a descriptor, like those
  // above, is not wrapped twice.
  EXPECT_EQ(*JavaUtil::makeNameForSignature("[java/lang/String"), "[Ljava/lang/String;");
  EXPECT_EQ(JavaUtil::makeNameForSignature(""), JniStrUtil::EMPTY);
  EXPECT_EQ(JavaUtil::makeNameForSignature(nullptr), JniStrUtil::EMPTY);
  // The null element ends the list: "I" after it is left out, and the signature is "(J)Z".
  auto args = std::make_shared<YdoStringList>(YdoStringList{S("J"), nullptr, S("I")});
  EXPECT_EQ(*JavaUtil::makeSignatureWithArgTypes("Z", args), "(J)Z");
  EXPECT_EQ(*JavaUtil::makeSignatureWithArgTypes(nullptr, nullptr), "()V");
}

TEST(BuiltinTypeTest, KindsAndGroups) {
  const BuiltinType prims[] = {BT_BOOLEAN_PRIM, BT_BYTE_PRIM, BT_CHAR_PRIM, BT_SHORT_PRIM,
                               BT_INT_PRIM,     BT_LONG_PRIM, BT_FLOAT_PRIM, BT_DOUBLE_PRIM};
  for (BuiltinType prim : prims) {
    // The enum keeps the three kinds of a primitive side by side: box, primitive, array. For int
    // that is 17, 18 and 19. A kind inserted between them would break this arithmetic.
    const auto array = static_cast<BuiltinType>(prim + 1);
    const auto box = static_cast<BuiltinType>(prim - 1);
    EXPECT_TRUE(JavaValueType(prim).isPrim()) << builtinTypeName(prim);
    EXPECT_TRUE(JavaValueType(array).isPrimArrayClass()) << builtinTypeName(array);
    EXPECT_TRUE(JavaValueType(box).isPrimBoxClass()) << builtinTypeName(box);
  }
  EXPECT_EQ(BT_INT_PRIM, 18);
  EXPECT_EQ(BT_INT_ARRAY, 19);
  // The name table is indexed by the enum value. Checking entries at the start, inside and at the
  // end catches a name that is missing or out of order before them.
  EXPECT_STREQ(__builtinTypeNames__[BT_NONE], "BT_NONE");
  EXPECT_STREQ(__builtinTypeNames__[BT_HASH_SET], "BT_HASH_SET");
  EXPECT_STREQ(__builtinTypeNames__[BT_LAST], "BT_LAST");
  int classKinds = 0;
  for (int k = BT_NONE; k < BT_LAST; ++k) {
    const auto kind = static_cast<BuiltinType>(k);
    const JavaValueType type(kind);
    // Everything counts as a class except BT_NONE, BT_VOID and the primitives, so arrays and boxes
    // do. BT_CLASS is a class too but not a built-in one, which the second expectation leaves out.
    const bool expectClass = kind != BT_NONE && kind != BT_VOID && !isPrimKind(kind);
    EXPECT_EQ(type.isClass(), expectClass) << builtinTypeName(kind);
    EXPECT_EQ(type.isBuiltinClass(), expectClass && kind != BT_CLASS) << builtinTypeName(kind);
    classKinds += type.isBuiltinClass() ? 1 : 0;
  }
  // A new built-in kind changes this total, so the number has to be raised along with the enum.
  EXPECT_EQ(classKinds, 27);  // one per registered built-in class
}

TEST(JavaValueTypeTest, PrimitiveNamesAndPrinting) {
  // A primitive has two names: getTypeName() gives the Java keyword, getClassName() the JNI
  // letter. BT_NONE has neither, and both come back as empty strings, not null.
  auto intType = JavaValueType::create(BT_INT_PRIM);
  EXPECT_EQ(*intType->getTypeName(), "int");
  EXPECT_EQ(*intType->getClassName(), "I");
  EXPECT_EQ(*JavaValueType::create(BT_VOID)->getTypeName(), "void");
  EXPECT_EQ(*JavaValueType::create(BT_VOID)->getClassName(), "V");
  EXPECT_EQ(*JavaValueType::create(BT_NONE)->getTypeName(), "");
  EXPECT_EQ(*JavaValueType::create(BT_NONE)->getClassName(), "");
  const std::string text = *intType->toString();
  EXPECT_NE(text.find("{typeName = int, typeDesc = int, appType = 0"), std::string::npos) << text;
  EXPECT_NE(text.find("type = BT_INT_PRIM"), std::string::npos) << text;
  // The address is formatted through a stream in the same way as the expected text, so the test
  // does not depend on how the library prints pointers.
  std::ostringstream address;
  address << static_cast<const void*>(intType.get());
  EXPECT_NE(text.find("address = " + address.str() + "}"), std::string::npos) << text;
}

TEST(JavaValueTypeTest, AppTypeIsSetOnce) {
  auto type = JavaValueType::create(BT_LONG_PRIM);
  // The type stores only the pointer that getAppType() returns, so the addresses of two local
  // variables are enough to tell two values apart.
  int a = 0;
  int b = 0;
  LogCapture log;
  type->setAppType(nullptr);
  EXPECT_EQ(type->getAppType(), nullptr);
  type->setAppType(&a);
  // Setting the same pointer again is accepted silently. Only a different one is refused with a
  // log message, and the first pointer stays in place.
  type->setAppType(&a);
  EXPECT_FALSE(log.contains("AppType was already set"));
  type->setAppType(&b);
  EXPECT_EQ(type->getAppType(), &a);
  EXPECT_TRUE(log.contains("AppType was already set as different, giving up."));
}

TEST(JavaTypeInfoTest, GenericText) {
  // The type is generic only if a second, non-empty text is given. The class name alone does not
  // decide it, although java.util.List is generic in Java.
  JavaTypeInfo plain(S("java.util.List"));
  EXPECT_FALSE(plain.isGeneric());
  JavaTypeInfo empty(S("java.util.List"), S(""));
  EXPECT_FALSE(empty.isGeneric());
  JavaTypeInfo generic(S("java.util.List"), S("java.util.List<V>"));
  EXPECT_TRUE(generic.isGeneric());
  // The type is matched by its whole class name without the generic text, so the prefix in the
  // next check does not match.
  EXPECT_TRUE(generic.isType("java.util.List"));
  EXPECT_FALSE(generic.isType("java.util.Lis"));
  // The description comes from the class name, so it reads "List" and not "List<V>".
  EXPECT_EQ(*generic.getTypeDesc(false), "List");
}

}  // namespace
