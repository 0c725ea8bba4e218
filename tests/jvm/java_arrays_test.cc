// Object and primitive arrays and direct byte buffers against the real JVM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "jvm/java_array.h"
#include "jvm/java_byte_buffer.h"
#include "jvm/java_class.h"
#include "jvm/java_class_info.h"
#include "jvm/java_prim_array.h"
#include "jvm/java_string.h"
#include "jvm/java_type_registry.h"
#include "jvm/java_value.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_ref_policy.h"
#include "jvm_test_env.h"

namespace {

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// Binds each test to the Java class fixture.Values: SetUp resolves it through the type registry,
// call() invokes its methods by name, and ref() turns a returned value into the raw handle that a
// jvalue argument needs. The tests run on the shared JVM, so they share its state.
class JavaArraysTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sharedJvm(), nullptr) << sharedJvmCreationLog();
    env_ = testEnv();
    registry_ = getTypeRegistry();
    auto type = registry_->importType(S("fixture.Values"));
    ASSERT_NE(type, nullptr);
    clazz_ = type->getJavaClass();
    // Asks for room for at least 64 local references. What a test body creates from here on
    // belongs to this frame and is released in one go when TearDown pops it, so local references
    // do not pile up on the test thread.
    ASSERT_EQ(env_->PushLocalFrame(64), 0);
  }
  void TearDown() override {
    // A Java exception still pending here fails the test, so every native error path has to clear
    // what it provokes. The null passed to PopLocalFrame means that no reference is carried over
    // to the outer frame.
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->PopLocalFrame(nullptr);
  }

  // Finds the method by name alone. JNI argument arrays carry neither a count nor types, so the
  // caller has to fill one jvalue per Java parameter and set the union member that fits it.
  JavaValuePtr call(const char* name, const jvalue* args = nullptr) {
    auto m = clazz_->getClassInfo()->findMethod(S(name));
    EXPECT_NE(m, nullptr) << name;
    return args ? clazz_->invoke(env_, m, args) : clazz_->invoke(env_, m);
  }
  // Hands out the raw handle that the value's Java object holds. The tests keep the value alive
  // for as long as they use the handle.
  jobject ref(const JavaValuePtr& value) { return value->getJavaObject()->getJavaValue(); }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<JavaTypeRegistry> registry_;
  std::shared_ptr<JavaClass> clazz_;
};

TEST_F(JavaArraysTest, ByteArraysRoundTrip) {
  auto byteClass = JavaByteArrayClass::theClass(nullptr);
  ASSERT_NE(byteClass, nullptr);
  EXPECT_EQ(JavaByteArrayClass::theType(nullptr), registry_->getBuiltinType(BT_BYTE_ARRAY));
  // The second byte, 0xFF, has its high bit set: Java's signed byte reads it as -1, while the
  // round trip through echoBytes has to return the same bit pattern.
  auto array = byteClass->wrap(std::string("\x41\xFF", 2), env_);
  ASSERT_NE(std::dynamic_pointer_cast<JavaByteArray>(array), nullptr);
  EXPECT_EQ(*array->toString(), "2 bytes");
  jvalue args[2] = {};
  args[0].l = array->getJavaValue();
  args[1].i = 0;
  EXPECT_EQ(call("byteAt", args)->prim().i, 65);
  args[1].i = 1;
  EXPECT_EQ(call("byteAt", args)->prim().i, -1);
  auto echoed = call("echoBytes", args);
  ASSERT_NE(echoed, nullptr);
  EXPECT_TRUE(echoed->isPrimArray());
  std::string back;
  // A VectorValue pairs a kind tag with the address of a container that the caller owns. The tag
  // alone tells how the address is to be read, so the two have to match. The empty string is
  // resized to the two bytes by the read.
  VectorValue region{VectorValue::BYTE_STRING, &back};
  ASSERT_TRUE(echoed->getArrayRegion(0, region));
  EXPECT_EQ(back, std::string("\x41\xFF", 2));
  int32_t length = 0;
  EXPECT_TRUE(echoed->getArrayLength(length));
  EXPECT_EQ(length, 2);

  auto empty = byteClass->wrap(std::string(), env_);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(*empty->toString(), "0 bytes");
  // Kind 3 and 4 make byte arrays; any other kind nothing.
  std::vector<char> chars{'a', 'b', 'c'};
  VectorValue asVector{VectorValue::BYTES, &chars};
  EXPECT_EQ(*byteClass->wrap(asVector, env_)->toString(), "3 bytes");
  // Same container as above with another tag, so the refusal can only come from the tag.
  VectorValue wrongKind{VectorValue::BOOLEANS, &chars};
  EXPECT_EQ(byteClass->wrap(wrongKind, env_), nullptr);
  // Single elements: the last index works, the length is refused silently.
  auto bytes = std::dynamic_pointer_cast<JavaByteArray>(byteClass->wrap(std::string("xyz"), env_));
  LogCapture log;
  EXPECT_FALSE(bytes->setArrayElement(3, 'q', env_));
  EXPECT_TRUE(bytes->setArrayElement(2, 'q', env_));
  char c = 0;
  EXPECT_TRUE(bytes->getArrayElement(2, c, env_));
  EXPECT_EQ(c, 'q');
  // The capture spans the refused write at index 3 as well, so an out-of-range index leaves no log
  // entry behind.
  EXPECT_EQ(log.text(), "");
  // A wrapped null holds no array and prints as a null object; its element
  // and region operations fail without reaching JNI.
  auto none = byteClass->wrap(jobject{nullptr}, env_);
  EXPECT_EQ(*none->toString(), "JavaNull");
  auto* noArray = dynamic_cast<JavaByteArray*>(none.get());
  ASSERT_NE(noArray, nullptr);
  std::string into;
  // The start is chosen so that a look at the remaining count would not stop the call: with a
  // length of 0, start -3 would leave 0 - (-3) = 3 elements. The missing array itself has to be
  // noticed. The same goes for -5 below.
  EXPECT_FALSE(noArray->setArrayRegion(-3, std::string("abc"), env_));
  EXPECT_FALSE(noArray->getArrayRegion(-3, into, env_));
  EXPECT_FALSE(noArray->setArrayElement(0, 'a', env_));
  auto noInts = JavaIntegerArray::makeLocal(nullptr, env_);
  std::vector<int32_t> ints;
  EXPECT_FALSE(noInts->getArrayRegion(-5, ints, env_));
}

