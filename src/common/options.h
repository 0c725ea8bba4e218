// YcomArguments: the command line. YcomOptions: the base of each program's
// options object. It keeps the command line, owns the configuration reader
// and reads the keys of the common section that both programs share.
//
// Calling order in a program: parse(); on checkHelp() printHelp() and stop;
// on checkVersion() printVersion() and stop; loadConfig(); validate(). A
// false result ends start-up. Afterwards the object is shared read-only.
//
// Dumps (dumpToJsonString, and derived classes' own toJson) never show the
// values of secret keys: use YcomSecretMask (common/json.h) for any value
// that a derived class puts into a dump.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/json.h"
#include "common/option_map.h"
#include "common/str_util.h"

class YcomArguments {
 public:
  // Null and empty arguments are skipped.
  YcomArguments(int argc, const char* const* argv);

  int32_t argsNum() const { return static_cast<int32_t>(args_->size()); }
  // Throws std::out_of_range for an index at or past argsNum().
  const char* arg(int32_t index) const { return args_->at(static_cast<size_t>(index))->c_str(); }
  int strcmp(int32_t index, const char* text) const;
  // The argument at index when it exists and does not begin with "-".
  YdoStringPtr optional(int32_t index) const;
  const YdoStringListPtr& args() const { return args_; }

 private:
  YdoStringListPtr args_;
};

using YcomArgumentsPtr = std::shared_ptr<YcomArguments>;

// Thrown while the configuration is read for a value that does not parse;
// the text names the setting and the value. loadConfig() reports it as an
// invalid setting (invalidSetting()), not as a file that did not load.
class YcomSettingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class YcomOptions : public std::enable_shared_from_this<YcomOptions> {
 public:
  static constexpr int32_t kRunModeHelp = 1;
  static constexpr int32_t kRunModeVersion = 2;
  static constexpr int32_t kRunModeNormal = 4;

  // file_name and dir_env are kept by the configuration reader and must
  // outlive the object; section is copied (a "/" is appended).
  YcomOptions(const YdoStringPtr& program, const YcomArgumentsPtr& args,
              const char* file_name, const char* dir_env, const char* section);
  virtual ~YcomOptions() = default;

  // The value of the environment variable, kept for the life of the
  // process (the reader keeps the file name); null when unset.
  static const char* confNameFromEnv(const char* variable);

  // Runs parseArguments(); an exception is logged and gives false.
  [[nodiscard]] bool parse();
  bool checkHelp() const { return run_mode_ == kRunModeHelp; }
  bool checkVersion() const { return run_mode_ == kRunModeVersion; }
  // Loads the file (a missing file is not an error: keys then come from the
  // environment and the defaults) and runs parseConfigs(); an exception is
  // logged and gives false.
  [[nodiscard]] bool loadConfig();
  // True when loadConfig() found and parsed a configuration file.
  bool isConfigLoaded() const { return config_loaded_; }
  // True when loadConfig() failed on a value (YcomSettingError).
  bool invalidSetting() const { return invalid_setting_; }
  // Runs setDefault(); an exception is logged and gives false.
  virtual bool validate();

  static constexpr int64_t kMaxPort = 65535;
  // True when the port setting's value lies within lowest..65535; otherwise
  // logs "Invalid <setting> <value>: a port must be within <lowest>..65535"
  // (ERROR, fallback log too) and returns false. Read port settings as 64-bit
  // numbers so that values past 32 bits are refused, not wrapped.
  [[nodiscard]] static bool checkPortSetting(const char* setting, int64_t value, int64_t lowest = 1);
  // The port number |text| spells: an optional sign and decimal digits,
  // nothing else (surrounding blanks aside); nothing for any other text
  // ("abc", "9101x", "") and for numbers past 64 bits. The range is left to
  // checkPortSetting.
  static std::optional<int64_t> parsePortNumber(std::string_view text);

  virtual void printHelp() {}
  // "Version: <v>\nGit Revision: <r>\n" on standard output.
  virtual void printVersion();
  virtual YdoStringPtr getVersion() = 0;
  virtual YdoStringPtr getGitRevision() = 0;

