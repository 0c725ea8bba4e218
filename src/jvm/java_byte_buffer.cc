#include "jvm/java_byte_buffer.h"

#include <algorithm>
#include <cstring>

#include "common/logging.h"
#include "jvm/java_array.h"
#include "jvm/java_class_info.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"

// ---------------------------------------------------------------- JavaByteBuffer

JavaByteBuffer::JavaByteBuffer(const JniRefPolicy& policy)
    : JavaObject(JavaByteBufferClass::theClass(nullptr), policy) {}

JavaByteBuffer::~JavaByteBuffer() { _byteBuffer.reset(); }

std::shared_ptr<JavaByteBuffer> JavaByteBuffer::wrap(jobject obj, JNIEnv* env) {
  return make(JniRefPolicy::NOOP, obj, env);
}

std::shared_ptr<JavaByteBuffer> JavaByteBuffer::make(const JniRefPolicy& policy, jobject obj,
                                                     JNIEnv* env) {
  auto buffer = std::make_shared<JavaByteBuffer>(policy);
  if (!buffer->initWith(env, obj) || !buffer->syncFromJavaValue(env)) {
    LOG(WARNING) << "Making a JavaByteBuffer from a Java buffer failed";
    return nullptr;
  }
  return buffer;
}

std::shared_ptr<JavaByteBuffer> JavaByteBuffer::make(const JniRefPolicy& policy,
                                                     const std::shared_ptr<std::string>& bytes,
                                                     JNIEnv* env) {
  if (!bytes || bytes->empty()) {
    LOG(WARNING) << "Making a JavaByteBuffer needs bytes";
    return nullptr;
  }
  auto buffer = std::make_shared<JavaByteBuffer>(policy);
  if (!buffer->initWith(bytes, env)) return nullptr;
  return buffer;
}

bool JavaByteBuffer::initWith(const std::shared_ptr<std::string>& bytes, JNIEnv* env) {
  if (!bytes) return false;
  return initWith(bytes->data(), bytes->size(), env);
}

bool JavaByteBuffer::initWith(const char* bytes, uint64_t count, JNIEnv* env) {
  if (bytes == nullptr || count == 0 || count > kMaxJavaArrayLength) {
    LOG(WARNING) << "Refusing " << count << " bytes for a direct byte buffer";
    return false;
  }
  _byteBuffer = std::make_shared<ByteBuffer>(const_cast<char*>(bytes), static_cast<int32_t>(count));
  return initWith(_byteBuffer->_limit, env) && syncToJavaValue(env);
}

bool JavaByteBuffer::initWith(uint64_t capacity, JNIEnv* env) {
  if (capacity == 0 || capacity > kMaxJavaArrayLength) {
    LOG(WARNING) << "Refusing a direct byte buffer of capacity " << capacity;
    return false;
  }
  env = checkAndGetJniEnv(env);
  auto clazz = getClass<JavaByteBufferClass>();
  if (env == nullptr || !clazz || clazz->getClass() == nullptr ||
      clazz->_allocateDirectMethod == nullptr) {
    LOG(WARNING) << "No ByteBuffer class to allocate a direct buffer";
    return false;
  }
  jvalue arg{};
  arg.i = static_cast<jint>(capacity);
  jobject buffer = env->CallStaticObjectMethodA(clazz->getClass(), clazz->_allocateDirectMethod, &arg);
  // An OutOfMemoryError here is the caller's failure, not the process's.
  if (jniExceptionOccurred(env, "error during allocateDirect")) return false;
  return bindAllocated(buffer, env);
}

bool JavaByteBuffer::bindAllocated(jobject buffer, JNIEnv* env) {
  if (buffer == nullptr) {
    LOG(WARNING) << "error during allocateDirect: no buffer";
    return false;
  }
  if (!JavaObject::initWith(env, buffer)) {
    env->DeleteLocalRef(buffer);
    return false;
  }
  return true;
}

