// YlkvSessionConfig: the settings of one data-lake store system, loaded
// once from its option map by exact key, then only read (from any thread,
// without a lock). Every field is the value of the setting named beside it.
// The record holds access secrets in the clear: it is never printed, and
// nothing here logs the option map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/option_map.h"
#include "common/str_util.h"

class YlkvContext;

class YlkvSessionConfig {
 public:
  YlkvSessionConfig() = default;
  YlkvSessionConfig(const YlkvSessionConfig&) = delete;
  YlkvSessionConfig& operator=(const YlkvSessionConfig&) = delete;

  // Copies the options, then parses and checks every setting in table
  // order. Throws std::runtime_error at the first bad value; the record
  // must not be used afterwards.
  void load(const std::shared_ptr<YdoOptions>& options);
  // Corruption "fs.nimbo.tmp.data.dirs should not empty" on the context
  // when the directory list is null or empty.
  void validate(const std::shared_ptr<YlkvContext>& ctx) const;

  // Lookups in the copied options by exact key; the default when absent.
  // The typed forms throw on a present value that does not parse.
  bool getBool(const std::string& key, bool def) const;
  int32_t getInt32(const std::string& key, int32_t def) const;
  int64_t getInt64(const std::string& key, int64_t def) const;
  double getDouble(const std::string& key, double def) const;
  std::string getString(const std::string& key, const std::string& def) const;

  // max(16, hardware threads).
  static int32_t getDefaultConcurrency();

  bool isReadOnly() const { return readOnlyEnable; }
  int32_t getDefaultReplica() const { return defaultReplica; }
  int32_t getPrefetchSize() const { return prefetchSize; }
  int32_t getMaxGetBlockInfoRetry() const { return readGetBlockInfoRetry; }
  int32_t getMaxReadBlockRetry() const { return readMaxRetry; }
  int32_t getCloseFileTimeout() const { return outputCloseTimeout; }
  int32_t getHeartBeatInterval() const { return outputHeartbeatInterval; }
  int32_t getPreReadBlockSize() const { return readaheadBufferSize; }
  int32_t getMaxPrefetchCount() const { return readaheadMaxBufferCount; }
  int32_t getSequenceReadRange() const { return readSequenceAmbiguityRange; }
  int32_t getMaxPendingUpload() const { return uploadMaxPendingTasksPerStream; }
  int32_t getUploadThreads() const { return uploadThreadConcurrency; }
  int32_t getUploadQueueSize() const { return uploadQueueSize; }
  int32_t getDownloadThreads() const { return downloadThreadConcurrency; }
  int32_t getDownloadQueueSize() const { return downloadQueueSize; }
  int32_t getBthreadConcurrency() const { return rpcThreadConcurrency; }
  int64_t getDefaultBlockSize() const { return defaultBlockSize; }
  int64_t getLkvBlocksUpdateInterval() const { return randomWriteSyncInterval; }
  int64_t getMaxBufferSize() const { return memoryBufferSizeMaxMb; }
  double getBufferSizeWatermark() const { return memoryBufferSizeWatermark; }
  // "fs.nimbo.tmp.data.dirs" split at "," (pieces trimmed, empty ones
  // dropped); null while the text was empty.
  const YdoStringListPtr& getTempDataDirs() const { return tmpDataDirs; }
  const std::string& getChecksumMode() const { return checksumCombineMode; }

  // Boolean settings.
  bool rpcTcpNoDelay = false;             // rpc.client.connect.tcpnodelay
  bool readShortCircuit = false;          // dfs.client.read.shortcircuit
  bool replaceDatanodeOnFailure = false;  // output.replace-datanode-on-failure
  bool notRetryAnotherNode = false;       // input.notretry-another-node
  bool localReadMappedFile = false;       // input.localread.mappedfile
  bool legacyLocalBlockReader = false;    // dfs.client.use.legacy.blockreader.local
  bool secondLevelDomainEnable = false;   // fs.nimbo.second.level.domain.enable
  bool httpsEnable = false;               // fs.nimbo.https.enable
  bool secondarySecondLevelDomainEnable = false;  // fs.nimbo.secondary.second.level.domain.enable
  bool secondaryHttpsEnable = false;      // fs.nimbo.secondary.https.enable
  bool semiManaged = false;               // fs.nimbo.semi-managed
  bool tmpDataCleanerEnable = false;      // fs.nimbo.tmp.data.cleaner.enable
  bool readOnlyEnable = false;            // fs.nimbo.read.only.enable
  bool checksumCrc64Enable = false;       // fs.nimbo.checksum.crc64.enable
  bool checksumMd5Enable = false;         // fs.nimbo.checksum.md5.enable

