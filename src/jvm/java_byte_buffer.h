// Direct java.nio.ByteBuffer: a native view of a direct buffer's memory
// with its position and limit (no copy), and direct buffers made from a
// copy of native bytes. Failures are logged and reported as false or null;
// nothing here ends the process.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>

#include "jvm/java_class.h"
#include "jvm/java_object.h"

// A native view of bytes (not owned).
struct ByteBuffer {
  ByteBuffer() = default;
  explicit ByteBuffer(const std::shared_ptr<std::string>& bytes)
      : _buf(bytes ? bytes->data() : nullptr), _limit(bytes ? bytes->size() : 0) {}
  ByteBuffer(char* buf, int32_t limit)
      : _buf(buf), _limit(static_cast<uint64_t>(static_cast<int64_t>(limit))) {}
  ByteBuffer(char* buf, int32_t limit, int32_t position)
      : _buf(buf),
        _limit(static_cast<uint64_t>(static_cast<int64_t>(limit))),
        _position(static_cast<uint64_t>(static_cast<int64_t>(position))) {}

  char* _buf = nullptr;
  uint64_t _limit = 0;
  uint64_t _position = 0;
  int64_t _capacity = 0;
};

class JavaByteBuffer : public JavaObject {
 public:
  explicit JavaByteBuffer(const JniRefPolicy& policy);
  ~JavaByteBuffer() override;

  // A view of the Java buffer; the reference stays the caller's (NOOP).
  static std::shared_ptr<JavaByteBuffer> wrap(jobject obj, JNIEnv* env);
  static std::shared_ptr<JavaByteBuffer> make(const JniRefPolicy& policy, jobject obj,
                                              JNIEnv* env);
  // A new direct buffer holding a copy of the bytes (present, not empty).
  static std::shared_ptr<JavaByteBuffer> make(const JniRefPolicy& policy,
                                              const std::shared_ptr<std::string>& bytes,
                                              JNIEnv* env);

  using JavaObject::initWith;
  // Allocates a direct buffer of 1 .. 2^31 - 1 bytes.
  bool initWith(uint64_t capacity, JNIEnv* env);
  bool initWith(const std::shared_ptr<std::string>& bytes, JNIEnv* env);
  bool initWith(const char* bytes, uint64_t count, JNIEnv* env);

  // The view of the Java buffer's memory, position, limit and capacity.
  bool syncFromJavaValue(JNIEnv* env) override;
  // Copies the view's bytes into the Java buffer's memory unless the view
  // is that memory; refuses position > limit and never writes past the
  // buffer's capacity.
  bool syncToJavaValue(JNIEnv* env) override;
  void dumpWith(const char* prefix) const;

  const std::shared_ptr<ByteBuffer>& byteBuffer() const { return _byteBuffer; }

 private:
  bool bindAllocated(jobject buffer, JNIEnv* env);

  std::shared_ptr<ByteBuffer> _byteBuffer;
};

class JavaByteBufferClass : public JavaBuiltinClass<JavaByteBufferClass, BT_BYTE_BUFFER> {
 public:
  JavaByteBufferClass();
  ~JavaByteBufferClass() override;
  bool init(JNIEnv* env) override;
  std::shared_ptr<JavaObject> wrap(jobject obj, JNIEnv* env) override;

 private:
  friend class JavaByteBuffer;
  jmethodID _positionMethod = nullptr;
  jmethodID _positionSetMethod = nullptr;
  jmethodID _limitMethod = nullptr;
  jmethodID _limitSetMethod = nullptr;
  jmethodID _capacityMethod = nullptr;
  jmethodID _allocateDirectMethod = nullptr;
};
