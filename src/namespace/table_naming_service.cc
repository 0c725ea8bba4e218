/*
 * Gives the namespace metadata store's column family names as fresh strings on each call, so a
 * caller that changes one affects nobody else. The initial list is built from the same functions,
 * which keeps the names used for access and those used for opening equal.
 */
#include "namespace/table_naming_service.h"

std::shared_ptr<std::string> YfsxNsTableNamingService::formatMetaTable() {
  return std::make_shared<std::string>("yfsx_namespace");
}

std::shared_ptr<std::string> YfsxNsTableNamingService::formatStorageTable() {
  return std::make_shared<std::string>("yfsx_block");
}

std::shared_ptr<std::string> YfsxNsTableNamingService::formatAsyncTaskTable() {
  return std::make_shared<std::string>("yfsx_task");
}

std::shared_ptr<std::string> YfsxNsTableNamingService::formatLockTable() {
  return std::make_shared<std::string>("yfsx_lock");
}

std::shared_ptr<std::string> YfsxNsTableNamingService::formatMountTable() {
  return std::make_shared<std::string>("yfsx_mount");
}

std::shared_ptr<std::vector<std::shared_ptr<std::string>>>
YfsxNsTableNamingService::makeInitialColumnFamilyList() {
  auto list = std::make_shared<std::vector<std::shared_ptr<std::string>>>();
  list->push_back(formatMetaTable());
  list->push_back(formatStorageTable());
  list->push_back(formatAsyncTaskTable());
  list->push_back(formatLockTable());
  list->push_back(formatMountTable());
  // The system name has no format function, so the constant is wrapped here.
  list->push_back(std::make_shared<std::string>(NS_SYSTEM_TABLE));
  return list;
}