  // 32-bit settings.
  int32_t rpcMaxIdle = 0;                 // rpc.client.max.idle
  int32_t rpcPingInterval = 0;            // rpc.client.ping.interval
  int32_t rpcConnectTimeout = 0;          // rpc.client.connect.timeout
  int32_t rpcReadTimeout = 0;             // rpc.client.read.timeout
  int32_t rpcWriteTimeout = 0;            // rpc.client.write.timeout
  int32_t rpcSocketLingerTimeout = 0;     // rpc.client.socekt.linger.timeout
  int32_t rpcConnectRetry = 0;            // rpc.client.connect.retry
  int32_t rpcTimeout = 0;                 // rpc.client.timeout
  int32_t defaultReplica = 0;             // dfs.default.replica
  int32_t progressCheckInterval = 0;      // dfs.progress.check.interval.millsecond
  int32_t inputConnectTimeout = 0;        // input.connect.timeout
  int32_t inputReadTimeout = 0;           // input.read.timeout
  int32_t inputWriteTimeout = 0;          // input.write.timeout
  int32_t localReadBufferSize = 0;        // input.localread.default.buffersize
  int32_t prefetchSize = 0;               // dfs.prefetchsize
  int32_t readGetBlockInfoRetry = 0;      // input.read.getblockinfo.retry
  int32_t localBlockInfoCacheSize = 0;    // input.localread.blockinfo.cachesize
  int32_t readMaxRetry = 0;               // input.read.max.retry
  int32_t outputChunkSize = 0;            // output.default.chunksize
  int32_t outputPacketSize = 0;           // output.default.packetsize
  int32_t outputWriteRetry = 0;           // output.default.write.retry
  int32_t outputConnectTimeout = 0;       // output.connect.timeout
  int32_t outputReadTimeout = 0;          // output.read.timeout
  int32_t outputWriteTimeout = 0;         // output.write.timeout
  int32_t outputCloseTimeout = 0;         // output.close.timeout
  int32_t outputPacketPoolSize = 0;       // output.packetpool.size
  int32_t outputHeartbeatInterval = 0;    // output.heeartbeat.interval
  int32_t failoverMaxAttempts = 0;        // dfs.client.failover.max.attempts
  int32_t shortCircuitStreamsCacheSize = 0;  // dfs.client.read.shortcircuit.streams.cache.size
  int32_t socketCacheExpiry = 0;          // dfs.client.socketcache.expiryMsec
  int32_t socketCacheCapacity = 0;        // dfs.client.socketcache.capacity
  int32_t readaheadBufferSize = 0;        // fs.nimbo.read.readahead.buffer.size
  int32_t readaheadBufferCount = 0;       // fs.nimbo.read.readahead.buffer.count
  int32_t readaheadMaxBufferCount = 0;    // fs.nimbo.read.readahead.max.buffer.count
  int32_t readSequenceAmbiguityRange = 0;  // fs.nimbo.read.sequence.ambiguity.range
  int32_t uploadMaxPendingTasksPerStream = 0;  // fs.nimbo.upload.max.pending.tasks.per.stream
  int32_t uploadThreadConcurrency = 0;    // fs.nimbo.upload.thread.concurrency
  int32_t uploadQueueSize = 0;            // fs.nimbo.upload.queue.size
  int32_t downloadThreadConcurrency = 0;  // fs.nimbo.download.thread.concurrency
  int32_t downloadQueueSize = 0;          // fs.nimbo.download.queue.size
  int32_t maxConnectionsPerHost = 0;      // fs.nimbo.max.connections.per.host
  int32_t retryCount = 0;                 // fs.nimbo.retry.count
  int32_t retryInterval = 0;              // fs.nimbo.retry.interval.millisecond
  int32_t timeout = 0;                    // fs.nimbo.timeout.millisecond
  int32_t connectionTimeout = 0;          // fs.nimbo.connection.timeout.millisecond
  int32_t tmpDataCleanerMinHour = 0;      // fs.nimbo.tmp.data.cleaner.min.hour
  int32_t idleTimeout = 0;                // fs.nimbo.idle.timeout.millisecond
  int32_t secondaryMaxConnectionsPerHost = 0;  // fs.nimbo.secondary.max.connections.per.host
  int32_t secondaryRetryCount = 0;        // fs.nimbo.secondary.retry.count
  int32_t secondaryRetryInterval = 0;     // fs.nimbo.secondary.retry.interval.millisecond
  int32_t secondaryTimeout = 0;           // fs.nimbo.secondary.timeout.millisecond
  int32_t secondaryConnectionTimeout = 0;  // fs.nimbo.secondary.connection.timeout.millisecond
  int32_t secondaryIdleTimeout = 0;       // fs.nimbo.secondary.idle.timeout.millisecond
  int32_t flushInterval = 0;              // fs.nimbo.flush.interval.millisecond
  int32_t rpcThreadConcurrency = 0;       // fs.nimbo.rpc.thread.concurrency