TEST_F(JavaArraysTest, ContainersBeyondJavaArrayLengthAreRefused) {
  // The sizes are refused before any element is read.
  const char bytes[8] = {};
  const int32_t ints[8] = {};
  LogCapture log;
  // Cut to 32 bits, this size would be 5, which is a plausible length that even fits the 8-byte
  // buffer. The check therefore has to look at the full 64-bit value, 4294967301.
  EXPECT_EQ(JavaByteArrayClass::theClass(env_)->toJava(bytes, (uint64_t{1} << 32) + 5, env_),
            nullptr);
  // One more than the largest Java array length, so this is the smallest size that is refused. As
  // a signed 32-bit length, 2147483648 would turn negative.
  EXPECT_EQ(JavaIntegerArrayClass::theClass(env_)->toJava(ints, kMaxJavaArrayLength + 1, env_),
            nullptr);
  EXPECT_TRUE(log.contains("Refusing 4294967301 elements for a Java array of"));
  EXPECT_TRUE(log.contains("Refusing 2147483648 elements for a Java array of"));
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(JavaArraysTest, RegionsStopAtTheArrayEnd) {
  jvalue n{};
  n.i = 4;
  auto ints = call("ints", &n);
  ASSERT_NE(ints, nullptr);
  auto* intArray = dynamic_cast<JavaIntegerArray*>(ints->getJavaObject().get());
  ASSERT_NE(intArray, nullptr);
  std::vector<int32_t> five{1, 2, 3, 4, 5};
  // Only 4 - 2 = 2 elements fit behind start 2, so 1 and 2 are written and 3, 4 and 5 are dropped.
  // A write that is cut short still counts as success.
  EXPECT_TRUE(intArray->setArrayRegion(2, five, env_));
  std::vector<int32_t> all;
  ASSERT_TRUE(intArray->getArrayRegion(0, all, env_));
  EXPECT_EQ(all, (std::vector<int32_t>{0, 10, 1, 2}));
  EXPECT_EQ(*intArray->toString(), "[0 10 1 2]");
  // An empty source is reported as a failure, not as a write that had nothing to do.
  EXPECT_FALSE(intArray->setArrayRegion(0, std::vector<int32_t>{}, env_));
  // Five ints take 20 bytes, but five longs would take 40. The kind has to be compared with the
  // element type before the pointer is used, or the read would run past the vector.
  VectorValue wrong{VectorValue::LONGS, &five};
  EXPECT_FALSE(ints->setArrayRegion(0, wrong));

  auto shorts = call("shorts", &n);
  // Starts larger than the result and filled with 7, to show that the read also shrinks the
  // vector: 4 - 1 = 3 elements are left from index 1, and none of the old entries remain.
  std::vector<int16_t> read(10, 7);
  VectorValue region{VectorValue::SHORTS, &read};
  ASSERT_TRUE(shorts->getArrayRegion(1, region));
  EXPECT_EQ(read, (std::vector<int16_t>{2, 3, 4}));
  std::vector<int16_t> untouched{9};
  VectorValue atEnd{VectorValue::SHORTS, &untouched};
  // A start equal to the length leaves nothing to read. That is a failure, and the vector keeps
  // its content instead of being resized to zero.
  EXPECT_FALSE(shorts->getArrayRegion(4, atEnd));
  EXPECT_EQ(untouched, std::vector<int16_t>{9});
  {
    // A negative start is refused before the vector is resized.
    LogCapture log;
    EXPECT_FALSE(shorts->getArrayRegion(-1, region));
    EXPECT_TRUE(log.contains("Error occurred during GetShortArrayRegion() refused: negative start -1"));
    EXPECT_EQ(read, (std::vector<int16_t>{2, 3, 4}));
  }
  // Elements through values use the primitive slot.
  JavaValue element(registry_->getBuiltinType(BT_SHORT_PRIM));
  ASSERT_TRUE(shorts->getArrayElement(3, element));
  EXPECT_EQ(element.prim().s, 4);
  EXPECT_FALSE(shorts->getArrayElement(4, element));

  // Booleans are joined with a comma and a space, while the int and float arrays in this test use
  // a single space.
  EXPECT_EQ(*call("booleans")->getJavaObject()->toString(), "[true, false, false]");
  auto floatClass = JavaFloatArrayClass::theClass(nullptr);
  // An empty float array can be wrapped, but its text is a null pointer and not "[]", so callers
  // must check before they dereference it. Empty byte arrays differ: they print as "0 bytes".
  EXPECT_EQ(floatClass->wrap(std::vector<float>{}, env_)->toString(), nullptr);
  EXPECT_EQ(*floatClass->wrap(std::vector<float>{0.5f, -2.0f}, env_)->toString(), "[0.5 -2]");
}

// Negative starts, down to those whose element count overflows an int, are
// refused: no vector is resized to -start entries for them.
TEST_F(JavaArraysTest, NegativeStartsAreRefused) {
  jvalue n{};
  n.i = 4;
  auto intsValue = call("ints", &n);
  ASSERT_NE(intsValue, nullptr);
  auto* ints = dynamic_cast<JavaIntegerArray*>(intsValue->getJavaObject().get());
  ASSERT_NE(ints, nullptr);
  auto bytes = std::dynamic_pointer_cast<JavaByteArray>(
      JavaByteArrayClass::theClass(env_)->wrap(std::string("abcd"), env_));
  ASSERT_NE(bytes, nullptr);
  auto names = call("names");
  ASSERT_NE(names, nullptr);
  auto* objects = dynamic_cast<JavaObjectArray*>(names->getJavaObject().get());
  ASSERT_NE(objects, nullptr);
  // For the int array of length 4, start -1 would give 4 + 1 = 5 elements and -1000000000 would
  // give 1000000004, which still fits an int. The last three overflow it: -INT32_MAX + 2 is
  // -2147483645, and 4 + 2147483645 = 2147483649 is above 2147483647.
  for (int32_t start : {-1, -1000000000, INT32_MIN, INT32_MIN + 1, -INT32_MAX + 2}) {
    // Two entries beforehand make an unwanted resize or overwrite visible after the refused read.
    // The string and the object vector below serve the same purpose.
    std::vector<int32_t> intValues{1, 2};
    EXPECT_FALSE(ints->getArrayRegion(start, intValues, env_)) << start;
    EXPECT_EQ(intValues, (std::vector<int32_t>{1, 2})) << start;
    EXPECT_FALSE(ints->setArrayRegion(start, intValues, env_)) << start;
    std::string byteValues("xy");
    EXPECT_FALSE(bytes->getArrayRegion(start, byteValues, env_)) << start;
    EXPECT_EQ(byteValues, "xy") << start;
    EXPECT_FALSE(bytes->setArrayRegion(start, byteValues, env_)) << start;
    JavaValueVector objectValues(2);
    VectorValue region{VectorValue::OBJECTS, &objectValues};
    EXPECT_FALSE(objects->getArrayRegion(start, region, env_)) << start;
    EXPECT_EQ(objectValues.size(), 2u) << start;
    EXPECT_FALSE(objects->setArrayRegion(start, region, env_)) << start;
    // Checked in each round, because a pending exception would make the JNI calls of the next
    // round invalid and blur which start caused it.
    EXPECT_FALSE(env_->ExceptionCheck());
  }
}

TEST_F(JavaArraysTest, ObjectArrays) {
  auto stringType = registry_->getBuiltinType(BT_STRING);
  auto arrayType = stringType->getArrayType();
  ASSERT_NE(arrayType, nullptr);
  EXPECT_TRUE(arrayType->isObjectArrayClass());
  EXPECT_EQ(arrayType->getArrayElementType(), stringType);
  // The third value is an int and no string. It still takes up a slot, so the length is 3, but it
  // arrives in Java as null, as the text from joined shows.
  JavaValueVector values{stringType->wrapStr(S("a")), stringType->wrapStr(S("b")),
                         registry_->getBuiltinType(BT_INT_PRIM)->wrapPrim(PrimValue{})};
  VectorValue vector{VectorValue::OBJECTS, &values};
  auto array = arrayType->wrapVector(vector);
  ASSERT_NE(array, nullptr);
  int32_t length = 0;
  ASSERT_TRUE(array->getArrayLength(length));
  EXPECT_EQ(length, 3);
  jvalue arg{};
  arg.l = ref(array);
  EXPECT_EQ(*call("joined", &arg)->toString(), "a;b;null;");

  auto names = call("names");
  ASSERT_NE(names, nullptr);
  ASSERT_TRUE(names->isArray());
  JavaValueVector read;
  VectorValue region{VectorValue::OBJECTS, &read};
  ASSERT_TRUE(names->getArrayRegion(0, region));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(*read[1]->toString(), "b");
  // A null element comes back as a null pointer, not as a value that wraps null, so readers of a
  // region have to test each entry before using it.
  EXPECT_EQ(read[2], nullptr);
  EXPECT_FALSE(names->getArrayRegion(3, region));
  {
    LogCapture log;
    // Writing the region back through the value fails with a log entry. The writes below go
    // through the JavaObjectArray instead.
    EXPECT_FALSE(names->setArrayRegion(0, region));
    EXPECT_TRUE(log.contains("setArrayRegion calling failed"));
  }
  auto* objects = dynamic_cast<JavaObjectArray*>(names->getJavaObject().get());
  ASSERT_NE(objects, nullptr);
  JavaValueVector five(5, stringType->wrapStr(S("z")));
  VectorValue writes{VectorValue::OBJECTS, &five};
  // From start 1 only 3 - 1 = 2 of the five strings fit, at indexes 1 and 2. Index 0 keeps its
  // "a", and the cut write succeeds as it does for primitive arrays.
  EXPECT_TRUE(objects->setArrayRegion(1, writes, env_));
  EXPECT_EQ(*objects->getArrayElement(2, env_)->toString(), "z");
  EXPECT_EQ(*objects->getArrayElement(0, env_)->toString(), "a");
  EXPECT_EQ(objects->getArrayElement(3, env_), nullptr);
  LogCapture log;
  VectorValue wrongKind{VectorValue::BOOLEANS, &five};
  EXPECT_FALSE(objects->setArrayRegion(0, wrongKind, env_));
  EXPECT_TRUE(log.contains("Invalid vector values found when setting array region"));
  // Assignability follows the element classes.
  auto objectArray = registry_->getBuiltinType(BT_OBJECT)->getArrayType();
  EXPECT_TRUE(objectArray->isAssignableFrom(arrayType));
  EXPECT_FALSE(arrayType->isAssignableFrom(objectArray));
  // The elements of int[] are primitives and no objects, so an int[] is an Object in Java but not
  // an Object[].
  EXPECT_FALSE(objectArray->isAssignableFrom(registry_->getBuiltinType(BT_INT_ARRAY)));
}

TEST_F(JavaArraysTest, ArraysOfArrays) {
  auto grid = call("grid");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->isArray());
  // In JNI notation each "[" is one array level and "I" is int. The outer level holds references
  // to int[] rows, so it counts as an object array although the innermost elements are primitive.
  auto gridType = registry_->importType(S("[[I"));
  ASSERT_NE(gridType, nullptr);
  EXPECT_TRUE(gridType->isObjectArrayClass());
  EXPECT_EQ(gridType->getArrayElementType(), registry_->getBuiltinType(BT_INT_ARRAY));
  JavaValueVector rows;
  VectorValue rowRegion{VectorValue::OBJECTS, &rows};
  ASSERT_TRUE(grid->getArrayRegion(0, rowRegion));
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::vector<int32_t>> read;
  // Nested arrays are read level by level: the outer region yields one value per row, and each row
  // is then read with a region of its own. Rows may differ in length, here 2 and 1.
  for (const auto& row : rows) {
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isPrimArray());
    std::vector<int32_t> values;
    VectorValue region{VectorValue::INTS, &values};
    ASSERT_TRUE(row->getArrayRegion(0, region));
    read.push_back(values);
  }
  EXPECT_EQ(read, (std::vector<std::vector<int32_t>>{{1, 2}, {3}}));

  // Back to Java: the rows in the other order, and a third row made natively.
  auto made = JavaIntegerArrayClass::theClass(env_)->wrap(std::vector<int32_t>{40, 50}, env_);
  ASSERT_NE(made, nullptr);
  // The native row gets a second local reference for its value, separate from the one that made
  // holds, so both can exist side by side for the same array.
  JavaValueVector reordered{rows[1], rows[0],
                            registry_->getBuiltinType(BT_INT_ARRAY)->wrapJavaObject(
                                env_->NewLocalRef(made->getJavaValue()))};
  VectorValue vector{VectorValue::OBJECTS, &reordered};
  auto array = gridType->wrapVector(vector);
  ASSERT_NE(array, nullptr);
  jvalue arg{};
  arg.l = ref(array);
  // The elements in their new order, 3, 1, 2, 40 and 50, add up to 96, and the expected result is
  // 3000 above that, 3096.
  EXPECT_EQ(call("gridSum", &arg)->prim().i, 3 + 1 + 2 + 40 + 50 + 3000);
}

