// The metadata key/value interface of the namespace service: column families
// of byte keys and values, atomic batched writes, prefix listings with
// resumable markers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "common/str_util.h"
#include "metastore/meta_backend_options.h"
#include "metastore/meta_error_codes.h"

// Keys, values, prefixes, markers and column-family names are shared strings
// (YdoStringPtr): arbitrary bytes, null meaning absent.

// Handle context of every metadata operation. It holds one shared status,
// success when created; an operation that fails replaces it and a successful
// operation leaves it untouched.
class YdoMetaBackendHandleCtx : public YdoHandleCtx {
 public:
  YdoMetaBackendHandleCtx() = default;
  ~YdoMetaBackendHandleCtx() override = default;
};
using YdoMetaCtx = std::shared_ptr<YdoMetaBackendHandleCtx>;

// One column family's share of an atomic write. Applied as: every put, then
// every delete key, then every range deletion [key, value). So a key both put
// and deleted ends deleted, and a range also removes keys put alongside it.
class YdoBatchUpdate {
 public:
  YdoBatchUpdate() = default;
  YdoBatchUpdate(YdoStringPtr cf, YdoStringListPtr deleteKeys, YdoStringMapPtr putMap)
      : cf(std::move(cf)), deleteKeys(std::move(deleteKeys)), putMap(std::move(putMap)) {}

  YdoStringPtr cf;               // null selects the default column family
  YdoStringListPtr deleteKeys;   // may be null
  YdoStringMapPtr putMap;        // may be null
  YdoStringMapPtr deleteRanges;  // may be null; begin (inclusive) -> end (exclusive)
};
using YdoBatchUpdatePtr = std::shared_ptr<YdoBatchUpdate>;
using YdoBatchUpdateList = std::vector<YdoBatchUpdatePtr>;

// The metadata backend. Every operation takes the caller's handle context
// first and reports failures only there. Safe for concurrent use; `init` and
// `stop` run alone. Keys, values and prefixes must not be null.
class YdoMetaBackend {
 public:
  virtual ~YdoMetaBackend() = default;

  // Opens the backend; a second call changes nothing. A failure is set in
  // the context; the caller must not start serving then.
  virtual void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) = 0;

  // Atomically: the puts, then the deletes, of one column family.
  virtual void writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& deleteKeys,
                          const YdoStringMapPtr& putMap) = 0;
  // Every update in list order, in one atomic write.
  virtual void multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) = 0;

  // False for an absent key; false with a failed context on a store error.
  virtual bool exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) = 0;
  // The stored value, or null for an absent key (context stays successful).
  virtual void get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                   YdoStringPtr& value) = 0;
  virtual void put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                   const YdoStringPtr& value) = 0;
  // Removing an absent key succeeds.
  virtual void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) = 0;

  // Appends every key and value of the column family in ascending key order.
  virtual void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
                       YdoStringList& values) = 0;
  // Appends one value per key: the stored value or "" for an absent key.
  // A null key list appends nothing; `values` must not be null.
  virtual void multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                        const YdoStringListPtr& values) = 0;
  // Prefix listing from the start of the prefix, up to `limit` entries in the
  // key list (entries already there count).
  virtual void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                    YdoStringList& keys, YdoStringList& values, uint64_t limit) = 0;
  // As above, starting at `marker` when it is neither null nor empty.
  // `nextMarker` is the first matching key not returned, or null at the end.
  virtual void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                    YdoStringList& keys, YdoStringList& values, uint64_t limit, const YdoStringPtr& marker,
                    YdoStringPtr& nextMarker) = 0;

  // Exact counts by walking the keys; 0 when no store is open.
  virtual int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) = 0;
  virtual int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) = 0;
  // Stops once the count reaches `limit`; a limit <= 0 still counts one key.
  virtual int64_t countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                                 int32_t limit) = 0;

  virtual void compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) = 0;
  // Closes the backend; later operations fail (counts answer 0).
  virtual void stop(const YdoMetaCtx& ctx) = 0;
  // Removes nothing: data outlives the backend.
  virtual void destroy(const YdoMetaCtx& ctx) = 0;
};
using YdoMetaBackendPtr = std::shared_ptr<YdoMetaBackend>;

// No limit for `list`.
inline constexpr uint64_t kYdoMetaNoLimit = UINT64_MAX;
