/*
 * Serves every metadata operation from one local store by checking that the backend is running and
 * then forwarding the call. The atomic pointer live_ decides whether calls are accepted, while
 * impl_ owns the object it points to. Construction publishes that object, init adds an open store
 * to it, and stop withdraws the pointer before closing. A call can therefore meet two refusals: a
 * null pointer after stop, or a missing store before a successful init. Errors travel through the
 * caller's context, except that the counts answer 0.
 */
#include "metastore/rocks_backend.h"

#include "common/logging.h"
#include "common/safe_log.h"
#include "metastore/meta_backend_util.h"

namespace {

const char* const kNotStarted = "backend is not start";
const char* const kDbNotOpen = "db is not open!";

}  // namespace

class YdoxRocksBackendImpl {
 public:
  ~YdoxRocksBackendImpl() { close(); }

  // Dropping the reference makes a second call do nothing, so stop followed by the destructor
  // closes the store once. The context passed here is a throwaway one, so the outcome of closing
  // is not reported to anyone.
  void close() {
    if (store) {
      store->close(std::make_shared<YdoMetaBackendHandleCtx>());
      store.reset();
    }
  }

  std::shared_ptr<YdoxRocksBackendOptions> options;
  YdoStringListPtr columnFamilies;
  YdoxRocksMetaStorePtr store;
};

YdoxRocksBackend::YdoxRocksBackend() : impl_(std::make_shared<YdoxRocksBackendImpl>()) {
  // Published before any store exists, so a call made ahead of init is told that the db is not
  // open rather than that the backend is not started.
  live_.store(impl_.get(), std::memory_order_release);
}

// Releasing impl_ runs the implementation's destructor, which closes a store that is still open.
YdoxRocksBackend::~YdoxRocksBackend() = default;

// Returns a pointer without ownership. It stays usable only until stop releases impl_, so callers
// use it within one operation and do not keep it.
YdoxRocksBackendImpl* YdoxRocksBackend::started(const YdoMetaCtx& ctx) {
  YdoxRocksBackendImpl* impl = live_.load(std::memory_order_acquire);
  if (impl == nullptr) {
    ctx->setError(kYdoMetaBackendRefused, kNotStarted);
    return nullptr;
  }
  if (!impl->store) {
    ctx->setError(kYdoMetaStoreError, kDbNotOpen);
    return nullptr;
  }
  return impl;
}

void YdoxRocksBackend::init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) {
  SAFE_LOG(INFO) << "YelvoRocksBackendImpl::init start";
  YdoxRocksBackendImpl* impl = live_.load(std::memory_order_acquire);
  if (impl == nullptr) {
    ctx->setError(kYdoMetaBackendRefused, kNotStarted);
    return;
  }
  // The cast gives null both for missing options and for options of another backend, so one check
  // covers the two. It comes before the test for an open store, so a repeated init with unsuitable
  // options still reports an error.
  auto rocksOptions = std::dynamic_pointer_cast<YdoxRocksBackendOptions>(options);
  if (!rocksOptions) {
    SAFE_LOG(ERROR) << "Fail to open db : options are not RocksDB backend options";
    ctx->setError(kYdoMetaStoreError, "RocksDB initialize error");
    return;
  }
  // A repeated init keeps the open store and its first options, and leaves the context as it was.
  if (impl->store) {
    return;
  }
  impl->options = rocksOptions;
  impl->columnFamilies = rocksOptions->columnFamilies;

  // The store gets its own options object, so the fixed name and settings below do not alter the
  // one the caller passed.
  auto storeOptions = std::make_shared<YdoxRocksBackendOptions>();
  storeOptions->parentDir = rocksOptions->parentDir;
  storeOptions->dbName = std::make_shared<std::string>("local_db");
  storeOptions->columnFamilies = rocksOptions->columnFamilies;
  // 134217728 is 128 * 1024 * 1024; this fixed figure is used whatever blockCacheSize the caller's
  // options hold.
  storeOptions->blockCacheSize = 134217728;
  storeOptions->serverSpecificConfig = false;
  storeOptions->parallelism = rocksOptions->parallelism;

  auto store = std::make_shared<YdoxRocksMetaStore>();
  // A separate context keeps the result of opening apart from anything already recorded in the
  // caller's; its status is copied over only on failure.
  auto openCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  store->init(openCtx, storeOptions);
  if (!openCtx->isOk()) {
    SAFE_LOG(ERROR) << "Fail to open db " << YdoStrUtil::toPrint(store->getDbPath());
    ctx->setStatus(openCtx->getStatus());
    return;
  }
  // Assigned only after a successful open. After a failure the member stays null, operations keep
  // answering that the db is not open, and init can be tried again.
  impl->store = std::move(store);
}

