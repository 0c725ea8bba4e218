#include "jvm/jvm_owner.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "common/crash_handler.h"
#include "common/logging.h"
#include "jvm/details/platform_paths.h"
#include "jvm/java_options.h"
#include "jvm/java_util.h"
#include "jvm/jni_str_util.h"

namespace {

constexpr int32_t kShellPathSize = 2048;
// Keeps the JVM away from the signals the services handle themselves
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
constexpr const char* kReduceSignalsOption = "-Xrs";

using CreateJavaVmFn = jint (*)(JavaVM**, void**, void*);

void* dsoLink(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

}  // namespace

class JvmOwnerWithNewJvm::Impl {
 public:
  explicit Impl(const std::shared_ptr<JavaOptions>& options) : _options(options) {}

  bool init();
  bool doInitJvm();
  bool createJvm() { return doInitJvm() && _jvm != nullptr; }
  void destroyJvm();
  JavaVM* jvm() const { return _jvm; }

 private:
  std::shared_ptr<JavaOptions> _options;
  HomeData* _home = nullptr;
  const char* _vmLibrary = nullptr;
  JavaVM* _jvm = nullptr;
  JNIEnv* _env = nullptr;
};

bool JvmOwnerWithNewJvm::Impl::init() {
  const YdoStringPtr& javaHome = _options->getJavaHome();
  _home = JavaUtil::home(JniStrUtil::toCtr(javaHome));
  if (_home == nullptr) {
    LOG(WARNING) << "Finding Java home failed";
    return false;
  }
  if (_home->vmCount == 0) {
    LOG(WARNING) << "Failed to find any VM in Java Home " << _home->path;
    return false;
  }
  const YdoStringPtr& jvmName = _options->getJvmName();
  if (JniStrUtil::isEmpty(jvmName)) {
    _vmLibrary = _home->vms[0]->library;
    LOG(INFO) << "Using default JVM in " << _vmLibrary;
    return true;
  }
  for (int32_t i = 0; i < _home->vmCount; ++i) {
    const VmData* vm = _home->vms[i];
    if (vm->name != nullptr && *jvmName == vm->name) {
      _vmLibrary = vm->library;
      LOG(INFO) << "Using specific JVM in " << _vmLibrary;
      return true;
    }
  }
  LOG(WARNING) << "Invalid JVM name specified " << *jvmName;
  return false;
}

bool JvmOwnerWithNewJvm::Impl::doInitJvm() {
  if (_vmLibrary == nullptr) return false;
  void* vmHandle = dsoLink(_vmLibrary);
  if (vmHandle == nullptr) {
    LOG(WARNING) << "Cannot dynamically link to " << _vmLibrary;
    LOG(WARNING) << ::dlerror();
    return false;
  }
  LOG(INFO) << "JVM library loaded:" << _vmLibrary;

  char shell[kShellPathSize];
  if (JniStrUtil::replace(shell, kShellPathSize, YELVO_JVM_SHELL_VERIFY, "$JAVA_HOME",
                          _home->path) != 0) {
    LOG(WARNING) << "Cannot replace values in loader library";
    return false;
  }
  struct stat st;
  if (::stat(shell, &st) != 0 &&
      JniStrUtil::replace(shell, kShellPathSize, YELVO_JVM_SHELL_JLI, "$JAVA_HOME",
                          _home->path) != 0) {
    LOG(WARNING) << "Cannot replace values in loader library";
    return false;
  }
  void* shellHandle = dsoLink(shell);
  if (shellHandle == nullptr) {
    LOG(WARNING) << "Cannot load required shell library " << shell;
    return false;
  }
  // Both libraries stay loaded for the life of the process.

  void* entry = ::dlsym(vmHandle, "JNI_CreateJavaVM");
  if (entry == nullptr) entry = ::dlsym(shellHandle, "JNI_CreateJavaVM");
  if (entry == nullptr) {
    LOG(WARNING) << "Cannot find JVM library entry point";
    return false;
  }
  LOG(INFO) << "JVM library entry point found " << 1;

  const std::shared_ptr<JvmOptions>& jvmOptions = _options->getJvmOptions();
  const YdoStringListPtr& list = jvmOptions->getJvmOptions();
  if (JniStrUtil::findFromList(list, kReduceSignalsOption) == list->end()) {
    jvmOptions->addJvmOption(kReduceSignalsOption);
  }
  JavaVMInitArgs args;
  std::memset(&args, 0, sizeof(args));
  jvmOptions->initJavaVmArgs(args);
  auto create = reinterpret_cast<CreateJavaVmFn>(entry);
  const jint rc = create(&_jvm, reinterpret_cast<void**>(&_env), &args);
  if (rc < 0) {
    _jvm = nullptr;
    _env = nullptr;
    LOG(WARNING) << "Failed to create Java VM";
    return false;
  }
  YcomCrashHandler::noteJvmPresent();
  return true;
}

void JvmOwnerWithNewJvm::Impl::destroyJvm() {
  if (_jvm == nullptr) return;
  LOG(INFO) << "Destroying Java VM";
  _jvm->DestroyJavaVM();
  LOG(INFO) << "Destroyed Java VM";
  _jvm = nullptr;
}

JvmOwnerWithNewJvm::JvmOwnerWithNewJvm(const std::shared_ptr<JavaOptions>& options)
    : _impl(std::make_shared<Impl>(options)) {}

JvmOwnerWithNewJvm::~JvmOwnerWithNewJvm() = default;

bool JvmOwnerWithNewJvm::init() { return _impl->init(); }

bool JvmOwnerWithNewJvm::create() {
  if (!_impl->createJvm()) return false;
  setJvm(_impl->jvm());
  return true;
}

void JvmOwnerWithNewJvm::destroy() { _impl->destroyJvm(); }
