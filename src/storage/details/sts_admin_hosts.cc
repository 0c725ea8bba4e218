#include "storage/details/sts_admin_hosts.h"

#include "common/logging.h"

namespace {

boost::asio::ip::address unmapped(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

}  // namespace

YfsxStsAdminHosts::YfsxStsAdminHosts(const YdoStringListPtr& hosts) {
  if (!hosts) return;
  for (const auto& host : *hosts) {
    auto text = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(host).c_str());
    YdoStrUtil::trim(text);
    if (text->empty()) continue;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(*text, ec);
    if (ec) {
      LOG(WARNING) << "Ignoring admin host " << *text << ": not a numeric address";
      continue;
    }
    hosts_.push_back(unmapped(address));
  }
}

bool YfsxStsAdminHosts::allows(const boost::asio::ip::address& peer) const {
  const auto address = unmapped(peer);
  if (address.is_loopback()) return true;
  for (const auto& host : hosts_) {
    if (host == address) return true;
  }
  return false;
}
