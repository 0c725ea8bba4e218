// The mount table the namespace service keeps and hands to storage services
// and clients. Mount and unmount are administrative (the super user only;
// until SASL verifies users that is the request's user name) and run one at
// a time. A mount path must be absolute without "." or ".." segments; the
// under path passes the check of every path a call names
// (yfsxNsAcceptStorePathByText: its one form, a local one below the local roots by
// real path, a remote one in the configured stores); one without a scheme is
// a local path. The real path is read through the store gate: a mount whose
// under path's place does not answer fails with 13018 naming it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "filestore/mount_credentials.h"
#include "metastore/meta_backend.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/mount/mount_point.h"

class YfsxFileStoreManager;
class YfsxNsOptions;
class YfsxNsMountStore;
class YfsxMountPointletProto;
class YfsxMountPointletListProto;

// Which credentials a mount-point listing carries. No listing carries a
// secret in the clear, whoever asks: the plain pair stays in the process
// (mountKeys).
enum class YfsxMountCredentials {
  kKeyOnly,  // the access key id, never the secret (clients, every user)
  kSealed,   // the access key id and the secret sealed with the mount key
             // (storage services, which open it with the same key); no
             // secret without that key
};

class YfsxNsMountService {
 public:
  static constexpr const char* kExists = "Mount point already exists.";
  static constexpr const char* kNoSuchMount = "No such mount ";
  static constexpr const char* kInvalidPath = "Invalid path";
  static constexpr const char* kNotAuthorized = "Not an authorized user.";
  static constexpr const char* kSecretUnprotected =
      "Mount credentials need namespace.mount.secret.key to be set.";

  // `stores` gates the check of local under paths (a manager of its own when
  // null).
  YfsxNsMountService(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend,
                     std::shared_ptr<YfsxFileStoreManager> stores = nullptr);
  ~YfsxNsMountService();

  // Builds the credential cipher from namespace.mount.secret.key: false for
  // a key that is not 64 hex digits; an empty key leaves credentials
  // unprotected (WARNING).
  [[nodiscard]] bool init();

  // Adds the record; false with the reason in |ctx| (23006, 14112, 15301,
  // 15303 for a secret while no key is configured to seal it, or 13018 when
  // the under path's place did not answer the check of its real path).
  [[nodiscard]] bool mount(const YfsxMountPoint& point, const YfsxNsHandleCtxPtr& ctx);
  // Removes the record; false with 23006, 14112 or 15302 "No such mount "
  // + name.
  [[nodiscard]] bool umount(const YdoStringPtr& name, const YfsxNsHandleCtxPtr& ctx);

  // Every mount point in ascending byte order of the names, with the
  // credentials |credentials| names.
  std::vector<std::shared_ptr<YfsxMountPointletProto>> allMountPoints(YfsxMountCredentials credentials);
  // The list with its version, read together.
  std::shared_ptr<YfsxMountPointletListProto> mountPointList(YfsxMountCredentials credentials);
  int64_t getVersion() const;
  // The under path and plain key pair of every mount point, for choosing
  // the credential of an under-storage path (never to be sent or logged).
  // Read again after a change through this service, and at most
  // kMountKeysTtlMs after the last read (changes replicated from another
  // member); never null.
  std::shared_ptr<const YfsxMountKeysList> mountKeys();
  static constexpr int64_t kMountKeysTtlMs = 1000;

  // Whether the context's user is the super user.
  bool isSuperUser(const YfsxNsHandleCtxPtr& ctx) const;
  // An absolute path without "." or ".." segments.
  static bool isValidMountPath(const YdoStringPtr& path);
  // Whether `underPath` may be mounted (see the head of this file); false
  // with ctx set when its place did not answer.
  bool isValidUnderPath(const YdoStringPtr& underPath, YcomHandleCtx& ctx) const;

  YfsxNsMountStore* store() { return store_.get(); }

 private:
  bool admit(const YdoStringPtr& path, const YfsxNsHandleCtxPtr& ctx) const;
  void forgetMountKeys();

  std::shared_ptr<YfsxNsOptions> options_;
  YdoMetaBackendPtr backend_;
  std::shared_ptr<YfsxFileStoreManager> stores_;
  std::unique_ptr<YfsxNsMountStore> store_;
  // Serialises changes, and a list with the version of its content.
  mutable YcomMutex mu_;
  // Taken after mu_ when both are held, never the other way round.
  YcomMutex keysMu_;
  std::shared_ptr<const YfsxMountKeysList> keys_ ABSL_GUARDED_BY(keysMu_);
  int64_t keysVersion_ ABSL_GUARDED_BY(keysMu_) = 0;
  int64_t keysReadMs_ ABSL_GUARDED_BY(keysMu_) = 0;
};
