#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/option_map.h"
#include "common/options.h"
#include "common/str_util.h"
#include "filestore/file_store_conf.h"

class YcomJsonData;

// Settings of the namespace service: its command line, the keys of the
// section "yelvofsx-namespace", the peer-to-peer keys of "yelvofsx-common",
// the derived authorization settings and the validation of the metadata
// directory. Filled once at start, then shared read-only by every service.
class YfsxNsOptions : public YcomOptions {
 public:
  static constexpr const char* kProgramName = "yelvofsx-namespaceservice";
  static constexpr const char* kNamespaceSection = "yelvofsx-namespace";
  static constexpr const char* kCommonSection = "yelvofsx-common";
  static constexpr const char* kConfDirVariable = "YELVOFSX_CONF_DIR";
  static constexpr const char* kConfNameVariable = "YELVOFSX_CONF_NAME";
  static constexpr const char* kDefaultConfDir = "/usr/lib/yelvofsx-current/conf";
  static constexpr const char* kVersion = "4.6.9";
  static constexpr const char* kGitRevision = "4.6.9-SNAPSHOT";
  static constexpr int64_t kDefaultAskBlockletsMax = 131072;

  explicit YfsxNsOptions(std::shared_ptr<YcomArguments> args);
  ~YfsxNsOptions() override;

  bool validate() override;
  void printHelp() override;
  YdoStringPtr getVersion() override;
  YdoStringPtr getGitRevision() override;
  void parseArguments() override;
  void parseConfigs() override;
  // Every key and value of "yelvofsx-namespace" as the file gives them.
  std::shared_ptr<YdoOptions> toYdoOptions();

  void toJson(YcomJsonData& json) const override;
  YdoStringPtr toString() const;

  // ---- RPC server and metadata ----
  // 1..65535 once validated, or 0 and below, which the start refuses.
  int32_t getRpcPort() const { return static_cast<int32_t>(std::max<int64_t>(rpcPort_, INT32_MIN)); }
  const YdoStringPtr& getMetaDir() const { return metaDir_; }
  const YdoStringPtr& getClusterId() const { return clusterId_; }
  int32_t getBlockletThreadNum() const { return blockletThreads_; }
  int32_t getFileletThreadNum() const { return fileletThreads_; }
  int32_t getLongRunningThreadNum() const { return longRunningThreads_; }
  int32_t getSysManagerThreadNum() const { return sysManagerThreads_; }
  int32_t getLockThreadNum() const { return lockThreads_; }
  int32_t getRpcBodySize() const { return rpcBodySize_; }
  bool usePthread() const { return usePthread_ != 0; }
  int32_t getEventDispatcherNum() const { return eventDispatcherNum_; }
  int64_t getMaxPendingRequests() const { return maxPendingRequests_; }
  int64_t getBackupThreadNum() const { return backupThreads_; }
  int32_t getBthreadConcurrency() const { return bthreadConcurrency_; }
  // A connection that leaves a request incomplete this long is closed (<= 0:
  // never); open RPC connections at most (<= 0: unlimited).
  int64_t getRpcRequestReadTimeoutMs() const { return rpcRequestReadTimeoutMs_; }
  int32_t getRpcMaxConnections() const { return rpcMaxConnections_; }
  int64_t getAsyncTaskBatchSize() const { return asyncTaskBatchSize_; }
  int64_t getAsyncTaskBatchSizePerNode() const { return asyncTaskBatchSizePerNode_; }
  // Seconds a file's cache commands may be out before they count as a
  // failed try (namespace.tasklet.timeout).
  int64_t getAsyncTaskExpiredPeriod() const { return asyncTaskExpiredPeriod_; }
  // Seconds without a heartbeat after which a storage service is offline:
  // it gets no new commands and its commands go to others.
  int64_t getStorageOfflineSeconds() const { return storageOfflineSeconds_; }
  // The hosts or addresses whose peers may act as storage services
  // ("namespace.storage.allowlist", comma-separated); none: any peer.
  const YdoStringListPtr& getStorageAllowlist() const { return storageAllowlist_; }
  // Failed tries of one file in one cache job before the job gives it up.
  int64_t getAsyncTaskFileMaxTries() const { return asyncTaskFileMaxTries_; }
  int32_t getBatchSize() const { return batchSize_; }
  int64_t getCacheSize() const { return cacheSize_; }
  bool getAtimeEnable() const { return atimeEnable_; }
  int64_t getCopySize() const { return copySize_; }
  int64_t getLockTimeout() const { return lockTimeout_; }
  int32_t getScanDeleteInterval() const { return scanDeleteInterval_; }
  int32_t getScanDeleteBatchSize() const { return scanDeleteBatchSize_; }
  int32_t getScanTaskInterval() const { return scanTaskInterval_; }
  int64_t getSyncInterval() const { return syncInterval_; }
  const YdoStringPtr& getLoadType() const { return loadType_; }
  int16_t getRootInodePermBits() const { return rootInodePermBits_; }
  int64_t getBlockletCacheSize() const { return blockletCacheSize_; }
  // Most blocklet records one ask-blocklets request (1005) may ask for by
  // index range ("namespace.blocklet.ask.max.count", 131072: 1 TiB of
  // file); a wider range is refused. A block-locations reply (3011) names
  // at most the blocks that many blocklets cover. Not above 0: the default.
  int64_t getAskBlockletsMax() const { return askBlockletsMax_ > 0 ? askBlockletsMax_ : kDefaultAskBlockletsMax; }

