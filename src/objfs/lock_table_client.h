// The client of the rename lock table: a key-value table of the table
// service (binary key column "PK_FILE_IDENTIFIER", binary value column
// "VALUE"). Every operation runs up to ten attempts; between attempts it
// pauses for a random time growing with the attempt, refreshes a provider
// credential and rebuilds the table-service client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "objectstore/atomic_rename_info.h"
#include "objfs/rename_lock.h"

class YobjTvoClientImpl;

class YobjTvoClient : public YobjLockTableClient {
 public:
  // The table name as configured; requests use it with "-" and "." as "_".
  YobjTvoClient(const std::shared_ptr<YobjTvoOptions>& options, const YdoStringPtr& tableName);
  ~YobjTvoClient() override;
  YobjTvoClient(const YobjTvoClient&) = delete;
  YobjTvoClient& operator=(const YobjTvoClient&) = delete;

  // Builds the table-service client and creates the table (an existing one
  // is accepted); false when either fails.
  bool init() override;
  int32_t createTable();
  int32_t deleteTable();
  // value: the row's value, or null when no row has the key.
  int32_t get(const std::string& key, YdoStringPtr& value) override;
  int32_t put(const std::string& key, const std::string& value);
  // 4302 when a row with key exists.
  int32_t forbidOverwritePut(const std::string& key, const std::string& value) override;
  int32_t update(const std::string& key, const std::string& value);
  int32_t remove(const std::string& key) override;

  // Test hook: how the pause between attempts is taken (null: sleep).
  // Returns the previous one.
  using Pause = std::function<void(int64_t millis)>;
  static Pause setPauseForTest(Pause pause);

 private:
  std::shared_ptr<YobjTvoClientImpl> impl_;
};
