#include "metastore/meta_backend_util.h"

#include <algorithm>

#include "common/logging.h"

namespace {

// Length and a short hex head of a refused value: stored records may carry
// credentials, so their text is never logged.
std::string describe(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string head;
  size_t n = std::min<size_t>(s.size(), 16);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    head.push_back(kHex[c >> 4]);
    head.push_back(kHex[c & 0xF]);
  }
  return "length " + std::to_string(s.size()) + ", head 0x" + head;
}

}  // namespace

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringPtr& str) {
  if (!str) {
    LOG(ERROR) << "string is empty";
    return -1;
  }
  if (str->size() > kMaxStringBytes) {
    LOG(ERROR) << "string is too big, " << describe(*str);
    return -1;
  }
  return 0;
}

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringList& list) {
  for (const auto& s : list) {
    if (strSizeGuard(s) != 0) return -1;
  }
  return 0;
}

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringListPtr& list) { return list ? strSizeGuard(*list) : 0; }

int YdoxMetaBackendUtil::strSizeGuard(const YdoStringMapPtr& map) {
  if (!map) return 0;
  size_t total = 0;
  for (const auto& [key, value] : *map) {
    if (strSizeGuard(key) != 0 || strSizeGuard(value) != 0) return -1;
    total += key->size() + value->size();
  }
  if (total > kMaxMapBytes) {
    LOG(ERROR) << "stringPairMap is too big, " << total << " bytes";
    return -1;
  }
  return 0;
}