void YdoxRocksBackend::writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf,
                                  const YdoStringListPtr& deleteKeys, const YdoStringMapPtr& putMap) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, deleteKeys, putMap)) return;
  impl->store->writeBatch(ctx, YdoBatchUpdate(cf, deleteKeys, putMap));
}

void YdoxRocksBackend::multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  // Every update is checked before anything is written: if the third of three is refused, the
  // first two are not stored either. Null entries are skipped.
  for (const auto& update : updates) {
    if (!update) continue;
    if (!YdoxMetaBackendUtil::sizesAllowed(ctx, update->deleteKeys, update->putMap)) return;
  }
  impl->store->multiWriteBatch(ctx, updates);
}

bool YdoxRocksBackend::exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return false;
  return impl->store->exist(ctx, cf, key);
}

void YdoxRocksBackend::get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                           YdoStringPtr& value) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key)) return;
  impl->store->get(ctx, cf, key, value);
}

void YdoxRocksBackend::put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
                           const YdoStringPtr& value) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key, value)) return;
  impl->store->put(ctx, cf, key, value);
}

void YdoxRocksBackend::remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  if (!YdoxMetaBackendUtil::sizesAllowed(ctx, key)) return;
  impl->store->remove(ctx, cf, key);
}

void YdoxRocksBackend::listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
                               YdoStringList& values) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  impl->store->listAll(ctx, cf, keys, values);
}

void YdoxRocksBackend::multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                                const YdoStringListPtr& values) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  impl->store->multiGet(ctx, cf, keys, values);
}

void YdoxRocksBackend::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                            YdoStringList& keys, YdoStringList& values, uint64_t limit) {
  YdoStringPtr ignored;
  list(ctx, cf, prefix, keys, values, limit, nullptr, ignored);
}

void YdoxRocksBackend::list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                            YdoStringList& keys, YdoStringList& values, uint64_t limit,
                            const YdoStringPtr& marker, YdoStringPtr& nextMarker) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  impl->store->list(ctx, cf, prefix, keys, values, limit, marker, nextMarker);
}

int64_t YdoxRocksBackend::count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  // An empty prefix matches every key, so this counts the whole column family.
  return count(ctx, cf, std::make_shared<std::string>());
}

int64_t YdoxRocksBackend::count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) {
  YdoxRocksBackendImpl* impl = live_.load(std::memory_order_acquire);
  // Bypasses started so that a stopped or unopened backend yields 0 without an error in the
  // context; a caller cannot tell that from an empty column family.
  if (impl == nullptr || !impl->store) return 0;
  return impl->store->count(ctx, cf, prefix);
}

int64_t YdoxRocksBackend::countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf,
                                         const YdoStringPtr& prefix, int32_t limit) {
  YdoxRocksBackendImpl* impl = live_.load(std::memory_order_acquire);
  if (impl == nullptr || !impl->store) return 0;
  return impl->store->countWithLimit(ctx, cf, prefix, limit);
}

void YdoxRocksBackend::compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) {
  YdoxRocksBackendImpl* impl = started(ctx);
  if (impl == nullptr) return;
  impl->store->compact(ctx, cf);
}

void YdoxRocksBackend::stop(const YdoMetaCtx& ctx) {
  (void)ctx;
  // The exchange hands the pointer to one caller only, so a second stop finds null and returns.
  // Withdrawing it before closing makes new operations fail early instead of reaching a store
  // being closed.
  YdoxRocksBackendImpl* impl = live_.exchange(nullptr, std::memory_order_acq_rel);
  if (impl == nullptr) return;
  impl->close();
  impl_.reset();
}

void YdoxRocksBackend::destroy(const YdoMetaCtx& ctx) { (void)ctx; }

// The returned pointer shares ownership, so the object survives a later stop, but stop has closed
// the store by then.
YdoxRocksMetaStorePtr YdoxRocksBackend::getDb() {
  YdoxRocksBackendImpl* impl = live_.load(std::memory_order_acquire);
  return impl == nullptr ? nullptr : impl->store;
}
