// Looks up the host names storage services register with, on threads of
// its own and within a bound, so that no call other peers need waits on a
// name a peer chose.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "rpc/endpoint.h"

class YfsxNsHostResolver {
 public:
  using Addresses = std::vector<yrpc::IpAddress>;
  // What a lookup gave: the addresses, or an error text (none, no answer
  // within the bound, too many lookups open, stopped).
  struct Outcome {
    Addresses addresses;
    std::string error;
  };
  using Done = std::function<void(const Outcome&)>;
  // Blocks for as long as the lookup takes. Null: a lookup that never
  // answers (until stop), the seam tests put in the system resolver's place.
  using Lookup = std::function<Addresses(const std::string&)>;

  static constexpr int kThreads = 2;
  static constexpr size_t kMaxOpen = 64;
  static constexpr std::chrono::milliseconds kBound{2000};
  // Set (to any value) in the namespace program's environment: its
  // resolver never answers. For tests; nothing leaves the host.
  static constexpr const char* kSilentEnv = "YELVOFSX_NS_SILENT_RESOLVER";

  // The system's resolver, or the silent one when kSilentEnv is set.
  static Lookup fromEnvironment();

  explicit YfsxNsHostResolver(Lookup lookup, std::chrono::milliseconds bound = kBound);
  ~YfsxNsHostResolver();
  YfsxNsHostResolver(const YfsxNsHostResolver&) = delete;
  YfsxNsHostResolver& operator=(const YfsxNsHostResolver&) = delete;

  // Starts the "HostResolver" threads and the one that answers lookups at
  // their bound. Call once.
  void start();
  // Answers every open lookup ("stopped") and joins the threads after their
  // lookups return (a silent one returns now).
  void stop();

  // Calls |done| exactly once: on a resolver thread with the addresses, at
  // the bound, or at once when kMaxOpen lookups are open or the resolver is
  // not running. |done| must not block.
  void resolve(const std::string& host, Done done);

 private:
  struct Pending {
    std::string host;
    Done done;
    std::chrono::steady_clock::time_point deadline;
  };
  using PendingPtr = std::shared_ptr<Pending>;

  void lookupLoop();
  void boundLoop();
  // Takes |pending| out of open_; false when it was answered already.
  bool take(const PendingPtr& pending) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Lookup lookup_;
  const std::chrono::milliseconds bound_;
  YcomMutex mu_;
  std::condition_variable changed_;
  bool running_ ABSL_GUARDED_BY(mu_) = false;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  // Not yet taken by a lookup thread, oldest first.
  std::deque<PendingPtr> waiting_ ABSL_GUARDED_BY(mu_);
  // Every unanswered lookup, waiting or being looked up.
  std::vector<PendingPtr> open_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> threads_;
};
