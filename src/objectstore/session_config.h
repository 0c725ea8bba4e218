// YobjSessionConfig: the settings of one object-store client (one store
// system: one scheme, one bucket), read from the store's option map.
//
// A setting is named by a key suffix such as "retry.count". It is looked up,
// most specific first, under "fs.<scheme>.bucket.<bucket>." + suffix (or the
// bare suffix), then "fs.<scheme>." + suffix, then takes its default. The
// schemes "nimbo*", "s3*", "cos*" and "obs*" have a prefix.
//
// load runs once while the store system is set up and raises
// std::invalid_argument for a value that does not parse; afterwards the
// configuration is only read, from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/option_map.h"
#include "common/store_system.h"
#include "common/str_util.h"

// One entry of the settings table: where it goes, its key suffix, default
// and optional check.
template <typename T>
struct YobjConfigDefault {
  using Check = void (*)(const std::shared_ptr<YdoContext>& ctx, const std::string& key, const T& value);
  T* target;
  const char* key;
  T defaultValue;
  Check check = nullptr;
};

// Sets 1001 "Invalid configure item: "<key>", value: <value>, expected
// value should be non-empty." in ctx when value is empty.
void CheckStringEmpty(const std::shared_ptr<YdoContext>& ctx, const std::string& key, const std::string& value);

class YobjSessionConfig {
 public:
  explicit YobjSessionConfig(const std::shared_ptr<YdoOptions>& options);

  // scheme and bucket must be present. A failed check leaves its code and
  // message in ctx and ends the load (later settings keep their values).
  void load(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& scheme, const YdoStringPtr& bucket);

  // max(16, hardware threads).
  static int32_t getDefaultConcurrency();

  // Typed lookups in the merged settings by bare suffix; throw
  // std::invalid_argument when a present value does not parse (and, without
  // a default, when the key is missing).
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

  // The store options themselves (full keys, no merging).
  bool contains(const std::string& key) const;
  std::string getRawString(const std::string& key, const std::string& def) const;

  bool getEnableHttps() const { return httpsEnable_; }
  bool getUseSLD() const { return secondLevelDomainEnable_; }
  bool getFlushEnable() const { return flushEnable_; }
  bool getAppendEnable() const { return appendEnable_; }
  bool enableTmpfileCleaner() const { return tmpDataCleanerEnable_; }
  bool getEnableCrc64() const { return checksumCrc64Enable_; }
  bool getEnableMd5() const { return checksumMd5Enable_; }
  int32_t getMaxConnsPerHost() const { return maxConnectionsPerHost_; }
  int32_t getRetryCount() const { return retryCount_; }
  int32_t getRetryInterval() const { return retryIntervalMs_; }
  int32_t getTimeout() const { return timeoutMs_; }
  int32_t getConnectionTimeout() const { return connectionTimeoutMs_; }
  int32_t getMaxPreReadCount() const { return readaheadMaxBufferCount_; }
  int32_t getSequenceReadRange() const { return readSequenceAmbiguityRange_; }
  int32_t getDownloadThreads() const { return downloadThreadConcurrency_; }
  int32_t getDownloadQueueSize() const { return downloadQueueSize_; }
  int32_t getMaxPendingUploadCount() const { return uploadMaxPendingTasksPerStream_; }
  int32_t getUploadThreads() const { return uploadThreadConcurrency_; }
  int32_t getUploadQueueSize() const { return uploadQueueSize_; }
  int32_t getReadBufferSize() const { return readBufferSize_; }
  int32_t getWriteBufferSize() const { return writeBufferSize_; }
  int32_t getFlushInterval() const { return flushIntervalMs_; }
  int32_t getBthreadConcurrency() const { return rpcThreadConcurrency_; }
  // In bytes.
  int64_t getMaxBufferSize() const { return memoryBufferSizeMaxMb_ << 20; }
  int64_t getMinTmpfileHoursDiff() const { return tmpDataCleanerMinHour_; }
  // In bytes.
  int64_t getBlockletSize() const { return blockletSizeMb_ << 20; }
  int64_t getAtomicRenameTimeout() const { return atomicRenameTimeout_; }
  double getBufferSizeWatermark() const { return memoryBufferSizeWatermark_; }
  // The "," separated directories, trimmed, empty pieces dropped.
  YdoStringListPtr getTmpDataDirs() const;
  YdoStringPtr getEndpoint() const { return YdoStrUtil::toPtr(endpoint_); }
  YdoStringPtr getRegion() const { return YdoStrUtil::toPtr(region_); }
  YdoStringPtr getAccessKey() const { return YdoStrUtil::toPtr(accessKeyId_); }
  YdoStringPtr getAccessKeySecret() const { return YdoStrUtil::toPtr(accessKeySecret_); }
  YdoStringPtr getAccessToken() const { return YdoStrUtil::toPtr(securityToken_); }
  YdoStringPtr getUserAgentModule() const { return YdoStrUtil::toPtr(userAgentModule_); }
  YdoStringPtr getUserAgentFeatures() const { return YdoStrUtil::toPtr(userAgentFeatures_); }
  YdoStringPtr getUserAgentExtended() const { return YdoStrUtil::toPtr(userAgentExtended_); }
  YdoStringPtr getTokenProviderEndpoint() const { return YdoStrUtil::toPtr(providerEndpoint_); }
  YdoStringPtr getTokenProviderFormat() const { return YdoStrUtil::toPtr(providerFormat_); }
  YdoStringPtr getFlushStagingPath() const { return YdoStrUtil::toPtr(flushStagingPath_); }
  YdoStringPtr getHttpImpl() const { return YdoStrUtil::toPtr(httpImpl_); }
  YdoStringPtr getAtomicRenameType() const { return YdoStrUtil::toPtr(atomicRenameType_); }
  YdoStringPtr getTvoEndpoint() const { return YdoStrUtil::toPtr(tvoEndpoint_); }
  YdoStringPtr getTvoTableName() const { return YdoStrUtil::toPtr(tvoTableName_); }

