/*
 * Resolves host names on two lookup threads while a third thread answers those that miss their
 * deadline. resolve() puts a lookup in both open_ and waiting_; a lookup thread takes it from
 * waiting_ but leaves it in open_ until it has a result. Whichever of the lookup thread, the bound
 * thread and stop() removes it from open_ under mu_ calls its callback, which is what keeps the
 * answer to exactly one. Callbacks run without the lock. start() must come before the first
 * resolve(), or the lookup is refused.
 */
#include "namespace/rpc/details/host_resolver.h"

#include <algorithm>
#include <cstdlib>

#include "common/logging.h"
#include "common/process_util.h"

YfsxNsHostResolver::Lookup YfsxNsHostResolver::fromEnvironment() {
  if (std::getenv(kSilentEnv) != nullptr) {
    LOG(WARNING) << kSilentEnv << " is set: host names of storage services are never resolved";
    return nullptr;
  }
  return [](const std::string& host) { return yrpc::ResolveHostAll(host); };
}

YfsxNsHostResolver::YfsxNsHostResolver(Lookup lookup, std::chrono::milliseconds bound)
    : lookup_(std::move(lookup)), bound_(bound) {}

YfsxNsHostResolver::~YfsxNsHostResolver() { stop(); }

void YfsxNsHostResolver::start() {
  {
    YcomMutexLock lock(mu_);
    // stopping_ is not cleared again, so a stopped resolver cannot be restarted.
    if (running_ || stopping_) return;
    running_ = true;
  }
  for (int i = 0; i < kThreads; ++i) {
    threads_.emplace_back([this] {
      YcomUtil::setThreadName("HostResolver");
      lookupLoop();
    });
  }
  threads_.emplace_back([this] {
    YcomUtil::setThreadName("HostResolverBnd");
    boundLoop();
  });
}

void YfsxNsHostResolver::stop() {
  std::vector<PendingPtr> open;
  {
    YcomMutexLock lock(mu_);
    stopping_ = true;
    running_ = false;
    // Emptying open_ under the lock makes a later take() fail, so a lookup still in progress drops
    // its result instead of answering twice.
    open.swap(open_);
    waiting_.clear();
  }
  changed_.notify_all();
  for (const auto& pending : open) pending->done(Outcome{{}, "the namespace service is stopping"});
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void YfsxNsHostResolver::resolve(const std::string& host, Done done) {
  // The bound counts from here, time in the queue included: with 2000 ms, a name that waits 1500
  // ms for a thread has 500 ms left.
  auto pending = std::make_shared<Pending>(Pending{host, std::move(done), std::chrono::steady_clock::now() + bound_});
  std::string refusal;
  {
    YcomMutexLock lock(mu_);
    if (!running_) {
      refusal = "the namespace service is stopping";
    } else if (open_.size() >= kMaxOpen) {
      refusal = std::to_string(kMaxOpen) + " host names are being resolved already";
    } else {
      open_.push_back(pending);
      waiting_.push_back(pending);
    }
  }
  if (!refusal.empty()) return pending->done(Outcome{{}, refusal});
  // Lookup threads and the bound thread wait on the same condition variable, so waking a single
  // one could miss the thread that has work.
  changed_.notify_all();
}

bool YfsxNsHostResolver::take(const PendingPtr& pending) {
  auto it = std::find(open_.begin(), open_.end(), pending);
  if (it == open_.end()) return false;
  open_.erase(it);
  return true;
}

void YfsxNsHostResolver::lookupLoop() {
  while (true) {
    PendingPtr pending;
    {
      YcomMutexLock lock(mu_);
      while (!stopping_ && waiting_.empty()) changed_.wait(lock.native());
      if (stopping_) return;
      pending = waiting_.front();
      waiting_.pop_front();
    }
    Addresses found;
    if (lookup_) {
      found = lookup_(pending->host);
    } else {
      YcomMutexLock lock(mu_);
      while (!stopping_) changed_.wait(lock.native());
      return;
    }
    {
      YcomMutexLock lock(mu_);
      if (!take(pending)) continue;
    }
    changed_.notify_all();
    pending->done(Outcome{found, found.empty() ? pending->host + " stands for no address" : std::string()});
  }
}

void YfsxNsHostResolver::boundLoop() {
  while (true) {
    std::vector<PendingPtr> expired;
    {
      YcomMutexLock lock(mu_);
      while (!stopping_ && expired.empty()) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& pending : open_) {
          if (pending->deadline <= now) {
            expired.push_back(pending);
          } else {
            next = std::min(next, pending->deadline);
          }
        }
        if (!expired.empty()) break;
        if (next == std::chrono::steady_clock::time_point::max()) {
          changed_.wait(lock.native());
        } else {
          changed_.wait_until(lock.native(), next);
        }
      }
      if (stopping_) return;
      for (const auto& pending : expired) {
        (void)take(pending);  // found in open_ above, under this lock
        // A name that no lookup thread has taken yet must leave the queue too, or a thread would
        // spend a lookup on one already answered.
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), pending), waiting_.end());
      }
    }
    const std::string why = " gave no answer within " + std::to_string(bound_.count()) + " ms";
    for (const auto& pending : expired) pending->done(Outcome{{}, pending->host + why});
  }
}
