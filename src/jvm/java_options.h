// Options of the one JVM of the process, collected before it exists:
// the VM name, the Java home and the JVM option strings (among them the
// class path that ClassPathBuilder assembles).
#pragma once

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

// Option names; only the class path is used.
static const YdoStringPtr JVM_OPTION_JAVA_CLASS_PATH =
    std::make_shared<std::string>("-Djava.class.path=");
static const YdoStringPtr JVM_OPTION_JAVA_CLASS_LOADER =
    std::make_shared<std::string>("-Djava.system.class.loader=");
static const YdoStringPtr JVM_OPTION_JAVA_PROTOCOL_HANDLER =
    std::make_shared<std::string>("-Djava.protocol.handler.pkgs=");

class JvmOptions {
 public:
  JvmOptions();

  // Trimmed of leading and trailing spaces; an absent or empty result is
  // dropped; no duplicate check.
  void addJvmOption(const char* option);
  void addJvmOption(const YdoStringPtr& option);
  const YdoStringListPtr& getJvmOptions() const { return _options; }

  // Fills the Invocation API record: JNI 1.8, unknown options rejected, one
  // record per option (each logged "Using jvm option:"). The option texts are
  // copied and never released: the JVM may keep pointing at them. The record
  // points into an array owned here.
  void initJavaVmArgs(JavaVMInitArgs& args);

 private:
  YdoStringListPtr _options;
  std::shared_ptr<std::vector<JavaVMOption>> _vmOptions;
};

class JavaOptions {
 public:
  JavaOptions();
  virtual ~JavaOptions() = default;

  // Fills in the options before the JVM is created.
  virtual bool checkAndProcess() = 0;

  const YdoStringPtr& getJvmName() const { return _jvmName; }
  const YdoStringPtr& getJavaHome() const { return _javaHome; }
  const std::shared_ptr<JvmOptions>& getJvmOptions() const { return _jvmOptions; }
  // The option list itself, not a copy.
  const YdoStringListPtr& getStringJvmOptions() const { return _jvmOptions->getJvmOptions(); }

  void addJvmOption(const char* option) { _jvmOptions->addJvmOption(option); }
  void addJvmOption(const YdoStringPtr& option) { _jvmOptions->addJvmOption(option); }
  // Adds "-Djava.class.path=" + classPath; false (nothing added) when the
  // class path is absent or empty.
  bool setClassPathOption(const YdoStringPtr& classPath);

  // "jvmName:<name>javaHome:<home>" then, with options,
  // "jvmOptions:" + every non-empty option followed by one space.
  YdoStringPtr toString() const;

 protected:
  YdoStringPtr _jvmName;
  YdoStringPtr _javaHome;

 private:
  std::shared_ptr<JvmOptions> _jvmOptions;
};

// Joins class-path entries with ":".
class ClassPathBuilder {
 public:
  // The path becomes a copy of entry ("" when absent).
  ClassPathBuilder& initWith(const YdoStringPtr& entry);
  // ":" + entry at the end (initWith on an empty path); entry must be present.
  ClassPathBuilder& append(const YdoStringPtr& entry);
  // entry + ":" + old path; an absent or empty entry changes nothing.
  ClassPathBuilder& prepend(const YdoStringPtr& entry);
  const YdoStringPtr& getResult() const { return _path; }

 private:
  YdoStringPtr _path;
};