  int32_t getRunMode() const { return run_mode_; }
  const YdoStringPtr& getProgram() const { return program_; }
  const YdoStringPtr& getCommonSection() const { return common_section_; }
  const YcomArgumentsPtr& getArguments() const { return args_; }
  bool metricReportOn() const { return metric_report_; }
  const YdoStringPtr& getLogDir() const { return log_dir_; }
  int32_t getLogLevel() const { return log_level_; }
  int32_t getLogVerbose() const { return log_verbose_; }
  bool syncLogOn() const { return sync_log_; }
  bool isAsyncLogger() const { return async_logger_; }
  bool consoleLogOn() const { return console_logger_; }
  bool enableCleanner() const { return log_cleaner_; }
  const YdoStringPtr& getDefaultCredentialProvider() const { return default_provider_; }
  const YdoStringPtr& getDefaultCredentialProviderWvnRole() const {
    return default_provider_role_;
  }
  const YdoStringPtr& getStsEndpoint() const { return sts_endpoint_; }
  const YdoStringPtr& getStsRoleSessionName() const { return sts_role_session_name_; }
  const YdoStringPtr& getStsRoleArn() const { return sts_role_arn_; }
  int64_t getStsDurationSeconds() const { return sts_duration_seconds_; }
  const YdoOptionsPtr& getProviderProperties() const { return provider_properties_; }
  // Bounds of the calls of the under-storage (filestore/store_gate.h): how
  // long a call may be quiet before it is given up and its place, heard
  // from no more, is hung (yelvofsx.ufs.hung.seconds); the most calls of one
  // place at once (yelvofsx.ufs.place.calls.max); the most hung calls in
  // all (yelvofsx.ufs.hung.calls.max).
  int32_t getUfsHungSeconds() const { return ufs_hung_seconds_; }
  int32_t getUfsPlaceCallsMax() const { return ufs_place_calls_max_; }
  int32_t getUfsHungCallsMax() const { return ufs_hung_calls_max_; }
  // The most local paths kept as found inside (or outside) the local roots
  // when last checked (filestore/admitted_paths.h):
  // yelvofsx.ufs.admitted.paths.max.
  int32_t getUfsAdmittedPathsMax() const { return ufs_admitted_paths_max_; }

  void setDefaultConfDir(const char* dir) { impl_->setDefaultConfDir(dir); }
  // The section is given with its trailing "/".
  YdoStringPtr getConfValue(const char* section, const char* key, const char* def) const {
    return impl_->getConfValue(section, key, def);
  }
  int32_t getConfValue(const char* section, const char* key, int32_t def) const {
    return impl_->getConfValue(section, key, def);
  }
  double getConfValue(const char* section, const char* key, double def) const {
    return impl_->getConfValue(section, key, def);
  }
  int64_t getConfValue(const char* section, const char* key, int64_t def) const {
    return impl_->getConfValue(section, key, def);
  }
  // A port setting: its environment value, else its file value, else def
  // (also for an empty value). Throws YcomSettingError "Invalid <key>
  // <value>: a port must be a whole number" for a value that is not one, so
  // that a mistyped port stops the start instead of becoming the default.
  int64_t getPortConfValue(const char* section, const char* key, int64_t def) const;
  // String look-up in the common section.
  YdoStringPtr getGeneralConfValue(const char* key, const char* def) const {
    return impl_->getConfValue(common_section_->c_str(), key, def);
  }
  std::map<std::string, std::string> getConfMap(const char* section) const {
    return impl_->getConfMap(section);
  }
  // The whole configuration as JSON, secret values masked.
  YdoStringPtr dumpToJsonString() const { return impl_->dumpToJsonString(); }
  // "argc", "argv" (each argument followed by a blank) and "program".
  virtual void toJson(YcomJsonData& json) const;

 protected:
  virtual void parseArguments() {}
  // Reads the common keys; derived classes call this first.
  virtual void parseConfigs();
  virtual void setDefault() {}

  // Flag rule of most keys: on unless the text is "false" in any case.
  bool getFlag(const char* key, const char* def) const;

  YcomOptionsImplPtr impl_;
  YcomArgumentsPtr args_;
  int32_t run_mode_ = kRunModeHelp;
  bool config_loaded_ = false;
  bool invalid_setting_ = false;
  YdoStringPtr program_;
  YdoStringPtr common_section_;
  bool metric_report_ = false;
  YdoStringPtr log_dir_;
  YdoStringPtr default_provider_;
  YdoStringPtr default_provider_role_;
  bool sync_log_ = false;
  bool async_logger_ = true;
  bool console_logger_ = false;
  int32_t log_level_ = 2;
  int32_t log_verbose_ = 0;
  bool log_cleaner_ = false;
  YdoStringPtr sts_access_key_;
  YdoStringPtr sts_access_secret_;
  YdoStringPtr sts_endpoint_;
  YdoStringPtr sts_role_session_name_;
  YdoStringPtr sts_role_arn_;
  int64_t sts_duration_seconds_ = 3600;
  YdoOptionsPtr provider_properties_;
  int32_t ufs_hung_seconds_ = 10;
  int32_t ufs_place_calls_max_ = 32;
  int32_t ufs_hung_calls_max_ = 128;
  int32_t ufs_admitted_paths_max_ = 1 << 20;
};

using YcomOptionsPtr = std::shared_ptr<YcomOptions>;
