// Delete commands waiting for one storage service's heartbeats, grouped by
// namespace name and keyed by command key.
#pragma once

#include <memory>
#include <string>

#include "common/safe_containers.h"
#include "common/timer.h"
#include "wire/cmdlet.h"

struct YfsxNsPendingDeleteMap {
  using CmdletMap = YcomSafeHashMap<std::string, YfsxDeleteCmdletPtr>;
  using CmdletMapPtr = std::shared_ptr<CmdletMap>;

  YcomSafeHashMap<std::string, CmdletMapPtr> ns2CmdletMap;
  // Started when the entry was made.
  CommonTimer createTime;
};

using YfsxNsPendingDeleteMapPtr = std::shared_ptr<YfsxNsPendingDeleteMap>;
