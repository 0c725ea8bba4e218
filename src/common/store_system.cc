/*
 * Keeps capability numbers as bits for lookup and as a name map for printing; a merge unites both,
 * and a number named on both sides takes the right-hand set's name.
 */
#include "common/store_system.h"

void YdoCapSet::setCap(int32_t cap, const std::string& name) {
  if (cap < 0 || cap >= kSize) return;
  bits_.set(static_cast<size_t>(cap));
  names_[cap] = name;
}

bool YdoCapSet::hasCapOf(int32_t cap) const {
  if (cap < 0 || cap >= kSize) return false;
  return bits_.test(static_cast<size_t>(cap));
}

YdoCapSet& YdoCapSet::operator|=(const YdoCapSet& other) {
  bits_ |= other.bits_;
  for (const auto& [cap, name] : other.names_) names_[cap] = name;
  return *this;
}

std::string YdoCapSet::toString() const {
  std::string s;
  for (const auto& [cap, name] : names_) {
    s += name;
    s += '\n';
  }
  return s;
}
