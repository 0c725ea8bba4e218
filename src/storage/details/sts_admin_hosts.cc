/*
 * Turns the configured list into parsed addresses once, then checks each peer against them; both
 * sides pass through UnmapAddress, so they are compared in the same form.
 */
#include "storage/details/sts_admin_hosts.h"

#include "common/logging.h"

YfsxStsAdminHosts::YfsxStsAdminHosts(const YdoStringListPtr& hosts) {
  // A null list leaves hosts_ empty, so only loopback peers are allowed.
  if (!hosts) return;
  for (const auto& host : *hosts) {
    auto text = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(host).c_str());
    YdoStrUtil::trim(text);
    if (text->empty()) continue;
    yrpc::IpAddress address;
    if (!yrpc::IpAddress::Parse(*text, &address)) {
      LOG(WARNING) << "Ignoring admin host " << *text << ": not a numeric address";
      continue;
    }
    hosts_.push_back(yrpc::UnmapAddress(address));
  }
}

bool YfsxStsAdminHosts::allows(const yrpc::IpAddress& peer) const {
  const auto address = yrpc::UnmapAddress(peer);
  if (address.is_loopback()) return true;
  for (const auto& host : hosts_) {
    if (host == address) return true;
  }
  return false;
}
