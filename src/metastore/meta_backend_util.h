// Helpers shared by the metadata backends.
#pragma once

#include <cstddef>

#include "metastore/meta_backend.h"

class YdoxMetaBackendUtil {
 public:
  // Longest key or value a backend accepts.
  static constexpr size_t kMaxStringBytes = 1048576;
  // Most bytes of keys and values one put map may carry.
  static constexpr size_t kMaxMapBytes = 10485760;

  // 0 when allowed, -1 when refused (the refusal is logged). A string is
  // refused when null or longer than kMaxStringBytes; a list at its first
  // refused element; a null shared list or map is allowed; a map also when
  // its keys and values add up to more than kMaxMapBytes.
  static int strSizeGuard(const YdoStringPtr& str);
  static int strSizeGuard(const YdoStringList& list);
  static int strSizeGuard(const YdoStringListPtr& list);
  static int strSizeGuard(const YdoStringMapPtr& map);
};
