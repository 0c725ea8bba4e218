// YfsNimboUrlParser: splits a block-object path
//   nimbo://[keyId:secret[:token]@]bucket[.endpoint]/key
// into bucket, endpoint and key, with a status (code 0 when usable, else
// 23000 and the message of the last problem found). YfsNimboFileStatus: the
// status of one object or directory as the backend reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "common/url.h"
#include "objectstore/obj_status.h"

class YfsNimboUrlParser : public YcomFastUrl {
 public:
  explicit YfsNimboUrlParser(const std::string& url);
  explicit YfsNimboUrlParser(const YdoStringPtr& url);

  bool isOk() const { return status_->isOk(); }
  const YobjStatusPtr& getStatus() const { return status_; }
  const YdoStringPtr& getRawPathPtr() const { return rawPath_; }
  const YdoStringPtr& getBucketPtr() const { return bucket_; }
  const YdoStringPtr& getKey() const { return key_; }
  const YdoStringPtr& getEndpointPtr() const { return endpoint_; }

  // "/" gives ""; a path without a leading "/" is copied; otherwise the
  // path without its first character.
  static YdoStringPtr pathToNimboPath(const YdoStringPtr& path);
  // pathToNimboPath, split at "/" without empty pieces.
  static YdoStringListPtr getComponents(const YdoStringPtr& path);
  // The text with the user information of its authority (up to and with
  // the "@") removed: the form of a path fit for log lines and messages.
  static std::string withoutUserInfo(const std::string& url);
  static std::string withoutUserInfo(const YdoStringPtr& url);

 private:
  void fail(const std::string& message);

  YdoStringPtr rawPath_;
  YdoStringPtr bucket_;
  YdoStringPtr key_;
  YdoStringPtr endpoint_;
  YobjStatusPtr status_ = YobjStatus::newDefaultStatus();
};

class YfsNimboFileStatus {
 public:
  bool isFile() const { return type_ == 1; }
  const YdoStringPtr& getName() const { return name_; }
  void setName(const YdoStringPtr& v) { name_ = v; }
  int64_t getSize() const { return size_; }
  void setSize(int64_t v) { size_ = v; }
  int32_t getType() const { return type_; }
  void setType(int32_t v) { type_ = v; }
  int64_t getModificationTime() const { return modificationTime_; }
  void setModificationTime(int64_t v) { modificationTime_ = v; }
  int32_t getRestoreStatus() const { return restoreStatus_; }
  void setRestoreStatus(int32_t v) { restoreStatus_ = v; }
  const YdoStringPtr& getStorageClass() const { return storageClass_; }
  void setStorageClass(const YdoStringPtr& v) { storageClass_ = v; }

 private:
  int32_t type_ = 0;
  int64_t size_ = 0;
  YdoStringPtr name_;
  int64_t modificationTime_ = 0;
  int32_t restoreStatus_ = 0;
  YdoStringPtr storageClass_;
};

using YfsNimboFileStatusPtr = std::shared_ptr<YfsNimboFileStatus>;
