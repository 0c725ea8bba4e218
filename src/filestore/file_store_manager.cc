/*
 * Hands out the store that serves a path and runs under-storage calls through a replaceable gate.
 * getFileStore picks the kind from the path; the local store is built in, while the other kinds
 * come from factories that must be registered beforehand. Nimbo, S3 and local stores are made once
 * per manager under mutex_. Data-lake and HDFS stores belong to a location and a user, and are
 * kept for reuse in client mode alone.
 */
#include "filestore/file_store_manager.h"

#include <map>
#include <utility>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/logging.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_file_store.h"
#include "inode/path.h"

namespace {

constexpr const char* kUnknownSchemeMsg = "Unknown scheme for initialize YfsxFileStore.";

struct FactoryRegistry {
  YcomMutex mutex;
  std::map<YfsxRemoteStoreKind, YfsxFileStoreManager::StoreFactory> factories
      ABSL_GUARDED_BY(mutex);
};

FactoryRegistry& registry() {
  // Never deleted, so the registry can still be used while static objects are being destroyed at
  // process exit.
  static FactoryRegistry* r = new FactoryRegistry();
  return *r;
}

// Returns a copy, so the factory runs after the registry lock is released. An empty function
// stands for a kind without a factory.
YfsxFileStoreManager::StoreFactory findFactory(YfsxRemoteStoreKind kind) {
  FactoryRegistry& r = registry();
  YcomMutexLock lock(r.mutex);
  auto it = r.factories.find(kind);
  return it == r.factories.end() ? nullptr : it->second;
}

const char* storeName(YfsxRemoteStoreKind kind) {
  switch (kind) {
    case YfsxRemoteStoreKind::kNimbo:
      return "YfsxNimboFileStore";
    case YfsxRemoteStoreKind::kS3:
      return "YfsxS3FileStore";
    case YfsxRemoteStoreKind::kLkv:
      return "YfsxLkvFileStore";
    case YfsxRemoteStoreKind::kHdfs:
      return "YfsxHdfsFileStore";
  }
  return "YfsxFileStore";
}

void refuseUnknownScheme(YcomHandleCtxPtr& ctx) {
  LOG(ERROR) << "Unknown scheme!";
  // Writes into the context object in place, so ctx must not be null here; getFileStore creates
  // one when its caller has none.
  ctx->setErr(YfsxFileStoreManager::kUnknownScheme, kUnknownSchemeMsg);
}

}  // namespace

// A later registration for a kind replaces the earlier one, and an empty factory removes it.
// Stores already made stay in use.
void YfsxFileStoreManager::registerStoreFactory(YfsxRemoteStoreKind kind, StoreFactory factory) {
  FactoryRegistry& r = registry();
  YcomMutexLock lock(r.mutex);
  if (factory) {
    r.factories[kind] = std::move(factory);
  } else {
    r.factories.erase(kind);
  }
}

YfsxFileStoreManager::YfsxFileStoreManager(const std::string& mode)
    : mode_(mode),
      clientMode_(mode == "client"),
      gate_(std::make_shared<YfsxStoreGate>(YfsxStoreGate::Options())) {}

// Copies the pointer under the lock, so the caller's gate stays alive even if setGate swaps it a
// moment later.
std::shared_ptr<YfsxStoreGate> YfsxFileStoreManager::gate() const {
  YcomMutexLock lock(gateMutex_);
  return gate_;
}

void YfsxFileStoreManager::setGate(std::shared_ptr<YfsxStoreGate> gate) {
  // Ignoring null keeps gate_ set, which call relies on when it uses the gate without a test.
  if (!gate) return;
  std::shared_ptr<YfsxStoreGate> old;
  {
    YcomMutexLock lock(gateMutex_);
    // The swap is done under the lock but the stop after it, so new calls reach the new gate
    // without waiting for the old one to stop.
    old = std::exchange(gate_, std::move(gate));
  }
  // Calls still in the old one end with it.
  if (old) old->stop();
}

