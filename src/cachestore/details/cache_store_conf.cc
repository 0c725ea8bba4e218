/*
 * Turns the comma-separated storage settings into lists and an eviction policy. Bad input is
 * handled differently by each parser: a malformed size throws, an unknown policy returns false,
 * and missing volume types become "disk".
 */
#include "cachestore/cache_store_conf.h"

#include <stdexcept>

#include "common/logging.h"
#include "common/safe_log.h"
#include "inode/util.h"

bool YcsCacheStoreConf::processCapacities(const YdoStringPtr& text, YcsCapacityList& out) {
  out.clear();
  if (YdoStrUtil::isEmpty(text)) return false;
  auto entries = YdoStrUtil::splitString(*text, ",");
  for (const auto& entry : *entries) {
    auto size = YfsxUtil::parseDataSizeString(*entry);
    if (!size) throw std::invalid_argument(*entry + " is not a valid data size");
    // A size below the minimum is raised, not rejected: half of kMinCapacity is stored as
    // kMinCapacity, twice that is kept.
    if (*size < kMinCapacity) {
      SAFE_LOG(WARNING) << "storage.data-dirs.capacities " << *entry << " is below the minimum of "
                        << kMinCapacity << " bytes (1g); raised to 1g";
    }
    out.push_back(*size < kMinCapacity ? kMinCapacity : *size);
  }
  return true;
}

bool YcsCacheStoreConf::processDataDirs(const YdoStringPtr& text, YdoStringList& out) {
  out.clear();
  if (YdoStrUtil::isEmpty(text)) return false;
  auto entries = YdoStrUtil::splitString(*text, ",");
  for (const auto& entry : *entries) {
    auto path = YfsxUtil::pathToLegalPath(entry);
    if (!YdoStrUtil::isEmpty(path)) out.push_back(path);
  }
  // False also when entries were given but none gave a usable path.
  return !out.empty();
}

// On false, policy keeps the value it had.
bool YcsCacheStoreConf::processEvictionPolicy(EvictionPolicy& policy, const YdoStringPtr& text) {
  if (YdoStrUtil::equalsIgnoreCase(text, "ACCESS")) {
    policy = EvictionPolicy::ACCESS;
    return true;
  }
  if (YdoStrUtil::equalsIgnoreCase(text, "CREATE")) {
    policy = EvictionPolicy::CREATE;
    return true;
  }
  LOG(ERROR) << "Configured storage.eviction.policy is not valid, should be either ACCESS or CREATE";
  return false;
}

void YcsCacheStoreConf::processVolumeTypes(const YdoStringPtr& text, YdoStringListPtr& types,
                                           const YdoStringListPtr& dirs) {
  if (!types) types = std::make_shared<YdoStringList>();
  types->clear();
  // Empty entries are kept so that types stay matched to directories by position: "ssd,,hdd" with
  // four directories becomes ssd, disk, hdd, disk.
  if (!YdoStrUtil::isEmpty(text)) YdoStrUtil::splitStringWithEmptyString(*text, ",", types);
  for (auto& type : *types) {
    if (YdoStrUtil::isEmpty(type)) type = YdoStrUtil::toPtr("disk");
  }
  const size_t want = dirs ? dirs->size() : 0;
  while (types->size() < want) types->push_back(YdoStrUtil::toPtr("disk"));
}
