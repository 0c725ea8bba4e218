/*
 * Checks how start options are collected and handed to JNI, without starting a JVM. JvmOptions
 * keeps an ordered list that initJavaVmArgs copies into the structure for JNI_CreateJavaVM. The
 * Java options add home, VM name and class path around such a list, and ClassPathBuilder joins
 * path entries with colons.
 */
#include "jvm/java_options.h"

#include <gtest/gtest.h>

#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

TEST(JvmOptionsTest, OptionsAreTrimmedAndEmptyOnesDropped) {
  JvmOptions options;
  options.addJvmOption("  -Xmx64m  ");
  options.addJvmOption("");
  options.addJvmOption(static_cast<const char*>(nullptr));
  options.addJvmOption(YdoStringPtr());
  options.addJvmOption("   ");
  options.addJvmOption(S("-Xmx64m"));
  const YdoStringListPtr& list = options.getJvmOptions();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(*(*list)[0], "-Xmx64m");
  EXPECT_EQ(*(*list)[1], "   ");  // only spaces: left unchanged
  EXPECT_EQ(*(*list)[2], "-Xmx64m");  // no duplicate check
}

TEST(JvmOptionsTest, InitJavaVmArgs) {
  JvmOptions empty;
  // Filled with wrong values first, so the checks show that each field is overwritten. The version
  // 0x10008 is JNI 1.8: major 1 in the upper 16 bits, minor 8 in the lower.
  JavaVMInitArgs args;
  args.nOptions = 99;
  args.ignoreUnrecognized = JNI_TRUE;
  empty.initJavaVmArgs(args);
  EXPECT_EQ(args.nOptions, 0);
  EXPECT_EQ(args.version, 0x10008);
  EXPECT_EQ(args.ignoreUnrecognized, JNI_FALSE);

  JvmOptions two;
  two.addJvmOption("-Xmx64m");
  two.addJvmOption("-Dk=v");
  two.initJavaVmArgs(args);
  ASSERT_EQ(args.nOptions, 2);
  EXPECT_STREQ(args.options[0].optionString, "-Xmx64m");
  EXPECT_STREQ(args.options[1].optionString, "-Dk=v");
  EXPECT_EQ(args.options[1].extraInfo, nullptr);
  // The texts are copies.
  EXPECT_NE(args.options[0].optionString, (*two.getJvmOptions())[0]->c_str());
}

TEST(JavaOptionsTest, ClassPathOptionAndDescription) {
  TestJavaOptions options("");
  EXPECT_EQ(*options.toString(), "jvmName:javaHome:");
  EXPECT_FALSE(options.setClassPathOption(nullptr));
  EXPECT_FALSE(options.setClassPathOption(S("")));
  EXPECT_TRUE(options.getStringJvmOptions()->empty());
  EXPECT_TRUE(options.setClassPathOption(S("a.jar:b.jar")));
  options.addJvmOption("-Xrs");
  ASSERT_EQ(options.getStringJvmOptions()->size(), 2u);
  EXPECT_EQ(*(*options.getStringJvmOptions())[0], "-Djava.class.path=a.jar:b.jar");
  // Compares pointers: both getters return the same list, so an option added through one is
  // visible through the other.
  EXPECT_EQ(options.getStringJvmOptions(), options.getJvmOptions()->getJvmOptions());
  EXPECT_EQ(*options.toString(),
            "jvmName:javaHome:jvmOptions:-Djava.class.path=a.jar:b.jar -Xrs ");
  TestJavaOptions named("/opt/jdk", "", "server");
  // The parts follow each other without a separator, so the name runs straight into "javaHome:".
  EXPECT_EQ(*named.toString(), "jvmName:serverjavaHome:/opt/jdk");
  EXPECT_EQ(*JVM_OPTION_JAVA_CLASS_LOADER, "-Djava.system.class.loader=");
  EXPECT_EQ(*JVM_OPTION_JAVA_PROTOCOL_HANDLER, "-Djava.protocol.handler.pkgs=");
}

TEST(ClassPathBuilderTest, AppendAndPrepend) {
  ClassPathBuilder builder;
  EXPECT_EQ(builder.getResult(), nullptr);
  builder.append(S("a.jar")).append(S("b.jar")).prepend(S("c.jar"));
  EXPECT_EQ(*builder.getResult(), "c.jar:a.jar:b.jar");
  builder.prepend(S("")).prepend(nullptr);
  EXPECT_EQ(*builder.getResult(), "c.jar:a.jar:b.jar");

  ClassPathBuilder onlyPrepend;
  onlyPrepend.prepend(S("x.jar"));
  EXPECT_EQ(*onlyPrepend.getResult(), "x.jar");
  ClassPathBuilder reset;
  // Resetting with null gives an empty text, whereas a new builder returns null. The next append
  // adds no separator to it: the result is "b", not ":b".
  reset.append(S("a")).initWith(nullptr);
  EXPECT_EQ(*reset.getResult(), "");
  reset.append(S("b"));
  EXPECT_EQ(*reset.getResult(), "b");
}

}  // namespace
