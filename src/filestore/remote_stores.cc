/*
 * Maps the HDFS and LKV store kinds to factories that build a shared store from a location and
 * user.
 */
#include "filestore/remote_stores.h"

#include <memory>

#include "filestore/file_store_manager.h"
#include "filestore/hdfs_file_store.h"
#include "filestore/lkv_file_store.h"

void yfsxRegisterRemoteFileStores() {
  // Registering builds no store; the lambdas capture nothing, so they can outlive this call.
  YfsxFileStoreManager::registerStoreFactory(
      YfsxRemoteStoreKind::kHdfs, [](const YdoStringPtr& location, const YdoStringPtr& user) {
        return std::make_shared<YfsxHdfsFileStore>(location, user);
      });
  YfsxFileStoreManager::registerStoreFactory(
      YfsxRemoteStoreKind::kLkv, [](const YdoStringPtr& location, const YdoStringPtr& user) {
        return std::make_shared<YfsxLkvFileStore>(location, user);
      });
}
