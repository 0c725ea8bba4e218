// YdoOptions: a string-to-string map of named options with typed getters and
// setters. Values are stored as text; typed getters never fail (a malformed
// value writes one line to stderr and yields the default).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class YdoOptions {
 public:
  using Map = std::map<std::string, std::string>;

  YdoOptions() = default;
  explicit YdoOptions(const Map& map) : map_(map) {}

  std::string getString(const std::string& key, const std::string& def) const;
  void setString(const std::string& key, const std::string& value) { map_[key] = value; }

  int32_t getInt32(const std::string& key, int32_t def) const;
  int64_t getInt64(const std::string& key, int64_t def) const;
  double getDouble(const std::string& key, double def) const;
  bool getBool(const std::string& key, bool def) const;

  void setInt32(const std::string& key, int32_t value);
  void setInt64(const std::string& key, int64_t value);
  // Fixed notation with six decimals ("%f"): 1e-7 is stored as 0.000000.
  void setDouble(const std::string& key, double value);
  // "1" or "0".
  void setBool(const std::string& key, bool value);

  bool contains(const std::string& key) const { return map_.count(key) != 0; }
  // A copy of the whole map, in key order.
  Map getAll() const { return map_; }

 private:
  Map map_;
};

using YdoOptionsPtr = std::shared_ptr<YdoOptions>;
