// YcomOptionsImpl: the INI configuration reader.
//
// The file is looked up in order: the directory named by an environment
// variable, "conf" under the installation base directory, then an optional
// default directory. Keys are addressed as section + key with '/' as the
// path separator (callers pass the section with a trailing "/"), so keys may
// contain dots. An environment variable named after the key (upper case,
// "." and "-" replaced by "_") always wins over the file.
//
// Messages go to the fallback log and, once logging is ready, to the log.
// Nothing here throws to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "common/str_util.h"

class YcomOptionsImpl {
 public:
  // file_name (e.g. "yelvofsx.cfg") and dir_env (e.g. "YELVOFSX_CONF_DIR")
  // are not copied and must outlive the object.
  YcomOptionsImpl(const char* file_name, const char* dir_env)
      : file_name_(file_name), dir_env_(dir_env) {}
  virtual ~YcomOptionsImpl() = default;

  // Last directory to try; not copied, must outlive the object.
  void setDefaultConfDir(const char* dir) { default_dir_ = dir; }

  // Tries the candidates in order; true when one was loaded.
  [[nodiscard]] bool loadConfig();
  // True when the file was parsed; the tree is then replaced. On failure the
  // tree keeps its previous content.
  [[nodiscard]] bool loadConfigFromFile(const YdoStringPtr& path);
  // $dir_env (with a "/" added when missing) + file name, or null.
  YdoStringPtr getConfFromEnv() const;
  // base + "/conf/" + file name, or null without a base directory.
  YdoStringPtr getConfFromBase() const;

  // The key's environment value, else its file value, else def (a copy;
  // null def gives ""). Null on a read error.
  YdoStringPtr getConfValue(const char* section, const char* key, const char* def) const;
  // A malformed environment value is reported and gives def; a malformed
  // file value silently gives def.
  int32_t getConfValue(const char* section, const char* key, int32_t def) const;
  double getConfValue(const char* section, const char* key, double def) const;
  int64_t getConfValue(const char* section, const char* key, int64_t def) const;

  // The key's file value, environment overrides left out; nothing when the
  // file has no such key.
  std::optional<std::string> getFileValue(const char* section, const char* key) const;
  // Sets the key's file value in memory (the file is not written).
  void setConfValue(const char* section, const char* key, const std::string& value);
  // The loaded file as a tree: top-level children are the sections.
  const boost::property_tree::ptree& getTree() const { return tree_; }

  // Every key of the bare section name with its file value (environment
  // overrides do not apply). Empty for a missing section.
  std::map<std::string, std::string> getConfMap(const char* section) const;

  // The whole tree as indented JSON, values of secret keys masked.
  YdoStringPtr dumpToJsonString() const;

  // The environment variable name that overrides key.
  static std::string envNameOf(const std::string& key);

 private:
  boost::property_tree::ptree tree_;
  const char* file_name_;
  const char* dir_env_;
  const char* default_dir_ = nullptr;
};

using YcomOptionsImplPtr = std::shared_ptr<YcomOptionsImpl>;