TEST_F(JavaArraysTest, DirectBuffersAreViewedInPlace) {
  auto direct = call("direct16");
  ASSERT_NE(direct, nullptr);
  jobject javaBuffer = ref(direct);
  auto view = JavaByteBuffer::wrap(javaBuffer, env_);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->byteBuffer(), nullptr);
  // Equal addresses prove that the view shares Java's memory. The address is that of element 0 and
  // not of the position, so _buf[5] is the buffer's sixth byte although the position is 3.
  EXPECT_EQ(view->byteBuffer()->_buf, env_->GetDirectBufferAddress(javaBuffer));
  EXPECT_EQ(view->byteBuffer()->_position, 3u);
  EXPECT_EQ(view->byteBuffer()->_limit, 10u);
  EXPECT_EQ(view->byteBuffer()->_capacity, 16);
  EXPECT_EQ(view->byteBuffer()->_buf[5], 5);
  EXPECT_TRUE(view->syncToJavaValue(env_));
  EXPECT_EQ(view->byteBuffer()->_buf[0], 0);  // nothing copied onto itself
  // Through the class: the built-in wrap gives the same view.
  auto wrapped = JavaByteBufferClass::theClass(nullptr)->wrap(javaBuffer, env_);
  ASSERT_NE(std::dynamic_pointer_cast<JavaByteBuffer>(wrapped), nullptr);

  // Each byte is its index plus one. A new direct buffer is filled with zeros, so a byte that was
  // not copied would read 0 and fail the loop below.
  auto bytes = S(std::string("\x01\x02\x03\x04\x05", 5));
  auto made = JavaByteBuffer::make(JniRefPolicy::LOCAL, bytes, env_);
  ASSERT_NE(made, nullptr);
  jvalue args[2] = {};
  args[0].l = made->getJavaValue();
  EXPECT_EQ(env_->GetDirectBufferCapacity(made->getJavaValue()), 5);
  // The bytes are already in the buffer, yet the position is 0 and the limit 5, so Java can read
  // them without a flip().
  EXPECT_EQ(call("bufferPosition", args)->prim().i, 0);
  EXPECT_EQ(call("bufferLimit", args)->prim().i, 5);
  for (int k = 0; k < 5; ++k) {
    args[1].i = k;
    EXPECT_EQ(call("bufferByte", args)->prim().i, k + 1);
  }
  EXPECT_EQ(JavaByteBuffer::make(JniRefPolicy::LOCAL, S(""), env_), nullptr);
}

