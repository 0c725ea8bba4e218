/*
 * Resolves each setting from two sources: the process environment and an INI file parsed into
 * tree_. loadConfig() builds candidate paths and hands them to loadConfigFromFile(), which
 * replaces tree_ on success. The getConfValue() overloads ask the environment first on each call
 * and then read tree_, while getFileValue(), getConfMap() and dumpToJsonString() read tree_ alone.
 * Nothing here locks tree_, so a load or setConfValue() must not overlap with reads from other
 * threads.
 */
#include "common/config.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "common/json.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"


namespace pt = boost::property_tree;

namespace {

// Splitting on '/' keeps a dotted key in one piece: "a/" and "b.c" lead to child "b.c" of section
// "a". The section must bring its own slash, since "a" and "b" would name a single top-level node
// "ab".
pt::ptree::path_type keyPath(const char* section, const char* key) {
  return pt::ptree::path_type(std::string(section) + key, '/');
}

// A variable set to the empty string still counts as an override and yields "", not nullopt.
std::optional<std::string> getEnvValue(const char* key) {
  if (key == nullptr) return std::nullopt;
  const char* value = std::getenv(YcomOptionsImpl::envNameOf(key).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Shared by the numeric getters. A missing or unconvertible file value makes tree.get() return def
// without throwing.
template <typename T>
T typedLookup(const pt::ptree& tree, const char* section, const char* key, T def) {
  if (section == nullptr || key == nullptr) return def;
  if (auto env = getEnvValue(key)) {
    try {
      return boost::lexical_cast<T>(*env);
    } catch (const std::exception& e) {
      SAFE_LOG(ERROR) << "Failed to get config " << section << key << ", due to: " << e.what();
      // The file value is not tried after a bad override: with "12x" in the environment, 8 in the
      // file and 4 as def, the result is 4.
      return def;
    }
  }
  return tree.get<T>(keyPath(section, key), def);
}

}  // namespace

// Turns "a.b-c" into "A_B_C". The mapping is not one-to-one: "a.b" and "a-b" share A_B, and
// because the section is not part of the name, one variable overrides the same key in every
// section.
std::string YcomOptionsImpl::envNameOf(const std::string& key) {
  std::string name(key);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c == '.' || c == '-') {
      c = '_';
    }
  }
  return name;
}

YdoStringPtr YcomOptionsImpl::getConfFromEnv() const {
  if (dir_env_ == nullptr) return nullptr;
  const char* dir = std::getenv(dir_env_);
  if (dir == nullptr) return nullptr;
  auto path = YdoStrUtil::toPtr(dir);
  // empty() is tested first because back() on an empty string is undefined. An empty directory
  // value therefore becomes "/".
  if (path->empty() || path->back() != '/') path->push_back('/');
  path->append(YdoStrUtil::toPrint(file_name_));
  return path;
}

YdoStringPtr YcomOptionsImpl::getConfFromBase() const {
  YdoStringPtr base = YcomUtil::getBasePath();
  if (!base) return nullptr;
  YdoStringList parts{base, YdoStrUtil::toPtr("conf"), YdoStrUtil::toPtr(file_name_)};
  return YdoStrUtil::joinStrings(parts, "/");
}

// A candidate that is absent or fails to parse only moves the search on. The first file that loads
// ends it, so files are never merged.
bool YcomOptionsImpl::loadConfig() {
  YdoStringPtr from_env = getConfFromEnv();
  if (!YdoStrUtil::isEmpty(from_env) && loadConfigFromFile(from_env)) return true;

  YdoStringPtr from_base = getConfFromBase();
  if (!YdoStrUtil::isEmpty(from_base) && loadConfigFromFile(from_base)) return true;

  if (default_dir_ != nullptr) {
    auto path = YdoStrUtil::toPtr(default_dir_);
    if (path->empty() || path->back() != '/') path->push_back('/');
    path->append(YdoStrUtil::toPrint(file_name_));
    if (loadConfigFromFile(path)) return true;
  }

  SAFE_LOG(ERROR) << "Failed to load configure file " << YdoStrUtil::toPrint(from_env)
                  << " or from base " << YdoStrUtil::toPrint(from_base)
                  << " or from default conf dir";
  return false;
}

