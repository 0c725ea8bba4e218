// HDFS datanodes as the namenode reports them: identity (YfsDatanodeID),
// identity plus last report (YfsDatanodeInfo, also a node of a cluster map)
// and a replica holder with its storage (YfsDatanodeInfoWithStorage), with
// the small helpers of YfsDfsUtilClient. Values without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "fscommon/node_base.h"

class YfsDatanodeID;
using YfsDatanodeIDPtr = std::shared_ptr<YfsDatanodeID>;

class YfsDatanodeID {
 public:
  YfsDatanodeID(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                const YdoStringPtr& datanodeUuid, int32_t xferPort, int32_t infoPort,
                int32_t infoSecurePort, int32_t ipcPort);
  // The other identity's address, host, ports and peer host with this UUID.
  YfsDatanodeID(const YdoStringPtr& datanodeUuid, const YfsDatanodeIDPtr& from);
  explicit YfsDatanodeID(const YfsDatanodeIDPtr& from);
  YfsDatanodeID(const YfsDatanodeID&) = default;
  YfsDatanodeID& operator=(const YfsDatanodeID&) = default;
  virtual ~YfsDatanodeID() = default;

  const YdoStringPtr& getIpAddr() const { return ipAddr_; }
  const YdoStringPtr& getHostName() const { return hostName_; }
  const YdoStringPtr& getPeerHostName() const { return peerHostName_; }
  const YdoStringPtr& getDatanodeUuid() const { return datanodeUuid_; }
  // "<ip>:<transfer port>".
  const YdoStringPtr& getXferAddr() const { return xferAddr_; }
  // With useHostname, "<host name>:<transfer port>"; else getXferAddr().
  YdoStringPtr getXferAddr(bool useHostname) const;
  int32_t getXferPort() const { return xferPort_; }
  int32_t getInfoPort() const { return infoPort_; }
  int32_t getInfoSecurePort() const { return infoSecurePort_; }
  int32_t getIpcPort() const { return ipcPort_; }

  void setIpAndXferPort(const YdoStringPtr& ipAddr, int32_t xferPort);
  void setIpAddr(const YdoStringPtr& ipAddr) { setIpAndXferPort(ipAddr, xferPort_); }
  void setPeerHostName(const YdoStringPtr& v) { peerHostName_ = v; }
  // Absent for an absent or empty text.
  static YdoStringPtr checkDatanodeUuid(const YdoStringPtr& uuid);
  // Takes everything but the UUID from the other identity.
  void updateRegInfo(const YfsDatanodeIDPtr& other);

  std::string toString() const { return YdoStrUtil::toCStr(xferAddr_); }
  // Equal transfer addresses and equal UUIDs (two absent UUIDs are equal).
  bool operator==(const YfsDatanodeID& other) const;
  bool operator!=(const YfsDatanodeID& other) const { return !(*this == other); }

 private:
  YdoStringPtr ipAddr_;
  YdoStringPtr hostName_;
  YdoStringPtr peerHostName_;
  int32_t xferPort_ = 0;
  int32_t infoPort_ = 0;
  int32_t infoSecurePort_ = 0;
  int32_t ipcPort_ = 0;
  YdoStringPtr xferAddr_;
  YdoStringPtr datanodeUuid_;
};

enum YfsDatanodeAdminStates : int32_t {
  YFS_ADMIN_NORMAL = 0,
  YFS_ADMIN_DECOMMISSION_INPROGRESS = 1,
  YFS_ADMIN_DECOMMISSIONED = 2,
};

class YfsDatanodeInfo;
using YfsDatanodeInfoPtr = std::shared_ptr<YfsDatanodeInfo>;
using YfsDatanodeInfoList = std::vector<YfsDatanodeInfoPtr>;

