/*
 * Builds and checks the text form of a node's place in the tree. The constructor passes the
 * location through normalize before set stores it, whereas a direct call to set stores its
 * location unnormalised. locationToDepth also relies on normalize, so that a trailing separator
 * does not add a level. getPath and toString join location and name in the same way, one through a
 * node's accessors and the other from the fields.
 */
#include "fscommon/node_base.h"

#include <algorithm>

const YdoStringPtr& YfsDefaultRack() {
  static const YdoStringPtr rack = YdoStrUtil::toPtr("/default-rack");
  return rack;
}

YfsNodeBase::YfsNodeBase(const YdoStringPtr& name, const YdoStringPtr& location,
                         const YfsNodePtr& parent, int32_t level)
    : level_(level), parent_(parent) {
  // Preset to the root because normalize leaves its output alone when it refuses a location, and
  // the status is dropped here.
  YdoStringPtr normalized = YdoStrUtil::toPtr(ROOT);
  normalize(location, normalized);
  set(name, normalized);
}

YfsStatusPtr YfsNodeBase::set(const YdoStringPtr& name, const YdoStringPtr& location) {
  // The check runs before either field is assigned, so a refused call keeps the earlier name and
  // location.
  if (name && name->find(PATH_SEPARATOR) != std::string::npos) {
    return YfsStatus::InvalidArgument("Network Location path contains /:" + *name);
  }
  name_ = name ? name : YdoStrUtil::toPtr(ROOT);
  location_ = location;
  return YfsStatus::OK();
}

YfsStatusPtr YfsNodeBase::normalize(const YdoStringPtr& location, YdoStringPtr& out) {
  if (!location) return YfsStatus::InvalidArgument("Network Location is null");
  if (location->empty()) {
    out = YdoStrUtil::toPtr(ROOT);
    return YfsStatus::OK();
  }
  if (location->front() != PATH_SEPARATOR) {
    return YfsStatus::InvalidArgument("Network Location path does not start with " +
                                      PATH_SEPARATOR_STR + ":" + *location);
  }
  std::string text = *location;
  // Only one separator goes: "/r1/" becomes "/r1", "/" becomes the empty root, and "/r1//" still
  // ends in one.
  if (text.back() == PATH_SEPARATOR) text.pop_back();
  out = YdoStrUtil::moveToPtr(std::move(text));
  return YfsStatus::OK();
}

int32_t YfsNodeBase::locationToDepth(const YdoStringPtr& location) {
  YdoStringPtr normalized = YdoStrUtil::toPtr(ROOT);
  if (!normalize(location, normalized)->isOk()) return 0;
  // "/d1/r1" holds two separators and gives 2; the root gives 0.
  return static_cast<int32_t>(std::count(normalized->begin(), normalized->end(), PATH_SEPARATOR));
}

YdoStringPtr YfsNodeBase::getPath(const YfsNodePtr& node) {
  if (!node) return YdoStrUtil::toPtr(PATH_SEPARATOR_STR);
  std::string path = YdoStrUtil::toCStr(node->getNetworkLocation());
  path += PATH_SEPARATOR;
  path += YdoStrUtil::toCStr(node->getName());
  return YdoStrUtil::moveToPtr(std::move(path));
}

std::string YfsNodeBase::toString() const {
  std::string path = YdoStrUtil::toCStr(location_);
  path += PATH_SEPARATOR;
  path += YdoStrUtil::toCStr(name_);
  return path;
}
