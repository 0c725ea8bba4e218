// The storage id, kept in a key-value database "stsinfo" (key "storage_id")
// inside every data directory so that it survives restarts and moves with
// the disks; and the list of storage nodes the namespace service last sent.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"

class YfsxStsOptions;

class YfsxVersionManager {
 public:
  static constexpr const char* kDbName = "stsinfo";
  static constexpr const char* kIdKey = "storage_id";

  explicit YfsxVersionManager(const std::shared_ptr<YfsxStsOptions>& options);
  ~YfsxVersionManager();

  // Opens every directory's database (one that does not open is skipped
  // from now on), reads the ids and fills the directories without one.
  // 0, or -1 when two directories hold different ids or an id cannot be
  // read.
  [[nodiscard]] int init();
  // Absent until a directory supplied one or updateStsId ran.
  YdoStringPtr getStorageId() const;
  // Writes the id into every open database and takes it; true when every
  // write succeeded (the id is taken also after a failed write).
  [[nodiscard]] bool updateStsId(const YdoStringPtr& id);
  void stop();
  // Closes and removes every database.
  void destroy();
  void updateNodes(YdoStringListPtr nodes);
  // Absent before the first namespace reply; lists are never changed in
  // place, so a reader keeps the list it got.
  YdoStringListPtr getNodes() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
