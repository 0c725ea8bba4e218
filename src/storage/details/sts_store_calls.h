// The storage service's reads of the under-storage outside its cache
// fills (dynamic-cache fills, batch cache workers, slicelet reads), marked
// call by call on the executor threads that make them, so that a stop does
// not wait for one that never returns (a hung NFS or FUSE mount): the stop
// lets the threads waiting in such a call go out of their executors
// (YcomCallExecutor::Lease::letGoForStop), and so does a call begun after
// it. Once its call returns, such a thread changes nothing more (Scope::
// stopped) and ends with its task.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "service/call_executor.h"

class YfsxStsStoreCalls {
 public:
  // Marks one call on the calling thread for its life; with null calls,
  // nothing. A thread off an executor's threads cannot be let go of.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<YfsxStsStoreCalls> calls);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Whether the service stopped since the call began, or before.
    bool stopped() const;

   private:
    friend class YfsxStsStoreCalls;
    const std::shared_ptr<YfsxStsStoreCalls> calls_;
    std::shared_ptr<YcomCallExecutor::Lease> lease_;
  };

  // Makes `call` to the under-storage marked (null `calls`: unmarked);
  // false once the service stops, `call` then not made at all when it
  // stopped before, unless `closing` (a close of what was opened).
  [[nodiscard]] static bool run(const std::shared_ptr<YfsxStsStoreCalls>& calls,
                                const std::function<void()>& call, bool closing = false);
  // Makes `close` (of what was opened for `what`) marked, also after a stop,
  // for a read given up either way: whether the service stopped meanwhile
  // changes nothing, and is only logged.
  static void closeAnyway(const std::shared_ptr<YfsxStsStoreCalls>& calls,
                          const std::function<void()>& close, const std::string& what);

  // Lets go of the threads in a call now and of those that begin one later.
  void stop();
  bool isStopped() const;
  // Calls in progress.
  size_t calls() const;

 private:
  bool letGo(Scope& scope) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable YcomMutex mu_;
  absl::flat_hash_set<Scope*> scopes_ ABSL_GUARDED_BY(mu_);
  bool stopped_ ABSL_GUARDED_BY(mu_) = false;
};
