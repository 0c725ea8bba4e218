// The one Java virtual machine of the process: created here from
// JavaOptions (Java home search, VM library loaded at run time,
// JNI_CreateJavaVM) or wrapped when somebody else created it. Only the JNI
// state calls an owner: init(), then create() when init() succeeded, then
// destroy() at shutdown.
#pragma once

#include <jni.h>

#include <memory>

class JavaOptions;

class JvmOwner {
 public:
  virtual ~JvmOwner() = default;
  virtual bool init() { return true; }
  virtual bool create() { return true; }
  virtual void destroy() {}

  JavaVM* getJvm() const { return _jvm; }
  JvmOwner& setJvm(JavaVM* jvm) {
    _jvm = jvm;
    return *this;
  }

 private:
  JavaVM* _jvm = nullptr;
};

// A JVM created elsewhere; never destroyed here.
class JvmOwnerWithExistingJvm : public JvmOwner {
 public:
  explicit JvmOwnerWithExistingJvm(JavaVM* jvm) { setJvm(jvm); }
};

class JvmOwnerWithNewJvm : public JvmOwner {
 public:
  explicit JvmOwnerWithNewJvm(const std::shared_ptr<JavaOptions>& options);
  ~JvmOwnerWithNewJvm() override;

  // Finds the Java home and chooses the VM library.
  bool init() override;
  // Loads the VM and shell libraries and creates the JVM; the calling thread
  // is attached to it.
  bool create() override;
  // DestroyJavaVM; nothing without a JVM.
  void destroy() override;

  class Impl;

 private:
  std::shared_ptr<Impl> _impl;
};
