/*
 * Guards a rename destination with a row in a shared table: the constructor tries to insert it and
 * the destructor removes it. The row's key is the path and its value the insertion time in
 * milliseconds, which serves both to judge its age and to recognize its owner. Nothing is thrown
 * on refusal; the holder has to ask locked() and read the error code. The table client comes from
 * a process-wide maker that can be replaced.
 */
#include "objfs/rename_lock.h"

#include <utility>

#include <absl/base/thread_annotations.h>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/timer.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/lock_table_client.h"

namespace {
// The process-wide maker of lock table clients.
struct MakerSlot {
  // Guards only the maker itself; it is not held while a client is made.
  YcomMutex mu;
  YobjLockTableMaker maker ABSL_GUARDED_BY(mu);
};
MakerSlot& makerSlot() {
  static MakerSlot slot;
  return slot;
}
// Returns a copy, so the caller can run it without the lock; initializing a client may take long.
// An empty slot gives the default, hence setting a null maker restores YobjTvoClient.
YobjLockTableMaker currentMaker() {
  MakerSlot& slot = makerSlot();
  YcomMutexLock g(slot.mu);
  if (slot.maker) return slot.maker;
  return [](const YobjTvoOptions& options,
            const YdoStringPtr& tableName) -> std::shared_ptr<YobjLockTableClient> {
    // The options are copied because the client needs shared ownership and gets only a reference
    // here.
    return std::make_shared<YobjTvoClient>(std::make_shared<YobjTvoOptions>(options), tableName);
  };
}
}  // namespace

void YobjClientGuardLock::setLockTableMaker(YobjLockTableMaker maker) {
  MakerSlot& slot = makerSlot();
  YcomMutexLock g(slot.mu);
  slot.maker = std::move(maker);
}

YobjClientGuardLock::YobjClientGuardLock(const YdoStringPtr& path, bool atomic,
                                         const std::shared_ptr<YobjAtomicRenameInfo>& info)
    : path_(YdoStrUtil::toPtr(path)), atomic_(atomic), info_(info) {
  if (atomic_) acquire();
}

// The checks run from the outside in, and each makes the next access valid. Endpoint and instance
// have to be present because the table client dereferences them unchecked.
void YobjClientGuardLock::acquire() {
  if (info_ == nullptr) return fail(YobjErrorCode::kNotReady, "Failed to get atomic rename info.");
  type_ = info_->getAtomicType();
  LOG(INFO) << "The atomic rename type is: " << type_;
  if (type_ == YobjAtomicRenameInfo::kObjectStore) {
    // The object-store kind has nothing to acquire: the lock counts as held and client_ stays
    // null.
    locked_ = true;
    return;
  }
  const auto& tvo = info_->getTvoOptions();
  if (tvo == nullptr) return fail(YobjErrorCode::kNotReady, "Failed to get tvo options.");
  tableName_ = tvo->getTableName();
  if (YdoStrUtil::isEmpty(tableName_)) {
    return fail(YobjErrorCode::kNotReady, "Failed to get tvo table name.");
  }
  if (YdoStrUtil::isEmpty(tvo->getEndpoint())) {
    return fail(YobjErrorCode::kNotReady, "Failed to get tvo endpoint.");
  }
  if (YdoStrUtil::isEmpty(tvo->getInstance())) {
    return fail(YobjErrorCode::kNotReady, "Failed to get tvo instance.");
  }
  if (tvo->getCredential() == nullptr) {
    return fail(YobjErrorCode::kNotReady, "Failed to get tvo credential.");
  }
  const YobjLockTableMaker maker = currentMaker();
  if (maker) client_ = maker(*tvo, tableName_);
  if (client_ == nullptr || !client_->init()) {
    client_.reset();
    return fail(YobjErrorCode::kNotReady, "failed init TvoClient.");
  }
  acquireRow();
}

void YobjClientGuardLock::fail(int32_t code, const std::string& message) {
  errCode_ = code;
  errMsg_ = YdoStrUtil::toPtr(message);
  LOG(ERROR) << message;
}

