// Single-node metadata backend: every column family in one local RocksDB
// store, "local_db" under the metadata directory.
#pragma once

#include <atomic>
#include <memory>

#include "metastore/meta_backend.h"
#include "metastore/rocks_meta_store.h"

class YdoxRocksBackendImpl;

class YdoxRocksBackend : public YdoMetaBackend {
 public:
  YdoxRocksBackend();
  // Closes the store when `stop` was not called.
  ~YdoxRocksBackend() override;

  // `options` must be a YdoxRocksBackendOptions. Opens "<parentDir>/local_db"
  // whatever `dbName` says. On failure the context holds the store's error
  // and "Fail to open db " is logged; the caller ends start-up.
  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) override;
  void writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& deleteKeys,
                  const YdoStringMapPtr& putMap) override;
  void multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& updates) override;
  bool exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) override;
  void get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
           YdoStringPtr& value) override;
  void put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key,
           const YdoStringPtr& value) override;
  void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& key) override;
  void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& keys,
               YdoStringList& values) override;
  void multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& keys,
                const YdoStringListPtr& values) override;
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit) override;
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& keys,
            YdoStringList& values, uint64_t limit, const YdoStringPtr& marker,
            YdoStringPtr& nextMarker) override;
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override;
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) override;
  int64_t countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                         int32_t limit) override;
  void compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override;
  // Closes the store. Every later operation fails with 4120 "backend is not
  // start" (counts answer 0). Must not race with other operations.
  void stop(const YdoMetaCtx& ctx) override;
  void destroy(const YdoMetaCtx& ctx) override;

  // The store; null before `init` or after `stop`.
  YdoxRocksMetaStorePtr getDb();

 private:
  // The implementation while started, or null (after stop the context is set).
  YdoxRocksBackendImpl* started(const YdoMetaCtx& ctx);

  std::shared_ptr<YdoxRocksBackendImpl> impl_;
  std::atomic<YdoxRocksBackendImpl*> live_{nullptr};
};
