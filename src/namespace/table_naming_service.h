#pragma once

#include <vector>
#include <memory>
#include <string>

// Names of the column families of the namespace metadata store.
class YfsxNsTableNamingService {
 public:
  static constexpr const char* NS_SYSTEM_TABLE = "yfsx_system";
  static constexpr const char* NS_SYSTEM_LOCAL_TABLE = "yfsx_sys_local";
  static constexpr const char* NS_INODE_ID_TABLE = "yfsx_inode_id";

  // Inodes, pending deletes, task records and the image version.
  static std::shared_ptr<std::string> formatMetaTable();
  // Blocklet locations.
  static std::shared_ptr<std::string> formatStorageTable();
  // Cache-job tasks.
  static std::shared_ptr<std::string> formatAsyncTaskTable();
  static std::shared_ptr<std::string> formatLockTable();
  static std::shared_ptr<std::string> formatMountTable();

  // The column families the replicated backend opens, in this order:
  // namespace, block, task, lock, mount, system.
  static std::shared_ptr<std::vector<std::shared_ptr<std::string>>> makeInitialColumnFamilyList();
};
