// The hosts that may send administrative requests (cache destroy, add
// blacklist path): loopback always, plus the addresses of the setting
// storage.rpc.admin.hosts.
#pragma once

#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/str_util.h"

class YfsxStsAdminHosts {
 public:
  // |hosts|: numeric addresses; entries that do not parse are skipped with
  // a warning.
  explicit YfsxStsAdminHosts(const YdoStringListPtr& hosts);

  [[nodiscard]] bool allows(const boost::asio::ip::address& peer) const;

 private:
  std::vector<boost::asio::ip::address> hosts_;
};