bool JavaByteBuffer::syncFromJavaValue(JNIEnv* env) {
  jobject obj = getJavaValue();
  auto clazz = getClass<JavaByteBufferClass>();
  env = checkAndGetJniEnv(env);
  if (obj == nullptr || env == nullptr || !clazz) return false;
  auto view = std::make_shared<ByteBuffer>();
  view->_buf = static_cast<char*>(env->GetDirectBufferAddress(obj));
  if (jniExceptionOccurred(env, "error during GetDirectBufferAddress")) return false;
  jint position = env->CallIntMethod(obj, clazz->_positionMethod);
  if (jniExceptionOccurred(env, "error during get ByteBuffer position")) return false;
  jint limit = env->CallIntMethod(obj, clazz->_limitMethod);
  if (jniExceptionOccurred(env, "error during get ByteBuffer limit")) return false;
  view->_position = static_cast<uint64_t>(static_cast<int64_t>(position));
  view->_limit = static_cast<uint64_t>(static_cast<int64_t>(limit));
  view->_capacity = env->GetDirectBufferCapacity(obj);
  if (jniExceptionOccurred(env, "error during get ByteBuffer capacity")) return false;
  _byteBuffer = view;
  dumpWith("After syncFromJavaValue");
  return true;
}

bool JavaByteBuffer::syncToJavaValue(JNIEnv* env) {
  jobject obj = getJavaValue();
  env = checkAndGetJniEnv(env);
  if (obj == nullptr || env == nullptr) return false;
  dumpWith("When syncToJavaValue()");
  auto* addr = static_cast<char*>(env->GetDirectBufferAddress(obj));
  if (jniExceptionOccurred(env, "error during GetDirectBufferAddress")) return false;
  if (!_byteBuffer || _byteBuffer->_buf == nullptr) {
    LOG(WARNING) << "No native bytes to copy into the Java buffer";
    return false;
  }
  if (_byteBuffer->_buf == addr) return true;
  if (addr == nullptr) {
    LOG(WARNING) << "The Java buffer is not direct; nothing copied";
    return false;
  }
  if (_byteBuffer->_position > _byteBuffer->_limit) {
    LOG(WARNING) << "Refusing to copy with position " << _byteBuffer->_position << " beyond limit "
                 << _byteBuffer->_limit;
    return false;
  }
  const jlong capacity = env->GetDirectBufferCapacity(obj);
  if (jniExceptionOccurred(env, "error during get ByteBuffer capacity") || capacity < 0) {
    return false;
  }
  const uint64_t count = std::min<uint64_t>(_byteBuffer->_limit - _byteBuffer->_position,
                                            static_cast<uint64_t>(capacity));
  VLOG(99) << "Sync from buf " << reinterpret_cast<intptr_t>(_byteBuffer->_buf)
           << " to JavaByteBuffer " << reinterpret_cast<intptr_t>(addr)
           << ", limit = " << _byteBuffer->_limit << ", position = " << _byteBuffer->_position;
  std::memmove(addr, _byteBuffer->_buf, count);
  return true;
}

void JavaByteBuffer::dumpWith(const char* prefix) const {
  if (!VLOG_IS_ON(99)) return;
  if (_byteBuffer) {
    VLOG(99) << prefix << " JavaByteBuffer: _buf=" << reinterpret_cast<intptr_t>(_byteBuffer->_buf)
             << ", _position=" << _byteBuffer->_position << ", _limit=" << _byteBuffer->_limit;
  } else {
    VLOG(99) << prefix << " JavaByteBuffer: _byteBuffer is null";
  }
}

// ---------------------------------------------------------------- JavaByteBufferClass

JavaByteBufferClass::JavaByteBufferClass() { setClassName("java/nio/ByteBuffer"); }

JavaByteBufferClass::~JavaByteBufferClass() = default;

bool JavaByteBufferClass::init(JNIEnv* env) {
  if (!JavaClass::init(env)) return false;
  env = checkAndGetJniEnv(env);
  std::shared_ptr<JavaClassInfo> info = getClassInfo();
  _positionMethod = info->getMethod(env, "position", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get position() method")) return false;
  _positionSetMethod = info->getMethod(env, "position", "java/nio/Buffer", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get position(int) method")) return false;
  _limitMethod = info->getMethod(env, "limit", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get limit() method")) return false;
  _limitSetMethod = info->getMethod(env, "limit", "java/nio/Buffer", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get limit(int) method")) return false;
  _capacityMethod = info->getMethod(env, "capacity", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get capacity() method")) return false;
  _allocateDirectMethod =
      info->getStaticMethod(env, "allocateDirect", "java/nio/ByteBuffer", "I", nullptr);
  if (jniExceptionOccurred(env, "Error occurred during get allocateDirect(int) method")) {
    return false;
  }
  // The reads a view needs.
  return _positionMethod != nullptr && _limitMethod != nullptr &&
         _allocateDirectMethod != nullptr;
}

std::shared_ptr<JavaObject> JavaByteBufferClass::wrap(jobject obj, JNIEnv* env) {
  return JavaByteBuffer::wrap(obj, env);
}
