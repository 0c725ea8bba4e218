// The hosts that may send administrative requests (cache destroy, add
// blacklist path): loopback always, plus the addresses of the setting
// storage.rpc.admin.hosts.
#pragma once

#include <vector>

#include "common/str_util.h"
#include "rpc/endpoint.h"

class YfsxStsAdminHosts {
 public:
  // |hosts|: numeric addresses; entries that do not parse are skipped with
  // a warning.
  explicit YfsxStsAdminHosts(const YdoStringListPtr& hosts);

  [[nodiscard]] bool allows(const yrpc::IpAddress& peer) const;

 private:
  std::vector<yrpc::IpAddress> hosts_;
};
