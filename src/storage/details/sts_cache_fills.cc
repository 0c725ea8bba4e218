#include "storage/details/sts_cache_fills.h"

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/logging.h"

struct YfsxStsCacheFills::Command {
  // The serial of the claim holding the command; set under the map's lock.
  std::atomic<uint64_t> holder{0};
  // Reads of the holding claim's fill that returned; added to under the
  // map's lock.
  std::atomic<uint64_t> progress{0};
  YcomMutex mu;
  // The writer the claim `openBy` last left, until it is aborted.
  std::shared_ptr<YcsBlockletOutputWriter> open ABSL_GUARDED_BY(mu);
  uint64_t openBy ABSL_GUARDED_BY(mu) = 0;
};

YfsxStsCacheFills::ClaimPtr YfsxStsCacheFills::claim(const std::string& key, int64_t attempt) {
  YcomMutexLock lock(mu_);
  Entry& entry = commands_[key];
  if (entry.command && entry.attempt == attempt) return nullptr;
  if (entry.command) {
    const uint64_t progress = entry.command->progress.load();
    if (progress != entry.progressSeen) {
      LOG(INFO) << "Cache " << key << " attempt " << entry.attempt << " reads on: it answers for attempt "
                << attempt;
      entry.attempt = attempt;
      entry.progressSeen = progress;
      return nullptr;
    }
    LOG(WARNING) << "Cache " << key << " attempt " << attempt << " replaces attempt " << entry.attempt
                 << ", which read nothing since";
  } else {
    entry.command = std::make_shared<Command>();
  }
  entry.attempt = attempt;
  const uint64_t serial = ++lastSerial_;
  entry.command->holder.store(serial);
  entry.progressSeen = entry.command->progress.load();
  return std::make_shared<Claim>(shared_from_this(), key, serial, entry.command);
}

void YfsxStsCacheFills::release(const std::string& key, uint64_t serial) {
  YcomMutexLock lock(mu_);
  auto it = commands_.find(key);
  if (it != commands_.end() && it->second.command->holder.load() == serial) commands_.erase(it);
}

YfsxStsCacheFills::Claim::Claim(std::shared_ptr<YfsxStsCacheFills> fills, std::string key, uint64_t serial,
                                std::shared_ptr<Command> command)
    : fills_(std::move(fills)), key_(std::move(key)), serial_(serial), command_(std::move(command)) {}

YfsxStsCacheFills::Claim::~Claim() { fills_->release(key_, serial_); }

bool YfsxStsCacheFills::Claim::run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                                   const std::function<void()>& step) {
  YcomMutexLock lock(command_->mu);
  const uint64_t holder = command_->holder.load();
  if (command_->open && command_->openBy != holder) {
    LOG(WARNING) << "Abort the writer of a replaced attempt of cache " << key_;
    auto ctx = std::make_shared<YcomHandleCtx>();
    command_->open->abort(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to abort the writer of a replaced attempt of cache " << key_ << ": "
                   << ctx->getErrCode();
    }
    command_->open->close();
    command_->open.reset();
  }
  if (holder != serial_) return false;
  step();
  command_->open = writer;
  command_->openBy = serial_;
  return true;
}

void YfsxStsCacheFills::Claim::progressed() {
  // Under the map's lock: a claim replaced meanwhile adds nothing to the
  // progress of the one replacing it.
  YcomMutexLock lock(fills_->mu_);
  if (command_->holder.load() == serial_) command_->progress.fetch_add(1);
}
