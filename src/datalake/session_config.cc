#include "datalake/session_config.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "common/config_table.h"
#include "datalake/lkv_context.h"

namespace {

template <typename T>
using YlkvConfigDefault = YcomConfigDefault<T>;

}  // namespace

const std::string* YlkvSessionConfig::find(const std::string& key) const {
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &it->second;
}

bool YlkvSessionConfig::getBool(const std::string& key, bool def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToBool(v->c_str(), YdoConvStyle::kPlain);
}

int32_t YlkvSessionConfig::getInt32(const std::string& key, int32_t def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToInt32(v->c_str(), YdoConvStyle::kPlain);
}

int64_t YlkvSessionConfig::getInt64(const std::string& key, int64_t def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToInt64(v->c_str(), YdoConvStyle::kPlain);
}

double YlkvSessionConfig::getDouble(const std::string& key, double def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToDouble(v->c_str(), YdoConvStyle::kPlain);
}

std::string YlkvSessionConfig::getString(const std::string& key, const std::string& def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : *v;
}

int32_t YlkvSessionConfig::getDefaultConcurrency() {
  return std::max<int32_t>(16, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

void YlkvSessionConfig::validate(const std::shared_ptr<YlkvContext>& ctx) const {
  if (tmpDataDirs == nullptr || tmpDataDirs->empty()) {
    ctx->setStatus(YfsStatus::Corruption("fs.nimbo.tmp.data.dirs should not empty"));
  }
}

void YlkvSessionConfig::load(const std::shared_ptr<YdoOptions>& options) {
  options_ = options ? options->getAll() : std::map<std::string, std::string>();
  const int32_t concurrency = getDefaultConcurrency();
  std::string tmpDirsText;
  const std::vector<YlkvConfigDefault<bool>> flags = {
      {&rpcTcpNoDelay, "rpc.client.connect.tcpnodelay", true},
      {&readShortCircuit, "dfs.client.read.shortcircuit", true},
      {&replaceDatanodeOnFailure, "output.replace-datanode-on-failure", true},
      {&notRetryAnotherNode, "input.notretry-another-node", false},
      {&localReadMappedFile, "input.localread.mappedfile", true},
      {&legacyLocalBlockReader, "dfs.client.use.legacy.blockreader.local", false},
      {&secondLevelDomainEnable, "fs.nimbo.second.level.domain.enable", false},
      {&httpsEnable, "fs.nimbo.https.enable", false},
      {&secondarySecondLevelDomainEnable, "fs.nimbo.secondary.second.level.domain.enable", false},
      {&secondaryHttpsEnable, "fs.nimbo.secondary.https.enable", false},
      {&semiManaged, "fs.nimbo.semi-managed", false},
      {&tmpDataCleanerEnable, "fs.nimbo.tmp.data.cleaner.enable", true},
      {&readOnlyEnable, "fs.nimbo.read.only.enable", false},
      {&checksumCrc64Enable, "fs.nimbo.checksum.crc64.enable", true},
      {&checksumMd5Enable, "fs.nimbo.checksum.md5.enable", false},
  };
  const std::vector<YlkvConfigDefault<int32_t>> ints = {
      {&rpcMaxIdle, "rpc.client.max.idle", 10000, CheckGE1},
      {&rpcPingInterval, "rpc.client.ping.interval", 10000},
      {&rpcConnectTimeout, "rpc.client.connect.timeout", 600000},
      {&rpcReadTimeout, "rpc.client.read.timeout", 3600000},
      {&rpcWriteTimeout, "rpc.client.write.timeout", 3600000},
      {&rpcSocketLingerTimeout, "rpc.client.socekt.linger.timeout", -1},
      {&rpcConnectRetry, "rpc.client.connect.retry", 10, CheckGE1},
      {&rpcTimeout, "rpc.client.timeout", 3600000},
      {&defaultReplica, "dfs.default.replica", 3, CheckGE1},
      {&progressCheckInterval, "dfs.progress.check.interval.millsecond", 3000},
      {&inputConnectTimeout, "input.connect.timeout", 600000},
      {&inputReadTimeout, "input.read.timeout", 3600000},
      {&inputWriteTimeout, "input.write.timeout", 3600000},
      {&localReadBufferSize, "input.localread.default.buffersize", 1048576, CheckGE1},
      {&prefetchSize, "dfs.prefetchsize", 10, CheckGE1},
      {&readGetBlockInfoRetry, "input.read.getblockinfo.retry", 3, CheckGE1},
      {&localBlockInfoCacheSize, "input.localread.blockinfo.cachesize", 1000, CheckGE1},
      {&readMaxRetry, "input.read.max.retry", 60, CheckGE1},
      {&outputChunkSize, "output.default.chunksize", 512, CheckMultipleOf512},
      {&outputPacketSize, "output.default.packetsize", 65536},
      {&outputWriteRetry, "output.default.write.retry", 5, CheckGE1},
      {&outputConnectTimeout, "output.connect.timeout", 600000},
      {&outputReadTimeout, "output.read.timeout", 3600000},
      {&outputWriteTimeout, "output.write.timeout", 3600000},
      {&outputCloseTimeout, "output.close.timeout", 3600000},
      {&outputPacketPoolSize, "output.packetpool.size", 64},
      {&outputHeartbeatInterval, "output.heeartbeat.interval", 10000},
      {&failoverMaxAttempts, "dfs.client.failover.max.attempts", 15, CheckGE0},
      {&shortCircuitStreamsCacheSize, "dfs.client.read.shortcircuit.streams.cache.size", 256, CheckGE0},
      {&socketCacheExpiry, "dfs.client.socketcache.expiryMsec", 3000, CheckGE0},
      {&socketCacheCapacity, "dfs.client.socketcache.capacity", 16, CheckGE0},
      {&readaheadBufferSize, "fs.nimbo.read.readahead.buffer.size", 1048576},
      {&readaheadBufferCount, "fs.nimbo.read.readahead.buffer.count", 4},
      {&readaheadMaxBufferCount, "fs.nimbo.read.readahead.max.buffer.count", 48},
      {&readSequenceAmbiguityRange, "fs.nimbo.read.sequence.ambiguity.range", 2097152},
      {&uploadMaxPendingTasksPerStream, "fs.nimbo.upload.max.pending.tasks.per.stream", 10},
      {&uploadThreadConcurrency, "fs.nimbo.upload.thread.concurrency", concurrency},
      {&uploadQueueSize, "fs.nimbo.upload.queue.size", concurrency},
      {&downloadThreadConcurrency, "fs.nimbo.download.thread.concurrency", concurrency},
      {&downloadQueueSize, "fs.nimbo.download.queue.size", concurrency},
      {&maxConnectionsPerHost, "fs.nimbo.max.connections.per.host", 100},
      {&retryCount, "fs.nimbo.retry.count", 5},
      {&retryInterval, "fs.nimbo.retry.interval.millisecond", 500},
      {&timeout, "fs.nimbo.timeout.millisecond", 31000},
      {&connectionTimeout, "fs.nimbo.connection.timeout.millisecond", 3100},
      {&tmpDataCleanerMinHour, "fs.nimbo.tmp.data.cleaner.min.hour", 24},
      {&idleTimeout, "fs.nimbo.idle.timeout.millisecond", 31000},
      {&secondaryMaxConnectionsPerHost, "fs.nimbo.secondary.max.connections.per.host", 100},
      {&secondaryRetryCount, "fs.nimbo.secondary.retry.count", 5},
      {&secondaryRetryInterval, "fs.nimbo.secondary.retry.interval.millisecond", 500},
      {&secondaryTimeout, "fs.nimbo.secondary.timeout.millisecond", 31000},
      {&secondaryConnectionTimeout, "fs.nimbo.secondary.connection.timeout.millisecond", 3100},
      {&secondaryIdleTimeout, "fs.nimbo.secondary.idle.timeout.millisecond", 31000},
      {&flushInterval, "fs.nimbo.flush.interval.millisecond", -1},
      {&rpcThreadConcurrency, "fs.nimbo.rpc.thread.concurrency", concurrency},
  };
  const std::vector<YlkvConfigDefault<int64_t>> longs = {
      {&defaultBlockSize, "dfs.default.blocksize", 67108864, CheckMultipleOf512L},
      {&randomWriteSyncInterval, "fs.nimbo.randomwrite.sync.interval.millisecond", 0},
      {&memoryBufferSizeMaxMb, "fs.nimbo.memory.buffer.size.max.mb", 6144},
      {&serverDefaultsValidityPeriod, "fs.nimbo.server-defaults.validity.period.ms", 3600000},
  };
  const std::vector<YlkvConfigDefault<double>> doubles = {
      {&memoryBufferSizeWatermark, "fs.nimbo.memory.buffer.size.watermark", 0.3},
  };
  const std::vector<YlkvConfigDefault<std::string>> texts = {
      {&authenticationMethod, "hadoop.security.authentication", "simple"},
      {&domainSocketPath, "dfs.domain.socket.path", ""},
      {&tmpDirsText, "fs.nimbo.tmp.data.dirs", "/tmp/"},
      {&endpoint, "fs.nimbo.endpoint", ""},
      {&dataEndpoint, "fs.nimbo.data.endpoint", ""},
      {&accessKeyId, "fs.nimbo.accessKeyId", ""},
      {&accessKeySecret, "fs.nimbo.accessKeySecret", ""},
      {&securityToken, "fs.nimbo.securityToken", ""},
      {&providerEndpoint, "fs.nimbo.provider.endpoint", ""},
      {&providerFormat, "fs.nimbo.provider.format", "JSON"},
      {&userAgentModule, "fs.nimbo.user.agent.module", ""},
      {&userAgentFeatures, "fs.nimbo.user.agent.features", ""},
      {&userAgentExtended, "fs.nimbo.user.agent.extended", ""},
      {&secondaryEndpoint, "fs.nimbo.secondary.endpoint", ""},
      {&secondaryAccessKeyId, "fs.nimbo.secondary.accessKeyId", ""},
      {&secondaryAccessKeySecret, "fs.nimbo.secondary.accessKeySecret", ""},
      {&secondarySecurityToken, "fs.nimbo.secondary.securityToken", ""},
      {&secondaryProviderEndpoint, "fs.nimbo.secondary.provider.endpoint", ""},
      {&secondaryProviderFormat, "fs.nimbo.secondary.provider.format", ""},
      {&namespaceName, "namespace.name", ""},
      {&nimboUser, "fs.nimbo.user", "defaultUser"},
      {&clientAddress, "fs.nimbo.client.address", "localhost"},
      {&checksumCombineMode, "fs.nimbo.checksum.combine.mode", "COMPOSITE_CRC"},
  };
  for (const auto& row : flags) *row.field = getBool(row.key, row.defaultValue);
  for (const auto& row : ints) {
    *row.field = getInt32(row.key, row.defaultValue);
    if (row.check != nullptr) row.check(row.key, *row.field);
  }
  for (const auto& row : longs) {
    *row.field = getInt64(row.key, row.defaultValue);
    if (row.check != nullptr) row.check(row.key, *row.field);
  }
  for (const auto& row : doubles) *row.field = getDouble(row.key, row.defaultValue);
  for (const auto& row : texts) *row.field = getString(row.key, row.defaultValue);
  if (!tmpDirsText.empty()) tmpDataDirs = SplitDirectoryList(tmpDirsText);
}
