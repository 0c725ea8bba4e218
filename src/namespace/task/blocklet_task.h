// Blocklet tasks: the namespace service's in-memory record of one unit of
// command work out at storage services. A cache blocklet task is one 128 MiB
// group of a file placed on one storage service; an uncache blocklet task is
// one 8 MiB blocklet with every location that holds it. The task id is a
// blocklet id (file id, "-", index). Nothing here is persisted.
//
// Fields are not locked: a blocklet task is built by one thread and, once
// handed to the tracker, changed only under the tracker's map lock.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "absl/container/flat_hash_set.h"
#include "common/str_util.h"
#include "wire/yfsx_inode_generated.h"
#include "wire/yfsx_storage_link_generated.h"

class BlockletTaskInfo {
 public:
  BlockletTaskInfo(YdoStringPtr taskId, YfsxCmdletType type) : type_(type), taskId_(std::move(taskId)) {}
  BlockletTaskInfo(const BlockletTaskInfo&) = delete;
  BlockletTaskInfo& operator=(const BlockletTaskInfo&) = delete;
  virtual ~BlockletTaskInfo() = default;

  YfsxCmdletType getType() const { return type_; }
  const YdoStringPtr& getPath() const { return path_; }
  void setPath(YdoStringPtr path) { path_ = std::move(path); }
  YfsxCachePolicy getPolicy() const { return policy_; }
  void setPolicy(YfsxCachePolicy policy) { policy_ = policy; }
  const YdoStringPtr& getTaskId() const { return taskId_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  int64_t getSize() const { return size_; }
  void setSize(int64_t size) { size_ = size; }

  // The log form (see the kinds).
  virtual void print(std::ostream& os) const;

 private:
  YfsxCmdletType type_;
  YdoStringPtr path_;
  YfsxCachePolicy policy_ = YfsxCachePolicy_NONE;
  YdoStringPtr taskId_;
  YdoStringPtr fileId_;
  int64_t size_ = -1;
};

class CacheTaskInfo : public BlockletTaskInfo {
 public:
  explicit CacheTaskInfo(YdoStringPtr taskId) : BlockletTaskInfo(std::move(taskId), YfsxCmdletType_Cache) {}

  const YdoStringPtr& getLocation() const { return location_; }
  void setLocation(YdoStringPtr location) { location_ = std::move(location); }
  // true sets the bit; false leaves the word unchanged.
  void setLoadMemory(bool on) { if (on) flags_ |= kLoadMemory; }
  void setPin(bool on) { if (on) flags_ |= kPin; }
  bool getLoadMemory() const { return (flags_ & kLoadMemory) != 0; }
  bool getPin() const { return (flags_ & kPin) != 0; }
  uint32_t getFlags() const { return flags_; }
  // Clears the whole flags word when `storageId` is this task's location.
  void clearLocation(const YdoStringPtr& storageId);
  bool empty() const { return flags_ == 0; }
  // The attempt its commands carry (YfsxCacheCmdlet::getAttempt): a task
  // built anew has another one than the task it follows.
  int64_t getAttempt() const { return attempt_; }
  void setAttempt(int64_t attempt) { attempt_ = attempt; }

  void print(std::ostream& os) const override;

 private:
  static constexpr uint32_t kLoadMemory = 1;
  static constexpr uint32_t kPin = 2;
  YdoStringPtr location_;
  uint32_t flags_ = 0;
  int64_t attempt_ = 0;
};

class UncacheTaskInfo : public BlockletTaskInfo {
 public:
  using LocationSet = absl::flat_hash_set<std::string>;

  explicit UncacheTaskInfo(YdoStringPtr taskId) : BlockletTaskInfo(std::move(taskId), YfsxCmdletType_Uncache) {}

  void addLocation(const std::string& location) { locations_.insert(location); }
  void clearLocation(const std::string& location) { locations_.erase(location); }
  bool empty() const { return locations_.empty(); }
  const LocationSet& getLocations() const { return locations_; }

  void print(std::ostream& os) const override;

 private:
  LocationSet locations_;
};

// Locations mapped to a delete-local flag. No code creates one; it exists
// for the third alternative of the task-info variant.
class UnpinTaskInfo : public BlockletTaskInfo {
 public:
  explicit UnpinTaskInfo(YdoStringPtr taskId) : BlockletTaskInfo(std::move(taskId), YfsxCmdletType_UnpinBlocklet) {}
};

using BlockletTaskInfoPtr = std::shared_ptr<BlockletTaskInfo>;
using CacheTaskInfoPtr = std::shared_ptr<CacheTaskInfo>;
using UncacheTaskInfoPtr = std::shared_ptr<UncacheTaskInfo>;

inline std::ostream& operator<<(std::ostream& os, const BlockletTaskInfo& task) {
  task.print(os);
  return os;
}