bool YfsxFileStoreManager::call(YcomHandleCtx& ctx, const std::string& url, std::string what,
                                std::function<void()> work, std::string key) {
  YfsxStoreGate::Call c;
  c.place = placeOf(url);
  c.what = std::move(what);
  c.key = std::move(key);
  c.work = std::move(work);
  // The pointer returned by gate() lives until run returns, so a concurrent setGate cannot destroy
  // the gate under a running call.
  return gate()->run(ctx, std::move(c));
}

// Drops the manager's own references without taking a lock, so no other thread may still be using
// the manager. A store that a caller holds lives on.
YfsxFileStoreManager::~YfsxFileStoreManager() {
  nimboStore_.reset();
  s3Store_.reset();
  localStore_.reset();
  hdfsStores_.clear();
  lkvStores_.clear();
}

YfsxFileStorePtr YfsxFileStoreManager::getFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                                    std::shared_ptr<YfsxFileStoreConf> conf, Sync sync) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  // No error is put into ctx here, so callers must test the returned pointer as well as the
  // context.
  if (path == nullptr || !path->isValid()) {
    LOG(WARNING) << "Input path is invalid.";
    return nullptr;
  }
  // Must run before the kind tests below so that they see the flag. It is set on the caller's own
  // path object, which keeps it after the call.
  if (conf != nullptr && conf->checkLkvBucket(path)) {
    path->setLkvPathFlag();
  }
  if (path->isNimboPath()) {
    return getNimboFileStore(ctx, path, conf);
  }
  if (path->isLkvPath()) {
    return getLkvFileStore(ctx, path, conf);
  }
  if (path->isS3Path()) {
    return getS3FileStore(ctx, path, conf);
  }
  if (path->isHdfsPath()) {
    return getHdfsFileStore(ctx, path, conf);
  }
  if (path->isLocalPath()) {
    // With such a component the text of a path differs from the place it names: /a/../b is /b. The
    // refusal comes before any store is created or synced.
    if (path->hasDotComponent()) {
      LOG(WARNING) << "Refuse local path with . or .. component " << path->toString();
      ctx->setErr(kInvalidPath, "Not valid " + path->toString());
      return nullptr;
    }
    YfsxFileStorePtr store = getLocalFileStore(ctx, path, conf);
    // forceSync has no context parameter, so the store is returned whatever happened to the
    // refresh.
    if (store != nullptr && sync == Sync::kYes) {
      store->forceSync(path);
    }
    return store;
  }
  refuseUnknownScheme(ctx);
  return nullptr;
}

YfsxFileStorePtr YfsxFileStoreManager::getNimboFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                                         std::shared_ptr<YfsxFileStoreConf> conf) {
  return getSingleStore(ctx, YfsxRemoteStoreKind::kNimbo, conf);
}

YfsxFileStorePtr YfsxFileStoreManager::getS3FileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                                      std::shared_ptr<YfsxFileStoreConf> conf) {
  return getSingleStore(ctx, YfsxRemoteStoreKind::kS3, conf);
}

YfsxFileStorePtr YfsxFileStoreManager::getLkvFileStore(YcomHandleCtxPtr& ctx,
                                                       const YfsxPathPtr& path,
                                                       std::shared_ptr<YfsxFileStoreConf> conf) {
  return getUserStore(ctx, YfsxRemoteStoreKind::kLkv, path, conf);
}

YfsxFileStorePtr YfsxFileStoreManager::getHdfsFileStore(YcomHandleCtxPtr& ctx,
                                                        const YfsxPathPtr& path,
                                                        std::shared_ptr<YfsxFileStoreConf> conf) {
  return getUserStore(ctx, YfsxRemoteStoreKind::kHdfs, path, conf);
}

YfsxFileStorePtr YfsxFileStoreManager::getLocalFileStore(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                                         std::shared_ptr<YfsxFileStoreConf> conf) {
  YcomMutexLock lock(mutex_);
  if (localStore_ == nullptr) {
    LOG(INFO) << "Initialize YfsxLocalFileStore success,";
    localStore_ = std::make_shared<YfsxLocalFileStore>();
    // Runs once, under mutex_, so other threads wait until it is over. Settings passed by later
    // calls are not used.
    localStore_->init(ctx, conf);
  }
  return localStore_;
}

