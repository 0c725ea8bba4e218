// YobjStoreSystem: the store system of one object-store URI (scheme and
// bucket) and one option map. init loads the session settings, chooses the
// credential, writes the process-wide resource settings, starts the shared
// temporary-file cleaner and fills the capability sets; afterwards the store
// system is only read and may be used from any thread. Its operations open
// readers and writers on object paths ("<scheme>://<bucket>[.<endpoint>]/
// <key>") and answer file status, capabilities and content summaries, each
// with fresh request options from the settings.
//
// Failures are reported in the caller's context (its own code and message).
// A configured value that does not parse makes init throw
// std::invalid_argument.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/content_summary.h"
#include "common/credential_info.h"
#include "common/file_status.h"
#include "common/store_system.h"
#include "common/str_util.h"
#include "common/temp_file_cleaner.h"
#include "objectstore/atomic_rename_info.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"
#include "objectstore/session_config.h"
#include "objstreams/object_reader.h"
#include "objstreams/object_writer.h"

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

  // A writer for a new object, or one continuing an appendable object, as
  // the context's call options ask (storage class, second checksum, flush,
  // append, create-parent); null on failure: 1001 "open path is empty.",
  // the parser's error, 4001 for append on a store other than "nimbo",
  // 4119 for append over a directory, 1001 for append to an object whose
  // CRC-64 is unknown while CRC-64 checks are on, the lookup's error, or
  // 1001 "create path failed, code: ..." when the writer's init failed.
  std::shared_ptr<YobjWriter> create(const YobjContextPtr& ctx, const YdoStringPtr& path);
  // A reader of an existing object (appendable objects without read-ahead);
  // null on failure: 1001 "open path is empty.", the parser's error, the
  // lookup's code with "open path FileStatus failed, msg: ...", 4119 "open
  // path fileType failed", or 1001 "open path init failed, code: ...".
  std::shared_ptr<YobjReader> open(const YobjContextPtr& ctx, const YdoStringPtr& path);
  // The status of a path; the bucket root is a directory without any
  // request. Null with the error in ctx (3001 "File not found: ..." for a
  // missing path). extended: full HEAD with the user metadata.
  std::shared_ptr<YdoFileStatus> getFileStatus(const YobjContextPtr& ctx, const YdoStringPtr& path, bool extended);
  // hasCap, and for the scheme "nimbo" also the path's own answer for 74
  // (append: a missing path or an appendable object) and 3 (flush: an
  // appendable object), looked up even when the set holds them; the
  // lookup's outcome stays in ctx (a missing path leaves 3001 there).
  bool hasCapOf(const YobjContextPtr& ctx, int32_t cap, const YdoStringPtr& path);
  // Bytes, files and directories at and below a path (flag unused); null
  // with the walk's code and composed message in ctx.
  std::shared_ptr<YdoContentSummary> getContentSummary(const YobjContextPtr& ctx, const YdoStringPtr& path,
                                                       bool flag);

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
