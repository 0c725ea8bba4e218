/*
 * Lets the super user change the mount table and hands its contents to other parts as records or
 * as a cached key list. A change passes the user check, then path and secret checks, and only then
 * reaches the store under mu_. keysMu_ guards the cached keys and is taken inside mu_ when a
 * change drops them, so code holding keysMu_ must not take mu_. init must succeed before the table
 * is used, because it creates the store.
 */
#include "namespace/mount/mount_service.h"

#include "common/logging.h"
#include "common/safe_log.h"
#include "common/secret_cipher.h"
#include "common/timer.h"
#include "filestore/file_store_manager.h"
#include "inode/path.h"
#include "namespace/call/store_membership.h"
#include "namespace/mount/details/mount_store.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Looks at whole segments: "/a/../b" splits into "", "a", ".." and "b" and is caught, while
// "/a/..b" is not. The <= in the loop also covers the empty segment after a trailing slash.
bool hasDotSegment(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

YfsxNsMountService::YfsxNsMountService(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend,
                                       std::shared_ptr<YfsxFileStoreManager> stores)
    : options_(std::move(options)),
      backend_(std::move(backend)),
      stores_(stores ? std::move(stores) : std::make_shared<YfsxFileStoreManager>("server")) {}

YfsxNsMountService::~YfsxNsMountService() = default;

bool YfsxNsMountService::init() {
  std::shared_ptr<YcomSecretCipher> cipher;
  // An empty key is allowed and leaves the cipher null. The service then starts, but mount refuses
  // any point with a non-empty secret.
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(options_->getMountSecretKey());
  if (key.empty()) {
    SAFE_LOG(WARNING) << "namespace.mount.secret.key is empty: mount credentials are stored unencrypted";
  } else {
    cipher = YcomSecretCipher::fromHexKey(key);
    if (!cipher) {
      SAFE_LOG(ERROR) << "namespace.mount.secret.key must be 64 hex digits";
      // Leaves store_ null, so a malformed key fails startup instead of falling back to plain
      // storage.
      return false;
    }
  }
  store_ = std::make_unique<YfsxNsMountStore>(backend_, std::move(cipher));
  return true;
}

bool YfsxNsMountService::isSuperUser(const YfsxNsHandleCtxPtr& ctx) const {
  return ctx && YdoStrUtil::equals(ctx->getUserName(), options_->getSuperUser());
}

bool YfsxNsMountService::isValidMountPath(const YdoStringPtr& path) {
  return !YdoStrUtil::isEmpty(path) && path->front() == '/' && !hasDotSegment(*path);
}

// False has two meanings that |ctx| tells apart: with no error set the path was refused, with an
// error set the check itself could not be done.
bool YfsxNsMountService::isValidUnderPath(const YdoStringPtr& underPath, YcomHandleCtx& ctx) const {
  if (YdoStrUtil::isEmpty(underPath)) return false;
  // A path without a scheme names a local directory.
  const std::string path =
      underPath->find("://") == std::string::npos ? "local://" + *underPath : *underPath;
  std::string form;
  std::string reason;
  bool local = false;
  if (yfsxNsAcceptStorePathByText(path, *options_, form, reason, local)) {
    // Paths are matched against a mount component by component, ".."
    // resolved: an under path holding one would name another place.
    if (YfsxPath::hasDotComponent(YfsxPath(YdoStrUtil::toPtr(form)).getRawPath())) {
      reason = "a \".\" or \"..\" name in the path";
    } else {
      // Starts true because only local paths have roots to lie below; for others the call is
      // skipped and the path passes.
      bool inside = true;
      if (local && !yfsxNsLocalRealPathBelowRoots(ctx, stores_, *options_, form, inside)) {
        LOG(WARNING) << "Under path " << YdoStrUtil::toPrint(underPath)
                     << " not checked: " << YdoStrUtil::toPrint(ctx.getErrMsg());
        return false;
      }
      if (inside) return true;
      reason = kYfsxNsOutsideLocalRoots;
    }
  }
  LOG(WARNING) << "Refuse under path " << YdoStrUtil::toPrint(underPath) << ": " << reason;
  return false;
}

bool YfsxNsMountService::admit(const YdoStringPtr& path, const YfsxNsHandleCtxPtr& ctx) const {
  // Comes before the path check, so other users get kNotAuthorized even for an empty path.
  if (!isSuperUser(ctx)) {
    LOG(WARNING) << "Mount table change refused for user " << YdoStrUtil::toPrint(ctx->getUserName());
    ctx->setErr(YfsxNsErrorCode::kNotAuthorized, YdoStrUtil::toPtr(kNotAuthorized));
    return false;
  }
  if (YdoStrUtil::isEmpty(path)) {
    ctx->setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::toPtr(kInvalidPath));
    return false;
  }
  return true;
}

