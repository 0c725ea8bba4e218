/*
 * Converts a mount point to and from its wire record and prints it for logs. Credentials are
 * copied as they stand; sealing them is left to the caller.
 */
#include "namespace/mount/mount_point.h"

#include "wire/yfsx_storage_link_proto.h"

std::shared_ptr<YfsxMountPointletProto> YfsxMountPoint::encode() const {
  auto record = std::make_shared<YfsxMountPointletProto>();
  if (mountPoint_) record->setMountPoint(mountPoint_);
  if (underPath_) record->setUnderPath(underPath_);
  // Written unconditionally because a number has no null state; null strings are left out of the
  // record.
  record->setMountType(mountType_);
  if (accessKey_) record->setAccessKey(accessKey_);
  if (accessSecret_) record->setAccessSecret(accessSecret_);
  if (authMethod_) record->setAuthMethod(authMethod_);
  return record;
}

bool YfsxMountPoint::decode(const std::shared_ptr<YfsxMountPointletProto>& record) {
  if (!record) return false;
  // Replaces all the fields, so nothing of an earlier value survives a successful decode.
  mountPoint_ = record->getMountPoint();
  underPath_ = record->getUnderPath();
  mountType_ = record->getMountType();
  accessKey_ = record->getAccessKey();
  accessSecret_ = record->getAccessSecret();
  authMethod_ = record->getAuthMethod();
  return true;
}

std::string YfsxMountPoint::toString() const {
  // Shows only whether a credential is set: an empty string prints as stars too, and the length
  // does not show.
  auto masked = [](const YdoStringPtr& s) { return s == nullptr ? "<null>" : "******"; };
  return std::string("YfsxMountPoint{mountPoint=") + YdoStrUtil::toPrint(mountPoint_) +
         ", underPath=" + YdoStrUtil::toPrint(underPath_) + ", mountType=" + std::to_string(mountType_) +
         ", accessKey=" + masked(accessKey_) + ", accessSecret=" + masked(accessSecret_) +
         ", authMethod=" + YdoStrUtil::toPrint(authMethod_) + "}";
}