TEST_F(JavaArraysTest, BufferCopiesStayInsideTheJavaBuffer) {
  auto bytes = S(std::string("abcde"));
  auto made = JavaByteBuffer::make(JniRefPolicy::LOCAL, bytes, env_);
  ASSERT_NE(made, nullptr);
  // Fetched before _buf is redirected, so the test can look at the Java side independently of the
  // native view.
  auto* javaMemory = static_cast<char*>(env_->GetDirectBufferAddress(made->getJavaValue()));
  // More native bytes than the Java buffer holds: only its capacity is written.
  std::string larger(100, 'z');
  // The native side now claims 100 bytes while the Java buffer holds 5. The copy has to take the
  // smaller number, or it would write 95 bytes beyond Java's memory.
  made->byteBuffer()->_buf = larger.data();
  made->byteBuffer()->_limit = larger.size();
  EXPECT_TRUE(made->syncToJavaValue(env_));
  EXPECT_EQ(std::string(javaMemory, 5), "zzzzz");
  LogCapture log;
  // Limit minus position would be -1 here, which as an unsigned size is a huge copy length. The
  // order of the two has to be checked before subtracting.
  made->byteBuffer()->_position = 11;
  made->byteBuffer()->_limit = 10;
  EXPECT_FALSE(made->syncToJavaValue(env_));
  EXPECT_TRUE(log.contains("Refusing to copy with position 11 beyond limit 10"));
  // Sizes a Java int cannot hold are refused before anything is read.
  JavaByteBuffer huge(JniRefPolicy::LOCAL);
  // Cut to 32 bits this would be 5 and would pass for a valid size. Zero bytes are refused too,
  // which matches make() returning null for an empty string above.
  EXPECT_FALSE(huge.initWith(larger.data(), (uint64_t{1} << 32) + 5, env_));
  EXPECT_FALSE(huge.initWith(uint64_t{0}, env_));
  EXPECT_TRUE(log.contains("Refusing 4294967301 bytes for a direct byte buffer"));
  // A heap buffer has no direct memory to view or copy into.
  auto heap = call("heap");
  // Wrapping a heap buffer succeeds, so a view by itself does not promise memory. The null address
  // and the capacity of -1 are what JNI reports for a buffer that is not direct; users have to
  // check _buf first.
  auto heapView = JavaByteBuffer::wrap(ref(heap), env_);
  ASSERT_NE(heapView, nullptr);
  EXPECT_EQ(heapView->byteBuffer()->_buf, nullptr);
  EXPECT_EQ(heapView->byteBuffer()->_capacity, -1);
  EXPECT_FALSE(heapView->syncToJavaValue(env_));
}

