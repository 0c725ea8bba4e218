/*
 * Turns the text form of a Raft group's membership into checked peer lists and finds the entry
 * that stands for this host. Raw configuration text goes through confHostname2ip first, which
 * leaves dotted addresses; parseConf and findOwnEntry then read that result, since neither of them
 * resolves names. The list helpers treat peer lists as sets, so order and repeats carry no
 * meaning. Nothing here keeps state between calls.
 */
#include "metastore/raft/raft_backend_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/logging.h"

namespace {

// Keeps empty fields: "a,,b" gives three parts and an empty text gives one empty part, so callers
// may read parts[0] without a check.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool isDottedIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool resolveIpv4(const std::string& host, std::string& ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // The lookup can block. For a name with several addresses the first IPv4 result is taken, and ip
  // is written only on success.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  char buf[INET_ADDRSTRLEN] = {0};
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  bool ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof(buf)) != nullptr;
  freeaddrinfo(res);
  if (ok) ip = buf;
  return ok;
}

// Decimal value of the whole text, or `fallback`.
int64_t toNumber(const std::string& s, int64_t fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  // The whole text must be consumed, so "81x" gives the fallback; a number too large for 64 bits
  // is clamped by strtoll instead.
  return (end != nullptr && *end == '\0') ? v : fallback;
}

}  // namespace

std::string YdoxRaftPeerId::toString() const { return ip + ":" + std::to_string(port) + ":" + std::to_string(idx); }

std::string YdoxRaftPeerId::address() const { return ip + ":" + std::to_string(port); }

uint64_t YdoxRaftPeerId::raftId() const {
  // The hash covers the index too, so a member given another index is a different Raft server.
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : toString()) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h == 0 ? 1 : h;
}

bool YdoxRaftPeerId::parse(const std::string& text, YdoxRaftPeerId& out) {
  auto parts = split(text, ':');
  if (parts.size() < 2 || parts.size() > 3 || !isDottedIpv4(parts[0])) return false;
  int64_t port = toNumber(parts[1], -1);
  int64_t idx = parts.size() == 3 ? toNumber(parts[2], -1) : 0;
  if (port <= 0 || port > 65535 || idx < 0) return false;
  out.ip = parts[0];
  out.port = static_cast<int32_t>(port);
  out.idx = idx;
  return true;
}

int YdoxRaftBackendUtil::confHostname2ip(YdoStringPtr& conf, std::string* reason) {
  auto refuse = [&](const std::string& why, const std::string& what) {
    LOG(INFO) << "invalid raft initial conf" << why << what;
    if (reason) *reason = "invalid raft initial conf" + why + what;
    return -1;
  };
  if (!conf) return refuse(", num of peers less than 3", "");
  auto entries = split(*conf, ',');
  if (entries.size() < 3) return refuse(", num of peers less than 3: ", *conf);
  std::string out;
  for (const auto& entry : entries) {
    auto parts = split(entry, ':');
    if (parts.size() != 3) return refuse(", peer is invalid ", entry);
    for (auto& part : parts) {
      part = trim(part);
      if (part.empty()) return refuse("", "");
    }
    std::string ip;
    // Resolution comes first, but a dotted address still passes when the resolver fails. Port and
    // index are only checked later, by parseConf.
    if (resolveIpv4(parts[0], ip)) {
      parts[0] = ip;
    } else if (!isDottedIpv4(parts[0])) {
      return refuse(", ip is invalid ", parts[0]);
    }
    if (!out.empty()) out += ",";
    out += parts[0] + ":" + parts[1] + ":" + parts[2];
  }
  // conf is pointed at a new string once every entry has passed, so a refusal leaves the caller's
  // text as it was.
  conf = std::make_shared<std::string>(std::move(out));
  return 0;
}

bool YdoxRaftBackendUtil::parseConf(const std::string& conf, YdoxRaftPeerList& peers) {
  peers.clear();
  for (const auto& entry : split(conf, ',')) {
    YdoxRaftPeerId id;
    if (!YdoxRaftPeerId::parse(entry, id)) return false;
    // A repeated entry is stored once. When a later entry fails, peers keeps those read before it.
    if (std::find(peers.begin(), peers.end(), id) == peers.end()) peers.push_back(id);
  }
  return !peers.empty();
}

void YdoxRaftBackendUtil::findOwnEntry(const std::string& conf, const std::string& ownIp, int32_t ownPort,
                                       int32_t& port, int64_t& idx) {
  port = 8103;
  idx = 0;
  for (const auto& entry : split(conf, ',')) {
    auto parts = split(entry, ':');
    if (parts[0] != ownIp && parts[0] != "127.0.0.1") continue;
    int64_t p = parts.size() > 1 ? toNumber(parts[1], 0) : 0;
    int64_t i = parts.size() > 2 ? toNumber(parts[2], -1) : 0;
    if (p <= 0 || p > 65535 || i < 0) continue;
    if (ownPort > 0 && p != ownPort) continue;
    port = static_cast<int32_t>(p);
    idx = i;
    return;
  }
}

std::string YdoxRaftBackendUtil::primaryIp() {
  char host[256] = {0};
  std::string ip;
  if (gethostname(host, sizeof(host) - 1) == 0 && resolveIpv4(host, ip)) return ip;
  return "127.0.0.1";
}

std::string YdoxRaftBackendUtil::formatPeerString(const YdoxRaftPeerList& peers) {
  std::string out;
  for (const auto& p : peers) {
    if (!out.empty()) out += ",";
    out += p.toString();
  }
  return out;
}

bool YdoxRaftBackendUtil::samePeers(const YdoxRaftPeerList& a, const YdoxRaftPeerList& b) {
  // Both directions are needed, as one alone would accept a subset; [A,B] and [B,A,A] count as the
  // same.
  return minus(a, b).empty() && minus(b, a).empty();
}

YdoxRaftPeerList YdoxRaftBackendUtil::minus(const YdoxRaftPeerList& a, const YdoxRaftPeerList& b) {
  YdoxRaftPeerList out;
  for (const auto& p : a) {
    // Keeps the order of a and drops its repeats, so callers can use the size as the number of
    // distinct peers.
    if (std::find(b.begin(), b.end(), p) == b.end() && std::find(out.begin(), out.end(), p) == out.end()) {
      out.push_back(p);
    }
  }
  return out;
}
