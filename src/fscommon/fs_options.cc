#include "fscommon/fs_options.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/config.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"

namespace {

std::string keyText(const char* section, const char* key) { return std::string(section) + key; }

template <typename T>
std::optional<T> convertOverride(const std::string& text);

template <>
std::optional<int32_t> convertOverride<int32_t>(const std::string& text) {
  int32_t v = 0;
  if (YdoStrUtil::stoi(YdoStrUtil::toPtr(text), v)) return v;
  return std::nullopt;
}

template <>
std::optional<int64_t> convertOverride<int64_t>(const std::string& text) {
  int64_t v = 0;
  if (YdoStrUtil::stoll(YdoStrUtil::toPtr(text), v)) return v;
  return std::nullopt;
}

template <>
std::optional<double> convertOverride<double>(const std::string& text) {
  double v = 0;
  if (YdoStrUtil::strToDouble(YdoStrUtil::toPtr(text), v)) return v;
  return std::nullopt;
}

template <>
std::optional<bool> convertOverride<bool>(const std::string& text) {
  bool v = false;
  if (YdoStrUtil::strToBool(YdoStrUtil::toPtr(text), v)) return v;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- impl

YfsOptionsImpl::YfsOptionsImpl(const char* fileName, const char* dirEnv,
                               const YdoStringPtr& program)
    : confDirEnv_(dirEnv), reader_(fileName, dirEnv), program_(YdoStrUtil::toPtr(program)) {}

const char* YfsOptionsImpl::getEnvValue(const char* key) {
  if (key == nullptr) return nullptr;
  return std::getenv(YcomOptionsImpl::envNameOf(key).c_str());
}

YdoStringPtr YfsOptionsImpl::getConfFromEnv() const {
  VLOG(99) << "Get conf dir from env: " << YdoStrUtil::toPrint(confDirEnv_) << " = "
           << YdoStrUtil::toPrint(confDirEnv_ ? std::getenv(confDirEnv_) : nullptr);
  return reader_.getConfFromEnv();
}

YdoStringPtr YfsOptionsImpl::getConfFromBase() const { return reader_.getConfFromBase(); }

bool YfsOptionsImpl::loadConfig() {
  YdoStringPtr fromEnv = getConfFromEnv();
  if (!YdoStrUtil::isEmpty(fromEnv) && loadConfigFromFile(fromEnv)) return true;
  YdoStringPtr fromBase = getConfFromBase();
  if (!YdoStrUtil::isEmpty(fromBase) && loadConfigFromFile(fromBase)) return true;
  if (!YdoStrUtil::equals(program_, YfsOptions::CLIENT_PROG)) {
    SAFE_LOG(ERROR) << "Failed to load configure file " << YdoStrUtil::toPrint(fromEnv)
                    << " or from base " << YdoStrUtil::toPrint(fromBase);
  }
  return false;
}

bool YfsOptionsImpl::loadConfigFromFile(const YdoStringPtr& path) {
  VLOG(99) << "Start to load config from file " << YdoStrUtil::toPrint(path);
  if (!reader_.loadConfigFromFile(path)) return false;
  effectiveConfFile_ = path;
  return true;
}

YdoStringPtr YfsOptionsImpl::getConfValue(const char* section, const char* key) const {
  if (section == nullptr || key == nullptr) return nullptr;
  if (const char* env = getEnvValue(key)) return YdoStrUtil::toPtr(env);
  std::optional<std::string> value = reader_.getFileValue(section, key);
  if (!value) {
    SAFE_LOG(ERROR) << "Failed to get config " << keyText(section, key)
                    << ", due to: No such node (" << keyText(section, key) << ")";
    return nullptr;
  }
  return YdoStrUtil::moveToPtr(std::move(*value));
}

YdoStringPtr YfsOptionsImpl::getConfValue(const char* section, const char* key,
                                          const char* def) const {
  return reader_.getConfValue(section, key, def);
}

int32_t YfsOptionsImpl::getConfValue(const char* section, const char* key, int32_t def) const {
  return reader_.getConfValue(section, key, def);
}

int64_t YfsOptionsImpl::getConfValue(const char* section, const char* key, int64_t def) const {
  return reader_.getConfValue(section, key, def);
}

double YfsOptionsImpl::getConfValue(const char* section, const char* key, double def) const {
  return reader_.getConfValue(section, key, def);
}

bool YfsOptionsImpl::getConfValue(const char* section, const char* key, bool def) const {
  if (section == nullptr || key == nullptr) return def;
  if (getEnvValue(key) != nullptr) {
    // The environment value must be an integer; non-zero is true.
    return reader_.getConfValue(section, key, static_cast<int64_t>(def ? 1 : 0)) != 0;
  }
  std::optional<std::string> value = reader_.getFileValue(section, key);
  if (!value) return def;
  const std::string v = YdoStrUtil::toTrim(*value);
  if (v == "1" || v == "true") return true;
  if (v == "0" || v == "false") return false;
  return def;
}

void YfsOptionsImpl::setConfValue(const char* section, const char* key, const char* value) {
  reader_.setConfValue(section, key, value ? value : "");
}

std::map<std::string, std::string> YfsOptionsImpl::getConfMap() const {
  // Each top-level entry is taken as it is, never looked up as a dotted
  // path, so a key above the first section or a section name holding "."
  // cannot hide the sections after it.
  std::map<std::string, std::string> out;
  for (const auto& top : reader_.getTree()) {
    if (top.first.empty()) break;
    for (const auto& child : top.second) out[child.first] = child.second.data();
  }
  return out;
}

YdoStringPtr YfsOptionsImpl::dumpToJsonString() const { return reader_.dumpToJsonString(); }

// ---------------------------------------------------------------- options

YfsOptions::YfsOptions(const char* program, const YcomArgumentsPtr& args,
                       const char* confFileName, const char* confDirEnv)
    : args_(args),
      program_(YdoStrUtil::toPtr(program)),
      logDir_(YdoStrUtil::toPtr("/tmp/yelvofs-log")),
      defaultProvider_(YdoStrUtil::toPtr("")),
      defaultProviderRole_(YdoStrUtil::toPtr("")),
      clientSection_(YdoStrUtil::toPtr("client/")),
      storageSection_(YdoStrUtil::toPtr("storage/")),
      commonSection_(YdoStrUtil::toPtr("common/")),
      namespaceSection_(YdoStrUtil::toPtr("namespace/")) {
  impl_ = std::make_shared<YfsOptionsImpl>(confFileName, confDirEnv, program_);
}

bool YfsOptions::loadConfig() {
  if (!impl_->loadConfig()) {
    const char* reason = "Failed to load config";
    SAFE_LOG(ERROR) << reason;
    SAFE_LOG(ERROR) << "Parsing configs failed, due to:" << reason;
    return false;
  }
  try {
    parseConfigs();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Parsing configs failed, due to:" << e.what();
    return false;
  }
  return true;
}

bool YfsOptions::validate() {
  try {
    setDefault();
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << e.what();
    return false;
  }
  return true;
}

void YfsOptions::printVersion() {
  std::cout << "YelvoFS Version: " << YdoStrUtil::toPrint(getVersion()) << std::endl;
  std::cout << "Git Revision: " << YdoStrUtil::toPrint(getGitRevision()) << std::endl;
}

YdoStringPtr YfsOptions::getVersion() { return YdoStrUtil::toPtr("4.6.9"); }

YdoStringPtr YfsOptions::getGitRevision() { return YdoStrUtil::toPtr("4.6.9-SNAPSHOT"); }

bool YfsOptions::getLaxFlag(const char* key, const char* def) const {
  return !YdoStrUtil::equalsIgnoreCase(getGeneralConfValue(key, def), "false");
}

void YfsOptions::parseCommonConfigs() {
  logDir_ = getGeneralConfValue("logger.dir", "/tmp/yelvofs-log");
  defaultProvider_ = getGeneralConfValue("default.credential.provider", "");
  defaultProviderRole_ = getGeneralConfValue("default.credential.provider.wvn-role", "");
  syncLog_ = getLaxFlag("logger.sync", "false");
  logLevel_ = getConfValue(commonSection_->c_str(), "logger.level", int32_t{2});
  logVerbose_ = getConfValue(commonSection_->c_str(), "logger.verbose", int32_t{0});
  optimizeQueue_ =
      YdoStrUtil::isTrue(getConfValue(commonSection_->c_str(), "logger.optimize.queue", "true"));
  asyncLogger_ = getLaxFlag("logger.asynclogger", "true");
  logCleaner_ = getLaxFlag("logger.cleaner.enable", "false");
  tmpFileCleaner_ = getLaxFlag("tmpfile.cleaner.enable", "false");
}

YdoStringPtr YfsOptions::getConfValueFromArg(const std::string& key) const {
  auto it = argOverrides_.find(key);
  return it == argOverrides_.end() ? nullptr : YdoStrUtil::toPtr(it->second);
}

YdoStringPtr YfsOptions::getConfValue(const char* section, const char* key) const {
  if (key != nullptr) {
    if (auto v = getConfValueFromArg(key)) return v;
  }
  return impl_->getConfValue(section, key);
}

YdoStringPtr YfsOptions::getConfValue(const char* section, const char* key,
                                      const char* def) const {
  if (key != nullptr) {
    if (auto v = getConfValueFromArg(key)) return v;
  }
  return impl_->getConfValue(section, key, def);
}

#define YFS_TYPED_GETTER(T)                                                          \
  T YfsOptions::getConfValue(const char* section, const char* key, T def) const {   \
    if (key != nullptr) {                                                           \
      if (auto v = getConfValueFromArg(key)) {                                      \
        if (auto converted = convertOverride<T>(*v)) return *converted;             \
      }                                                                             \
    }                                                                               \
    return impl_->getConfValue(section, key, def);                                  \
  }

YFS_TYPED_GETTER(int32_t)
YFS_TYPED_GETTER(int64_t)
YFS_TYPED_GETTER(double)
YFS_TYPED_GETTER(bool)
#undef YFS_TYPED_GETTER

YdoStringPtr YfsOptions::getGeneralConfValue(const char* key) const {
  return getConfValue(commonSection_->c_str(), key);
}

YdoStringPtr YfsOptions::getGeneralConfValue(const char* key, const char* def) const {
  return getConfValue(commonSection_->c_str(), key, def);
}

int32_t YfsOptions::getClientConfValue(const char* key, int32_t def) const {
  return getConfValue(clientSection_->c_str(), key, def);
}

YdoStringPtr YfsOptions::getDNConfValue(const char* key, const char* def) const {
  return getConfValue(storageSection_->c_str(), key, def);
}

void YfsOptions::setConfValue(const char* section, const char* key, const char* value) {
  impl_->setConfValue(section, key, value);
  if (key != nullptr) argOverrides_[key] = value ? value : "";
}

std::map<std::string, std::string> YfsOptions::getConfMap() const {
  std::map<std::string, std::string> out = impl_->getConfMap();
  for (const auto& [key, value] : argOverrides_) out[key] = value;
  return out;
}

YdoOptionsPtr YfsOptions::toYdoOptions() const {
  auto out = std::make_shared<YdoOptions>();
  for (const auto& [key, value] : getConfMap()) out->setString(key, value);
  return out;
}

void YfsOptions::toJson(YcomJsonData& json) const {
  json.put("argc", std::to_string(args_ ? args_->argsNum() : 0));
  std::string argv;
  if (args_) {
    for (const auto& a : *args_->args()) {
      argv += *a;
      argv += ' ';
    }
  }
  json.put("argv", argv);
  json.put("program", YdoStrUtil::toCStr(program_));
}

std::string YfsOptions::toString() const {
  YcomJsonData json;
  toJson(json);
  return YdoStrUtil::toCStr(json.toString());
}

YdoStringPtr YfsOptions::getCryptoProviderType() const {
  return getGeneralConfValue("crypto.provider.type", "");
}

YdoStringPtr YfsOptions::getCryptoProviderEndpoint() const {
  return getGeneralConfValue("crypto.provider.endpoint", "");
}

YdoStringPtr YfsOptions::getKmsAccessKeyId() const {
  return getGeneralConfValue("crypto.provider.kms.accessKeyId", "");
}

YdoStringPtr YfsOptions::getKmsAccessKeySecret() const {
  return getGeneralConfValue("crypto.provider.kms.accessKeySecret", "");
}