  // ---- Metadata backend ----
  const YdoStringPtr& getRaftInitialConf() const { return raftInitialConf_; }
  int32_t getRaftSnapshotInterval() const { return raftSnapshotInterval_; }
  int32_t getRaftElectionTimeoutMs() const { return raftElectionTimeoutMs_; }
  int32_t getRaftOwnPort() const { return static_cast<int32_t>(raftOwnPort_); }
  int32_t getRaftSnapshotPort() const { return static_cast<int32_t>(raftSnapshotPort_); }
  int32_t getRaftBackendProcessThreadNum() const { return raftProcessThreads_; }
  int32_t getRaftMaxBatchPerMergedBatch() const { return raftMergedBatchCount_; }
  int64_t getRaftMaxRequestBytesPerMergedBatch() const { return raftMergedBatchBytes_; }
  int32_t getStatisticsInternval() const { return statisticsInterval_; }
  int64_t getStatisticsBatchSize() const { return statisticsBatchSize_; }
  const YdoStringPtr& getStoreBackendType() const { return backendType_; }
  bool isYdoxRocksBackend() const { return YdoStrUtil::equals(backendType_, "rocksdb"); }
  bool isYdoxRaftBackend() const { return YdoStrUtil::equals(backendType_, "raft"); }
  int32_t getHostId() const { return hostId_; }

  // ---- Audit log (values set only when the audit log is on) ----
  bool isAuditLogEnabled() const { return auditLogEnabled_; }
  const YdoStringPtr& getAuditLogEndpoint() const { return auditLogEndpoint_; }
  const YdoStringPtr& getAuditLogKey() const { return auditLogKey_; }
  const YdoStringPtr& getAuditLogSecret() const { return auditLogSecret_; }
  const YdoStringPtr& getAuditLogBucket() const { return auditLogBucket_; }

  // ---- Peer to peer ----
  int32_t getP2PTrackerThreadNumber() const { return p2pTrackerThreads_; }
  int32_t getP2PTrackerMaxNumber() const { return p2pTrackerMax_; }
  const YdoStringListPtr& getP2PFilePrefixes() const { return p2pFilePrefixes_; }

  // ---- Store settings: the common section as written in the file ----
  const std::shared_ptr<YfsxFileStoreConf>& getFileStoreConf() const { return fileStoreConf_; }