bool YcomOptionsImpl::loadConfigFromFile(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) return false;
  try {
    // status() reports a missing path as a file type instead of throwing, so an absent candidate
    // is passed over without a log line.
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(*path))) return false;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to find config due to: " << e.what();
    return false;
  }
  try {
    // Parsing goes into a local tree because read_ini() may throw; tree_ is swapped only after the
    // whole file was read.
    pt::ptree tree;
    pt::read_ini(*path, tree);
    tree_.swap(tree);
    return true;
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to load config file " << *path << ", due to: " << e.what();
    return false;
  }
}

YdoStringPtr YcomOptionsImpl::getConfValue(const char* section, const char* key,
                                           const char* def) const {
  if (section == nullptr || key == nullptr) return YdoStrUtil::toPtr(def);
  if (auto env = getEnvValue(key)) return YdoStrUtil::moveToPtr(std::move(*env));
  try {
    auto node = tree_.get_child_optional(keyPath(section, key));
    // A key that is present with an empty value gives "", not def.
    return node ? YdoStrUtil::toPtr(node->data()) : YdoStrUtil::toPtr(def);
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to get config " << section << key << ", due to: " << e.what();
    return nullptr;
  }
}

int32_t YcomOptionsImpl::getConfValue(const char* section, const char* key,
                                      int32_t def) const {
  return typedLookup<int32_t>(tree_, section, key, def);
}

double YcomOptionsImpl::getConfValue(const char* section, const char* key, double def) const {
  return typedLookup<double>(tree_, section, key, def);
}

int64_t YcomOptionsImpl::getConfValue(const char* section, const char* key,
                                      int64_t def) const {
  return typedLookup<int64_t>(tree_, section, key, def);
}

std::optional<std::string> YcomOptionsImpl::getFileValue(const char* section,
                                                         const char* key) const {
  if (section == nullptr || key == nullptr) return std::nullopt;
  auto node = tree_.get_child_optional(keyPath(section, key));
  if (!node) return std::nullopt;
  return node->data();
}

// Changes only the in-memory tree, so an environment variable for the key still wins in
// getConfValue().
void YcomOptionsImpl::setConfValue(const char* section, const char* key,
                                   const std::string& value) {
  if (section == nullptr || key == nullptr) return;
  try {
    // put() creates missing nodes along the path and overwrites the value of an existing one.
    tree_.put(keyPath(section, key), value);
  } catch (const std::exception& e) {
    SAFE_LOG(ERROR) << "Failed to get config " << section << key << ", due to: " << e.what();
  }
}

// The name goes in without a trailing slash, and as a plain string it is split at dots: "a.b"
// means child "b" of "a", unlike in keyPath().
std::map<std::string, std::string> YcomOptionsImpl::getConfMap(const char* section) const {
  std::map<std::string, std::string> out;
  if (YdoStrUtil::isEmpty(section)) return out;
  try {
    // get_child() throws for a missing section, which ends in the handler below and returns an
    // empty map.
    const pt::ptree& node = tree_.get_child(section);
    for (const auto& child : node) out[child.first] = child.second.data();
  } catch (const std::exception& e) {
    SAFE_LOG(INFO) << "Failed to get config map for section " << section
                   << ", due to: " << e.what();
    // Drops entries copied before the failure, so callers get the full section or nothing.
    out.clear();
  }
  return out;
}

YdoStringPtr YcomOptionsImpl::dumpToJsonString() const {
  // Masking works on a copy, since the getters still need the real values in tree_.
  pt::ptree masked = tree_;
  YcomSecretMask::maskTree(masked);
  try {
    std::ostringstream out;
    pt::write_json(out, masked, true);
    return YdoStrUtil::moveToPtr(out.str());
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to translate into json due to:" << e.what();
    return YdoStrUtil::toPtr();
  }
}
