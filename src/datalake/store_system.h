// YlkvStoreSystem: the root object of one data-lake file-system client. It
// is built with its option map and store URI; init loads the settings,
// derives endpoint, bucket and REST URLs, names the lease holder, parses
// the user and creates the block backend. Afterwards its members are only
// read, except the open-output-stream count, the client name and the
// server defaults. YlkvBlockStore is the object store the checksum call
// reads CRC objects from.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "cloudblock/backend_service.h"
#include "cloudblock/request_options.h"
#include "common/credential_info.h"
#include "common/fs_records.h"
#include "common/fs_status.h"
#include "common/mutex.h"
#include "common/store_system.h"
#include "common/str_util.h"
#include "datalake/kerberos_name.h"
#include "datalake/session_config.h"
#include "fscommon/block.h"

using YlkvHeaderMap = YobjHeaderMap;

class YlkvContext;
class YcomTmpfileCleaner;

// Name prefix of the data-lake writers' local staging files; the temporary
// file cleaner removes old files with exactly this prefix.
inline constexpr const char* LKV_WRITER_TMP_FILE_PREFIX = "yfs-tmp-";

// The object store that keeps block data, as the checksum call reads it.
// YlkvCloudBlockStore binds it to a cloud-block backend service; tests may
// use an in-memory one.
class YlkvBlockStore {
 public:
  // One object: its full name and size.
  struct Object {
    std::string name;
    int64_t size = 0;
  };
  // A block as its objects describe it: a normal block (one data object and
  // its CRC object, absent when missing) or a composed one (slices in index
  // order; a missing index is a slice without a size).
  struct Slice {
    bool present = false;
    int64_t size = 0;
    std::shared_ptr<Object> crc;
  };
  struct Block {
    bool composed = false;
    std::shared_ptr<Object> crc;
    std::vector<Slice> slices;
  };

  virtual ~YlkvBlockStore() = default;
  // Looks up the objects of one block.
  virtual YfsStatusPtr getBlock(const YfsExtendedBlockPtr& block, const YfsRequestOptionsPtr& options,
                                Block& out) = 0;
  // Reads length bytes of an object from offset.
  virtual YfsStatusPtr readFully(const std::string& name, int64_t offset, int64_t length,
                                 const YfsRequestOptionsPtr& options, std::string& out) = 0;
  virtual YfsRequestOptionsPtr getRequestOptions() = 0;
};

// A connected store system made without init (loopback tests and callers
// that already know where the service is).
struct YlkvStoreSettings {
  YdoStringPtr bucket = YdoStrUtil::toPtr();
  YdoStringPtr nsName = YdoStrUtil::toPtr();
  YdoStringPtr nimboUser = YdoStrUtil::toPtr();
  YdoStringPtr requestUser = YdoStrUtil::toPtr();
  YdoStringPtr clientAddress = YdoStrUtil::toPtr();
  YdoStringPtr dfsRestUrl = YdoStrUtil::toPtr();
  YdoStringPtr adminRestUrl = YdoStrUtil::toPtr();
  YdoStringPtr securityRestUrl = YdoStrUtil::toPtr();
  YdoStringPtr workingDirectory = YdoStrUtil::toPtr("/");
  // "COMPOSITE_CRC" or "MD5MD5CRC" ("fs.nimbo.checksum.combine.mode").
  std::string checksumMode = "COMPOSITE_CRC";
  YfsRequestOptionsPtr requestOptions;
  std::shared_ptr<YlkvBlockStore> blockStore;
  YfsCloudBackendServicePtr backendService;
  // Loaded into the settings record (table defaults for absent keys).
  std::shared_ptr<YdoOptions> options;
};

class YlkvStoreSystem : public YdoStoreSystem {
 public:
  static inline const char* const USER_AGENT_MODULE_KEY = "user-agent-module";
  static inline const char* const USER_AGENT_FEATURES_KEY = "user-agent-features";
  static inline const char* const USER_AGENT_EXTENDED_KEY = "user-agent-extended";

