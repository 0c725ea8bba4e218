#include "storage/details/sts_mount_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "common/logging.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_manager.h"
#include "filestore/local_roots.h"
#include "filestore/store_membership.h"
#include "inode/path.h"
#include "inode/path_form.h"
#include "storage/details/sts_linked_places.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

using Components = YfsxLocalRoots::Components;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Scheme, host and port, for equality.
std::string authorityOf(const YfsxPath& url) {
  return lower(url.getScheme()) + "://" + lower(url.getHost()) + ":" +
         std::to_string(url.getPort());
}

bool isLocal(const YfsxPath& url) { return url.isLocalPath() || lower(url.getScheme()) == "local"; }

// The key of a directory: its normalised absolute text.
std::optional<std::string> dirKey(const std::string& dir) {
  if (dir.empty() || dir.front() != '/' || dir.find('\0') != std::string::npos) return std::nullopt;
  auto parts = YfsxLocalRoots::normalise(dir);
  if (!parts) return std::nullopt;
  std::string key;
  for (const auto& part : *parts) key += "/" + part;
  return key.empty() ? "/" : key;
}

// `roots` absolute (relative ones from the working directory); empty ones
// and ones holding NUL dropped.
std::vector<std::string> absoluteRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (root.empty() || root.find('\0') != std::string::npos) continue;
    if (root.front() == '/') {
      out.push_back(root);
      continue;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(root, ec);
    if (!ec) out.push_back(absolute.string());
  }
  return out;
}

}  // namespace

struct YfsxStsMountCheck::Mount {
  // As compared: its one form with store settings.
  std::string under;
  std::shared_ptr<const YfsxPath> url;
  Components parts;
  bool local = false;
  // With store settings, a local mount's path, which must lie below the
  // roots by real path too.
  std::string storePath;
};

// The real paths one check finds. With `calls` false only those found
// before (`found`) or kept are used: nothing is called.
class YfsxStsMountCheck::Lookup {
 public:
  Lookup(const Resolver& resolver, bool calls, std::map<std::string, std::string> found = {})
      : resolver_(resolver), calls_(calls), found_(std::move(found)) {}

  // The real components of the directory `dir`; none when they cannot be
  // told (a failure to resolve is kept for the caller).
  std::optional<Components> dir(const std::string& dir) {
    const auto key = dirKey(dir);
    if (!key) return std::nullopt;
    auto it = found_.find(*key);
    if (it == found_.end()) {
      std::string real;
      if (!calls_) {
        if (!resolver_.kept || !resolver_.kept->keptDirOf(*key, &real)) return std::nullopt;
      } else {
        YcomHandleCtx ctx;
        const auto& resolve = resolver_.resolve
                                  ? resolver_.resolve
                                  : YfsxStsRealPaths::Resolve(&YfsxStsRealPaths::resolveHere);
        bool ok = false;
        if (resolver_.kept) {
          ok = resolver_.kept->dirOf(ctx, *key, resolve, &real);
        } else {
          YfsxStsRealPaths::Real found;
          ok = resolve(ctx, *key, &found);
          real = found.path;
        }
        if (!ok) {
          fail(ctx);
          return std::nullopt;
        }
      }
      it = found_.emplace(*key, std::move(real)).first;
    }
    return YfsxLocalRoots::normalise(it->second);
  }

  // The real path of the path asked for (never kept).
  bool path(const std::string& path, YfsxStsRealPaths::Real* real) {
    if (!calls_) return false;
    YcomHandleCtx ctx;
    const bool ok = resolver_.resolve ? resolver_.resolve(ctx, path, real)
                                      : YfsxStsRealPaths::resolveHere(ctx, path, real);
    if (!ok) fail(ctx);
    return ok;
  }

  const YcomHandleCtx& failure() const { return failure_; }
  const std::map<std::string, std::string>& found() const { return found_; }

 private:
  void fail(const YcomHandleCtx& ctx) {
    if (failure_.hasErr()) return;
    failure_.setErr(
        ctx.hasErr() ? ctx.getErrCode() : YfsxStsErrorCode::kFailed,
        ctx.getErrMsg() ? ctx.getErrMsg() : YdoStrUtil::toPtr("a real path was not found"));
  }

