#include "storage/details/sts_real_paths.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "filestore/file_store_manager.h"
#include "filestore/local_real_path.h"
#include "filestore/store_gate.h"
#include "storage/details/sts_linked_places.h"

namespace {

// The real path of `path`, or as much of it as exists (its text when
// nothing resolves); `enter` is told before the walk goes where a link
// leads, and false from it stops the walk (false).
bool realOf(const std::string& path, YfsxStsRealPaths::Real* real,
            const std::shared_ptr<YfsxStsLinkedPlaces>& linked = nullptr,
            const YfsxLocalRealPath::Enter& enter = nullptr) {
  bool refused = false;
  const auto told = [&](const std::string& next) {
    refused = enter && !enter(next);
    return !refused;
  };
  const auto found =
      linked ? linked->walk(path, told) : YfsxLocalRealPath::resolve(path, told);
  if (refused) return false;
  // A loop, or a folder that cannot be searched: its text.
  *real = {found.path, found.exists && !found.stopped};
  return true;
}

}  // namespace

bool YfsxStsRealPaths::resolveHere(YcomHandleCtx&, const std::string& path, Real* real) {
  return realOf(path, real);
}

YfsxStsRealPaths::Resolve YfsxStsRealPaths::throughGate(
    std::shared_ptr<YfsxFileStoreManager> manager, std::shared_ptr<YfsxStsLinkedPlaces> linked,
    PlaceOf placeOf) {
  if (!manager) return &YfsxStsRealPaths::resolveHere;
  return [manager = std::move(manager), linked = std::move(linked), placeOf = std::move(placeOf)](
             YcomHandleCtx& ctx, const std::string& path, Real* real) {
    auto found = std::make_shared<Real>();
    const std::string url = "local://" + path;
    const auto gate = manager->gate();
    const auto places = [&](const std::string& u) {
      return placeOf ? placeOf(u) : manager->placeOf(u);
    };
    YfsxStoreGate::Call call;
    // Where the learned links lead it, unless that place is hung: then
    // where it lies, and the walk moves it on should a link still lead
    // there.
    call.place = places(url);
    if (linked) {
      YfsxStorePlace learned = linked->placeOf(url, places);
      if (learned.key != call.place.key && !gate->isHung(learned.key)) call.place = learned;
    }
    call.what = "Real path of " + url;
    call.key = "real path of " + url;
    // A call given up goes on alone, maybe past the manager (the service
    // stopped): it only observes it, and ends its walk once it is gone.
    call.work = [found, path, linked, placeOf,
                 weak = std::weak_ptr<YfsxFileStoreManager>(manager)] {
      (void)realOf(path, found.get(), linked, [&](const std::string& next) {
        const std::string to = "local://" + next;
        if (placeOf) return YfsxStoreGate::moveTo(placeOf(to));
        const auto alive = weak.lock();
        return alive && YfsxStoreGate::moveTo(alive->placeOf(to));
      });
    };
    if (!gate->run(ctx, std::move(call))) return false;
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
