// The data-lake client's store system as the REST layer reads it
// (YlkvStoreSystem), the call context that maps every inner status to a
// public code (YlkvContext), and the block store the checksum call reads
// CRC objects from (YlkvBlockStore). The REST options are the cloud-block
// request options (YfsRequestOptions).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "cloudblock/request_options.h"
#include "common/credential_info.h"
#include "common/fs_status.h"
#include "common/mutex.h"
#include "common/store_system.h"
#include "common/str_util.h"
#include "fscommon/block.h"

using YlkvHeaderMap = YobjHeaderMap;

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

// What one data-lake store system holds for the REST calls. The store
// system's init fills it once; it does not change afterwards.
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
};

class YlkvContext;

class YlkvStoreSystem : public YdoStoreSystem {
 public:
  YlkvStoreSystem() = default;
  // A connected store system with these settings.
  explicit YlkvStoreSystem(YlkvStoreSettings settings);

  const char* type() override { return "lkv"; }

  bool isConnected() const { return connected_; }
  const YdoStringPtr& getBucket() const { return settings_.bucket; }
  const YdoStringPtr& getNsName() const { return settings_.nsName; }
  const YdoStringPtr& getNimboUser() const { return settings_.nimboUser; }
  const YdoStringPtr& getRequestUser() const { return settings_.requestUser; }
  const YdoStringPtr& getClientAddress() const { return settings_.clientAddress; }
  const YdoStringPtr& getDfsRestUrl() const { return settings_.dfsRestUrl; }
  const YdoStringPtr& getAdminRestUrl() const { return settings_.adminRestUrl; }
  const YdoStringPtr& getSecurityRestUrl() const { return settings_.securityRestUrl; }
  const YfsRequestOptionsPtr& getRequestOptions() const { return settings_.requestOptions; }
  const std::string& getChecksumMode() const { return settings_.checksumMode; }
  const std::shared_ptr<YlkvBlockStore>& getBackendService() const { return settings_.blockStore; }

  YdoStringPtr getClientName() ABSL_LOCKS_EXCLUDED(mutex_);
  void setClientName(const YdoStringPtr& name) ABSL_LOCKS_EXCLUDED(mutex_);

  // The canonical absolute form of path (relative paths start at the
  // working directory); InvalidArgument "Empty path", "Path is not a valid
  // filename" or "Path is not in UTF-8 format" in the context otherwise.
  void getStandardPath(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& path, YdoStringPtr& out);

  void registerOpenedOutputStream() { openedOutputStreams_.fetch_add(1); }
  // True when the count is 0 afterwards.
  bool unregisterOpenedOutputStream();
  int32_t getOpenedOutputStream() const { return openedOutputStreams_.load(); }

 private:
  YlkvStoreSettings settings_;
  bool connected_ = false;
  // Guards the client name, which renewal may replace.
  YcomMutex mutex_;
  YdoStringPtr clientName_ ABSL_GUARDED_BY(mutex_) = YdoStrUtil::toPtr();
  std::atomic<int32_t> openedOutputStreams_{0};
};

using YlkvStoreSystemPtr = std::shared_ptr<YlkvStoreSystem>;

// The context of one data-lake call: the last inner status and the public
// code and message made from it.
class YlkvContext : public YdoContext {
 public:
  YlkvContext(const std::shared_ptr<YdoBaseSystem>& system, const std::shared_ptr<YdoHandle>& handle,
              const std::shared_ptr<YdoOptions>& options,
              const std::shared_ptr<YdoCredentialInfo>& credential = nullptr);

  // Public code := the status code's mapping; message := "Caused by error "
  // + code + ": " + the status text without line feeds.
  void setStatus(const YfsStatusPtr& status);
  void reset();
  const YfsStatusPtr& getStatus() const { return status_; }
  std::shared_ptr<YdoCredentialInfo> getCredentialInfo() const { return credential_; }
  int32_t getErrorCode() const { return static_cast<int32_t>(errorCode); }

  // The public code of a YfsStatus code.
  static int32_t publicCode(YfsCode code);

 private:
  YfsStatusPtr status_;
  std::shared_ptr<YdoCredentialInfo> credential_;
};

using YlkvContextPtr = std::shared_ptr<YlkvContext>;

// The context's store system when it is a data-lake one, else null.
YlkvStoreSystemPtr ylkvStoreOf(const std::shared_ptr<YlkvContext>& ctx);
