// YobjStoreSystem: the store system of one object-store URI (scheme and
// bucket) and one option map. init loads the session settings, chooses the
// credential, writes the process-wide resource settings, starts the shared
// temporary-file cleaner and fills the capability sets; afterwards the store
// system is only read and may be used from any thread.
//
// Failures are reported in the caller's context (its own code and message).
// A configured value that does not parse makes init throw
// std::invalid_argument.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/credential_info.h"
#include "common/store_system.h"
#include "common/str_util.h"
#include "common/temp_file_cleaner.h"
#include "objectstore/atomic_rename_info.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"
#include "objectstore/session_config.h"

class YobjStoreSystem : public YdoStoreSystem {
 public:
  class YobjStoreSystemImpl;

  YobjStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri);
  ~YobjStoreSystem() override;

  // Success leaves ctx OK: 1001 "Init url is not valid.", a failed settings
  // check, or 1001 "Init credential failed." otherwise.
  void init(const YobjContextPtr& ctx);

  const char* type() override { return "yobj"; }
  const YdoStringPtr& getScheme() const;
  const YdoStringPtr& getUri() const;
  const YobjSessionConfigPtr& getSessionConfig() const;
  const std::shared_ptr<YdoCredentialInfo>& getCredential() const;

  // New options from the settings: endpoint, the given credential (else the
  // store's), host style, HTTPS, checksums, the five HTTP values, region
  // (when set), back end ("curl" exactly selects curl) and store type.
  YobjRequestOptionsPtr getObjectRequestOptions(const std::shared_ptr<YdoCredentialInfo>& credential);
  // The user-agent parts (configured first, then call options of the same
  // names) and the two prefix-link headers; null when there is none.
  YobjHeaderMapPtr getRequestHeadersFromOptions(const std::shared_ptr<YdoOptions>& options);
  // Null with 1001 "Init tvo credential failed." in ctx when the table
  // lock is chosen without any credential in the call options.
  std::shared_ptr<YobjAtomicRenameInfo> getAtomicRenameInfoFromOptions(const YobjContextPtr& ctx);

  // Capability query without a path lookup: the object-store set for the
  // scheme "nimbo", the generic set otherwise.
  bool hasCap(int32_t cap) const;

  // Storage-class codes (0 none, 1 standard, 2 infrequent access, 3 archive,
  // 4 cold archive) from and to the object store's and the S3 names.
  static int8_t getStorageClass(const YdoStringPtr& name);
  static int8_t getS3StorageClass(const YdoStringPtr& name);
  static YdoStringPtr fromStorageClass(int8_t code);
  static YdoStringPtr fromS3StorageClass(int8_t code);
  // 1 and 2 stay, anything else is 0.
  static int32_t getRestoreStatus(int32_t value);

  // The process-wide cleaner of the writers' temporary files (null until a
  // store system with the cleaner enabled was initialised).
  static std::shared_ptr<YcomTmpfileCleaner> tmpCleaner();

 private:
  std::shared_ptr<YobjStoreSystemImpl> impl_;
};
