// The small key-value database of one data directory that holds the
// storage id: directory + "/" + name, opened with a 1024-byte block cache.
#pragma once

#include <memory>
#include <string>

#include "common/str_util.h"

namespace rocksdb {
class DB;
}  // namespace rocksdb

class YfsxStsInfoDb {
 public:
  YfsxStsInfoDb(const std::string& dir, const std::string& name);
  ~YfsxStsInfoDb();

  // 0 opened, -1 failed (logged).
  [[nodiscard]] int init();
  // 0 found or missing (value absent), 13000 on another error (logged).
  [[nodiscard]] int get(const std::string& key, YdoStringPtr& value);
  [[nodiscard]] bool put(const std::string& key, const std::string& value);
  // Closes the database and removes its files.
  [[nodiscard]] bool destroyDb();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<rocksdb::DB> db_;
};
