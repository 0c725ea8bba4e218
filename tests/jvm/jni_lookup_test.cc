// JNI lookups, signatures and exception handling against the real JVM.
#include "jvm/java_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/log_capture.h"
#include "jvm/jni_state.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

class JniLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    ASSERT_NE(env_, nullptr);
    shapes_ = JavaUtil::findClass(S("fixture/Shapes"), env_);
    ASSERT_NE(shapes_, nullptr);
  }
  void TearDown() override {
    if (shapes_ != nullptr) env_->DeleteLocalRef(shapes_);
    EXPECT_FALSE(env_->ExceptionCheck());
  }

  JNIEnv* env_ = nullptr;
  jclass shapes_ = nullptr;
};

TEST_F(JniLookupTest, FindClass) {
  jclass string = JavaUtil::findClass(S("java.lang.String"), nullptr);
  ASSERT_NE(string, nullptr);
  env_->DeleteLocalRef(string);
  {
    LogCapture log;
    EXPECT_EQ(JavaUtil::findClass(S("no.such.Clazz"), nullptr), nullptr);
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(log.contains("JNIEnv FindClass failed for class no/such/Clazz"));
    // The Java exception with its class and message.
    EXPECT_TRUE(log.contains("java.lang.NoClassDefFoundError: no/such/Clazz")) << log.text();
  }
  LogCapture log;
  EXPECT_EQ(JavaUtil::findClass(S(""), nullptr), nullptr);
  EXPECT_EQ(JavaUtil::findClass(nullptr, nullptr), nullptr);
  EXPECT_EQ(log.text(), "");  // no JNI call, nothing logged
}

TEST_F(JniLookupTest, SignaturesMatchJavap) {
  std::ifstream javap(JVM_TEST_JAVAP);
  std::stringstream text;
  text << javap.rdbuf();
  YdoStringPtr signature = JavaUtil::makeSignature("java/lang/String", "I", "[B", nullptr);
  EXPECT_NE(text.str().find("descriptor: " + *signature), std::string::npos) << text.str();
  EXPECT_NE(JavaUtil::findMethod(env_, shapes_, "shape", signature->c_str()), nullptr);
  YdoStringPtr echo = JavaUtil::makeSignature("java/lang/String", "java/lang/String", nullptr);
  EXPECT_NE(text.str().find("descriptor: " + *echo), std::string::npos);
  EXPECT_NE(JavaUtil::findStaticMethod(env_, shapes_, "echo", echo->c_str()), nullptr);
  EXPECT_NE(JavaUtil::getFieldID(env_, shapes_, "counter", "I", true), nullptr);
}

TEST_F(JniLookupTest, FailedLookupsLeaveNoExceptionPending) {
  LogCapture log;
  EXPECT_EQ(JavaUtil::findMethod(env_, shapes_, "shape", "()V"), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(log.contains("JNIEnv GetStaticMethodID/GetMethodID failed for shape"));
  EXPECT_TRUE(log.contains("java.lang.NoSuchMethodError"));
  // A static method is not an instance method.
  EXPECT_EQ(JavaUtil::findMethod(env_, shapes_, "echo", "(Ljava/lang/String;)Ljava/lang/String;"),
            nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(JavaUtil::getFieldID(env_, shapes_, "counter", "J", true), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(JavaUtil::getFieldID(nullptr, shapes_, "counter", "I", true), nullptr);

  LogCapture quiet;
  EXPECT_EQ(JavaUtil::findMethod(env_, shapes_, "shape", ""), nullptr);
  EXPECT_EQ(JavaUtil::findStaticMethod(env_, shapes_, "", "()V"), nullptr);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(JniLookupTest, JavaExceptionsBecomeErrorsWithClassAndMessage) {
  jmethodID fail = JavaUtil::findStaticMethod(env_, shapes_, "fail", "(Ljava/lang/String;)V");
  ASSERT_NE(fail, nullptr);
  jstring message = env_->NewStringUTF("broken on purpose");
  env_->CallStaticVoidMethod(shapes_, fail, message);
  LogCapture log;
  EXPECT_TRUE(jniExceptionOccurred(env_, "JNIEnv CallStaticVoidMethod failed for ", "fail"));
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(log.contains("JNIEnv CallStaticVoidMethod failed for fail"));
  EXPECT_TRUE(log.contains("java.lang.IllegalStateException: broken on purpose"));
  EXPECT_FALSE(jniExceptionOccurred(env_, "never"));
  env_->DeleteLocalRef(message);
}

TEST_F(JniLookupTest, ObjectClassNames) {
  jstring text = env_->NewStringUTF("abc");
  EXPECT_EQ(*JavaUtil::getObjectClassName(text, nullptr), "java.lang.String");
  jclass clazz = JavaUtil::getClass(nullptr, text);
  ASSERT_NE(clazz, nullptr);
  EXPECT_EQ(*JavaUtil::getClassName(clazz, nullptr), "java.lang.String");
  env_->DeleteLocalRef(clazz);
  EXPECT_EQ(JavaUtil::getObjectClassName(nullptr, nullptr), nullptr);
  EXPECT_EQ(JavaUtil::getClass(nullptr, nullptr), nullptr);
  std::shared_ptr<JavaValueType> type = JavaUtil::getValueType(text, nullptr);
  ASSERT_NE(type, nullptr);
  env_->DeleteLocalRef(text);
}

}  // namespace
