#include "namespace/blocklet/blocklet_info.h"

#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"

YdoStringPtr formatBlockletId(const YdoStringPtr& fileletId, int32_t index) {
  auto id = std::make_shared<std::string>();
  if (fileletId) id->append(*fileletId);
  id->append("-").append(std::to_string(index));
  return id;
}

YdoStringListPtr splitLocations(const YdoStringPtr& locations) {
  auto out = std::make_shared<YdoStringList>();
  if (!YdoStrUtil::isEmpty(locations)) YdoStrUtil::splitString(*locations, ";", out);
  return out;
}

bool hasLocation(const YdoStringPtr& locations, const std::string& entry) {
  for (const auto& piece : *splitLocations(locations)) {
    if (*piece == entry) return true;
  }
  return false;
}

void YfsxNsBlockletInfo::convertFrom(YfsxBlockletProto& record) {
  id_ = record.getBlockletId();
  size_ = record.getBlockletSize();
  storageIds_ = record.getLocations();
}

std::shared_ptr<YfsxSimpleBlockletInfoProto> YfsxNsBlockletInfo::toSimpleYfsxBlockletInfoProto() const {
  auto simple = std::make_shared<YfsxSimpleBlockletInfoProto>();
  if (id_) simple->setBlockletId(id_);
  simple->setBlockletSize(size_);
  if (hosts_) simple->setHosts(hosts_);
  if (storageIds_) simple->setStorageIds(storageIds_);
  return simple;
}
