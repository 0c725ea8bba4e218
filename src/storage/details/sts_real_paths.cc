#include "storage/details/sts_real_paths.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "storage/details/sts_linked_places.h"

namespace {

// The real path of `path`, or as much of it as exists; never fails.
YfsxStsRealPaths::Real realOf(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::canonical(path, ec);
  if (!ec) return {full.string(), true};
  const auto weak = std::filesystem::weakly_canonical(path, ec);
  return {ec ? path : weak.string(), false};
}

}  // namespace

bool YfsxStsRealPaths::resolveHere(YcomHandleCtx&, const std::string& path, Real* real) {
  *real = realOf(path);
  return true;
}

YfsxStsRealPaths::Resolve YfsxStsRealPaths::throughGate(
    std::shared_ptr<YfsxFileStoreManager> manager, std::shared_ptr<YfsxStsLinkedPlaces> linked) {
  if (!manager) return &YfsxStsRealPaths::resolveHere;
  return [manager = std::move(manager), linked = std::move(linked)](
             YcomHandleCtx& ctx, const std::string& path, Real* real) {
    auto found = std::make_shared<Real>();
    const std::string url = "local://" + path;
    YfsxStoreGate::Call call;
    call.place =
        linked ? linked->placeOf(url, [&](const std::string& u) { return manager->placeOf(u); })
               : manager->placeOf(url);
    call.what = "Real path of " + url;
    call.key = "real path of " + url;
    call.work = [found, path] { *found = realOf(path); };
    if (!manager->gate()->run(ctx, std::move(call))) return false;
    *real = *found;
    return true;
  };
}

YfsxStsRealPaths::YfsxStsRealPaths(std::chrono::milliseconds keepFor, Clock clock)
    : keepFor_(keepFor), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point YfsxStsRealPaths::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool YfsxStsRealPaths::keptDirOf(const std::string& dir, std::string* real) const {
  YcomMutexLock lock(mu_);
  auto it = kept_.find(dir);
  if (it == kept_.end() || now() - it->second.at >= keepFor_) return false;
  *real = it->second.real;
  return true;
}

bool YfsxStsRealPaths::dirOf(YcomHandleCtx& ctx, const std::string& dir, const Resolve& resolve,
                             std::string* real) {
  if (keptDirOf(dir, real)) return true;
  Real found;
  // Outside the lock: the resolution may wait on its place.
  if (!resolve || !resolve(ctx, dir, &found)) return false;
  *real = found.path;
  YcomMutexLock lock(mu_);
  const auto at = now();
  if (kept_.size() >= kMaxKept && !kept_.contains(dir)) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
      return a.second.at < b.second.at;
    });
    kept_.erase(oldest);
  }
  kept_[dir] = {found.path, at};
  return true;
}
