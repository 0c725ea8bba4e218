// Settings of the storage service: its command line, the keys of the
// section "yelvofsx-storage", the peer-to-peer keys of "yelvofsx-common",
// the under-storage settings and their validation. Filled once at start
// (command line, then configuration, then validation), then shared
// read-only by every service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/options.h"
#include "common/str_util.h"
#include "filestore/file_store_conf.h"
#include "cachestore/cache_store_conf.h"

class YcomJsonData;

class YfsxStsOptions : public YcomOptions {
 public:
  static constexpr const char* kProgramName = "yelvofsx-storageservice";
  static constexpr const char* kStorageSection = "yelvofsx-storage";
  static constexpr const char* kCommonSection = "yelvofsx-common";
  static constexpr const char* kConfDirVariable = "YELVOFSX_CONF_DIR";
  static constexpr const char* kConfNameVariable = "YELVOFSX_CONF_NAME";
  static constexpr const char* kDefaultConfDir = "/usr/lib/yelvofsx-current/conf";
  static constexpr const char* kVersion = "4.6.9";
  static constexpr const char* kGitRevision = "4.6.9-SNAPSHOT";
  static constexpr int32_t kDefaultRpcPort = 6101;
  static constexpr int32_t kDefaultTransferSessionMax = 1024;
  static constexpr int32_t kDefaultTransferSessionMaxPerConnection = 64;
  static constexpr int32_t kDefaultTransferSessionMaxPerHost = 256;
  static constexpr int32_t kDefaultWriteSessionTimeoutSeconds = 600;
  static constexpr int32_t kDefaultShortCircuitReadMax = 1024;
  // Run modes of the maintenance switches; start-up proceeds as in mode 4.
  static constexpr int32_t kRunModeTestSqlite = 5;
  static constexpr int32_t kRunModeFixAccess = 6;
  static constexpr int32_t kRunModeFixSlots = 7;

  explicit YfsxStsOptions(std::shared_ptr<YcomArguments> args);
  ~YfsxStsOptions() override;

  void printHelp() override;
  YdoStringPtr getVersion() override;
  YdoStringPtr getGitRevision() override;

  // High watermark not 0 and capacities configured.
  bool cacheEnable() const;
  // Base fields, then "serverAddress", "nodeAddress", "nodePort", "dataDirs"
  // and "rpcHandlers". Never holds configuration values of the common
  // section, so no credential reaches the node record.
  void toJson(YcomJsonData& json) const override;
  YdoStringPtr toString() const;
  // A new settings object sharing this object's three lists.
  YcsCacheStoreConfPtr getCacheStoreConf() const;

