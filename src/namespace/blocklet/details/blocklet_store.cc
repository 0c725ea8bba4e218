/*
 * Turns each record operation into a single call on the metadata backend, made with a fresh
 * context whose state is then reduced to 0 or 1. Nothing but the table name and the backend
 * pointer is kept between calls, so an error in one operation does not carry over to the next.
 * Per-filelet operations select their records by key prefix, and the batch operations share one
 * backend write that takes deletes and puts together.
 */
#include "namespace/blocklet/details/blocklet_store.h"

#include "common/logging.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/table_naming_service.h"

namespace {

// The trailing "-" ends the filelet id, so a scan for "f1" matches "f1-0" but not "f10-0".
YdoStringPtr filePrefix(const YdoStringPtr& fileletId) {
  return YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(fileletId) + "-");
}

int32_t result(const YdoMetaCtx& ctx) { return ctx->isOk() ? 0 : 1; }

}  // namespace

// Dereferences the root at once, so it must not be null.
YfsxNsBlockletStore::YfsxNsBlockletStore(const std::shared_ptr<YfsxNsOfferService>& root)
    : YfsxNsBlockletStore(root->getNsOptions(), root->getStoreBackend()) {}

// The options serve only the log line; reads and writes depend on the backend alone.
YfsxNsBlockletStore::YfsxNsBlockletStore(const std::shared_ptr<YfsxNsOptions>& options, YdoMetaBackendPtr backend)
    : table_(YfsxNsTableNamingService::formatStorageTable()), backend_(std::move(backend)) {
  LOG(INFO) << "Will use RocksDB cf " << *table_ << " on data "
            << YdoStrUtil::toPrint(options ? options->getMetaDir() : nullptr);
}

int32_t YfsxNsBlockletStore::getNumOfBlocklets(const YdoStringPtr& fileletId) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  return static_cast<int32_t>(backend_->count(ctx, table_, filePrefix(fileletId)));
}

int32_t YfsxNsBlockletStore::getLocations(const YdoStringPtr& blockletId, YdoStringPtr& value) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  value.reset();
  backend_->get(ctx, table_, blockletId, value);
  // Clears whatever a failed read may have left, so null with 0 means an absent key and null with
  // 1 a failure.
  if (!ctx->isOk()) value.reset();
  return result(ctx);
}

int32_t YfsxNsBlockletStore::addLocation(const YdoStringPtr& blockletId, const YdoStringPtr& value) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->put(ctx, table_, blockletId, value);
  return result(ctx);
}

int32_t YfsxNsBlockletStore::listLocationsOfFilelet(const YdoStringPtr& fileletId,
                                                    std::map<std::string, YdoStringPtr>& out) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringList keys;
  YdoStringList values;
  backend_->list(ctx, table_, filePrefix(fileletId), keys, values, kYdoMetaNoLimit);
  // Pairs keys with values by position and stops at the shorter list. Entries delivered before a
  // failure stay in the output, so callers must check the result.
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (keys[i]) out.emplace(*keys[i], values[i]);
  }
  return result(ctx);
}

int32_t YfsxNsBlockletStore::listAll(std::map<std::string, YdoStringPtr>& out) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringList keys;
  YdoStringList values;
  backend_->list(ctx, table_, YdoStrUtil::toPtr(""), keys, values, kYdoMetaNoLimit);
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (keys[i]) out.emplace(*keys[i], values[i]);
  }
  return result(ctx);
}

int32_t YfsxNsBlockletStore::removeKeys(const YdoStringListPtr& blockletIds) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  // The empty map means the batch carries deletes only; updateKeys passes an empty delete list for
  // the reverse.
  backend_->writeBatch(ctx, table_, blockletIds, std::make_shared<YdoStringMap>());
  return result(ctx);
}

int32_t YfsxNsBlockletStore::updateKeys(const YdoStringMapPtr& records) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->writeBatch(ctx, table_, std::make_shared<YdoStringList>(), records);
  return result(ctx);
}
