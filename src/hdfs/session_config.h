// YhdfsSessionConfig: the settings of one HDFS store system, loaded once
// from its option map by exact key, then only read (from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/option_map.h"
#include "common/str_util.h"

class YhdfsSessionConfig {
 public:
  YhdfsSessionConfig() = default;
  YhdfsSessionConfig(const YhdfsSessionConfig&) = default;
  YhdfsSessionConfig& operator=(const YhdfsSessionConfig&) = default;

  // Copies the options, then parses and checks every setting in the fixed
  // order. Throws std::runtime_error (parse failure or failed check) at the
  // first bad value; the record must not be used afterwards.
  void load(const std::shared_ptr<YdoOptions>& options);

  // Lookups in the copied options by exact key. The typed forms throw on a
  // present value that does not parse; the forms without a default throw
  // "Config key: <key> not found" for an absent key.
  bool getBool(const std::string& key, bool def) const;
  int32_t getInt32(const std::string& key, int32_t def) const;
  int64_t getInt64(const std::string& key, int64_t def) const;
  double getDouble(const std::string& key, double def) const;
  std::string getString(const std::string& key, const std::string& def) const;
  bool getBool(const std::string& key) const;
  int32_t getInt32(const std::string& key) const;
  int64_t getInt64(const std::string& key) const;
  double getDouble(const std::string& key) const;
  std::string getString(const std::string& key) const;

  // Over the copied options in key order.
  size_t hash_value() const;

  int32_t getRpcMaxIdleTime() const { return rpcMaxIdle_; }
  int32_t getRpcPingTimeout() const { return rpcPingInterval_; }
  int32_t getRpcConnectTimeout() const { return rpcConnectTimeout_; }
  int32_t getRpcReadTimeout() const { return rpcReadTimeout_; }
  int32_t getRpcWriteTimeout() const { return rpcWriteTimeout_; }
  int32_t getRpcMaxRetryOnConnect() const { return rpcConnectRetry_; }
  void setRpcMaxRetryOnConnect(int32_t v) { rpcConnectRetry_ = v; }
  int32_t getRpcMaxHaRetry() const { return failoverMaxAttempts_; }
  int32_t getRpcSocketLingerTimeout() const { return rpcSocketLinger_; }
  int32_t getRpcTimeout() const { return rpcTimeout_; }
  bool isRpcTcpNoDelay() const { return rpcTcpNoDelay_; }
  const std::string& getRpcAuthMethod() const { return authMethod_; }
  int32_t getDefaultReplica() const { return defaultReplica_; }
  int64_t getDefaultBlockSize() const { return defaultBlockSize_; }
  bool doUseMappedFile() const { return localReadMappedFile_; }
  bool isReadFromLocal() const { return readShortCircuit_; }
  // Whether block reads try a local replica's files: the setting, and a way
  // to be handed them (the domain socket, or the legacy local reader).
  bool readsShortCircuit() const {
    return readShortCircuit_ && (legacyLocalBlockReader_ || !domainSocketPath_.empty());
  }
  bool doesNotRetryAnotherNode() const { return notRetryAnotherNode_; }
  bool isLegacyLocalBlockReader() const { return legacyLocalBlockReader_; }
  int32_t getInputConnTimeout() const { return inputConnectTimeout_; }
  int32_t getInputReadTimeout() const { return inputReadTimeout_; }
  int32_t getInputWriteTimeout() const { return inputWriteTimeout_; }
  int32_t getLocalReadBufferSize() const { return localReadBufferSize_; }
  int32_t getMaxFileDescriptorCacheSize() const { return fdCacheSize_; }
  int32_t getMaxGetBlockInfoRetry() const { return getBlockInfoRetry_; }
  int32_t getMaxLocalBlockInfoCacheSize() const { return localBlockInfoCacheSize_; }
  int32_t getMaxReadBlockRetry() const { return readMaxRetry_; }
  int32_t getPrefetchSize() const { return prefetchSize_; }
  int32_t getSocketCacheCapacity() const { return socketCacheCapacity_; }
  int32_t getSocketCacheExpiry() const { return socketCacheExpiry_; }
  const std::string& getDomainSocketPath() const { return domainSocketPath_; }
  bool canAddDatanode() const { return replaceDatanodeOnFailure_; }
  int32_t getDefaultChunkSize() const { return chunkSize_; }
  // The largest multiple of the chunk size not above the packet size.
  int32_t getDefaultPacketSize() const { return packetSize_ / chunkSize_ * chunkSize_; }
  int32_t getBlockWriteRetry() const { return writeRetry_; }
  int32_t getOutputConnTimeout() const { return outputConnectTimeout_; }
  int32_t getOutputReadTimeout() const { return outputReadTimeout_; }
  int32_t getOutputWriteTimeout() const { return outputWriteTimeout_; }
  int32_t getPacketPoolSize() const { return packetPoolSize_; }
  int32_t getHeartBeatInterval() const { return heartbeatInterval_; }
  int32_t getCloseFileTimeout() const { return closeTimeout_; }
  // "fs.nimbo.tmp.data.dirs" split at ","; absent for an empty text.
  const YdoStringListPtr& getTmpDataDirs() const { return tmpDataDirs_; }

