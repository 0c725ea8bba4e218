// One mount point: a name under which clients and storage services see an
// under-storage path, with the access settings for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"

class YfsxMountPointletProto;

class YfsxMountPoint {
 public:
  YfsxMountPoint() = default;
  // mountType 0, no credentials.
  YfsxMountPoint(YdoStringPtr mountPoint, YdoStringPtr underPath)
      : mountPoint_(std::move(mountPoint)), underPath_(std::move(underPath)) {}

  const YdoStringPtr& getMountPoint() const { return mountPoint_; }
  const YdoStringPtr& getUnderPath() const { return underPath_; }
  int32_t getMountType() const { return mountType_; }
  const YdoStringPtr& getAccessKey() const { return accessKey_; }
  const YdoStringPtr& getAccessSecret() const { return accessSecret_; }
  const YdoStringPtr& getAuthMethod() const { return authMethod_; }
  void setMountType(int32_t type) { mountType_ = type; }
  void setAccessKey(YdoStringPtr key) { accessKey_ = std::move(key); }
  void setAccessSecret(YdoStringPtr secret) { accessSecret_ = std::move(secret); }
  void setAuthMethod(YdoStringPtr method) { authMethod_ = std::move(method); }

  // A new record carrying all six fields (null strings stay absent).
  std::shared_ptr<YfsxMountPointletProto> encode() const;
  // Copies all six fields; false for a null record.
  bool decode(const std::shared_ptr<YfsxMountPointletProto>& record);

  // Printable form; access key and secret are masked.
  std::string toString() const;

 private:
  YdoStringPtr mountPoint_;
  YdoStringPtr underPath_;
  int32_t mountType_ = 0;
  YdoStringPtr accessKey_;
  YdoStringPtr accessSecret_;
  YdoStringPtr authMethod_;
};

using YfsxMountPointPtr = std::shared_ptr<YfsxMountPoint>;
