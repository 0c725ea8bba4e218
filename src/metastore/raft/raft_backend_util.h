// Peer ids and initial-configuration text of the replicated backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/str_util.h"

// One member of the Raft group: "ip:port:index".
struct YdoxRaftPeerId {
  std::string ip;
  int32_t port = 0;
  int64_t idx = 0;

  // "ip:port:index".
  std::string toString() const;
  // The transport address, "ip:port".
  std::string address() const;
  // The Raft server id: a stable non-zero hash of toString(), the same on
  // every node.
  uint64_t raftId() const;
  bool operator==(const YdoxRaftPeerId& o) const { return ip == o.ip && port == o.port && idx == o.idx; }

  // "address:port[:index]" with a dotted IPv4 address; false otherwise.
  [[nodiscard]] static bool parse(const std::string& text, YdoxRaftPeerId& out);
};
using YdoxRaftPeerList = std::vector<YdoxRaftPeerId>;

class YdoxRaftBackendUtil {
 public:
  // Checks and normalises "host:port:index,..." in place: at least three
  // entries of exactly three non-empty parts (white space trimmed), hosts
  // resolved to dotted IPv4 addresses. 0, or -1 with an info line and its
  // text in *reason.
  [[nodiscard]] static int confHostname2ip(YdoStringPtr& conf, std::string* reason = nullptr);

  // Parses a normalised configuration; false when an entry does not parse.
  [[nodiscard]] static bool parseConf(const std::string& conf, YdoxRaftPeerList& peers);

  // The own entry of a normalised configuration: the first entry naming
  // `ownIp` or "127.0.0.1" with a port above 0 and an index >= 0. When
  // `ownPort` is above 0 only an entry with that port is taken, which lets
  // several members share one host. Port 8103 and index 0 when none is found.
  static void findOwnEntry(const std::string& conf, const std::string& ownIp, int32_t ownPort, int32_t& port,
                           int64_t& idx);

  // The host's primary IPv4 address as dotted text ("127.0.0.1" when none).
  static std::string primaryIp();

  // Text form of a peer list: "ip:port:index" joined with ",".
  static std::string formatPeerString(const YdoxRaftPeerList& peers);
  // Set comparison of two peer lists.
  static bool samePeers(const YdoxRaftPeerList& a, const YdoxRaftPeerList& b);
  // Members of a that are not in b.
  static YdoxRaftPeerList minus(const YdoxRaftPeerList& a, const YdoxRaftPeerList& b);
};