  // ---- Authorization and authentication ----
  // Absent for an absent or empty scheme; empty for a scheme without method.
  YdoStringPtr getAuthMethod(const YdoStringPtr& scheme) const;
  const std::shared_ptr<YdoOptions>& getObjectAuthMethods() const { return objectAuthMethods_; }
  const std::shared_ptr<YdoOptions>& getAuthProviderOptions() const { return authProviderOptions_; }
  bool getBootupJvm() const { return bootupJvm_; }
  bool isAuthenticationEnabled() const { return authenticationEnabled_; }
  const YdoStringPtr& getKeytabFilePath() const { return keytab_; }
  const YdoStringPtr& getPrincipal() const { return principal_; }
  bool allowClientSelfAuth() const { return allowClientSelfAuth_; }
  const YdoStringPtr& getNimboCredentialProvider() const { return nimboCredentialProvider_; }
  // How long a security-token call (4200) keeps asking the credential
  // provider ("namespace.nimbo.credential.timeout.ms"); new attempts stop
  // after it.
  int64_t getNimboCredentialTimeoutMs() const { return nimboCredentialTimeoutMs_; }
  const YdoStringPtr& getPluginDir() const { return pluginDir_; }
  const YdoStringPtr& getAuthPluginLogDir() const { return authPluginLogDir_; }
  int32_t getAuthLogVerbose() const { return authLogVerbose_; }
  // The plug-in's PLAIN user database ("sasl.sasldb.path"); empty: its own.
  const YdoStringPtr& getAuthSasldbPath() const { return authSasldbPath_; }
  // How long a completed SASL session stays usable.
  int32_t getSaslSessionExpirySeconds() const { return saslSessionExpirySeconds_; }
  // Seconds an unfinished SASL exchange is kept.
  int32_t getSaslExchangeTimeoutSeconds() const { return saslExchangeTimeoutSeconds_; }
  static YdoStringPtr getKrb5ConfigFile();
  const std::string& getSuperGroup() const { return superGroup_; }
  // The administrative user (mount, unmount, releasing others' locks).
  const std::string& getSuperUser() const { return superUser_; }
  // Whether unlocking a live lock requires its owner (or the super user).
  bool getLockOwnerCheck() const { return lockOwnerCheck_; }

  // ---- Mount table ----
  // 64 hex digits: the AES-256 key of mount credentials at rest; empty:
  // credentials are stored as given.
  const YdoStringPtr& getMountSecretKey() const { return mountSecretKey_; }
  // Directories under which "local" under paths may be mounted; none: no
  // local mounts.
  const YdoStringListPtr& getMountLocalRoots() const { return mountLocalRoots_; }
  // The directories every "local" path a call names must lie under: those
  // of the store setting "yelvofsx.local.roots" when it names any,
  // otherwise the mount roots.
  std::vector<std::string> getLocalRoots() const;

 private:
  YdoStringPtr nsStr(const char* key, const char* def);
  int32_t nsInt(const char* key, int32_t def);
  int64_t nsInt64(const char* key, int64_t def);
  int64_t nsPort(const char* key, int64_t def);
  // Strict: exactly "true".
  bool nsStrictBool(const char* key, const char* def);
  // Loose: "true", "1", "TRUE" or "True".
  bool nsLooseBool(const char* key, const char* def);

  std::string nsSection_;
  std::string commonSectionPrefix_;

