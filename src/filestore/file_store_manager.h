// Maps a request path onto the store that serves it and keeps the stores
// alive. One local, Nimbo and S3 store serves the whole process; data-lake
// (Lkv) and HDFS stores are made per request in "server" mode and cached per
// root (HDFS URL) and user in "client" mode.
//
// Remote kinds plug in through registerStoreFactory; a kind without a
// factory in this process is refused like a scheme no store claims (13006).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/safe_containers.h"
#include "filestore/admitted_paths.h"
#include "filestore/file_store.h"
#include "filestore/file_store_errors.h"
#include "filestore/local_real_path.h"
#include "filestore/store_gate.h"
#include "filestore/store_places.h"

class YfsxFileStoreConf;

enum class YfsxRemoteStoreKind { kNimbo, kS3, kLkv, kHdfs };

class YfsxFileStoreManager {
 public:
  static constexpr int32_t kUnknownScheme = YfsxFileStoreErrorCode::kUnknownScheme;
  static constexpr int32_t kNoUser = YfsxFileStoreErrorCode::kNoUser;
  static constexpr int32_t kInvalidPath = YfsxFileStoreErrorCode::kInvalidPath;

  // Makes an uninitialised store of one remote kind. `location` is the
  // path's root for Lkv and its HDFS URL for HDFS (empty for Nimbo and S3);
  // `user` is empty for Nimbo and S3.
  using StoreFactory =
      std::function<YfsxFileStorePtr(const YdoStringPtr& location, const YdoStringPtr& user)>;

  // Process-wide; an empty factory removes the kind. Register before the
  // first request for that kind.
  static void registerStoreFactory(YfsxRemoteStoreKind kind, StoreFactory factory);

  // "client" caches Lkv and HDFS stores; anything else (both programs pass
  // "server") makes a new one per request.
  explicit YfsxFileStoreManager(const std::string& mode);
  ~YfsxFileStoreManager();

  YfsxFileStoreManager(const YfsxFileStoreManager&) = delete;
  YfsxFileStoreManager& operator=(const YfsxFileStoreManager&) = delete;

  // Whether getFileStore brings the local store's view of the path up to
  // date (a call on the file system: only inside a gated call).
  enum class Sync { kYes, kNo };

  // The store for `path`, ready for use, or null. Callers test both ctx and
  // the result: an absent or invalid path gives null with ctx unchanged; a
  // local path with a "." or ".." component gives 14112; a scheme no store
  // claims gives 13006 "Unknown scheme for initialize YfsxFileStore.". A
  // Nimbo bucket with "lkv.enable" set is marked as an Lkv path on the
  // caller's record. With Sync::kYes the local store is force-synced with
  // the path. Setting a remote store up may call it (an HDFS name node), so
  // outside a gated call only kNo with a local path touches nothing.
  YfsxFileStorePtr getFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                std::shared_ptr<YfsxFileStoreConf> conf, Sync sync = Sync::kYes);

  // The gate every call of the under-storage goes through (a default one
  // until the program sets its own at start-up), and the places it keys
  // them by.
  std::shared_ptr<YfsxStoreGate> gate() const;
  void setGate(std::shared_ptr<YfsxStoreGate> gate);
  YfsxStorePlaces& places() { return places_; }
  YfsxStorePlace placeOf(const std::string& url) { return places_.placeOf(url); }
  // For a real-path walk inside a gated call (YfsxLocalRoots::contains,
  // YfsxLocalRealPath::resolve): the call moves to the place a link on the
  // way leads to before the walk goes there (YfsxStoreGate::moveTo). Valid
  // while this manager lives.
  YfsxLocalRealPath::Enter movesCall() {
    return [this](const std::string& next) { return YfsxStoreGate::moveTo(placeOf("local://" + next)); };
  }
  // The local paths last found inside by a path check (what checks answer
  // from while a place does not answer).
  YfsxAdmittedPaths& admittedPaths() { return admitted_; }
  // Runs `work` through the gate at the place of `url` (see
  // YfsxStoreGate::run): `what` names it in messages ("Status of <url>"),
  // `key` keeps a hung one from being called again beside it.
  [[nodiscard]] bool call(YcomHandleCtx& ctx, const std::string& url, std::string what,
                          std::function<void()> work, std::string key = {});

  YfsxFileStorePtr getNimboFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                     std::shared_ptr<YfsxFileStoreConf> conf);
  YfsxFileStorePtr getLkvFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                   std::shared_ptr<YfsxFileStoreConf> conf);
  YfsxFileStorePtr getS3FileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                  std::shared_ptr<YfsxFileStoreConf> conf);
  YfsxFileStorePtr getHdfsFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                    std::shared_ptr<YfsxFileStoreConf> conf);
  YfsxFileStorePtr getLocalFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                     std::shared_ptr<YfsxFileStoreConf> conf);

 private:
  using StoreMap = YcomSafeHashMap<std::string, YfsxFileStorePtr>;

  // One store per process for Nimbo and S3 (and the local store).
  YfsxFileStorePtr getSingleStore(YcomHandleCtxPtr& ctx, YfsxRemoteStoreKind kind,
                                  std::shared_ptr<YfsxFileStoreConf>& conf);
  // A store per request (server mode) or per root and user (client mode).
  YfsxFileStorePtr getUserStore(YcomHandleCtxPtr& ctx, YfsxRemoteStoreKind kind,
                                const YfsxPathPtr& path, std::shared_ptr<YfsxFileStoreConf>& conf);

  // Guards the single stores and serialises store creation.
  YcomMutex mutex_;
  YfsxFileStorePtr nimboStore_ ABSL_GUARDED_BY(mutex_);
  YfsxFileStorePtr s3Store_ ABSL_GUARDED_BY(mutex_);
  YfsxFileStorePtr localStore_ ABSL_GUARDED_BY(mutex_);
  StoreMap hdfsStores_;
  StoreMap lkvStores_;
  const std::string mode_;
  const bool clientMode_;
  YfsxStorePlaces places_;
  YfsxAdmittedPaths admitted_;
  mutable YcomMutex gateMutex_;
  std::shared_ptr<YfsxStoreGate> gate_ ABSL_GUARDED_BY(gateMutex_);
};
