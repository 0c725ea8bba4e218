/*
 * Builds blocklet ids, takes location lists apart, and copies a stored record into the cached view
 * and from there into the message that queries return. Null strings are accepted as input and give
 * an empty part or an empty list.
 */
#include "namespace/blocklet/blocklet_info.h"

#include <cctype>

#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"

YdoStringPtr formatBlockletId(const YdoStringPtr& fileletId, int32_t index) {
  auto id = std::make_shared<std::string>();
  if (fileletId) id->append(*fileletId);
  id->append("-").append(std::to_string(index));
  return id;
}

YdoStringListPtr splitLocations(const YdoStringPtr& locations) {
  auto out = std::make_shared<YdoStringList>();
  if (YdoStrUtil::isEmpty(locations)) return out;
  const std::string& text = *locations;
  size_t begin = 0;
  // " a ;;b" gives "a" and "b": the empty piece between the semicolons is dropped. The last piece
  // ends at the text's size, so the next begin lies beyond it and ends the loop.
  while (begin <= text.size()) {
    size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    size_t first = begin;
    size_t last = end;
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    if (first < last) out->push_back(YdoStrUtil::toPtr(text.substr(first, last - first)));
    begin = end + 1;
  }
  return out;
}

// Compares whole entries, so "s1" is not found in a list that holds only "s1#2".
bool hasLocation(const YdoStringPtr& locations, const std::string& entry) {
  auto pieces = splitLocations(locations);
  for (const auto& piece : *pieces) {
    if (*piece == entry) return true;
  }
  return false;
}

void YfsxNsBlockletInfo::convertFrom(YfsxBlockletProto& record) {
  id_ = record.getBlockletId();
  size_ = record.getBlockletSize();
  storageIds_ = record.getLocations();
}

// Null strings stay unset in the message, while the size is set in each case.
std::shared_ptr<YfsxSimpleBlockletInfoProto> YfsxNsBlockletInfo::toSimpleYfsxBlockletInfoProto() const {
  auto simple = std::make_shared<YfsxSimpleBlockletInfoProto>();
  if (id_) simple->setBlockletId(id_);
  simple->setBlockletSize(size_);
  if (hosts_) simple->setHosts(hosts_);
  if (storageIds_) simple->setStorageIds(storageIds_);
  return simple;
}