// Suppose the timeout is 60000 and the stored time 1000000. At 1070000 the age is 70000, so the
// row is removed and the insert repeated; at 1060000 the age equals the timeout and the lock is
// refused. If a competitor inserts first after the removal, the second attempt fails and its code
// is reported.
void YobjClientGuardLock::acquireRow() {
  const std::string key = *path_;
  const std::string table = *tableName_;
  // A held row is never stale for its own holder; a stale one is cleared
  // and the insert tried once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The time is taken anew for each attempt, since a value from before the removal would make
    // the new row look older than it is.
    const std::string now = std::to_string(CommonTimer::currentTimeMillis());
    const int32_t put = client_->forbidOverwritePut(key, now);
    if (put == 0) {
      locked_ = true;
      // The destructor compares this text with the stored value to recognize its own row.
      written_ = now;
      errCode_ = 0;
      errMsg_ = nullptr;
      LOG(INFO) << "Successfully write " << key << " row to table " << table;
      return;
    }
    errCode_ = put;
    errMsg_ = YdoStrUtil::toPtr("failed write " + key + " row to table " + table);
    // A second refusal is final, which bounds the takeover to one removal.
    if (attempt == 1) return;
    YdoStringPtr written = YdoStrUtil::toPtr();
    (void)client_->get(key, written);  // a failed read leaves it empty, checked below
    int64_t writeTime = 0;
    const bool known = YdoStrUtil::stoll(written, writeTime);
    if (YdoStrUtil::isEmpty(written)) LOG(ERROR) << "Failed to get write time of key: " << key;
    if (!known) LOG(ERROR) << "Failed to parse write time of key: " << key;
    const int64_t timeout = info_->getLockTimeout();
    LOG(INFO) << "Atomic rename timeout is: " << timeout;
    // Without a write time the row is not known to be stale: refused.
    if (!known) return;
    // The stored time may come from another host, so a clock difference counts as age. If the
    // holder's clock is ahead, the age can be negative and the lock is refused.
    const int64_t age = CommonTimer::currentTimeMillis() - writeTime;
    if (age <= timeout) return;
    LOG(INFO) << "rename lock has been existing " << age
              << " milliseconds, atomic rename is timeout, start to delete key" << key
              << " from table " << table;
    const int32_t removed = client_->remove(key);
    if (removed != 0) {
      errCode_ = removed;
      errMsg_ = YdoStrUtil::toPtr("failed delete " + key + " from table " + table);
      return;
    }
    LOG(INFO) << "Successfully delete " << key << " from table " << table;
  }
}

// Like the other table operations, the release can wait through the client's retries.
YobjClientGuardLock::~YobjClientGuardLock() {
  // A refused lock must leave here, because the row under this path belongs to another holder.
  if (!atomic_ || !locked_) return;
  if (type_ != YobjAtomicRenameInfo::kObjectStore && client_ != nullptr) {
    // Only this lock's own row is deleted: one that a competitor took over
    // after finding it stale (or that is gone) is left alone.
    YdoStringPtr stored;
    int32_t removed = client_->get(*path_, stored);
    // If this lock wrote "1000000" and the row now reads "1070000", someone took it over and it
    // stays. A failed read also deletes nothing; the row then remains until it times out.
    const bool own = removed == 0 && stored != nullptr && *stored == written_;
    if (own) removed = client_->remove(*path_);
    if (removed == 0) {
      errCode_ = 0;
      if (own) {
        LOG(INFO) << "Successfully delete " << *path_ << " from table "
                  << YdoStrUtil::toPrint(tableName_);
      }
    } else {
      errCode_ = removed;
      errMsg_ = YdoStrUtil::toPtr("failed delete " + *path_ + " from table " +
                                  YdoStrUtil::toPrint(tableName_));
    }
  } else {
    errCode_ = 0;
  }
  LOG(INFO) << "Unlock reply " << YdoStrUtil::toPrint(path_) << ", ret " << errCode_;
}
