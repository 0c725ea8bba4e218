// YfsLeaseRenewal: the table and thread behind a lease renewer of files
// open for writing. Output streams count themselves in when they open a
// file and out when they close it; one thread renews each client name
// every interval while any file is open.
//
// Open streams are counted per client name: two store systems that share
// a name keep its lease renewed until the last stream of either closes.
// Each pass renews a name through one of its store systems that still has
// a stream open. A renewal that throws is logged and tried again at the
// next pass; it never ends the thread.
//
// System has getClientName (a shared string, may be null),
// registerOpenedOutputStream, unregisterOpenedOutputStream (true when the
// system has no stream left) and getOpenedOutputStream.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "fscommon/fs_util.h"

template <typename System>
class YfsLeaseRenewal {
 public:
  using SystemPtr = std::shared_ptr<System>;
  // Renews the lease of `name` through `system`; runs on the renewer
  // thread with the table locked, may throw.
  using RenewFn = std::function<void(const std::string& name, const SystemPtr& system)>;

  YfsLeaseRenewal(std::string threadName, RenewFn renew)
      : threadName_(std::move(threadName)), renew_(std::move(renew)) {}
  // Stops and joins the thread.
  ~YfsLeaseRenewal() { interruptAndJoin(); }
  YfsLeaseRenewal(const YfsLeaseRenewal&) = delete;
  YfsLeaseRenewal& operator=(const YfsLeaseRenewal&) = delete;

  // One more stream of `system` open; starts the thread when none runs. A
  // failure to start the thread is passed on with the signal mask restored.
  void start(const SystemPtr& system) {
    std::lock_guard<std::mutex> l(mu_);
    Entry& e = clients_[nameOf(system)];
    if (std::find(e.systems.begin(), e.systems.end(), system) == e.systems.end()) e.systems.push_back(system);
    ++e.openStreams;
    system->registerOpenedOutputStream();
    if (!stop_.load()) return;
    if (thread_.joinable()) thread_.join();
    stop_.store(false);
    // The thread starts with the process-control signals blocked.
    const uint32_t mask = ThreadBlockSignal();
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      ThreadUnBlockSignal(mask);
      stop_.store(true);
      throw;
    }
    ThreadUnBlockSignal(mask);
  }

  // One stream of `system` closed; a stop without a start changes nothing.
  void stop(const SystemPtr& system) {
    std::lock_guard<std::mutex> l(mu_);
    const bool systemIdle = system->unregisterOpenedOutputStream();
    auto it = clients_.find(nameOf(system));
    if (it == clients_.end()) return;
    Entry& e = it->second;
    if (e.openStreams > 0) --e.openStreams;
    if (systemIdle) e.systems.erase(std::remove(e.systems.begin(), e.systems.end(), system), e.systems.end());
    if (e.openStreams == 0 || e.systems.empty()) clients_.erase(it);
  }

  // Sets stop, wakes the thread and waits for it to end.
  void interruptAndJoin() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_.store(true);
    }
    cv_.notify_all();
    std::thread t;
    {
      std::lock_guard<std::mutex> l(mu_);
      t.swap(thread_);
    }
    if (t.joinable()) t.join();
  }

  int32_t getInterval() const { return interval_.load(); }
  // Takes effect at the next wait.
  void setInterval(int32_t ms) { interval_.store(ms); }
  bool isRunning() const { return !stop_.load(); }
  // Client names in the table, in order.
  std::vector<std::string> clientNames() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> names;
    for (const auto& [name, e] : clients_) names.push_back(name);
    return names;
  }
  // Open streams counted under a client name.
  int32_t openStreams(const std::string& clientName) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = clients_.find(clientName);
    return it == clients_.end() ? 0 : it->second.openStreams;
  }
  // Completed renewal passes.
  int64_t passCount() const { return passes_.load(); }

 private:
  struct Entry {
    // The store systems registered under the name, first one first.
    std::vector<SystemPtr> systems;
    int32_t openStreams = 0;
  };

  static std::string nameOf(const SystemPtr& system) {
    const auto& name = system->getClientName();
    return name != nullptr ? *name : std::string();
  }

  // Sleeps an interval before each pass; ends once stopped or when the
  // table is empty. Stop is set under the lock, so a start that comes after
  // the decision to end starts a new thread.
  void run() {
    pthread_setname_np(pthread_self(), threadName_.c_str());
    std::unique_lock<std::mutex> l(mu_);
    while (!stop_.load()) {
      cv_.wait_for(l, std::chrono::milliseconds(interval_.load()), [this] { return stop_.load(); });
      if (stop_.load() || clients_.empty()) break;
      renewAllLocked();
      passes_.fetch_add(1);
      if (clients_.empty()) break;
    }
    stop_.store(true);
  }

  void renewAllLocked() {
    for (const auto& [name, e] : clients_) {
      SystemPtr system;
      for (const auto& s : e.systems) {
        if (s->getOpenedOutputStream() > 0) {
          system = s;
          break;
        }
      }
      if (system == nullptr) continue;
      try {
        renew_(name, system);
      } catch (const std::exception& ex) {
        LOG(ERROR) << "Lease renewal for client name " << name << " failed: " << ex.what()
                   << ", will retry at the next pass";
      } catch (...) {
        LOG(ERROR) << "Lease renewal for client name " << name << " failed, will retry at the next pass";
      }
    }
  }

  const std::string threadName_;
  const RenewFn renew_;
  std::atomic<bool> stop_{true};
  std::condition_variable cv_;
  std::atomic<int32_t> interval_{60000};
  // Guards clients_, the store systems' open-stream counts and thread_.
  // Taken before any lock of a store system.
  std::mutex mu_;
  std::map<std::string, Entry> clients_;
  std::thread thread_;
  std::atomic<int64_t> passes_{0};
};