  // Ports as read (64 bits), range-checked by validate.
  int64_t rpcPort_ = -1;
  YdoStringPtr metaDir_;
  YdoStringPtr clusterId_;
  int32_t blockletThreads_ = 100;
  int32_t fileletThreads_ = 200;
  int32_t adminThreads_ = 4;
  int32_t longRunningThreads_ = 20;
  int32_t sysManagerThreads_ = 10;
  int32_t lockThreads_ = 1;
  int32_t rpcBodySize_ = 268435456;
  int32_t usePthread_ = 0;
  int32_t eventDispatcherNum_ = 1;
  int64_t maxPendingRequests_ = 100;
  int64_t backupThreads_ = 50;
  int32_t bthreadConcurrency_ = -1;
  int64_t rpcRequestReadTimeoutMs_ = 60000;
  int32_t rpcMaxConnections_ = 10000;
  int64_t asyncTaskBatchSize_ = 2000;
  int64_t asyncTaskBatchSizePerNode_ = 500;
  int64_t asyncTaskFileMaxTries_ = 3;
  int64_t asyncTaskExpiredPeriod_ = 600;
  int64_t storageOfflineSeconds_ = 20;
  int32_t batchSize_ = 10;
  int64_t cacheSize_ = 100000;
  bool atimeEnable_ = false;
  int64_t copySize_ = 1073741824;
  int64_t lockletTimeout_ = 600;
  int64_t lockTimeout_ = 600;
  int32_t scanDeleteInterval_ = 20;
  int32_t scanDeleteBatchSize_ = 5000;
  int32_t scanTaskInterval_ = 20;
  int64_t syncInterval_ = -1;
  YdoStringPtr loadType_;
  int16_t rootInodePermBits_ = 509;
  int64_t blockletCacheSize_ = 1000000;
  int64_t askBlockletsMax_ = kDefaultAskBlockletsMax;
  bool rocksdbWalAsync_ = false;
  YdoStringPtr raftInitialConf_;
  int32_t raftSnapshotInterval_ = 3600;
  int32_t raftElectionTimeoutMs_ = 5000;
  int64_t raftOwnPort_ = 0;
  int64_t raftSnapshotPort_ = 0;
  int32_t raftProcessThreads_ = 3;
  int32_t raftMergedBatchCount_ = 1000;
  int64_t raftMergedBatchBytes_ = 10485760;
  bool raftLimitLeadership_ = false;
  int32_t statisticsInterval_ = 60;
  int64_t statisticsBatchSize_ = 100000;
  YdoStringPtr backendType_;
  bool auditLogEnabled_ = false;
  YdoStringPtr auditLogEndpoint_ = YdoStrUtil::toPtr();
  YdoStringPtr auditLogKey_ = YdoStrUtil::toPtr();
  YdoStringPtr auditLogSecret_ = YdoStrUtil::toPtr();
  YdoStringPtr auditLogBucket_ = YdoStrUtil::toPtr();
  YdoStringPtr sysInfoEndpoint_;
  YdoStringPtr sysInfoKey_;
  YdoStringPtr sysInfoSecret_;
  YdoStringPtr sysInfoUri_;
  int32_t hostId_ = 1;
  int32_t dumpThreads_ = 5;
  int32_t dumpQueueSize_ = 5;
  int64_t dumpBatchSize_ = 10000;
  int32_t p2pTrackerThreads_ = 0;
  int32_t p2pTrackerMax_ = 10000;
  YdoStringListPtr p2pFilePrefixes_ = std::make_shared<YdoStringList>();
  std::shared_ptr<YfsxFileStoreConf> fileStoreConf_ = std::make_shared<YfsxFileStoreConf>();
  YdoStringListPtr authSchemes_ = std::make_shared<YdoStringList>();
  std::shared_ptr<YdoOptions> objectAuthMethods_ = std::make_shared<YdoOptions>();
  std::shared_ptr<YdoOptions> authProviderOptions_ = std::make_shared<YdoOptions>();
  bool bootupJvm_ = false;
  YdoStringPtr authLoggerLevel_;
  YdoStringPtr authPolicyDir_;
  bool authenticationEnabled_ = false;
  YdoStringPtr keytab_;
  YdoStringPtr principal_;
  bool allowClientSelfAuth_ = false;
  YdoStringPtr authToLocal_;
  YdoStringPtr nimboCredentialProvider_;
  int64_t nimboCredentialTimeoutMs_ = 10000;
  YdoStringPtr pluginDir_;
  YdoStringPtr authPluginLogDir_;
  int32_t authLogVerbose_ = 0;
  YdoStringPtr authSasldbPath_;
  int32_t saslSessionExpirySeconds_ = 300;
  int32_t saslExchangeTimeoutSeconds_ = 30;
  std::string superGroup_ = "hadoop";
  std::string superUser_ = "hadoop";
  bool lockOwnerCheck_ = true;
  YdoStringPtr mountSecretKey_;
  YdoStringListPtr mountLocalRoots_ = std::make_shared<YdoStringList>();
  YdoStringListPtr storageAllowlist_ = std::make_shared<YdoStringList>();
};
