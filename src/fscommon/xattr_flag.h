// Extended-attribute set flags (CREATE, REPLACE) and their validation.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "common/status.h"
#include "common/str_util.h"

// Defines set flags as shared objects that count as equal when their numbers match. The set type
// plugs the hash and equality structs into unordered_set, so two separately made flags with one
// number take a single place. The class is declared early because the structs and the set need its
// pointer type, while its own validate takes that set.
class YfsXAttrSetFlag;
using YfsXAttrSetFlagPtr = std::shared_ptr<YfsXAttrSetFlag>;

struct XattrFlagHash {
  size_t operator()(const YfsXAttrSetFlagPtr& flag) const;
};
struct XattrFlagEqual {
  bool operator()(const YfsXAttrSetFlagPtr& a, const YfsXAttrSetFlagPtr& b) const;
};
using YfsXAttrSetFlagSet = std::unordered_set<YfsXAttrSetFlagPtr, XattrFlagHash, XattrFlagEqual>;

class YfsXAttrSetFlag {
 public:
  static const YfsXAttrSetFlagPtr CREATE;
  static const YfsXAttrSetFlagPtr REPLACE;

  explicit YfsXAttrSetFlag(int16_t flag) : flag_(flag) {}
  int16_t getFlag() const { return flag_; }

  // An existing attribute needs REPLACE, a new one CREATE.
  static YfsStatusPtr validate(const YdoStringPtr& name, bool exists,
                               const YfsXAttrSetFlagSet& flags);

 private:
  // Hash and equality both read this number, so it must not change while the flag sits in a set.
  int16_t flag_;
};