  // ---- addresses ----
  const YdoStringPtr& getClusterId() const { return clusterId_; }
  const YdoStringPtr& getNsServerAddresses() const { return nsServerAddresses_; }
  const YdoStringPtr& getNodeAddress() const { return nodeAddress_; }
  // 0..65535 once validated.
  int32_t getNodePort() const { return static_cast<int32_t>(nodePort_); }
  // ---- data directories ----
  const YdoStringListPtr& getDataDirs() const { return dataDirs_; }
  const YdoStringListPtr& getVolumeTypes() const { return volumeTypes_; }
  const YcsCapacityListPtr& getDataDirCapacities() const { return capacities_; }
  double getHighWatermark() const { return highWatermark_; }
  double getLowWatermark() const { return lowWatermark_; }
  int64_t getWatermarkCheckInterval() const { return watermarkCheckInterval_; }
  int32_t getAccessUpdateInterval() const { return accessUpdateInterval_; }
  int64_t getHealthProbeCheckInterval() const { return healthProbeCheckInterval_; }
  // ---- pools ----
  int32_t getHandlerThreads() const { return handlerThreads_; }
  int32_t getCmdletThreads() const { return cmdletThreads_; }
  int32_t getDeleteThreads() const { return deleteThreads_; }
  int32_t getAsyncTaskThreads() const { return asyncTaskThreads_; }
  // A cache fill whose under-storage call has not returned for this many
  // seconds lets its thread go out of the pool ("storage.tasklet.stuck.seconds",
  // 60; at least 1 once validated).
  int32_t getTaskletStuckSeconds() const { return taskletStuckSeconds_; }
  // The most fill threads let go of at once, waiting on the under-storage
  // ("storage.tasklet.stuck.threads.max", 16; 0 lets none go).
  int32_t getTaskletStuckThreadsMax() const { return taskletStuckThreadsMax_; }
  int32_t getDynamicCacheThreads() const { return dynamicCacheThreads_; }
  int32_t getDynamicCacheMax() const { return dynamicCacheMax_; }
  // The most reading sessions, and the most writing sessions, of transfer
  // clients kept at once ("storage.transfer.session.max.count", 1024);
  // at least 1 once validated. Each may hold an open file.
  int32_t getTransferSessionMax() const { return transferSessionMax_; }
  // The same for one client connection
  // ("storage.transfer.session.max.count.per.connection", 64), so that one
  // connection cannot take every session; at least 1 once validated.
  int32_t getTransferSessionMaxPerConnection() const { return transferSessionMaxPerConnection_; }
  // The same for one client address, over all its connections
  // ("storage.transfer.session.max.count.per.host", 256), so that one host
  // cannot take every session; at least 1 once validated.
  int32_t getTransferSessionMaxPerHost() const { return transferSessionMaxPerHost_; }
  // Seconds after which a writing session that received nothing is dropped
  // (its temp container removed, its room given back)
  // ("storage.transfer.write.session.timeout.seconds", 600); above 0 once
  // validated.
  int32_t getWriteSessionTimeoutSeconds() const { return writeSessionTimeoutSeconds_; }
  // The most blocklets one short-circuit read request (2010) may name, each
  // getting a read lock ("storage.shortcircuit.read.max.count", 1024); at
  // least 1 once validated.
  int32_t getShortCircuitReadMax() const { return shortCircuitReadMax_; }
  // ---- namespace link ----
  int32_t getRpcTimeOut() const { return rpcTimeOut_; }
  // With several namespace members, how long a call waits on one member
  // before it is passed over for the next
  // ("storage.namespace.member.timeout.millisecond", 5000); above 0 once
  // validated.
  int32_t getNamespaceMemberTimeOut() const { return namespaceMemberTimeOut_; }
  int32_t getRpcBodySize() const { return rpcBodySize_; }
  // Milliseconds between two heartbeats of an idle node
  // ("storage.heartbeat.interval.millisecond", 5000); above 0 once validated.
  int32_t getHeartbeatIntervalMs() const { return heartbeatIntervalMs_; }
  // User name in the request header of calls to the namespace service.
  const YdoStringPtr& getNamespaceRequestUser() const { return namespaceRequestUser_; }
  // "storage.mount.secret.key": the namespace service's mount key (64 hex
  // digits), opening the mount secrets it sends; empty: none are used.
  const YdoStringPtr& getMountSecretKey() const { return mountSecretKey_; }
  // Numeric addresses that may send administrative requests (cache
  // destroy, add blacklist path) besides loopback; empty by default.
  const YdoStringListPtr& getAdminHosts() const { return adminHosts_; }
  // ---- cache store ----
  EvictionPolicy getEvictionPolicy() const { return evictionPolicy_; }
  bool enableCompaction() const { return enableCompaction_; }
  int32_t getCompactionPeriod() const { return compactionPeriod_; }
  int32_t getCompactionThreshold() const { return compactionThreshold_; }
  int32_t getRestoreThreadNum() const { return restoreThreads_; }
  int32_t getMaintainPeriod() const { return maintainPeriod_; }
  int32_t getMetaCacheTimeout() const { return metaCacheTimeout_; }
  int64_t getRamCacheSize() const { return ramCacheSize_; }
  int64_t getSliceletRamCacheSize() const { return sliceletRamCacheSize_; }
  int64_t getSliceletTTLSeconds() const { return sliceletTtlSeconds_; }
  int32_t getCacheFileletWorkerThreads() const { return cacheFileletWorkerThreads_; }
  int64_t getMaxPendingFlushSliceletSize() const { return maxPendingFlushSliceletSize_; }
  int32_t getFlushSliceletThreads() const { return flushSliceletThreads_; }
  bool sliceletRejectEnabled() const { return sliceletRejectEnabled_; }
  int32_t getSliceletRejectThreshold() const { return sliceletRejectThreshold_; }
  // Largest range one slicelet read may ask for ("storage.slicelet.read.max.size";
  // unset or not above 0: the RPC body limit).
  int64_t getSliceletReadMaxSize() const {
    return sliceletReadMaxSize_ > 0 ? sliceletReadMaxSize_ : static_cast<int64_t>(rpcBodySize_);
  }
  // ---- under-storage and peer to peer ----
  const std::shared_ptr<YfsxFileStoreConf>& getFileStoreConf() const { return fileStoreConf_; }
  int32_t getYfsxP2PTrackerThreadNumber() const { return p2pTrackerThreads_; }
  int32_t getYfsxP2PTrackerMaxNumber() const { return p2pTrackerMax_; }
  int64_t getP2PObjectMaxLength() const { return p2pObjectMaxLength_; }
  int64_t getP2PBlockletMaxLength() const { return p2pBlockletMaxLength_; }
  const YdoStringListPtr& getP2PFilePrefixes() const { return p2pFilePrefixes_; }
  // ---- maintenance switches (recorded only) ----
  const YdoStringPtr& getTestSqliteDir() const { return testSqliteDir_; }
  int32_t getTestSqliteEntrySize() const { return testSqliteEntrySize_; }