  const Resolver& resolver_;
  const bool calls_;
  std::map<std::string, std::string> found_;
  YcomHandleCtx failure_;
};

YfsxStsMountCheck::YfsxStsMountCheck(std::vector<std::string> underPaths,
                                     std::vector<std::string> localRoots,
                                     std::shared_ptr<const YfsxFileStoreConf> stores,
                                     Resolver resolver)
    : localRoots_(std::move(localRoots)),
      stores_(std::move(stores)),
      resolver_(std::move(resolver)) {
  for (auto& under : underPaths) {
    Mount mount;
    if (stores_) {
      // A mount is known only while its under path passes the check of
      // every path (one made before that check, or under other settings,
      // is not); a local one also by real path, when a check needs it.
      std::string form;
      if (!acceptByText(under, &form, &mount.storePath)) {
        VLOG(1) << "Ignore mount of under path " << YdoStrUtil::toPrint(YdoStrUtil::toPtr(under))
                << ": not in the configured stores";
        continue;
      }
      under = std::move(form);
    }
    if (under.empty() || under.find('\0') != std::string::npos) continue;
    auto url = std::make_shared<const YfsxPath>(YdoStrUtil::toPtr(under));
    if (!url->isValid()) continue;
    auto parts = YfsxLocalRoots::normalise(url->getRawPath());
    if (!parts) continue;
    mount.under = std::move(under);
    mount.local = isLocal(*url);
    mount.url = std::move(url);
    mount.parts = std::move(*parts);
    mounts_.push_back(std::move(mount));
  }
}

YfsxStsMountCheck::~YfsxStsMountCheck() = default;
YfsxStsMountCheck::YfsxStsMountCheck(const YfsxStsMountCheck&) = default;
YfsxStsMountCheck& YfsxStsMountCheck::operator=(const YfsxStsMountCheck&) = default;

const std::vector<std::string>& YfsxStsMountCheck::storeRoots() const {
  // With no local roots the mounts decide for local paths.
  static const std::vector<std::string> kWholeHost = {"/"};
  return localRoots_.empty() ? kWholeHost : localRoots_;
}

bool YfsxStsMountCheck::acceptByText(const std::string& path, std::string* form,
                                     std::string* local) const {
  // yfsx_accept_store_path, but a local path only by text here: its real
  // path is checked through the lookups.
  std::string out;
  std::string reason;
  if (!YfsxPathForm::normalise(path, out, reason)) return false;
  const YfsxPath parsed(std::make_shared<std::string>(out));
  if (!parsed.isValid()) return false;
  bool ok = false;
  if (YfsxPath::isObjectScheme(parsed.getScheme()) && parsed.getEndpoint().empty()) {
    ok = true;
  } else if (parsed.isLocalPath()) {
    const std::string p = parsed.getPath();
    auto parts = p.empty() || p.front() != '/' || p.find('\0') != std::string::npos
                     ? std::nullopt
                     : YfsxLocalRoots::normalise(p);
    ok = parts && YfsxLocalRoots::underAny(*parts, storeRoots(), /*resolve=*/false);
    if (ok && local) *local = p;
  } else {
    ok = yfsx_path_in_configured_stores(parsed, stores_.get(), storeRoots(), reason);
  }
  if (ok && form) *form = std::move(out);
  return ok;
}

bool YfsxStsMountCheck::known(const Mount& mount, Lookup& lookup) const {
  if (!stores_ || mount.storePath.empty()) return true;
  auto real = lookup.dir(mount.storePath);
  auto parts = YfsxLocalRoots::normalise(mount.storePath);
  return real && parts && underRealRoot(*real, *parts, storeRoots(), lookup);
}

