// Abstract local store under the metadata backends.
#pragma once

#include <memory>

#include "metastore/meta_backend.h"

class YdoMetaStore {
 public:
  virtual ~YdoMetaStore() = default;

  // Opens the store; failure in the context.
  virtual void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& options) = 0;
  // Compacts the whole key range of the family; false when it failed or no
  // database is open. The context is not touched.
  [[nodiscard]] virtual bool compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) = 0;
  // Closes the database and keeps its files.
  virtual void close(const YdoMetaCtx& ctx) = 0;
  // Closes the database and removes its files.
  [[nodiscard]] virtual bool destroy(const YdoMetaCtx& ctx) = 0;
};
