#include "jvm/java_options.h"

#include <cstring>
#include <mutex>

#include "common/logging.h"
#include "jvm/jni_str_util.h"

namespace {

// The option texts handed to a JVM, kept until the process ends.
char* keepOptionText(const std::string& option) {
  static std::mutex* mutex = new std::mutex;
  static auto* texts = new std::vector<char*>;
  char* copy = ::strdup(option.c_str());
  std::lock_guard<std::mutex> lock(*mutex);
  texts->push_back(copy);
  return copy;
}

}  // namespace

JvmOptions::JvmOptions()
    : _options(std::make_shared<YdoStringList>()),
      _vmOptions(std::make_shared<std::vector<JavaVMOption>>()) {}

void JvmOptions::addJvmOption(const char* option) {
  if (option == nullptr) return;
  addJvmOption(std::make_shared<std::string>(option));
}

void JvmOptions::addJvmOption(const YdoStringPtr& option) {
  YdoStringPtr trimmed = JniStrUtil::toTrim(option);
  if (JniStrUtil::isEmpty(trimmed)) return;
  _options->push_back(trimmed);
}

void JvmOptions::initJavaVmArgs(JavaVMInitArgs& args) {
  args.version = JNI_VERSION_1_8;
  args.ignoreUnrecognized = JNI_FALSE;
  args.nOptions = static_cast<jint>(_options->size());
  _vmOptions = std::make_shared<std::vector<JavaVMOption>>(_options->size());
  for (size_t i = 0; i < _options->size(); ++i) {
    const std::string& option = *(*_options)[i];
    LOG(INFO) << "Using jvm option:" << option;
    (*_vmOptions)[i].optionString = keepOptionText(option);
    (*_vmOptions)[i].extraInfo = nullptr;
  }
  args.options = _vmOptions->data();
}

JavaOptions::JavaOptions() : _jvmOptions(std::make_shared<JvmOptions>()) {}

bool JavaOptions::setClassPathOption(const YdoStringPtr& classPath) {
  if (JniStrUtil::isEmpty(classPath)) return false;
  addJvmOption(std::make_shared<std::string>(*JVM_OPTION_JAVA_CLASS_PATH + *classPath));
  return true;
}

YdoStringPtr JavaOptions::toString() const {
  auto s = std::make_shared<std::string>("jvmName:");
  if (_jvmName) s->append(*_jvmName);
  s->append("javaHome:");
  if (_javaHome) s->append(*_javaHome);
  const YdoStringListPtr& options = getStringJvmOptions();
  if (!options->empty()) {
    s->append("jvmOptions:");
    for (const auto& option : *options) {
      if (JniStrUtil::isEmpty(option)) continue;
      s->append(*option).append(" ");
    }
  }
  return s;
}

ClassPathBuilder& ClassPathBuilder::initWith(const YdoStringPtr& entry) {
  _path = std::make_shared<std::string>(entry ? *entry : std::string());
  return *this;
}

ClassPathBuilder& ClassPathBuilder::append(const YdoStringPtr& entry) {
  if (JniStrUtil::isEmpty(_path)) return initWith(entry);
  _path->append(":");
  if (entry) _path->append(*entry);
  return *this;
}

ClassPathBuilder& ClassPathBuilder::prepend(const YdoStringPtr& entry) {
  if (JniStrUtil::isEmpty(entry)) return *this;
  YdoStringPtr old = _path;
  _path = std::make_shared<std::string>(*entry);
  if (!JniStrUtil::isEmpty(old)) append(old);
  return *this;
}
