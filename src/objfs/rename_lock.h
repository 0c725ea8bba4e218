// The lock an atomic rename holds on its destination path for its whole
// run. The object-store kind is granted at once (the copy then forbids
// overwriting); the table-store kind is a row of a lock table, inserted
// only when absent and deleted on release, a row older than the lock
// timeout counting as stale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "objectstore/atomic_rename_info.h"

// The row operations of a lock table. Results: 0 done, 4302 a conditional
// insert found the row, 4301 the request failed.
class YobjLockTableClient {
 public:
  virtual ~YobjLockTableClient() = default;
  // Connects and makes sure the table exists.
  virtual bool init() = 0;
  // Inserts key -> value unless a row with key exists.
  virtual int32_t forbidOverwritePut(const std::string& key, const std::string& value) = 0;
  // The stored value of key (value left alone when there is none).
  virtual int32_t get(const std::string& key, YdoStringPtr& value) = 0;
  virtual int32_t remove(const std::string& key) = 0;
};

// Makes the lock table client for the table-store settings (table name as
// configured); null when none can be made.
using YobjLockTableMaker = std::function<std::shared_ptr<YobjLockTableClient>(
    const YobjTvoOptions&, const YdoStringPtr& tableName)>;

class YobjClientGuardLock {
 public:
  // Acquires at once when atomic is set; the outcome is in locked(),
  // getErrCode() and getErrMsg(). The path's text is copied.
  YobjClientGuardLock(const YdoStringPtr& path, bool atomic,
                      const std::shared_ptr<YobjAtomicRenameInfo>& info);
  // Releases a held lock.
  virtual ~YobjClientGuardLock();
  YobjClientGuardLock(const YobjClientGuardLock&) = delete;
  YobjClientGuardLock& operator=(const YobjClientGuardLock&) = delete;

  bool locked() const { return locked_; }
  int32_t getErrCode() const { return errCode_; }
  const YdoStringPtr& getErrMsg() const { return errMsg_; }
  int32_t getAtomicRenameType() const { return type_; }

  // The maker of lock table clients for the table-store kind (process-wide;
  // null restores the table-service client YobjTvoClient).
  static void setLockTableMaker(YobjLockTableMaker maker);

 private:
  void acquire();
  void acquireRow();
  void fail(int32_t code, const std::string& message);

  YdoStringPtr path_;
  bool locked_ = false;
  int32_t errCode_ = 0;
  int32_t type_ = 0;
  YdoStringPtr errMsg_;
  bool atomic_;
  std::shared_ptr<YobjAtomicRenameInfo> info_;
  std::shared_ptr<YobjLockTableClient> client_;
  YdoStringPtr tableName_;
  // The write time this lock stored in its row.
  std::string written_;
};

class YobjRenameGuardLockFactory {
 public:
  using Maker = std::function<std::shared_ptr<YobjClientGuardLock>(
      const YdoStringPtr&, bool, const std::shared_ptr<YobjAtomicRenameInfo>&)>;
  explicit YobjRenameGuardLockFactory(Maker maker) : maker_(std::move(maker)) {}
  std::shared_ptr<YobjClientGuardLock> newInstance(
      const YdoStringPtr& path, bool atomic,
      const std::shared_ptr<YobjAtomicRenameInfo>& info) const {
    return maker_(path, atomic, info);
  }

 private:
  Maker maker_;
};
