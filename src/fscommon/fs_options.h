// YfsOptions: the options base of the file-system library, a second reader
// of the INI configuration. Sections "common/", "client/", "storage/" and
// "namespace/"; keys are addressed as section + key with "/" as separator,
// so dots belong to key names. Lookups answer, highest first: an argument
// override of the key (any section), the key's environment variable (upper
// case, "." and "-" as "_"), the file, the default.
//
// Filled on one thread during start-up and read afterwards; no locking.
// Dumps never show the values of secret keys (YcomSecretMask).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/property_tree/ptree.hpp>

#include "common/config.h"
#include "common/json.h"
#include "common/option_map.h"
#include "common/options.h"
#include "common/str_util.h"

class YfsOptionsImpl {
 public:
  // fileName and dirEnv are borrowed and must outlive the object.
  YfsOptionsImpl(const char* fileName, const char* dirEnv, const YdoStringPtr& program);

  // The environment directory, then <base>/conf. False (with an error line
  // unless the program is "client") when neither file loads.
  [[nodiscard]] bool loadConfig();
  YdoStringPtr getConfFromEnv() const;
  YdoStringPtr getConfFromBase() const;
  // Replaces the tree when the file parses; keeps it otherwise.
  [[nodiscard]] bool loadConfigFromFile(const YdoStringPtr& path);

  // Null (and an error line) for a missing key.
  YdoStringPtr getConfValue(const char* section, const char* key) const;
  YdoStringPtr getConfValue(const char* section, const char* key, const char* def) const;
  int32_t getConfValue(const char* section, const char* key, int32_t def) const;
  int64_t getConfValue(const char* section, const char* key, int64_t def) const;
  double getConfValue(const char* section, const char* key, double def) const;
  // File values "0", "1", "true", "false"; an environment value must be an
  // integer (non-zero is true).
  bool getConfValue(const char* section, const char* key, bool def) const;
  void setConfValue(const char* section, const char* key, const char* value);

  // Every key of every section; a later section wins.
  std::map<std::string, std::string> getConfMap() const;
  // The tree as JSON with secret values masked.
  YdoStringPtr dumpToJsonString() const;
  const YdoStringPtr& getEffectiveConfFile() const { return effectiveConfFile_; }

  // The environment value of a key, or null.
  static const char* getEnvValue(const char* key);

 private:
  const char* confDirEnv_;
  // Finds, reads and holds the file; this class adds its own lookup rules.
  YcomOptionsImpl reader_;
  YdoStringPtr effectiveConfFile_;
  YdoStringPtr program_;
};

class YfsOptions {
 public:
  static constexpr const char* CLIENT_PROG = "client";

  YfsOptions(const char* program, const YcomArgumentsPtr& args, const char* confFileName,
             const char* confDirEnv);
  virtual ~YfsOptions() = default;

  // Loads the file and runs parseConfigs(); false (logged) when no file
  // loads or parsing throws.
  [[nodiscard]] bool loadConfig();
  // Runs setDefault(); an exception is logged and gives false.
  virtual bool validate();
  virtual void printHelp() {}
  // "YelvoFS Version: <v>\nGit Revision: <r>\n" on standard output.
  virtual void printVersion();
  virtual YdoStringPtr getVersion();
  virtual YdoStringPtr getGitRevision();
  virtual void parseArguments() = 0;
  virtual void parseConfigs() = 0;
  virtual void setDefault() {}

  // Reads the common keys into the fields; called from parseConfigs().
  void parseCommonConfigs();

  YdoStringPtr getConfValueFromArg(const std::string& key) const;
  YdoStringPtr getConfValue(const char* section, const char* key) const;
  YdoStringPtr getConfValue(const char* section, const char* key, const char* def) const;
  int32_t getConfValue(const char* section, const char* key, int32_t def) const;
  int64_t getConfValue(const char* section, const char* key, int64_t def) const;
  double getConfValue(const char* section, const char* key, double def) const;
  bool getConfValue(const char* section, const char* key, bool def) const;
  YdoStringPtr getGeneralConfValue(const char* key) const;
  YdoStringPtr getGeneralConfValue(const char* key, const char* def) const;
  int32_t getClientConfValue(const char* key, int32_t def) const;
  YdoStringPtr getDNConfValue(const char* key, const char* def) const;
  // Into the tree at section + key, and as an override of the key.
  void setConfValue(const char* section, const char* key, const char* value);

  YdoStringPtr getEffectiveConfFile() const { return impl_->getEffectiveConfFile(); }
  // The file's keys with the overrides written over them (real values).
  std::map<std::string, std::string> getConfMap() const;
  YdoOptionsPtr toYdoOptions() const;
  YdoStringPtr dumpToJsonString() const { return impl_->dumpToJsonString(); }
  // "argc", "argv" (each argument and a blank) and "program".
  void toJson(YcomJsonData& json) const;
  std::string toString() const;

  YdoStringPtr getCryptoProviderType() const;
  YdoStringPtr getCryptoProviderEndpoint() const;
  YdoStringPtr getKmsAccessKeyId() const;
  YdoStringPtr getKmsAccessKeySecret() const;

  const YdoStringPtr& getProgram() const { return program_; }
  const YcomArgumentsPtr& getArguments() const { return args_; }
  const YdoStringPtr& getLogDir() const { return logDir_; }
  const YdoStringPtr& getDefaultCredentialProvider() const { return defaultProvider_; }
  const YdoStringPtr& getDefaultCredentialProviderWvnRole() const { return defaultProviderRole_; }
  bool syncLogOn() const { return syncLog_; }
  bool isAsyncLogger() const { return asyncLogger_; }
  int32_t getLogLevel() const { return logLevel_; }
  int32_t getLogVerbose() const { return logVerbose_; }
  bool enableCleanner() const { return logCleaner_; }
  bool enableTmpFileCleaner() const { return tmpFileCleaner_; }
  bool optimizeQueue() const { return optimizeQueue_; }
  const YdoStringPtr& getClientSection() const { return clientSection_; }
  const YdoStringPtr& getStorageSection() const { return storageSection_; }
  const YdoStringPtr& getCommonSection() const { return commonSection_; }
  const YdoStringPtr& getNamespaceSection() const { return namespaceSection_; }

 protected:
  // Flag rule: on unless the text is "false" in any case.
  bool getLaxFlag(const char* key, const char* def) const;

  std::shared_ptr<YfsOptionsImpl> impl_;
  YcomArgumentsPtr args_;
  YdoStringPtr program_;
  YdoStringPtr logDir_;
  YdoStringPtr defaultProvider_;
  YdoStringPtr defaultProviderRole_;
  bool syncLog_ = false;
  bool asyncLogger_ = true;
  int32_t logLevel_ = 2;
  int32_t logVerbose_ = 0;
  bool logCleaner_ = false;
  bool tmpFileCleaner_ = false;
  bool optimizeQueue_ = true;
  YdoStringPtr clientSection_;
  YdoStringPtr storageSection_;
  YdoStringPtr commonSection_;
  YdoStringPtr namespaceSection_;
  // Overrides by bare key, answering in every section.
  std::unordered_map<std::string, std::string> argOverrides_;
};
