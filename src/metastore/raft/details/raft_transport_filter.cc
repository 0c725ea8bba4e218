/*
 * Membership checks for a raft peer. A connection is accepted only when one known server has both
 * the claimed id and the claimed address, and the socket's remote IP is the one in that address.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "common/logging.h"
#include "metastore/raft/details/raft_transport_filter.h"

bool YdoxRaftPeerImpl::isMemberAddress(const std::string& ip) const {
  for (const auto& p : initialPeers_) {
    if (p.ip == ip) return true;
  }
  // Spares being caught up install snapshots too.
  return machine_ && machine_->hasServerAt(ip);
}

bool YdoxRaftPeerImpl::acceptPeer(raft_id id, const char* address, uv_stream_t* stream) {
  sockaddr_storage ss{};
  int len = sizeof(ss);
  std::string remoteIp;
  // Only an IPv4 remote address is read; otherwise remoteIp stays empty and cannot match an entry
  // that has an IP.
  if (uv_tcp_getpeername(reinterpret_cast<uv_tcp_t*>(stream), reinterpret_cast<sockaddr*>(&ss),
                         &len) == 0 &&
      ss.ss_family == AF_INET) {
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof(buf));
    remoteIp = buf;
  }
  std::string claimed = address ? address : "";
  bool ok = false;
  auto check = [&](raft_id sid, const std::string& saddr) {
    std::string ip = saddr.substr(0, saddr.find(':'));
    if (sid == id && saddr == claimed && ip == remoteIp) ok = true;
  };
  for (unsigned i = 0; i < raft_.configuration.n; ++i) {
    check(raft_.configuration.servers[i].id, raft_.configuration.servers[i].address);
  }
  for (const auto& p : initialPeers_) check(p.raftId(), p.address());
  if (!ok) {
    LOG(WARNING) << "Refused raft connection from "
                 << (remoteIp.empty() ? "unknown address" : remoteIp) << " claiming id " << id
                 << " address " << claimed << ": not a member";
  }
  return ok;
}