bool YfsxNsMountService::mount(const YfsxMountPoint& point, const YfsxNsHandleCtxPtr& ctx) {
  if (!admit(point.getMountPoint(), ctx)) return false;
  // A context of its own, so that an error found in it can only come from the under path check. A
  // bad mount path skips that check and ends as kInvalidPath.
  YcomHandleCtx checked;
  if (!isValidMountPath(point.getMountPoint()) || !isValidUnderPath(point.getUnderPath(), checked)) {
    // The place of the under path did not answer: its code and message.
    if (checked.hasErr()) {
      ctx->setErr(checked.getErrCode(), checked.getErrMsg());
    } else {
      ctx->setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::toPtr(kInvalidPath));
    }
    return false;
  }
  // The store would keep the secret in plain without a cipher, so the point is turned away before
  // it gets there.
  if (!YdoStrUtil::isEmpty(point.getAccessSecret()) && !store_->canSeal()) {
    LOG(WARNING) << "Refuse mount " << point.toString() << ": " << kSecretUnprotected;
    ctx->setErr(YfsxNsErrorCode::kMountSecretUnprotected, YdoStrUtil::toPtr(kSecretUnprotected));
    return false;
  }
  // Taken after validation, so a slow check of the under path does not hold up other changes. It
  // must cover addMountPoint, whose existence check and write are separate store calls.
  YcomMutexLock lock(mu_);
  if (!store_->addMountPoint(point)) {
    ctx->setErr(YfsxNsErrorCode::kMountPointExists, YdoStrUtil::toPtr(kExists));
    return false;
  }
  forgetMountKeys();
  LOG(INFO) << "Mounted " << point.toString();
  return true;
}

bool YfsxNsMountService::umount(const YdoStringPtr& name, const YfsxNsHandleCtxPtr& ctx) {
  // Only emptiness is checked, not the form of the path, so whatever name is in the table can be
  // removed.
  if (!admit(name, ctx)) return false;
  YcomMutexLock lock(mu_);
  if (!store_->removeMountPoint(name)) {
    ctx->setErr(YfsxNsErrorCode::kNoSuchMountPoint, YdoStrUtil::toPtr(kNoSuchMount + *name));
    return false;
  }
  forgetMountKeys();
  LOG(INFO) << "Unmounted " << *name;
  return true;
}

std::vector<std::shared_ptr<YfsxMountPointletProto>> YfsxNsMountService::allMountPoints(
    YfsxMountCredentials credentials) {
  std::vector<std::shared_ptr<YfsxMountPointletProto>> records;
  for (const auto& point : store_->getAllMountPoints()) {
    if (credentials == YfsxMountCredentials::kSealed) {
      // Sealed afresh for the link; null without a key (or when sealing fails).
      point->setAccessSecret(store_->seal(point->getAccessSecret()));
    } else {
      // Any mode other than kSealed sends no secret at all.
      point->setAccessSecret(nullptr);
    }
    records.push_back(point->encode());
  }
  return records;
}

std::shared_ptr<YfsxMountPointletListProto> YfsxNsMountService::mountPointList(YfsxMountCredentials credentials) {
  auto list = std::make_shared<YfsxMountPointletListProto>();
  // Held across both reads so that version and records belong together; otherwise a mount in
  // between could pair the old version with the new list.
  YcomMutexLock lock(mu_);
  list->setVersion(store_->getVersion());
  for (auto& record : allMountPoints(credentials)) list->addMessage(std::move(record));
  return list;
}

int64_t YfsxNsMountService::getVersion() const { return store_->getVersion(); }

void YfsxNsMountService::forgetMountKeys() {
  YcomMutexLock lock(keysMu_);
  // Drops only the cache's reference; callers still holding the list keep their copy.
  keys_.reset();
}

std::shared_ptr<const YfsxMountKeysList> YfsxNsMountService::mountKeys() {
  // Before a successful init there is no table, so the answer is an empty list.
  if (!store_) return std::make_shared<const YfsxMountKeysList>();
  YcomMutexLock lock(keysMu_);
  const int64_t now = currentTimeMillis();
  // Read before the table. If a change lands during the listing, the noted version is older than
  // the store's and the next call reads again.
  const int64_t version = store_->getVersion();
  // The version moves only with changes made through this store, so the age limit picks up the
  // others. The now >= test handles a clock set back: with a read at 5000 and now at 4000 the age
  // is -1000, which would otherwise look fresh.
  if (keys_ && keysVersion_ == version && now >= keysReadMs_ && now - keysReadMs_ < kMountKeysTtlMs)
    return keys_;
  auto keys = std::make_shared<YfsxMountKeysList>();
  for (const auto& point : store_->getAllMountPoints()) {
    // Such a point has no path to match keys against, and a null one could not be dereferenced
    // below.
    if (YdoStrUtil::isEmpty(point->getUnderPath())) continue;
    keys->push_back({*point->getUnderPath(), point->getAccessKey(), point->getAccessSecret()});
  }
  // A new list is published rather than the old one edited, so lists handed out earlier never
  // change.
  keys_ = std::move(keys);
  keysVersion_ = version;
  keysReadMs_ = now;
  return keys_;
}
