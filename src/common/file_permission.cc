/*
 * Converts permissions between a packed mode number, separate user, group and other actions, and
 * the symbolic text. The extension class adds two flags that the base class drops, so only
 * toExtendedShort() gives them back.
 */
#include "common/file_permission.h"

void YdoFilePermission::fromShort(int16_t mode) {
  // Mode 01755 splits into 7, 5 and 5 with the sticky bit set.
  const auto m = static_cast<uint16_t>(mode);
  userAction_ = (m >> 6) & 7;
  groupAction_ = (m >> 3) & 7;
  otherAction_ = m & 7;
  stickyBit_ = (m & 01000) != 0;
}

int16_t YdoFilePermission::toShort() const {
  // set() stores actions unchecked, so each is masked here to keep it from spilling into its
  // neighbour's bits.
  int32_t v = (stickyBit_ ? 01000 : 0) | ((userAction_ & 7) << 6) | ((groupAction_ & 7) << 3) |
              (otherAction_ & 7);
  return static_cast<int16_t>(v);
}

YdoFilePermission& YdoFilePermission::set(int32_t userAction, int32_t groupAction,
                                          int32_t otherAction, bool stickyBit) {
  userAction_ = userAction;
  groupAction_ = groupAction;
  otherAction_ = otherAction;
  stickyBit_ = stickyBit;
  return *this;
}

const char* YdoFilePermission::getSymbolFromAction(int32_t action) {
  static const char* const kSymbols[8] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
  // Keeps the index inside the table; anything out of range reads as no access.
  if (action < 1 || action > 7) return kSymbols[0];
  return kSymbols[action];
}

std::string YdoFilePermission::getSymbol() const {
  std::string s = getSymbolFromAction(userAction_);
  s += getSymbolFromAction(groupAction_);
  s += getSymbolFromAction(otherAction_);
  // Index 8 is the execute place of the last triple: 01777 gives "rwxrwxrwt", 01776 gives
  // "rwxrwxrwT".
  if (stickyBit_) s[8] = (otherAction_ & 1) ? 't' : 'T';
  return s;
}

std::shared_ptr<YdoFilePermission> YdoFilePermission::getDefault() {
  return std::make_shared<YdoFilePermission>(static_cast<int16_t>(0777));
}

std::shared_ptr<YdoFilePermission> YdoFilePermission::getFileDefault() {
  return std::make_shared<YdoFilePermission>(static_cast<int16_t>(0666));
}

YdoFilePermissionExtension::YdoFilePermissionExtension(int16_t extendedMode)
    : YdoFilePermission(extendedMode),
      aclBit_((static_cast<uint16_t>(extendedMode) & kAclBit) != 0),
      encryptedBit_((static_cast<uint16_t>(extendedMode) & kEncryptedBit) != 0) {}

YdoFilePermissionExtension::YdoFilePermissionExtension(const YdoFilePermission& permission,
                                                       bool acl, bool encrypted)
    : YdoFilePermission(permission.toShort()), aclBit_(acl), encryptedBit_(encrypted) {}

int32_t YdoFilePermissionExtension::toExtendedShort() const {
  // toShort() yields at most 01777, so adding a flag acts like OR as long as the flag lies above
  // those ten bits.
  int32_t v = toShort();
  if (aclBit_) v += kAclBit;
  if (encryptedBit_) v += kEncryptedBit;
  return v;
}