 private:
  const std::string* find(const std::string& key) const;

  std::map<std::string, std::string> options_;

  // Read by the client.
  int32_t rpcMaxIdle_ = 10000;
  int32_t rpcPingInterval_ = 10000;
  int32_t rpcConnectTimeout_ = 600000;
  int32_t rpcReadTimeout_ = 3600000;
  int32_t rpcWriteTimeout_ = 3600000;
  int32_t rpcConnectRetry_ = 10;
  int32_t failoverMaxAttempts_ = 15;
  int32_t rpcSocketLinger_ = -1;
  int32_t rpcTimeout_ = 3600000;
  bool rpcTcpNoDelay_ = true;
  std::string authMethod_ = "simple";
  int32_t defaultReplica_ = 3;
  int64_t defaultBlockSize_ = 67108864;
  bool localReadMappedFile_ = true;
  bool readShortCircuit_ = true;
  bool notRetryAnotherNode_ = false;
  bool legacyLocalBlockReader_ = false;
  int32_t inputConnectTimeout_ = 600000;
  int32_t inputReadTimeout_ = 3600000;
  int32_t inputWriteTimeout_ = 3600000;
  int32_t localReadBufferSize_ = 1048576;
  int32_t fdCacheSize_ = 256;
  int32_t getBlockInfoRetry_ = 3;
  int32_t localBlockInfoCacheSize_ = 1000;
  int32_t readMaxRetry_ = 60;
  int32_t prefetchSize_ = 10;
  int32_t socketCacheCapacity_ = 16;
  int32_t socketCacheExpiry_ = 3000;
  std::string domainSocketPath_;
  bool replaceDatanodeOnFailure_ = true;
  int32_t chunkSize_ = 512;
  int32_t packetSize_ = 65536;
  int32_t writeRetry_ = 5;
  int32_t outputConnectTimeout_ = 600000;
  int32_t outputReadTimeout_ = 3600000;
  int32_t outputWriteTimeout_ = 3600000;
  int32_t packetPoolSize_ = 64;
  int32_t heartbeatInterval_ = 10000;
  int32_t closeTimeout_ = 3600000;
  std::string tmpDataDirsText_ = "/tmp/";
  YdoStringListPtr tmpDataDirs_;

  // Parsed and checked, read by nothing here (shared keys of the data-lake
  // client).
  std::string defaultFs_;
  std::string kerberosTicketCachePath_;
  std::string logSeverity_;
  int32_t progressCheckInterval_ = 0;
  std::string checksumCombineMode_;
  std::string namespaceName_;
  std::string nimboUser_;
  std::string nimboClientAddress_;
  bool nimboFlags_[8] = {};
  int32_t nimboInts_[20] = {};
  std::string nimboTexts_[14];
};

using YhdfsSessionConfigPtr = std::shared_ptr<YhdfsSessionConfig>;