class YfsDatanodeInfo : public YfsNode, public YfsDatanodeID {
 public:
  explicit YfsDatanodeInfo(const YfsDatanodeIDPtr& id);
  // location is stored as given, also when absent.
  YfsDatanodeInfo(const YfsDatanodeIDPtr& id, const YdoStringPtr& location);
  YfsDatanodeInfo(const YfsDatanodeIDPtr& id, const YdoStringPtr& location, int64_t capacity,
                  int64_t dfsUsed, int64_t remaining, int64_t blockPoolUsed,
                  int64_t cacheCapacity, int64_t cacheUsed, int64_t lastUpdate,
                  int64_t lastUpdateMonotonic, int32_t xceiverCount,
                  YfsDatanodeAdminStates adminState, const YdoStringPtr& upgradeDomain);
  YfsDatanodeInfo(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                  const YdoStringPtr& datanodeUuid, int32_t xferPort, int32_t infoPort,
                  int32_t infoSecurePort, int32_t ipcPort, int64_t capacity, int64_t dfsUsed,
                  int64_t remaining, int64_t blockPoolUsed, int64_t cacheCapacity,
                  int64_t cacheUsed, int64_t lastUpdate, int64_t lastUpdateMonotonic,
                  int32_t xceiverCount, const YdoStringPtr& location,
                  YfsDatanodeAdminStates adminState,
                  const YdoStringPtr& upgradeDomain = nullptr);
  YfsDatanodeInfo(const YdoStringPtr& ipAddr, const YdoStringPtr& hostName,
                  const YdoStringPtr& datanodeUuid, int32_t xferPort, int32_t infoPort,
                  int32_t infoSecurePort, int32_t ipcPort, int64_t capacity, int64_t dfsUsed,
                  int64_t nonDfsUsed, int64_t remaining, int64_t blockPoolUsed,
                  int64_t cacheCapacity, int64_t cacheUsed, int64_t lastUpdate,
                  int64_t lastUpdateMonotonic, int32_t xceiverCount, const YdoStringPtr& location,
                  YfsDatanodeAdminStates adminState, const YdoStringPtr& upgradeDomain);
  // Identity, figures, location, state and upgrade domain of the other node;
  // not its software version, dependent hosts, level or parent.
  explicit YfsDatanodeInfo(const YfsDatanodeInfoPtr& from);

  int64_t getCapacity() const { return capacity_; }
  void setCapacity(int64_t v) { capacity_ = v; }
  int64_t getDfsUsed() const { return dfsUsed_; }
  void setDfsUsed(int64_t v) { dfsUsed_ = v; }
  int64_t getNonDfsUsed() const { return nonDfsUsed_; }
  void setNonDfsUsed(int64_t v) { nonDfsUsed_ = v; }
  int64_t getRemaining() const { return remaining_; }
  void setRemaining(int64_t v) { remaining_ = v; }
  int64_t getBlockPoolUsed() const { return blockPoolUsed_; }
  void setBlockPoolUsed(int64_t v) { blockPoolUsed_ = v; }
  int64_t getCacheCapacity() const { return cacheCapacity_; }
  void setCacheCapacity(int64_t v) { cacheCapacity_ = v; }
  int64_t getCacheUsed() const { return cacheUsed_; }
  void setCacheUsed(int64_t v) { cacheUsed_ = v; }
  int64_t getLastUpdate() const { return lastUpdate_; }
  void setLastUpdate(int64_t v) { lastUpdate_ = v; }
  int64_t getLastUpdateMonotonic() const { return lastUpdateMonotonic_; }
  void setLastUpdateMonotonic(int64_t v) { lastUpdateMonotonic_ = v; }
  int32_t getXceiverCount() const { return xceiverCount_; }
  void setXceiverCount(int32_t v) { xceiverCount_ = v; }

  int64_t getCacheRemaining() const { return cacheCapacity_ - cacheUsed_; }
  float getDfsUsedPercent() const;
  float getBlockPoolUsedPercent() const;
  float getRemainingPercent() const;
  float getCacheUsedPercent() const;
  float getCacheRemainingPercent() const;

  YfsDatanodeAdminStates getAdminState() const { return adminState_; }
  YfsDatanodeInfo& setAdminState(YfsDatanodeAdminStates v) {
    adminState_ = v;
    return *this;
  }
  YfsDatanodeInfo& startDecommission() { return setAdminState(YFS_ADMIN_DECOMMISSION_INPROGRESS); }
  YfsDatanodeInfo& stopDecommission() { return setAdminState(YFS_ADMIN_NORMAL); }
  YfsDatanodeInfo& setDecommissioned() { return setAdminState(YFS_ADMIN_DECOMMISSIONED); }
  bool isDecommissionInProgress() const {
    return adminState_ == YFS_ADMIN_DECOMMISSION_INPROGRESS;
  }
  bool isDecommissioned() const { return adminState_ == YFS_ADMIN_DECOMMISSIONED; }
  // Whether the monotonic clock has advanced at least staleIntervalMs past
  // the last monotonic update.
  bool isStale(int64_t staleIntervalMs) const;