// A JVM of its own with little direct memory, in a child process: a failed
// allocateDirect is the caller's error and the process goes on.
TEST(JavaByteBufferProcessTest, FailedDirectAllocationIsAnError) {
  // The threadsafe style starts the test binary anew for the child. A plain fork copies only the
  // calling thread, so a JVM already running in the parent would be unusable there. In the child,
  // 16 << 20 = 16777216 bytes exceed the 1 MiB limit and must fail, while 4096 bytes fit, also
  // after the failure.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::string> failed;
        auto options = std::make_shared<TestJavaOptions>(YELVO_JAVA_HOME);
        options->addJvmOption("-XX:MaxDirectMemorySize=1m");
        std::shared_ptr<JniStateOwner> owner = startOwnJvm(options);
        if (owner == nullptr) {
          // Assertions made in the child do not reach the parent's results, so the exit code
          // carries the outcome: 0 for success, 1 for failed checks, 2 for no JVM. _Exit runs no
          // destructors or exit handlers and need not flush streams.
          fprintf(stderr, "no JVM\n");
          std::_Exit(2);
        }
        JNIEnv* env = checkAndGetJniEnv(nullptr);
        LogCapture log;
        JavaByteBuffer buffer(JniRefPolicy::LOCAL);
        if (buffer.initWith(uint64_t{16} << 20, env)) failed.push_back("16 MiB allocated");
        if (!log.contains("error during allocateDirect")) failed.push_back("no warning");
        if (!log.contains("java.lang.OutOfMemoryError")) failed.push_back("no dump");
        if (env->ExceptionCheck()) failed.push_back("exception pending");
        // Within the limit the same buffer is made.
        if (!buffer.initWith(uint64_t{4096}, env)) failed.push_back("4 KiB refused");
        for (const auto& f : failed) fprintf(stderr, "check failed: %s\n", f.c_str());
        fflush(stderr);
        std::_Exit(failed.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
