// The Cache commands being carried out on this storage service, by command
// (all its printed fields) and attempt.
//
// The namespace hands a reply's commands out again when it took the reply
// for lost: a copy of the attempt that holds the command is dropped, and
// that attempt's result answers for both. A new attempt (the namespace gave
// the earlier one up at its time-out) is dropped the same way while the
// fill holding the command reads on (an under-storage call returned since
// it started, or since the last attempt was dropped so); otherwise the
// fill is stuck (or never started) and the new attempt replaces it: the
// replaced one changes the cache store no more, the writer it left open is
// aborted (its pending blocklets and the room they reserved given back),
// and it ends without a result. An attempt 0 (an older namespace) is never
// told from another 0.
//
// Hung reads. A fill marks each call it makes to the under-storage
// (enterStore, leaveStore). A fill replaced while in such a call, or in one
// that has not returned for `stuckAfter` (letGoStuck), lets its thread go
// out of its pool (the executor's lease): a new thread takes its place, so
// reads that never return do not take the threads other files need. A
// command's fills hold at most two threads in under-storage calls: a new
// attempt is refused at once (the namespace counts the try) while two of
// its replaced fills still wait in one, and when the fill it replaces waits
// in one and the pool lets no more threads go.
//
// A stop ends every fill at its next step without a result, aborts the
// writers they left open and lets go of the threads of those waiting on
// the under-storage, so that the pool's stop does not wait for them.
//
// Locks: the map's lock, then an executor's; a command's lock, then the
// cache store's. A command's lock is held for one step of one of its
// attempts (a blocklet write, a commit), never across an under-storage
// call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "service/call_executor.h"

class YcsBlockletOutputWriter;

class YfsxStsCacheFills : public std::enable_shared_from_this<YfsxStsCacheFills> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    // How long an under-storage call may wait before its thread goes.
    std::chrono::seconds stuckAfter{60};
    // Called (outside every lock) each time a fill's thread is let go of.
    std::function<void()> onLetGo;
    // std::chrono::steady_clock::now when empty.
    Clock clock;
  };

  class Claim;
  using ClaimPtr = std::shared_ptr<Claim>;

  enum class Refusal {
    kNone,
    // Two replaced fills of the command still wait on the under-storage.
    kBesideHungReads,
    // The fill it replaces waits there and no more threads may be let go.
    kTooManyHung,
  };
  // What a command received gets: a claim to carry it out, or a refusal,
  // or neither (dropped: another fill answers for it).
  struct Grant {
    ClaimPtr claim;
    Refusal refusal = Refusal::kNone;
    // kBesideHungReads: how long the longest of those calls has waited.
    int64_t waitedSeconds = 0;
  };

  YfsxStsCacheFills();
  explicit YfsxStsCacheFills(Options options);

  // The claim on `key` for `attempt`, held until dropped.
  Grant claim(const std::string& key, int64_t attempt);
  // Lets go of the threads of fills in under-storage calls older than
  // `stuckAfter`; any thread, often (a timer).
  void letGoStuck();
  // No fill changes anything from now on; see above.
  void stop();
  // Fills in an under-storage call now.
  size_t waitingFills() const;

 private:
  struct Command;
  // Forgets the claim, and its command once no claim is left.
  void release(Claim& claim);
  // Lets go of the thread of `claim` (in an under-storage call); false
  // when it cannot be (no lease, or past the pool's maximum).
  bool letGoLocked(Claim& claim, bool pastMax) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::chrono::steady_clock::time_point now() const;

  const Options options_;
  mutable YcomMutex mu_;
  absl::flat_hash_map<std::string, std::shared_ptr<Command>> commands_ ABSL_GUARDED_BY(mu_);
  // The claims in an under-storage call.
  absl::flat_hash_set<Claim*> waiting_ ABSL_GUARDED_BY(mu_);
  uint64_t lastSerial_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
};

class YfsxStsCacheFills::Claim {
 public:
  Claim(std::shared_ptr<YfsxStsCacheFills> fills, std::shared_ptr<Command> command,
        uint64_t serial);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // Runs `step` under the command's lock while this claim holds the
  // command, and keeps `writer` as `step` left it: the writer aborted
  // should another attempt replace this one. False, `step` not run, once
  // replaced. A writer a replaced attempt left open is aborted first.
  [[nodiscard]] bool run(std::shared_ptr<YcsBlockletOutputWriter>& writer,
                         const std::function<void()>& step);
  // What an under-storage call of the fill does.
  enum class StoreCall {
    // Reads data: its return counts as the fill reading on.
    kRead,
    // Sets the store up.
    kSetUp,
    // Closes what the fill opened: made also once replaced or stopped.
    kClose,
  };
  // On the fill's own thread, before each call to the under-storage: false
  // (nothing may be called) once replaced or stopped, but for a kClose.
  // Every true is followed by leaveStore() once the call returned.
  [[nodiscard]] bool enterStore(StoreCall call = StoreCall::kRead);
  void leaveStore();
  // Whether the fills stopped (rather than a new attempt replacing this).
  bool stopping() const;

 private:
  friend class YfsxStsCacheFills;

  const std::shared_ptr<YfsxStsCacheFills> fills_;
  const std::shared_ptr<Command> command_;
  const uint64_t serial_;
  // Under the map's lock: the lease of the fill's thread (taken at the
  // first under-storage call), whether that thread was let go of, whether
  // the fill is in an under-storage call and since when.
  std::shared_ptr<YcomCallExecutor::Lease> lease_;
  bool leaseTaken_ = false;
  bool letGo_ = false;
  bool noRoomLogged_ = false;
  bool inStore_ = false;
  StoreCall storeCall_ = StoreCall::kRead;
  std::chrono::steady_clock::time_point storeSince_;
};