  const YdoStringPtr& getUpgradeDomain() const { return upgradeDomain_; }
  void setUpgradeDomain(const YdoStringPtr& v) { upgradeDomain_ = v; }
  const YdoStringPtr& getSoftwareVersion() const { return softwareVersion_; }
  void setSoftwareVersion(const YdoStringPtr& v) { softwareVersion_ = v; }
  const YdoStringListPtr& getDependentHostNames() const { return dependentHostNames_; }
  void setDependentHostNames(const YdoStringListPtr& v) { dependentHostNames_ = v; }
  void addDependentHostName(const YdoStringPtr& host);

  // YfsNode: the name is the transfer address.
  const YdoStringPtr& getNetworkLocation() const override { return location_; }
  // Normalised; a refused location leaves the empty text.
  void setNetworkLocation(const YdoStringPtr& location) override;
  YdoStringPtr getName() const override { return getXferAddr(); }
  YfsNodePtr getParent() const override { return parent_.lock(); }
  void setParent(const YfsNodePtr& parent) override { parent_ = parent; }
  int32_t getLevel() const override { return level_; }
  void setLevel(int32_t level) override { level_ = level; }

 protected:
  // Software version, dependent hosts, level and parent of another node.
  void copyTopologyFrom(const YfsDatanodeInfo& from);

 private:
  int64_t capacity_ = 0;
  int64_t dfsUsed_ = 0;
  int64_t nonDfsUsed_ = 0;
  int64_t remaining_ = 0;
  int64_t blockPoolUsed_ = 0;
  int64_t cacheCapacity_ = 0;
  int64_t cacheUsed_ = 0;
  int64_t lastUpdate_ = 0;
  int64_t lastUpdateMonotonic_ = 0;
  int32_t xceiverCount_ = 0;
  YdoStringPtr location_;
  YdoStringPtr softwareVersion_;
  YdoStringListPtr dependentHostNames_;
  YdoStringPtr upgradeDomain_;
  YfsDatanodeAdminStates adminState_ = YFS_ADMIN_NORMAL;
  int32_t level_ = 0;
  std::weak_ptr<YfsNode> parent_;
};

class YfsDatanodeInfoWithStorage;
using YfsDatanodeInfoWithStoragePtr = std::shared_ptr<YfsDatanodeInfoWithStorage>;

class YfsDatanodeInfoWithStorage : public YfsDatanodeInfo {
 public:
  // Copies the node as YfsDatanodeInfo(from) does, then also takes over its
  // software version, dependent hosts (shared), level and parent.
  YfsDatanodeInfoWithStorage(const YfsDatanodeInfoPtr& from, const YdoStringPtr& storageId,
                             int32_t storageType);

  const YdoStringPtr& getStorageID() const { return storageId_; }
  int32_t getStorageType() const { return storageType_; }

 private:
  YdoStringPtr storageId_;
  int32_t storageType_;
};

class YfsDfsUtilClient {
 public:
  YfsDfsUtilClient() = delete;

  // Two datanodes: equal transfer addresses and UUIDs; other nodes: equal
  // locations and names. Absent nodes are equal only to each other.
  static bool nodeEquals(const YfsNodePtr& a, const YfsNodePtr& b);
  // used * 100 / capacity in single precision; 100 when capacity <= 0.
  static float getPercentUsed(int64_t used, int64_t capacity);
  // remaining * 100 / capacity; 0 when capacity <= 0.
  static float getPercentRemaining(int64_t remaining, int64_t capacity);
  // "USER" 0, "GROUP" 1, "MASK" 2, "OTHER" 3 (exact); anything else 0.
  static int32_t parseAclEntryTypeFromString(const YdoStringPtr& text);
  // "NONE" 0 ... "ALL" 7 (exact); anything else 0.
  static int32_t getFsAction(const YdoStringPtr& text);
};
