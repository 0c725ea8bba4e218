#include "common/options.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/file_util.h"
#include "common/safe_log.h"

namespace {

const char kDefaultLogDir[] = "/tmp/yelvodata-log";

// Keys of the assume-role provider properties.
const char kArStsAccessKeyId[] = "assume.role.sts.accessKeyId";
const char kArStsAccessKeySecret[] = "assume.role.sts.accessKeySecret";
const char kArStsEndpoint[] = "assume.role.sts.endpoint";
const char kArRoleSessionName[] = "assume.role.roleSessionName";
const char kArRoleArn[] = "assume.role.roleArn";
const char kArDurationSeconds[] = "assume.role.durationSeconds";

}  // namespace

// ---------------------------------------------------------------- arguments

YcomArguments::YcomArguments(int argc, const char* const* argv)
    : args_(std::make_shared<YdoStringList>()) {
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    args_->push_back(YdoStrUtil::toPtr(argv[i]));
  }
}

int YcomArguments::strcmp(int32_t index, const char* text) const {
  return std::strcmp(arg(index), text ? text : "");
}

YdoStringPtr YcomArguments::optional(int32_t index) const {
  if (index < 0 || index >= argsNum()) return nullptr;
  const YdoStringPtr& a = (*args_)[static_cast<size_t>(index)];
  return YdoStrUtil::startsWith(a, "-") ? nullptr : a;
}

// ---------------------------------------------------------------- options

const char* YcomOptions::confNameFromEnv(const char* variable) {
  static std::mutex mu;
  static std::set<std::string> names;
  const char* name = std::getenv(variable);
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  return names.insert(name).first->c_str();
}

YcomOptions::YcomOptions(const YdoStringPtr& program, const YcomArgumentsPtr& args,
                         const char* file_name, const char* dir_env, const char* section)
    : impl_(std::make_shared<YcomOptionsImpl>(file_name, dir_env)),
      args_(args),
      program_(program),
      common_section_(YdoStrUtil::concat(section, YdoStrUtil::toPtr("/"))),
      log_dir_(YdoStrUtil::toPtr(kDefaultLogDir)),
      default_provider_(YdoStrUtil::toPtr()),
      default_provider_role_(YdoStrUtil::toPtr()),
      sts_access_key_(YdoStrUtil::toPtr()),
      sts_access_secret_(YdoStrUtil::toPtr()),
      sts_endpoint_(YdoStrUtil::toPtr()),
      sts_role_session_name_(YdoStrUtil::toPtr()),
      sts_role_arn_(YdoStrUtil::toPtr()) {}

bool YcomOptions::parse() {
  try {
    parseArguments();
    return true;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << e.what();
    return false;
  }
}

bool YcomOptions::loadConfig() {
  try {
    // A missing file is reported by the reader; values then come from the
    // environment and the defaults.
    config_loaded_ = impl_->loadConfig();
    parseConfigs();
    return true;
  } catch (const YcomSettingError& e) {
    invalid_setting_ = true;
    SAFE_LOG(ERROR) << e.what();
    return false;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Parsing configs failed, due to:" << e.what();
    return false;
  }
}

bool YcomOptions::checkPortSetting(const char* setting, int64_t value, int64_t lowest) {
  if (value >= lowest && value <= kMaxPort) return true;
  SAFE_LOG(ERROR) << "Invalid " << setting << " " << value << ": a port must be within " << lowest
                  << ".." << kMaxPort;
  return false;
}

