#include "storage/details/sts_cache_fills.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/logging.h"

struct YfsxStsCacheFills::Command {
  explicit Command(std::string k) : key(std::move(k)) {}

  // Aborts the writer a fill that no longer holds the command left open.
  void abortLeftWriter() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (!open || openBy == holder.load()) return;
    LOG(WARNING) << "Abort the writer of a replaced attempt of cache " << key;
    auto ctx = std::make_shared<YcomHandleCtx>();
    open->abort(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to abort the writer of a replaced attempt of cache " << key << ": "
                   << ctx->getErrCode();
    }
    open->close();
    open.reset();
  }

  const std::string key;
  // The serial of the claim holding the command (0: none); written under
  // the map's lock.
  std::atomic<uint64_t> holder{0};
  // Under the map's lock: the holding claim, the attempt it answers for,
  // its under-storage calls that returned (and that count when it was
  // claimed or last answered for a new attempt), the claims alive and
  // those of them in an under-storage call.
  Claim* holderClaim = nullptr;
  int64_t attempt = 0;
  uint64_t progress = 0;
  uint64_t progressSeen = 0;
  int32_t claims = 0;
  std::vector<Claim*> waiting;
  YcomMutex mu;
  // The writer the claim `openBy` last left, until it is aborted.
  std::shared_ptr<YcsBlockletOutputWriter> open ABSL_GUARDED_BY(mu);
  uint64_t openBy ABSL_GUARDED_BY(mu) = 0;
};

namespace {

int64_t secondsBetween(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

YfsxStsCacheFills::YfsxStsCacheFills() : YfsxStsCacheFills(Options()) {}
YfsxStsCacheFills::YfsxStsCacheFills(Options options) : options_(std::move(options)) {}

std::chrono::steady_clock::time_point YfsxStsCacheFills::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

bool YfsxStsCacheFills::letGoLocked(Claim& claim, bool pastMax) {
  if (claim.letGo_) return true;
  if (!claim.lease_ || !claim.lease_->letGo(pastMax)) return false;
  claim.letGo_ = true;
  return true;
}

YfsxStsCacheFills::Grant YfsxStsCacheFills::claim(const std::string& key, int64_t attempt) {
  Grant grant;
  std::shared_ptr<Command> replaced;
  bool letGo = false;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return grant;
    std::shared_ptr<Command>& slot = commands_[key];
    if (!slot) slot = std::make_shared<Command>(key);
    Command& command = *slot;
    const bool known = command.claims > 0;
    if (known && command.attempt == attempt) return grant;
    if (command.holderClaim && command.progress != command.progressSeen) {
      LOG(INFO) << "Cache " << key << " attempt " << command.attempt
                << " reads on: it answers for attempt " << attempt;
      command.attempt = attempt;
      command.progressSeen = command.progress;
      return grant;
    }
    bool noRoom = false;
    if (Claim* holder = command.holderClaim) {
      LOG(WARNING) << "Cache " << key << " attempt " << attempt << " replaces attempt "
                   << command.attempt << ", which read nothing since";
      command.holder.store(0);
      command.holderClaim = nullptr;
      replaced = slot;
      if (holder->inStore_ && !holder->letGo_) {
        letGo = letGoLocked(*holder, false);
        noRoom = !letGo;
        if (letGo) {
          LOG(WARNING) << "Cache " << key << " attempt " << command.attempt
                       << " waits on the under-storage: its thread leaves the pool";
        }
      }
    }
    command.attempt = attempt;
    // Every claim in an under-storage call now is a replaced one.
    if (command.waiting.size() >= 2 || noRoom) {
      const auto oldest = std::min_element(
          command.waiting.begin(), command.waiting.end(),
          [](const Claim* a, const Claim* b) { return a->storeSince_ < b->storeSince_; });
      grant.refusal = noRoom ? Refusal::kTooManyHung : Refusal::kBesideHungReads;
      grant.waitedSeconds =
          oldest == command.waiting.end() ? 0 : secondsBetween((*oldest)->storeSince_, now());
    } else {
      const uint64_t serial = ++lastSerial_;
      command.holder.store(serial);
      command.progressSeen = command.progress;
      ++command.claims;
      grant.claim = std::make_shared<Claim>(shared_from_this(), slot, serial);
      command.holderClaim = grant.claim.get();
    }
  }
  if (replaced) {
    YcomMutexLock lock(replaced->mu);
    replaced->abortLeftWriter();
  }
  if (letGo && options_.onLetGo) options_.onLetGo();
  return grant;
}

void YfsxStsCacheFills::letGoStuck() {
  int32_t letGo = 0;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    const auto at = now();
    for (Claim* claim : waiting_) {
      if (claim->letGo_ || at - claim->storeSince_ < options_.stuckAfter) continue;
      const int64_t waited = secondsBetween(claim->storeSince_, at);
      if (letGoLocked(*claim, false)) {
        ++letGo;
        LOG(WARNING) << "Cache " << claim->command_->key << " has waited " << waited
                     << " s on the under-storage: its thread leaves the pool";
      } else if (!claim->noRoomLogged_) {
        claim->noRoomLogged_ = true;
        LOG(WARNING)
            << "Cache " << claim->command_->key << " has waited " << waited
            << " s on the under-storage; no more threads may leave the pool, it keeps its own";
      }
    }
  }
  if (options_.onLetGo) {
    for (int32_t i = 0; i < letGo; ++i) options_.onLetGo();
  }
}

