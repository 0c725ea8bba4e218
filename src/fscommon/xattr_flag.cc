/*
 * Compares set flags by number instead of by pointer, and checks the flags of a request against
 * whether the attribute exists. The hash and equality functors let validate look up a freshly made
 * flag and find a stored one with the same number.
 */
#include "fscommon/xattr_flag.h"

const YfsXAttrSetFlagPtr YfsXAttrSetFlag::CREATE = std::make_shared<YfsXAttrSetFlag>(1);
const YfsXAttrSetFlagPtr YfsXAttrSetFlag::REPLACE = std::make_shared<YfsXAttrSetFlag>(2);

// Must agree with XattrFlagEqual: flags with equal numbers need equal hashes, or lookups would
// miss them.
size_t XattrFlagHash::operator()(const YfsXAttrSetFlagPtr& flag) const {
  return flag ? static_cast<size_t>(flag->getFlag()) : 0;
}

bool XattrFlagEqual::operator()(const YfsXAttrSetFlagPtr& a, const YfsXAttrSetFlagPtr& b) const {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->getFlag() == b->getFlag();
}

YfsStatusPtr YfsXAttrSetFlag::validate(const YdoStringPtr& name, bool exists,
                                       const YfsXAttrSetFlagSet& flags) {
  if (flags.empty()) return YfsStatus::InvalidArgument("A flag must be specified.");
  const std::string text = YdoStrUtil::toPrint(name);
  // A set holding both flags passes in either case; CREATE alone fails on an existing attribute.
  if (exists) {
    if (flags.count(std::make_shared<YfsXAttrSetFlag>(2)) == 0) {
      return YfsStatus::IOError("YfsXAttr: " + text +
                                " already exists. The REPLACE flag must be specified.");
    }
  } else if (flags.count(std::make_shared<YfsXAttrSetFlag>(1)) == 0) {
    return YfsStatus::IOError("YfsXAttr: " + text +
                              " does not exist. The CREATE flag must be specified.");
  }
  return YfsStatus::OK();
}