std::optional<int64_t> YcomOptions::parsePortNumber(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes no plus sign.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

int64_t YcomOptions::getPortConfValue(const char* section, const char* key, int64_t def) const {
  const YdoStringPtr text = impl_->getConfValue(section, key, "");
  const std::string value = YdoStrUtil::toStrAllowingEmtpy(text);
  if (auto port = parsePortNumber(value)) return *port;
  if (value.find_first_not_of(" \t\r\n") == std::string::npos) return def;
  throw YcomSettingError("Invalid " + std::string(key) + " " + value + ": a port must be a whole number");
}

bool YcomOptions::validate() {
  try {
    setDefault();
    return true;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << e.what();
    return false;
  }
}

void YcomOptions::printVersion() {
  std::cout << "Version: " << YdoStrUtil::toPrint(getVersion()) << std::endl;
  std::cout << "Git Revision: " << YdoStrUtil::toPrint(getGitRevision()) << std::endl;
}

bool YcomOptions::getFlag(const char* key, const char* def) const {
  return !YdoStrUtil::equalsIgnoreCase(getGeneralConfValue(key, def), "false");
}

void YcomOptions::parseConfigs() {
  metric_report_ = getFlag("metric.report.on", "false");

  log_dir_ = getGeneralConfValue("logger.dir", kDefaultLogDir);
  // Relative to the start directory, for every user of the folder.
  if (!YdoStrUtil::isEmpty(log_dir_)) log_dir_ = YdoStrUtil::toPtr(YcomFileUtil::absolutePath(*log_dir_));
  default_provider_ = getGeneralConfValue("default.credential.provider", "");
  default_provider_role_ = getGeneralConfValue("default.credential.provider.wvn-role", "");
  sts_access_key_ = getGeneralConfValue("sts.access.key", "");
  sts_access_secret_ = getGeneralConfValue("sts.access.secret", "");
  sts_endpoint_ = getGeneralConfValue("sts.access.endpoint", "");
  sts_role_session_name_ = getGeneralConfValue("sts.role.session.name", "YelvofsxRoleSessionName");
  sts_role_arn_ = getGeneralConfValue("sts.role.arn", "");

  sts_duration_seconds_ =
      impl_->getConfValue(common_section_->c_str(), "sts.duration.seconds", int32_t{3600});

  auto props = std::make_shared<YdoOptions>();
  props->setString(kArStsAccessKeyId, YdoStrUtil::toPrint(sts_access_key_));
  props->setString(kArStsAccessKeySecret, YdoStrUtil::toPrint(sts_access_secret_));
  props->setString(kArStsEndpoint, YdoStrUtil::toPrint(sts_endpoint_));
  props->setString(kArRoleSessionName, YdoStrUtil::toPrint(sts_role_session_name_));
  props->setString(kArRoleArn, YdoStrUtil::toPrint(sts_role_arn_));
  props->setString(kArDurationSeconds, std::to_string(sts_duration_seconds_));
  provider_properties_ = std::move(props);

  sync_log_ = getFlag("logger.sync", "false");
  log_level_ = impl_->getConfValue(common_section_->c_str(), "logger.level", int32_t{2});
  log_verbose_ = impl_->getConfValue(common_section_->c_str(), "logger.verbose", int32_t{0});
  async_logger_ = getFlag("logger.asynclogger", "true");
  console_logger_ = getFlag("logger.consolelogger", "false");
  log_cleaner_ = YdoStrUtil::isTrue(getGeneralConfValue("logger.cleaner.enable", "false"));

  const auto atLeastOne = [this](const char* key, int32_t def) {
    const int32_t value = impl_->getConfValue(common_section_->c_str(), key, def);
    if (value < 1) {
      throw YcomSettingError(std::string("Invalid ") + key + " " + std::to_string(value) +
                             ": it must be at least 1");
    }
    return value;
  };
  ufs_hung_seconds_ = atLeastOne("yelvofsx.ufs.hung.seconds", 10);
  ufs_place_calls_max_ = atLeastOne("yelvofsx.ufs.place.calls.max", 32);
  ufs_hung_calls_max_ = atLeastOne("yelvofsx.ufs.hung.calls.max", 128);
  ufs_admitted_paths_max_ = atLeastOne("yelvofsx.ufs.admitted.paths.max", 1 << 20);
}

namespace {

// Option names whose values the dump never shows: the secret rule of dumps
// plus keys and credentials (the dump travels to peers and clients).
bool isCredentialName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return YcomSecretMask::isSecretKey(name) || name.find("key") != std::string::npos ||
         name.find("credential") != std::string::npos;
}

}  // namespace

void YcomOptions::toJson(YcomJsonData& json) const {
  json.put("argc", std::to_string(args_ ? args_->argsNum() : 0));
  std::string argv;
  if (args_) {
    // "-name value" and "-name=value" with a credential name: the value is
    // masked.
    bool maskNext = false;
    for (const auto& a : *args_->args()) {
      std::string arg = *a;
      if (maskNext && !arg.empty() && arg[0] != '-') {
        arg = YcomSecretMask::kMask;
        maskNext = false;
      } else if (!arg.empty() && arg[0] == '-') {
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        maskNext = eq == std::string::npos && isCredentialName(name);
        if (eq != std::string::npos && eq + 1 < arg.size() && isCredentialName(name)) {
          arg = arg.substr(0, eq + 1) + YcomSecretMask::kMask;
        }
      } else {
        maskNext = false;
      }
      argv += arg;
      argv += ' ';
    }
  }
  json.put("argv", argv);
  json.put("program", YdoStrUtil::toCStr(program_));
}