bool YfsxStsMountCheck::underRealRoot(const Components& real, const Components& parts,
                                      const std::vector<std::string>& roots,
                                      Lookup& lookup) const {
  // Those whose text holds the path, then those whose text holds its real
  // path: the others only when none of those does.
  auto all = absoluteRoots(roots);
  auto rank = [&](const std::string& root) {
    auto text = YfsxLocalRoots::normalise(root);
    if (!text) return 3;
    if (YfsxLocalRoots::isPrefix(*text, parts)) return 0;
    return YfsxLocalRoots::isPrefix(*text, real) ? 1 : 2;
  };
  std::stable_sort(all.begin(), all.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  for (const auto& root : all) {
    auto parts = lookup.dir(root);
    if (parts && YfsxLocalRoots::isPrefix(*parts, real)) return true;
  }
  return false;
}

bool YfsxStsMountCheck::underRealMount(const YfsxPath& url, const Components& real,
                                       const Components& parts, Lookup& lookup) const {
  const std::string authority = authorityOf(url);
  std::vector<const Mount*> order;
  for (const auto& mount : mounts_) {
    if (mount.local && authorityOf(*mount.url) == authority) order.push_back(&mount);
  }
  // The mounts whose text holds the real path, then those whose text holds
  // the path, then the rest.
  auto rank = [&](const Mount* m) {
    if (YfsxLocalRoots::isPrefix(m->parts, real)) return 0;
    return YfsxLocalRoots::isPrefix(m->parts, parts) ? 1 : 2;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const Mount* a, const Mount* b) { return rank(a) < rank(b); });
  for (const Mount* mount : order) {
    auto mountReal = lookup.dir(mount->url->getRawPath());
    if (!mountReal || !YfsxLocalRoots::isPrefix(*mountReal, real)) continue;
    if (known(*mount, lookup)) return true;
  }
  return false;
}

std::vector<std::string> YfsxStsMountCheck::underPathsOf(
    const std::shared_ptr<YfsxMountPointletListProto>& mountPoints) {
  std::vector<std::string> out;
  if (!mountPoints) return out;
  auto list = mountPoints->getMessages();
  if (!list) return out;
  for (const auto& mount : *list) {
    if (!mount) continue;
    if (auto under = mount->getUnderPath(); under && !under->empty()) out.push_back(*under);
  }
  return out;
}

std::vector<std::string> YfsxStsMountCheck::localRootsOf(const std::shared_ptr<YfsxStsMain>& root) {
  auto options = root ? root->getOptions() : nullptr;
  if (!options) return {};
  // The namespace's rule: the shared roots where they name any, else the
  // namespace's own setting, read from the same file.
  auto roots = options->getFileStoreConf()
                   ? YfsxLocalRoots::split(options->getFileStoreConf()->getValue(kLocalRootsKey, ""))
                   : std::vector<std::string>();
  if (roots.empty()) {
    roots = YfsxLocalRoots::split(YdoStrUtil::toStrAllowingEmtpy(
        options->getConfValue(kNamespaceSectionPrefix, "namespace.mount.local.roots", "")));
  }
  return roots;
}

YfsxStsMountCheck YfsxStsMountCheck::fromRoot(const std::shared_ptr<YfsxStsMain>& root) {
  if (!root) return YfsxStsMountCheck({}, {});
  std::vector<std::string> roots = localRootsOf(root);
  auto options = root->getOptions();
  std::shared_ptr<const YfsxFileStoreConf> stores = options && options->getFileStoreConf()
                                                        ? options->getFileStoreConf()
                                                        : std::make_shared<YfsxFileStoreConf>();
  return YfsxStsMountCheck(
      underPathsOf(root->getMountPointConf()), std::move(roots), std::move(stores),
      {YfsxStsRealPaths::throughGate(root->getFileStoreManager(), root->getLinkedPlaces()),
       root->getRealPaths()});
}

bool YfsxStsMountCheck::allows(const std::string& path) const {
  YcomHandleCtx ctx;
  return allows(ctx, path);
}

struct YfsxStsMountCheck::ByText {
  std::optional<YfsxPath> url;
  Components parts;
  // With store settings, a local path to check below their roots by real
  // path too.
  std::string storePath;
  // The known mounts whose under paths hold the path by text.
  std::vector<const Mount*> mounts;
};