 protected:
  void parseArguments() override;
  void parseConfigs() override;
  void setDefault() override;

 private:
  YdoStringPtr stsStr(const char* key, const char* def) const;
  int32_t stsInt(const char* key, int32_t def) const;
  // A data size; throws std::invalid_argument when the text is not one.
  int64_t stsDataSize(const char* key, const char* def) const;
  bool stsSwitch(const char* key, const char* def) const;
  void readNodeSettings();
  void readDataDirSettings();
  void readCacheSettings();
  void readP2PSettings();
  void validateDataDirs();
  // Pool sizes, the heartbeat interval and P2P lengths above 0; throws
  // std::invalid_argument.
  void validatePools() const;

  std::string storageSection_;
  std::string p2pSection_;
  // Why validateDataDirs left directories out, for the failure when none
  // is left.
  std::string droppedDataDirs_;

  YdoStringPtr testSqliteDir_;
  int32_t testSqliteEntrySize_ = -1;
  YdoStringPtr clusterId_;
  YdoStringPtr nsServerAddresses_;
  YdoStringPtr nodeAddress_;
  int64_t nodePort_ = -1;  // as read (64 bits), range-checked by setDefault
  YdoStringListPtr dataDirs_ = std::make_shared<YdoStringList>();
  YdoStringListPtr volumeTypes_ = std::make_shared<YdoStringList>();
  YcsCapacityListPtr capacities_ = std::make_shared<YcsCapacityList>();
  double highWatermark_ = -1.0;
  double lowWatermark_ = -1.0;
  int64_t watermarkCheckInterval_ = -1;
  int32_t accessUpdateInterval_ = -1;
  int64_t healthProbeCheckInterval_ = -1;
  int32_t handlerThreads_ = 40;
  int32_t cmdletThreads_ = 4;
  int32_t deleteThreads_ = 4;
  int32_t asyncTaskThreads_ = 4;
  int32_t taskletStuckSeconds_ = 60;
  int32_t taskletStuckThreadsMax_ = 16;
  int32_t dynamicCacheThreads_ = 40;
  int32_t dynamicCacheMax_ = 100;
  int32_t transferSessionMax_ = kDefaultTransferSessionMax;
  int32_t transferSessionMaxPerConnection_ = kDefaultTransferSessionMaxPerConnection;
  int32_t transferSessionMaxPerHost_ = kDefaultTransferSessionMaxPerHost;
  int32_t writeSessionTimeoutSeconds_ = kDefaultWriteSessionTimeoutSeconds;
  int32_t shortCircuitReadMax_ = kDefaultShortCircuitReadMax;
  int32_t rpcHandlers_ = -1;
  int32_t rpcTimeOut_ = -1;
  int32_t namespaceMemberTimeOut_ = 5000;
  int32_t rpcBodySize_ = -1;
  int32_t heartbeatIntervalMs_ = 5000;
  YdoStringPtr namespaceRequestUser_;
  YdoStringPtr mountSecretKey_;
  YdoStringListPtr adminHosts_ = std::make_shared<YdoStringList>();
  EvictionPolicy evictionPolicy_ = EvictionPolicy::ACCESS;
  bool enableCompaction_ = false;
  int32_t compactionPeriod_ = -1;
  int32_t compactionThreshold_ = 1000;
  int32_t restoreThreads_ = 10;
  int32_t maintainPeriod_ = 300;
  int32_t metaCacheTimeout_ = 120;
  int64_t ramCacheSize_ = 0;
  int64_t sliceletRamCacheSize_ = 1073741824;
  int64_t sliceletTtlSeconds_ = 604800;
  int32_t cacheFileletWorkerThreads_ = 50;
  int64_t maxPendingFlushSliceletSize_ = 1073741824;
  int32_t flushSliceletThreads_ = 20;
  bool sliceletRejectEnabled_ = false;
  int32_t sliceletRejectThreshold_ = 10;
  int64_t sliceletReadMaxSize_ = 0;
  std::shared_ptr<YfsxFileStoreConf> fileStoreConf_ = std::make_shared<YfsxFileStoreConf>();
  int32_t p2pTrackerThreads_ = 0;
  int32_t p2pTrackerMax_ = 10000;
  int64_t p2pObjectMaxLength_ = 1073741824;
  int64_t p2pBlockletMaxLength_ = 8388608;
  YdoStringListPtr p2pFilePrefixes_ = std::make_shared<YdoStringList>();
};

using YfsxStsOptionsPtr = std::shared_ptr<YfsxStsOptions>;
