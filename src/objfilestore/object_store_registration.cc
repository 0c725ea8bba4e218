/*
 * Registers one factory per remote store kind with the file-store manager. Each ignores its two
 * string arguments and makes a new store at every call, on which it does not call init.
 */
#include "objfilestore/object_store_registration.h"

#include <memory>

#include "filestore/file_store_manager.h"
#include "objfilestore/nimbo_file_store.h"
#include "objfilestore/s3_file_store.h"

void yfsxRegisterObjectFileStores() {
  YfsxFileStoreManager::registerStoreFactory(
      YfsxRemoteStoreKind::kNimbo,
      [](const YdoStringPtr&, const YdoStringPtr&) -> YfsxFileStorePtr {
        return std::make_shared<YfsxNimboFileStore>();
      });
  YfsxFileStoreManager::registerStoreFactory(
      YfsxRemoteStoreKind::kS3, [](const YdoStringPtr&, const YdoStringPtr&) -> YfsxFileStorePtr {
        return std::make_shared<YfsxS3FileStore>();
      });
}