bool YfsxStsMountCheck::byText(const std::string& path, ByText* out) const {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const YfsxPath& url = out->url.emplace(YdoStrUtil::toPtr(path));
  if (!url.isValid()) return false;
  auto parts = YfsxLocalRoots::normalise(url.getRawPath());
  if (!parts) return false;
  out->parts = std::move(*parts);
  if (stores_ && !acceptByText(path, nullptr, &out->storePath)) return false;
  const std::string authority = authorityOf(url);
  for (const auto& mount : mounts_) {
    if (authorityOf(*mount.url) == authority && YfsxLocalRoots::isPrefix(mount.parts, out->parts))
      out->mounts.push_back(&mount);
  }
  if (out->mounts.empty()) return false;
  return !isLocal(url) || localRoots_.empty() ||
         YfsxLocalRoots::underAny(out->parts, localRoots_, false);
}

bool YfsxStsMountCheck::allowsByText(const std::string& path) const {
  ByText text;
  return byText(path, &text);
}

bool YfsxStsMountCheck::allows(YcomHandleCtx& ctx, const std::string& path,
                               OpenedCheck* opened) const {
  ByText text;
  if (!byText(path, &text)) return false;
  const YfsxPath& url = *text.url;
  const Components& parts = text.parts;
  const std::vector<const Mount*>& byText = text.mounts;
  Lookup lookup(resolver_, /*calls=*/true);
  auto decide = [&]() -> bool {
    auto anyKnown = [&] {
      return std::any_of(byText.begin(), byText.end(),
                         [&](const Mount* mount) { return known(*mount, lookup); });
    };
    if (!isLocal(url)) return anyKnown();
    YfsxStsRealPaths::Real real;
    if (!lookup.path(url.getRawPath(), &real)) return false;
    auto realParts = YfsxLocalRoots::normalise(real.path);
    if (!realParts) return false;
    if (!text.storePath.empty() && !underRealRoot(*realParts, parts, storeRoots(), lookup))
      return false;
    if (!anyKnown()) return false;
    // A symbolic link under a mount must not lead out of it: an existing
    // path is checked again by its real path.
    if (!real.exists) return true;
    return underRealMount(url, *realParts, parts, lookup) &&
           (localRoots_.empty() || underRealRoot(*realParts, parts, localRoots_, lookup));
  };
  if (!decide()) {
    if (lookup.failure().hasErr())
      ctx.setErr(lookup.failure().getErrCode(), lookup.failure().getErrMsg());
    return false;
  }
  if (opened) {
    *opened = [check = *this, found = lookup.found()](const std::string& realPath) {
      Lookup noCalls(check.resolver_, /*calls=*/false, found);
      return check.opened(realPath, noCalls);
    };
  }
  return true;
}

bool YfsxStsMountCheck::opened(const std::string& realPath, Lookup& lookup) const {
  if (realPath.empty() || realPath.front() != '/' || realPath.find('\0') != std::string::npos)
    return false;
  const YfsxPath url(YdoStrUtil::toPtr("local://" + realPath));
  auto parts = YfsxLocalRoots::normalise(realPath);
  return url.isValid() && parts && underRealMount(url, *parts, *parts, lookup) &&
         (localRoots_.empty() || underRealRoot(*parts, *parts, localRoots_, lookup));
}

bool YfsxStsMountCheck::allowsOpened(const std::string& realPath) const {
  Lookup lookup(resolver_, /*calls=*/true);
  return opened(realPath, lookup);
}

bool YfsxStsMountCheck::belowRoots(const std::string& realPath) const {
  if (realPath.empty() || realPath.front() != '/' || realPath.find('\0') != std::string::npos)
    return false;
  auto parts = YfsxLocalRoots::normalise(realPath);
  if (!parts || !YfsxLocalRoots::underAny(*parts, localRoots_, false)) return false;
  Lookup lookup(resolver_, /*calls=*/true);
  return underRealRoot(*parts, *parts, localRoots_, lookup);
}

namespace {

// The local path admitted paths keep for the URL `path`; empty for any
// other.
std::string admittedKeyOf(const YdoStringPtr& path) {
  if (!path || path->empty() || path->find('\0') != std::string::npos) return {};
  const YfsxPath url(path);
  if (!url.isValid() || !url.isLocalPath()) return {};
  return url.getPath();
}

}  // namespace