  // 64-bit settings.
  int64_t defaultBlockSize = 0;           // dfs.default.blocksize
  int64_t randomWriteSyncInterval = 0;    // fs.nimbo.randomwrite.sync.interval.millisecond
  int64_t memoryBufferSizeMaxMb = 0;      // fs.nimbo.memory.buffer.size.max.mb
  int64_t serverDefaultsValidityPeriod = 0;  // fs.nimbo.server-defaults.validity.period.ms

  // Double setting.
  double memoryBufferSizeWatermark = 0;   // fs.nimbo.memory.buffer.size.watermark

  // Text settings.
  std::string authenticationMethod;       // hadoop.security.authentication
  std::string domainSocketPath;           // dfs.domain.socket.path
  std::string endpoint;                   // fs.nimbo.endpoint
  std::string dataEndpoint;               // fs.nimbo.data.endpoint
  std::string accessKeyId;                // fs.nimbo.accessKeyId
  std::string accessKeySecret;            // fs.nimbo.accessKeySecret
  std::string securityToken;              // fs.nimbo.securityToken
  std::string providerEndpoint;           // fs.nimbo.provider.endpoint
  std::string providerFormat;             // fs.nimbo.provider.format
  std::string userAgentModule;            // fs.nimbo.user.agent.module
  std::string userAgentFeatures;          // fs.nimbo.user.agent.features
  std::string userAgentExtended;          // fs.nimbo.user.agent.extended
  std::string secondaryEndpoint;          // fs.nimbo.secondary.endpoint
  std::string secondaryAccessKeyId;       // fs.nimbo.secondary.accessKeyId
  std::string secondaryAccessKeySecret;   // fs.nimbo.secondary.accessKeySecret
  std::string secondarySecurityToken;     // fs.nimbo.secondary.securityToken
  std::string secondaryProviderEndpoint;  // fs.nimbo.secondary.provider.endpoint
  std::string secondaryProviderFormat;    // fs.nimbo.secondary.provider.format
  std::string namespaceName;              // namespace.name
  std::string nimboUser;                  // fs.nimbo.user
  std::string clientAddress;              // fs.nimbo.client.address
  std::string checksumCombineMode;        // fs.nimbo.checksum.combine.mode

  YdoStringListPtr tmpDataDirs;

 private:
  const std::string* find(const std::string& key) const;

  std::map<std::string, std::string> options_;
};

using YlkvSessionConfigPtr = std::shared_ptr<YlkvSessionConfig>;
