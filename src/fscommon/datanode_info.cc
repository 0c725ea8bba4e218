/*
 * Builds datanode identities and their reported figures, and compares and measures them. The
 * constructors funnel into two places: the seven-value identity constructor, and the longest
 * YfsDatanodeInfo constructor, which takes every figure. The transfer address is derived from IP
 * and port, and it then serves as the node's printed text, its name and half of its equality, the
 * UUID being the other half. Percentages go through YfsDfsUtilClient, so a node without capacity
 * gets the same answer everywhere. Staleness is measured on the steady clock against the last
 * monotonic update, so that update must be stored in milliseconds of the same clock.
 */
#include "fscommon/datanode_info.h"

#include <chrono>

namespace {

// Steady time does not jump when the wall clock is set, but its epoch is arbitrary, so only the
// difference between two readings means something.
int64_t monotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

YfsDatanodeID::YfsDatanodeID(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                             const YdoStringPtr& datanodeUuid, int32_t xferPort, int32_t infoPort,
                             int32_t infoSecurePort, int32_t ipcPort)
    : hostName_(hostName),
      infoPort_(infoPort),
      infoSecurePort_(infoSecurePort),
      ipcPort_(ipcPort),
      datanodeUuid_(checkDatanodeUuid(datanodeUuid)) {
  // IP, port and the joined address are set together here rather than in the initializer list, so
  // the three cannot disagree.
  setIpAndXferPort(ipAddr, xferPort);
}

YfsDatanodeID::YfsDatanodeID(const YdoStringPtr& datanodeUuid, const YfsDatanodeIDPtr& from)
    : YfsDatanodeID(from->ipAddr_, from->hostName_, datanodeUuid, from->xferPort_,
                    from->infoPort_, from->infoSecurePort_, from->ipcPort_) {
  // The delegated constructor has no parameter for the peer host name, and a delegating
  // constructor cannot initialize members itself, so it is copied in the body.
  peerHostName_ = from->peerHostName_;
}

YfsDatanodeID::YfsDatanodeID(const YfsDatanodeIDPtr& from)
    : YfsDatanodeID(from->datanodeUuid_, from) {}

YdoStringPtr YfsDatanodeID::getXferAddr(bool useHostname) const {
  if (!useHostname) return xferAddr_;
  // Built on each call and not cached: host "dn1" with port 9000 gives "dn1:9000".
  return YdoStrUtil::toPtr(std::string(YdoStrUtil::toCStr(hostName_)) + ":" +
                           std::to_string(xferPort_));
}

// The one place that writes xferAddr_. Any change of IP or port has to pass through here, or
// equality and the node's name would go on using the old address.
void YfsDatanodeID::setIpAndXferPort(const YdoStringPtr& ipAddr, int32_t xferPort) {
  ipAddr_ = ipAddr;
  xferPort_ = xferPort;
  xferAddr_ = YdoStrUtil::toPtr(std::string(YdoStrUtil::toCStr(ipAddr)) + ":" +
                                std::to_string(xferPort));
}

YdoStringPtr YfsDatanodeID::checkDatanodeUuid(const YdoStringPtr& uuid) {
  // Empty is folded into null, so an identity built with an empty UUID equals one built with none
  // at the same address.
  return YdoStrUtil::isEmpty(uuid) ? nullptr : uuid;
}

// Changes this object in place while its UUID stays. Since the transfer address may change, so may
// the result of operator== and the name under which a YfsDatanodeInfo is known. A null argument
// changes nothing.
void YfsDatanodeID::updateRegInfo(const YfsDatanodeIDPtr& other) {
  if (!other) return;
  setIpAndXferPort(other->ipAddr_, other->xferPort_);
  hostName_ = other->hostName_;
  peerHostName_ = other->peerHostName_;
  infoPort_ = other->infoPort_;
  infoSecurePort_ = other->infoSecurePort_;
  ipcPort_ = other->ipcPort_;
}

// IP and transfer port count through the joined address; host name, peer host name and the other
// ports do not.
bool YfsDatanodeID::operator==(const YfsDatanodeID& other) const {
  return YdoStrUtil::equals(xferAddr_, other.xferAddr_) &&
         YdoStrUtil::equals(datanodeUuid_, other.datanodeUuid_);
}

// Copies the whole identity, peer host name included, and leaves the figures at zero. The id must
// not be null. A YfsDatanodeInfoPtr selects the constructor that also copies the figures; the same
// node passed as a YfsDatanodeIDPtr gives its identity only.
YfsDatanodeInfo::YfsDatanodeInfo(const YfsDatanodeIDPtr& id)
    : YfsDatanodeID(*id), location_(YfsDefaultRack()) {}

YfsDatanodeInfo::YfsDatanodeInfo(const YfsDatanodeIDPtr& id, const YdoStringPtr& location)
    : YfsDatanodeID(*id), location_(location) {}

// Passes the identity on value by value, so the peer host name is not carried over. Location comes
// second here but follows xceiverCount in the constructor it calls.
YfsDatanodeInfo::YfsDatanodeInfo(const YfsDatanodeIDPtr& id, const YdoStringPtr& location,
                                 int64_t capacity, int64_t dfsUsed, int64_t remaining,
                                 int64_t blockPoolUsed, int64_t cacheCapacity, int64_t cacheUsed,
                                 int64_t lastUpdate, int64_t lastUpdateMonotonic,
                                 int32_t xceiverCount, YfsDatanodeAdminStates adminState,
                                 const YdoStringPtr& upgradeDomain)
    : YfsDatanodeInfo(id->getIpAddr(), id->getHostName(), id->getDatanodeUuid(),
                      id->getXferPort(), id->getInfoPort(), id->getInfoSecurePort(),
                      id->getIpcPort(), capacity, dfsUsed, remaining, blockPoolUsed,
                      cacheCapacity, cacheUsed, lastUpdate, lastUpdateMonotonic, xceiverCount,
                      location, adminState, upgradeDomain) {}

// For callers without a non-DFS figure: a 0 is put between dfsUsed and remaining, so 40 and 50 are
// passed on as 40, 0, 50. These neighbours are all int64_t, so a swapped pair would compile
// unnoticed.
YfsDatanodeInfo::YfsDatanodeInfo(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                                 const YdoStringPtr& datanodeUuid, int32_t xferPort,
                                 int32_t infoPort, int32_t infoSecurePort, int32_t ipcPort,
                                 int64_t capacity, int64_t dfsUsed, int64_t remaining,
                                 int64_t blockPoolUsed, int64_t cacheCapacity, int64_t cacheUsed,
                                 int64_t lastUpdate, int64_t lastUpdateMonotonic,
                                 int32_t xceiverCount, const YdoStringPtr& location,
                                 YfsDatanodeAdminStates adminState,
                                 const YdoStringPtr& upgradeDomain)
    : YfsDatanodeInfo(ipAddr, hostName, datanodeUuid, xferPort, infoPort, infoSecurePort, ipcPort,
                      capacity, dfsUsed, 0, remaining, blockPoolUsed, cacheCapacity, cacheUsed,
                      lastUpdate, lastUpdateMonotonic, xceiverCount, location, adminState,
                      upgradeDomain) {}

// The other value-taking constructors with figures end here. Software version, dependent hosts,
// level and parent are not parameters and keep their defaults.
YfsDatanodeInfo::YfsDatanodeInfo(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                                 const YdoStringPtr& datanodeUuid, int32_t xferPort,
                                 int32_t infoPort, int32_t infoSecurePort, int32_t ipcPort,
                                 int64_t capacity, int64_t dfsUsed, int64_t nonDfsUsed,
                                 int64_t remaining, int64_t blockPoolUsed, int64_t cacheCapacity,
                                 int64_t cacheUsed, int64_t lastUpdate,
                                 int64_t lastUpdateMonotonic, int32_t xceiverCount,
                                 const YdoStringPtr& location, YfsDatanodeAdminStates adminState,
                                 const YdoStringPtr& upgradeDomain)
    : YfsDatanodeID(ipAddr, hostName, datanodeUuid, xferPort, infoPort, infoSecurePort, ipcPort),
      capacity_(capacity),
      dfsUsed_(dfsUsed),
      nonDfsUsed_(nonDfsUsed),
      remaining_(remaining),
      blockPoolUsed_(blockPoolUsed),
      cacheCapacity_(cacheCapacity),
      cacheUsed_(cacheUsed),
      lastUpdate_(lastUpdate),
      lastUpdateMonotonic_(lastUpdateMonotonic),
      xceiverCount_(xceiverCount),
      location_(location),
      upgradeDomain_(upgradeDomain),
      adminState_(adminState) {}

YfsDatanodeInfo::YfsDatanodeInfo(const YfsDatanodeInfoPtr& from)
    : YfsDatanodeID(static_cast<const YfsDatanodeID&>(*from)),
      capacity_(from->capacity_),
      dfsUsed_(from->dfsUsed_),
      nonDfsUsed_(from->nonDfsUsed_),
      remaining_(from->remaining_),
      blockPoolUsed_(from->blockPoolUsed_),
      cacheCapacity_(from->cacheCapacity_),
      cacheUsed_(from->cacheUsed_),
      lastUpdate_(from->lastUpdate_),
      lastUpdateMonotonic_(from->lastUpdateMonotonic_),
      xceiverCount_(from->xceiverCount_),
      location_(from->getNetworkLocation()),
      upgradeDomain_(from->upgradeDomain_),
      adminState_(from->adminState_) {}

void YfsDatanodeInfo::copyTopologyFrom(const YfsDatanodeInfo& from) {
  softwareVersion_ = from.softwareVersion_;
  // The list pointer is shared, so a host added later through either node shows up in both. If it
  // is null at this point, each node creates its own list on its first add.
  dependentHostNames_ = from.dependentHostNames_;
  level_ = from.level_;
  // The parent is a weak pointer: the copy does not keep it alive, and getParent() gives null once
  // it is gone.
  parent_ = from.parent_;
}

float YfsDatanodeInfo::getDfsUsedPercent() const {
  return YfsDfsUtilClient::getPercentUsed(dfsUsed_, capacity_);
}

float YfsDatanodeInfo::getBlockPoolUsedPercent() const {
  // Measured against the node's whole capacity, not against its DFS usage.
  return YfsDfsUtilClient::getPercentUsed(blockPoolUsed_, capacity_);
}

float YfsDatanodeInfo::getRemainingPercent() const {
  return YfsDfsUtilClient::getPercentRemaining(remaining_, capacity_);
}

float YfsDatanodeInfo::getCacheUsedPercent() const {
  return YfsDfsUtilClient::getPercentUsed(cacheUsed_, cacheCapacity_);
}

float YfsDatanodeInfo::getCacheRemainingPercent() const {
  // With a cache of 200 and 50 used, 150 remain, which gives 75. Without any cache this gives 0
  // and the used share gives 100.
  return YfsDfsUtilClient::getPercentRemaining(getCacheRemaining(), cacheCapacity_);
}

bool YfsDatanodeInfo::isStale(int64_t staleIntervalMs) const {
  // The limit itself counts as stale: last update 1000, interval 30000 and a clock at 31000 give
  // true.
  return monotonicMillis() - lastUpdateMonotonic_ >= staleIntervalMs;
}

void YfsDatanodeInfo::addDependentHostName(const YdoStringPtr& host) {
  // The list is created on first use, so a null list means that no host was added or set.
  // Duplicates are kept.
  if (!dependentHostNames_) dependentHostNames_ = std::make_shared<YdoStringList>();
  dependentHostNames_->push_back(host);
}

void YfsDatanodeInfo::setNetworkLocation(const YdoStringPtr& location) {
  // A separate result keeps the input intact while it is normalized, even when the caller passes
  // this node's own location. The old location is replaced in either case.
  YdoStringPtr normalized = YdoStrUtil::toPtr();
  YfsNodeBase::normalize(location, normalized);
  location_ = normalized;
}

YfsDatanodeInfoWithStorage::YfsDatanodeInfoWithStorage(const YfsDatanodeInfoPtr& from,
                                                       const YdoStringPtr& storageId,
                                                       int32_t storageType)
    : YfsDatanodeInfo(from), storageId_(storageId), storageType_(storageType) {
  // The base constructor leaves these fields out, so without this call the copy would have no
  // parent or level in the cluster map.
  copyTopologyFrom(*from);
}

bool YfsDfsUtilClient::nodeEquals(const YfsNodePtr& a, const YfsNodePtr& b) {
  // Also settles the case of two null pointers, so the next line only meets a single null.
  if (a == b) return true;
  if (!a || !b) return false;
  auto da = std::dynamic_pointer_cast<YfsDatanodeInfo>(a);
  auto db = std::dynamic_pointer_cast<YfsDatanodeInfo>(b);
  // Both must be datanodes. Location is ignored here, so the same datanode seen under two racks is
  // still equal; a mixed pair falls through to location and name.
  if (da && db) {
    return YdoStrUtil::equals(da->getXferAddr(), db->getXferAddr()) &&
           YdoStrUtil::equals(da->getDatanodeUuid(), db->getDatanodeUuid());
  }
  return YdoStrUtil::equals(a->getNetworkLocation(), b->getNetworkLocation()) &&
         YdoStrUtil::equals(a->getName(), b->getName());
}

float YfsDfsUtilClient::getPercentUsed(int64_t used, int64_t capacity) {
  // No capacity counts as full, matching the 0 that getPercentRemaining gives, and the division by
  // zero is avoided.
  if (capacity <= 0) return 100.0f;
  // Converting before multiplying keeps large byte counts from overflowing int64_t; the result is
  // not capped at 100. For example, 1 of 4 gives 25.
  return static_cast<float>(used) * 100.0f / static_cast<float>(capacity);
}

float YfsDfsUtilClient::getPercentRemaining(int64_t remaining, int64_t capacity) {
  if (capacity <= 0) return 0.0f;
  return static_cast<float>(remaining) * 100.0f / static_cast<float>(capacity);
}

int32_t YfsDfsUtilClient::parseAclEntryTypeFromString(const YdoStringPtr& text) {
  // The index is the returned value, so the order must not change. Unknown text cannot be told
  // from "USER" by the result.
  static const char* const kTypes[] = {"USER", "GROUP", "MASK", "OTHER"};
  for (int32_t i = 0; i < 4; ++i) {
    if (YdoStrUtil::equals(text, kTypes[i])) return i;
  }
  return 0;
}

int32_t YfsDfsUtilClient::getFsAction(const YdoStringPtr& text) {
  // The index doubles as a permission bit mask: EXECUTE is 1, WRITE 2 and READ 4, so READ_EXECUTE
  // sits at 5 and READ_WRITE at 6. Reordering the names would break that.
  static const char* const kActions[] = {"NONE", "EXECUTE", "WRITE", "WRITE_EXECUTE",
                                         "READ", "READ_EXECUTE", "READ_WRITE", "ALL"};
  for (int32_t i = 0; i < 8; ++i) {
    if (YdoStrUtil::equals(text, kActions[i])) return i;
  }
  return 0;
}