  // Not connected until init succeeds.
  YlkvStoreSystem() : YlkvStoreSystem(nullptr, nullptr) {}
  YlkvStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri);
  // Connected with these settings; throws std::runtime_error when
  // settings.options does not load.
  explicit YlkvStoreSystem(YlkvStoreSettings settings);
  ~YlkvStoreSystem() override = default;

  const char* type() override { return "lkv"; }

  // Connects the client for user; the outcome is in the context. Runs on
  // one thread before the store system is shared.
  void init(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& user);
  void initCapSet();
  void initBackendService(const std::shared_ptr<YlkvContext>& ctx);
  YdoStringPtr getBackendServiceEndpoint(const YdoStringPtr& endpoint) const;

  bool isConnected() const { return connected_; }
  const YlkvSessionConfigPtr& getConf() const { return conf_; }
  const YdoStringPtr& getBucket() const { return settings_.bucket; }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  const YdoStringPtr& getNsName() const { return settings_.nsName; }
  const YdoStringPtr& getNimboUser() const { return settings_.nimboUser; }
  const YdoStringPtr& getRequestUser() const { return settings_.requestUser; }
  const YdoStringPtr& getClientAddress() const { return settings_.clientAddress; }
  const YdoStringPtr& getDfsRestUrl() const { return settings_.dfsRestUrl; }
  const YdoStringPtr& getAdminRestUrl() const { return settings_.adminRestUrl; }
  const YdoStringPtr& getSecurityRestUrl() const { return settings_.securityRestUrl; }
  const YdoStringPtr& getBackendUri() const { return backendUri_; }
  const YfsRequestOptionsPtr& getRequestOptions() const { return settings_.requestOptions; }
  const std::string& getChecksumMode() const { return settings_.checksumMode; }
  const YlkvUserInfoPtr& getUserInfo() const { return userInfo_; }
  YdoStringPtr getWorkingDirectory() ABSL_LOCKS_EXCLUDED(workingDirMutex_);

  // The block backend, or null (with a warning) while not connected or
  // when it was not set up.
  YfsCloudBackendServicePtr getBackendService() const;
  // The checksum call's view of the block backend.
  const std::shared_ptr<YlkvBlockStore>& getBlockStore() const { return settings_.blockStore; }

  YdoStringPtr getClientName() ABSL_LOCKS_EXCLUDED(mutex_);
  void setClientName(const YdoStringPtr& name) ABSL_LOCKS_EXCLUDED(mutex_);

  // The canonical absolute form of path (relative paths start at the
  // working directory); InvalidArgument "Empty path", "Path is not a valid
  // filename" or "Path is not in UTF-8 format" in the context otherwise.
  void getStandardPath(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& path, YdoStringPtr& out)
      ABSL_LOCKS_EXCLUDED(workingDirMutex_);

  // Whether the capability bit is set; InvalidArgument "cap <n>is not
  // valid" for a number outside 0 to 255. The path is not used.
  bool hasCapOf(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& path, int32_t cap);
  const std::shared_ptr<YdoCapSet>& getCapSet() const { return capSet_; }

  void setServerDefaults(const std::shared_ptr<YdoServerDefaults>& defaults) ABSL_LOCKS_EXCLUDED(serverDefaultsMutex_);
  std::shared_ptr<YdoServerDefaults> getServerDefaults() ABSL_LOCKS_EXCLUDED(serverDefaultsMutex_);
  // When the server defaults were stored, in ms since the epoch (0: never).
  int64_t getServerDefaultsTime() ABSL_LOCKS_EXCLUDED(serverDefaultsMutex_);

  // Whether the object store has the data-lake service enabled for the
  // bucket: NotLkvBucket "The status of LkvService is not Enabled. " +
  // value, or NotSupported with the request's error when neither side
  // answered. Nothing in semi-managed mode.
  void checkLkvEnabled(const std::shared_ptr<YlkvContext>& ctx);

  // The process-wide cleaner of old staging files; null until an init
  // with "fs.nimbo.tmp.data.cleaner.enable" made it.
  static std::shared_ptr<YcomTmpfileCleaner> tmpCleaner();

  // The lease renewer changes the count under its own lock; the renew-lease
  // call reads it without one.
  void registerOpenedOutputStream() { openedOutputStreams_.fetch_add(1); }
  // Never below 0; true when the count is 0 afterwards.
  bool unregisterOpenedOutputStream();
  int32_t getOpenedOutputStream() const { return openedOutputStreams_.load(); }

 private:
  // Fills the REST request options and headers from the settings.
  void initRequestOptions(const std::shared_ptr<YlkvContext>& ctx);
  YobjHeaderMapPtr makeUserAgentHeaders() const;
  void startTmpCleaner();
  // Sizes the process-wide upload and download pools and the read-ahead
  // memory budget from the settings (pools already started keep theirs).
  static void initResources(const YlkvSessionConfig& c);

  YlkvStoreSettings settings_;
  bool connected_ = false;
  std::atomic<int32_t> openedOutputStreams_{0};
  YcomMutex workingDirMutex_;
  YlkvSessionConfigPtr conf_ = std::make_shared<YlkvSessionConfig>();
  // Guards the client name, which setClientName may replace.
  YcomMutex mutex_;
  YdoStringPtr clientName_ ABSL_GUARDED_BY(mutex_) = YdoStrUtil::toPtr();
  YlkvUserInfoPtr userInfo_;
  YfsCloudBackendServicePtr backendService_;
  YdoStringPtr backendUri_;
  YdoStringPtr uri_;
  std::shared_ptr<YdoCapSet> capSet_;
  YcomSharedMutex serverDefaultsMutex_;
  std::shared_ptr<YdoServerDefaults> serverDefaults_ ABSL_GUARDED_BY(serverDefaultsMutex_);
  int64_t serverDefaultsTime_ ABSL_GUARDED_BY(serverDefaultsMutex_) = 0;
  YdoStringPtr endpoint_ = YdoStrUtil::toPtr();
};

using YlkvStoreSystemPtr = std::shared_ptr<YlkvStoreSystem>;