YfsxFileStorePtr YfsxFileStoreManager::getSingleStore(YcomHandleCtxPtr& ctx,
                                                      YfsxRemoteStoreKind kind,
                                                      std::shared_ptr<YfsxFileStoreConf>& conf) {
  YcomMutexLock lock(mutex_);
  // Any kind other than kNimbo lands on the S3 field, so this method may be called for those two
  // kinds only.
  YfsxFileStorePtr& field = kind == YfsxRemoteStoreKind::kNimbo ? nimboStore_ : s3Store_;
  if (field != nullptr) {
    return field;
  }
  const StoreFactory factory = findFactory(kind);
  // Location and user are null because one store serves all buckets, unlike in getUserStore. The
  // factory and init both run with mutex_ held.
  YfsxFileStorePtr store = factory ? factory(nullptr, nullptr) : nullptr;
  if (store == nullptr) {
    refuseUnknownScheme(ctx);
    return nullptr;
  }
  LOG(INFO) << "Initialize " << storeName(kind) << " success.";
  field = std::move(store);
  field->init(ctx, conf);
  return field;
}

YfsxFileStorePtr YfsxFileStoreManager::getUserStore(YcomHandleCtxPtr& ctx, YfsxRemoteStoreKind kind,
                                                    const YfsxPathPtr& path,
                                                    std::shared_ptr<YfsxFileStoreConf>& conf) {
  const StoreFactory factory = findFactory(kind);
  if (!factory) {
    refuseUnknownScheme(ctx);
    return nullptr;
  }
  const bool lkv = kind == YfsxRemoteStoreKind::kLkv;
  const char* name = storeName(kind);
  const YdoStringPtr user = conf != nullptr ? conf->getUser(path) : nullptr;
  // Missing settings end here too, since user is then null. With settings, getUser has already
  // tried the process user.
  if (YdoStrUtil::isEmpty(user)) {
    const std::string msg = std::string(name) + " need user name.";
    LOG(ERROR) << msg;
    ctx->setErr(kNoUser, msg);
    return nullptr;
  }

  StoreMap& cache = lkv ? lkvStores_ : hdfsStores_;
  const std::string location = lkv ? path->getRoot() : path->getHdfsUrl();
  // The user is part of the key, so two users of one location get separate stores: location L and
  // user etl give "L-etl".
  const std::string key = location + "-" + *user;
  // Outside client mode nothing is cached: each request builds and sets up a store of its own,
  // which lives as long as its holders.
  if (clientMode_) {
    if (auto cached = cache.get(key)) {
      VLOG(99) << "Get cached " << name << ", key " << key;
      return *cached;
    }
  }
  YfsxFileStorePtr store = factory(YdoStrUtil::toPtr(location), user);
  if (store == nullptr) {
    refuseUnknownScheme(ctx);
    return nullptr;
  }
  // Setting the store up may call its name node: no lock of the manager is
  // held meanwhile, so that a name node that does not answer holds only
  // the calls of its own store.
  store->init(ctx, conf);
  // Read through ctx after init, which may have pointed it at a new context. The caller must pass
  // a clear one, or an old error that init leaves in place counts as a failed setup.
  if (ctx->isOk()) {
    LOG(INFO) << "Initialize " << name << " success.";
    if (clientMode_) {
      // Two first requests may both set one up; the first kept serves.
      if (!cache.insertIfNotExist(key, store)) {
        if (auto cached = cache.get(key)) return *cached;
      }
    }
    return store;
  }
  // An HDFS failure in client mode leaves the context's message as init wrote it. Otherwise the
  // message is wrapped, as in "Initialize YfsxLkvFileStore failed, cause ...". The code is kept in
  // both cases, and the failed store is not cached, so the next request tries again.
  if (!lkv && clientMode_) {
    LOG(ERROR) << "Initialize " << name << " failed. " << YdoStrUtil::toPrint(ctx->getErrMsg());
  } else {
    const std::string msg = std::string("Initialize ") + name + " failed, cause " +
                            YdoStrUtil::toPrint(ctx->getErrMsg());
    LOG(ERROR) << msg;
    ctx->setErrMsg(YdoStrUtil::toPtr(msg));
  }
  return nullptr;
}
