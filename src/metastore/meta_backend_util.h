// Helpers shared by the metadata backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "metastore/meta_backend.h"
#include "metastore/rocks_meta_store.h"

class YdoxMetaBackendUtil {
 public:
  static constexpr const char* kTooLong = "str size too long";
  // Longest key or value a backend accepts.
  static constexpr size_t kMaxStringBytes = 1048576;
  // Most bytes of keys and values one put map may carry.
  static constexpr size_t kMaxMapBytes = 10485760;

  // 0 when allowed, -1 when refused (the refusal is logged). A string is
  // refused when null or longer than kMaxStringBytes; a list at its first
  // refused element; a null shared list or map is allowed; a map also when
  // its keys and values add up to more than kMaxMapBytes.
  [[nodiscard]] static int strSizeGuard(const YdoStringPtr& str);
  [[nodiscard]] static int strSizeGuard(const YdoStringList& list);
  [[nodiscard]] static int strSizeGuard(const YdoStringListPtr& list);
  [[nodiscard]] static int strSizeGuard(const YdoStringMapPtr& map);

  // Whether every item passes strSizeGuard (checked in order, up to the
  // first refusal); false with 4120 "str size too long" in ctx otherwise.
  template <class... Items>
  [[nodiscard]] static bool sizesAllowed(const YdoMetaCtx& ctx, const Items&... items) {
    if (((strSizeGuard(items) != 0) || ...)) {
      ctx->setError(kYdoMetaBackendRefused, kTooLong);
      return false;
    }
    return true;
  }

  // Splits a log entry into its kind byte and the decoded table wrapper of
  // that kind. False (outputs untouched) for an empty entry, a kind other than
  // 0..3 or a table that does not verify.
  [[nodiscard]] static bool decodeRequestProto(const YdoStringPtr& entry, int8_t& kind, std::shared_ptr<void>& wrapper);

  // Applies one log entry to the store in one atomic write. `wrapper` is the
  // entry's table wrapper, or null to decode `bytes` (the entry without its
  // kind byte). Returns success, 4130 for an entry that can never apply (bad
  // kind, undecodable, missing fields: identical on every member), or the
  // store's failure with *storeFailed set (the entry must not be skipped).
  [[nodiscard]] static YdoStatusPtr applyRequestToDB(const YdoxRocksMetaStorePtr& store, int8_t kind,
                                       const std::shared_ptr<void>& wrapper, const YdoStringPtr& bytes,
                                       bool* storeFailed = nullptr);
};