  const std::string& getScheme() const { return scheme_; }
  const std::string& getKeyPrefix() const { return keyPrefix_; }
  const std::string& getBucketKeyPrefix() const { return bucketKeyPrefix_; }

 private:
  const std::string* find(const std::string& key) const;
  // A credential setting given only under another name: the first of names
  // present in the merged settings, when primary is absent.
  void applyAlias(std::string& field, const char* primary, std::initializer_list<const char*> names) const;

  std::string tmpDataDirs_;
  bool tmpDataCleanerEnable_ = true;
  int32_t rpcThreadConcurrency_ = 0;
  int64_t tmpDataCleanerMinHour_ = 0;
  int64_t memoryBufferSizeMaxMb_ = 0;
  double memoryBufferSizeWatermark_ = 0;
  int64_t blockletSizeMb_ = 0;
  int32_t readBufferSize_ = 0;
  int32_t readaheadMaxBufferCount_ = 0;
  int32_t readSequenceAmbiguityRange_ = 0;
  int32_t downloadThreadConcurrency_ = 0;
  int32_t downloadQueueSize_ = 0;
  int32_t flushIntervalMs_ = 0;
  int32_t writeBufferSize_ = 0;
  int32_t uploadMaxPendingTasksPerStream_ = 0;
  int32_t uploadThreadConcurrency_ = 0;
  int32_t uploadQueueSize_ = 0;
  bool flushEnable_ = false;
  std::string flushStagingPath_;
  bool appendEnable_ = false;
  bool secondLevelDomainEnable_ = false;
  bool httpsEnable_ = false;
  bool checksumCrc64Enable_ = true;
  bool checksumMd5Enable_ = false;
  int32_t maxConnectionsPerHost_ = 0;
  int32_t retryCount_ = 0;
  int32_t retryIntervalMs_ = 0;
  int32_t timeoutMs_ = 0;
  int32_t connectionTimeoutMs_ = 0;
  // Loaded (and parsed) but read by nothing.
  int32_t idleTimeoutMs_ = 0;
  int32_t readaheadBufferCount_ = 0;
  int32_t readaheadBufferSize_ = 0;
  std::string endpoint_;
  std::string region_;
  std::string accessKeyId_;
  std::string accessKeySecret_;
  std::string securityToken_;
  std::string providerEndpoint_;
  std::string providerFormat_;
  std::string httpImpl_;
  std::string userAgentModule_;
  std::string userAgentFeatures_;
  std::string userAgentExtended_;
  std::string atomicRenameType_;
  int64_t atomicRenameTimeout_ = 0;
  std::string tvoEndpoint_;
  std::string tvoTableName_;
  std::string scheme_;
  std::string keyPrefix_;
  std::string bucketKeyPrefix_;
  std::shared_ptr<YdoOptions> options_;
  std::map<std::string, std::string> merged_;
};

using YobjSessionConfigPtr = std::shared_ptr<YobjSessionConfig>;
