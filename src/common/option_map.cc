#include "common/option_map.h"

#include <cstdio>

#include "common/str_util.h"

std::string YdoOptions::getString(const std::string& key, const std::string& def) const {
  auto it = map_.find(key);
  return it == map_.end() ? def : it->second;
}

int32_t YdoOptions::getInt32(const std::string& key, int32_t def) const {
  auto it = map_.find(key);
  return it == map_.end() ? def : StrToInt32(it->second.c_str(), def);
}

int64_t YdoOptions::getInt64(const std::string& key, int64_t def) const {
  auto it = map_.find(key);
  return it == map_.end() ? def : StrToInt64(it->second.c_str(), def);
}

double YdoOptions::getDouble(const std::string& key, double def) const {
  auto it = map_.find(key);
  return it == map_.end() ? def : StrToDouble(it->second.c_str(), def);
}

bool YdoOptions::getBool(const std::string& key, bool def) const {
  auto it = map_.find(key);
  return it == map_.end() ? def : StrToBool(it->second.c_str(), def);
}

void YdoOptions::setInt32(const std::string& key, int32_t value) {
  map_[key] = std::to_string(value);
}

void YdoOptions::setInt64(const std::string& key, int64_t value) {
  map_[key] = std::to_string(value);
}

void YdoOptions::setDouble(const std::string& key, double value) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", value);
  map_[key] = buf;
}

void YdoOptions::setBool(const std::string& key, bool value) {
  map_.insert_or_assign(key, std::string(1, value ? '1' : '0'));
}
