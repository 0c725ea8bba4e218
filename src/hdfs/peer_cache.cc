/*
 * Lends idle datanode sockets to readers and takes them back through one process-wide map. A
 * lookup removes the entry it finds, so a socket has one user at a time; addConnection stores it
 * again with a new timer, from which the next lookup measures the idle time.
 */
#include "hdfs/peer_cache.h"

#include <cstdlib>

#include "common/logging.h"
#include "common/str_util.h"

namespace {

std::string Addr(const YfsDatanodeInfo& dn) { return YdoStrUtil::toPrint(dn.getXferAddr()); }
std::string Uuid(const YfsDatanodeInfo& dn) { return YdoStrUtil::toPrint(dn.getDatanodeUuid()); }

// Created before any cache object exists and outlives them all. The idle
// connections it holds are closed at exit, so that no socket's I/O thread is
// still running (and never joined) when the process ends.
YfsLruMap<std::string, YhdfsPeerCache::Entry>& SharedMap() {
  // The map is never deleted, so it stays usable during static destruction; the exit handler
  // empties it but leaves the object in place.
  static auto* map = [] {
    auto* m = new YfsLruMap<std::string, YhdfsPeerCache::Entry>();
    std::atexit([] { SharedMap().clear(); });
    return m;
  }();
  return *map;
}
[[maybe_unused]] const bool kMapCreated = (SharedMap(), true);

}  // namespace

YfsLruMap<std::string, YhdfsPeerCache::Entry>& YhdfsPeerCache::Map() { return SharedMap(); }

YhdfsPeerCache::YhdfsPeerCache(const std::shared_ptr<YhdfsSessionConfig>& conf)
    : capacity_(conf->getSocketCacheCapacity()), expiryMs_(conf->getSocketCacheExpiry()) {
  // The limit belongs to the shared map, so the cache constructed last sets it for all. A negative
  // capacity becomes 0.
  Map().setMaxSize(capacity_ < 0 ? 0 : static_cast<uint64_t>(capacity_));
}

std::string YhdfsPeerCache::buildKey(const YfsDatanodeInfo& datanode) {
  const auto& ip = datanode.getIpAddr();
  const auto& uuid = datanode.getDatanodeUuid();
  return (ip ? *ip : std::string()) + std::to_string(datanode.getXferPort()) +
         (uuid ? *uuid : std::string());
}

YfsSocketPtr YhdfsPeerCache::getConnection(const YfsDatanodeInfo& datanode) {
  Entry entry;
  if (!Map().findAndErase(buildKey(datanode), &entry)) {
    VLOG(99) << "YhdfsPeerCache miss for datanode " << Addr(datanode) << " uuid " << Uuid(datanode);
    return nullptr;
  }
  const int64_t idle = entry.second.elapsedMilli();
  // An idle time equal to the expiry still counts as a hit: with 2000 ms, 2000 is reused and 2001
  // is dropped.
  if (idle > expiryMs_) {
    VLOG(99) << "YhdfsPeerCache expire for datanode " << Addr(datanode) << " uuid " << Uuid(datanode);
    return nullptr;
  }
  VLOG(99) << "YhdfsPeerCache hit for datanode " << Addr(datanode) << " uuid(" << Uuid(datanode)
           << "), elipsed " << idle;
  return entry.first;
}

void YhdfsPeerCache::addConnection(const YfsSocketPtr& socket, const YfsDatanodeInfo& datanode) {
  Map().insert(buildKey(datanode), Entry(socket, CommonTimer()));
  VLOG(99) << "YhdfsPeerCache add for datanode " << Addr(datanode) << " uuid(" << Uuid(datanode) << ").";
}