void YfsxStsCacheFills::stop() {
  std::vector<std::shared_ptr<Command>> commands;
  int32_t letGo = 0;
  {
    YcomMutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [key, command] : commands_) {
      command->holder.store(0);
      command->holderClaim = nullptr;
      commands.push_back(command);
    }
    for (Claim* claim : waiting_) {
      if (!claim->letGo_ && letGoLocked(*claim, true)) ++letGo;
    }
  }
  if (letGo > 0)
    LOG(WARNING) << letGo
                 << " cache fills waiting on the under-storage are left behind by the stop";
  for (const auto& command : commands) {
    YcomMutexLock lock(command->mu);
    command->abortLeftWriter();
  }
  if (options_.onLetGo) {
    for (int32_t i = 0; i < letGo; ++i) options_.onLetGo();
  }
}

size_t YfsxStsCacheFills::waitingFills() const {
  YcomMutexLock lock(mu_);
  return waiting_.size();
}

void YfsxStsCacheFills::release(Claim& claim) {
  YcomMutexLock lock(mu_);
  Command& command = *claim.command_;
  if (claim.inStore_) {
    waiting_.erase(&claim);
    std::erase(command.waiting, &claim);
  }
  if (command.holderClaim == &claim) {
    command.holderClaim = nullptr;
    command.holder.store(0);
  }
  if (--command.claims > 0) return;
  auto it = commands_.find(command.key);
  if (it != commands_.end() && it->second.get() == &command) commands_.erase(it);
}

YfsxStsCacheFills::Claim::Claim(std::shared_ptr<YfsxStsCacheFills> fills,
                                std::shared_ptr<Command> command, uint64_t serial)
    : fills_(std::move(fills)), command_(std::move(command)), serial_(serial) {}

YfsxStsCacheFills::Claim::~Claim() { fills_->release(*this); }

bool YfsxStsCacheFills::Claim::run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                                   const std::function<void()>& step) {
  YcomMutexLock lock(command_->mu);
  command_->abortLeftWriter();
  if (command_->holder.load() != serial_) return false;
  step();
  command_->open = writer;
  command_->openBy = serial_;
  return true;
}

bool YfsxStsCacheFills::Claim::enterStore(StoreCall call) {
  YcomMutexLock lock(fills_->mu_);
  if (call != StoreCall::kClose && (fills_->stopped_ || command_->holder.load() != serial_))
    return false;
  if (!leaseTaken_) {
    leaseTaken_ = true;
    lease_ = YcomCallExecutor::currentLease();
  }
  inStore_ = true;
  storeCall_ = call;
  storeSince_ = fills_->now();
  fills_->waiting_.insert(this);
  command_->waiting.push_back(this);
  // A close after the stop must not keep the pool's stop waiting; a fill
  // off an executor's threads (no lease) keeps a thread nobody joins.
  if (fills_->stopped_ && !fills_->letGoLocked(*this, true)) {
    LOG(WARNING) << "Cache " << command_->key
                 << " closes its input after the stop on a thread it cannot let go";
  }
  return true;
}

void YfsxStsCacheFills::Claim::leaveStore() {
  YcomMutexLock lock(fills_->mu_);
  if (!inStore_) return;
  inStore_ = false;
  fills_->waiting_.erase(this);
  std::erase(command_->waiting, this);
  if (storeCall_ == StoreCall::kRead && command_->holder.load() == serial_) ++command_->progress;
}

bool YfsxStsCacheFills::Claim::stopping() const {
  YcomMutexLock lock(fills_->mu_);
  return fills_->stopped_;
}
