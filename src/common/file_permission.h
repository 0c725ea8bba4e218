// POSIX permission bits of the storage clients, with the extended 16-bit form
// that also carries the ACL and encryption bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Actions: read 4, write 2, execute 1 (0 to 7).
class YdoFilePermission {
 public:
  // Sticky bit cleared, then fromShort(mode).
  explicit YdoFilePermission(int16_t mode = 0) { fromShort(mode); }
  virtual ~YdoFilePermission() = default;

  // Owner action from bits 6-8, group from 3-5, others from 0-2, sticky from
  // bit 9; other bits are ignored.
  void fromShort(int16_t mode);
  // sticky * 512 + owner * 64 + group * 8 + others.
  int16_t toShort() const;
  YdoFilePermission& set(int32_t userAction, int32_t groupAction, int32_t otherAction,
                         bool stickyBit);

  virtual int32_t toExtendedShort() const { return toShort(); }
  virtual bool getAclBit() const { return false; }

  int32_t getUserAction() const { return userAction_; }
  int32_t getGroupAction() const { return groupAction_; }
  int32_t getOtherAction() const { return otherAction_; }
  bool getStickyBit() const { return stickyBit_; }

  // Nine characters such as "rwxr-x---". With the sticky bit the last one is
  // "t" when others may execute and "T" otherwise.
  std::string getSymbol() const;
  // "---", "--x", ..., "rwx"; values outside 1 to 7 give "---".
  static const char* getSymbolFromAction(int32_t action);

  // Directories: 0777. Files: 0666.
  static std::shared_ptr<YdoFilePermission> getDefault();
  static std::shared_ptr<YdoFilePermission> getFileDefault();

 private:
  int32_t userAction_ = 0;
  int32_t groupAction_ = 0;
  int32_t otherAction_ = 0;
  bool stickyBit_ = false;
};

class YdoFilePermissionExtension : public YdoFilePermission {
 public:
  static constexpr int32_t kAclBit = 0x1000;
  static constexpr int32_t kEncryptedBit = 0x2000;

  // aclBit = bit 12, encryptedBit = bit 13 of the mode.
  explicit YdoFilePermissionExtension(int16_t extendedMode);
  YdoFilePermissionExtension(const YdoFilePermission& permission, bool acl, bool encrypted);

  int32_t toExtendedShort() const override;
  bool getAclBit() const override { return aclBit_; }
  bool getEncryptedBit() const { return encryptedBit_; }

 private:
  bool aclBit_;
  bool encryptedBit_;
};
