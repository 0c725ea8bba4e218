// The Cache commands being carried out on this storage service, by command
// (all its printed fields) and attempt.
//
// The namespace hands a reply's commands out again when it took the reply
// for lost: a copy of the attempt that holds the command is dropped, and
// that attempt's result answers for both. A new attempt (the namespace gave
// the earlier one up at its time-out) is dropped the same way while the
// fill holding the command reads on (an under-storage read returned since
// it started, or since the last attempt was dropped so); otherwise the
// fill is stuck (or never started) and the new attempt replaces it: the
// replaced one changes the cache store no more, the writer it left open is
// aborted (its pending blocklets and the room they reserved given back),
// and it ends without a result. An attempt 0 (an older namespace) is never
// told from another 0.
//
// Locks: the map's lock, then none; a command's lock, then the cache
// store's. A command's lock is held for one step of one of its attempts (a
// blocklet write, a commit), never across an under-storage read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"

class YcsBlockletOutputWriter;

class YfsxStsCacheFills : public std::enable_shared_from_this<YfsxStsCacheFills> {
 public:
  class Claim;
  using ClaimPtr = std::shared_ptr<Claim>;

  // Claims `key` for `attempt` until the claim is dropped; null when that
  // attempt holds it already, or the fill holding it reads on.
  ClaimPtr claim(const std::string& key, int64_t attempt);

 private:
  struct Command;
  struct Entry {
    std::shared_ptr<Command> command;
    // The attempt the holding fill answers for.
    int64_t attempt = 0;
    // The holding fill's progress when it was claimed or last answered for
    // a new attempt.
    uint64_t progressSeen = 0;
  };
  // Forgets `key` unless another claim than `serial` holds it.
  void release(const std::string& key, uint64_t serial);

  YcomMutex mu_;
  absl::flat_hash_map<std::string, Entry> commands_ ABSL_GUARDED_BY(mu_);
  uint64_t lastSerial_ ABSL_GUARDED_BY(mu_) = 0;
};

class YfsxStsCacheFills::Claim {
 public:
  Claim(std::shared_ptr<YfsxStsCacheFills> fills, std::string key, uint64_t serial,
        std::shared_ptr<Command> command);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Runs `step` under the command's lock while this claim holds the
  // command, and keeps `writer` as `step` left it: the writer aborted
  // should another attempt replace this one. False, `step` not run, once
  // replaced. A writer a replaced attempt left open is aborted first.
  [[nodiscard]] bool run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                         const std::function<void()>& step);
  // An under-storage read of the fill returned: it is not stuck.
  void progressed();

 private:
  std::shared_ptr<YfsxStsCacheFills> fills_;
  std::string key_;
  uint64_t serial_;
  std::shared_ptr<Command> command_;
};