bool yfsx_sts_path_admitted_before(const std::shared_ptr<YfsxStsMain>& root,
                                   const YdoStringPtr& path) {
  const std::string local = admittedKeyOf(path);
  auto manager = root && !local.empty() ? root->getFileStoreManager() : nullptr;
  return manager && manager->admittedPaths().admitted(local);
}

namespace {

// Whether the place the local `path` is read at (as the learned links lead
// it, or by its text) is hung in the root's gate now; touches nothing.
bool placeHung(const std::shared_ptr<YfsxStsMain>& root, const std::string& url,
               std::string* message) {
  auto manager = root ? root->getFileStoreManager() : nullptr;
  if (!manager) return false;
  const auto gate = manager->gate();
  if (gate->isHung(manager->placeOf(url).key, message)) return true;
  auto linked = root->getLinkedPlaces();
  return linked &&
         gate->isHung(
             linked->placeOf(url, [&](const std::string& u) { return manager->placeOf(u); }).key,
             message);
}

}  // namespace

bool yfsx_sts_path_held_while_hung(const std::shared_ptr<YfsxStsMain>& root,
                                   const YdoStringPtr& path, std::string* message) {
  // Served only when every one holds: the checks of every read, what this
  // service found, the gate; the costly mount table last, as it is seldom
  // needed.
  std::string reason;
  return root && path && YfsxPathForm::isOneForm(*path, reason) &&
         yfsx_sts_path_admitted_before(root, path) && placeHung(root, *path, message) &&
         YfsxStsMountCheck::fromRoot(root).allowsByText(*path);
}

YfsxStsPathCheck yfsx_sts_check_client_path(const std::shared_ptr<YfsxStsMain>& root,
                                            const YdoStringPtr& path) {
  YfsxStsPathCheck out;
  // Only the one form the namespace service names entries by.
  std::string reason;
  if (path && !YfsxPathForm::isOneForm(*path, reason)) {
    LOG(WARNING) << "Refuse under-storage path of " << path->size() << " bytes: " << reason;
    out.formRefusal = YfsxPathForm::refusalMessage(*path, reason);
    return out;
  }
  YcomHandleCtx ctx;
  const std::string local = admittedKeyOf(path);
  auto manager = root && !local.empty() ? root->getFileStoreManager() : nullptr;
  if (path && YfsxStsMountCheck::fromRoot(root).allows(ctx, *path, &out.opened)) {
    out.allowed = true;
    if (manager) manager->admittedPaths().admit(local);
    return out;
  }
  out.opened = nullptr;
  if (manager && !ctx.hasErr()) manager->admittedPaths().forget(local);
  if (ctx.hasErr()) {
    out.code = ctx.getErrCode();
    out.message = YdoStrUtil::toStrAllowingEmtpy(ctx.getErrMsg());
    LOG(WARNING) << "Refuse under-storage path " << YdoStrUtil::toPrint(path)
                 << " for now: " << out.message;
    return out;
  }
  LOG(WARNING) << "Refuse under-storage path " << YdoStrUtil::toPrint(path)
               << ": not under a mount point known to this node";
  return out;
}

bool yfsx_sts_client_path_allowed(const std::shared_ptr<YfsxStsMain>& root,
                                  const YdoStringPtr& path, std::string* formRefusal) {
  auto check = yfsx_sts_check_client_path(root, path);
  if (formRefusal) *formRefusal = check.formRefusal;
  return check.allowed;
}

std::function<bool(const std::string& realPath)> yfsx_sts_command_real_path_check(
    const std::shared_ptr<YfsxStsMain>& root) {
  auto roots = YfsxStsMountCheck::localRootsOf(root);
  if (roots.empty()) return nullptr;
  // Made inside a fill's open, a marked call on the fill's own thread: the
  // roots' real paths are found there (only those that may hold the path,
  // kept a while), not through the gate.
  YfsxStsMountCheck check({}, std::move(roots), nullptr,
                          {&YfsxStsRealPaths::resolveHere, root->getRealPaths()});
  return [check = std::move(check)](const std::string& realPath) {
    return check.belowRoots(realPath);
  };
}
