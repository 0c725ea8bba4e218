// YlkvLeaseRenewer: the process-wide renewer of the write leases of
// data-lake files. Output streams call StartRenew when a file is opened for
// writing and StopRenew when it is closed; one thread ("lkv-lease") sends a
// renewLease per client name every interval while any file is open.
//
// Open streams are counted per client name: two store systems that share a
// name keep its lease renewed until the last stream of either is closed.
// A failed or refused renewal is logged and retried at the next pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datalake/store_system.h"

class YlkvLeaseRenewer {
 public:
  virtual ~YlkvLeaseRenewer() = default;
  virtual void StartRenew(const YlkvStoreSystemPtr& system) = 0;
  virtual void StopRenew(const YlkvStoreSystemPtr& system) = 0;
  virtual void interruptAndJoin() = 0;

  // The process-wide renewer, made on first use.
  static YlkvLeaseRenewer& GetLeaseRenewer();
};

class LkvLeaseRenewerImpl : public YlkvLeaseRenewer {
 public:
  LkvLeaseRenewerImpl() = default;
  // Stops and joins the thread.
  ~LkvLeaseRenewerImpl() override;
  LkvLeaseRenewerImpl(const LkvLeaseRenewerImpl&) = delete;
  LkvLeaseRenewerImpl& operator=(const LkvLeaseRenewerImpl&) = delete;

  void StartRenew(const YlkvStoreSystemPtr& system) override;
  void StopRenew(const YlkvStoreSystemPtr& system) override;
  void interruptAndJoin() override;

  int32_t getInterval() const { return interval_.load(); }
  // For tests; takes effect at the next wait.
  void setInterval(int32_t ms) { interval_.store(ms); }
  bool isRunning() const { return !stop_.load(); }
  // Client names in the table, in order.
  std::vector<std::string> clientNames();
  // Open streams counted under a client name.
  int32_t openStreams(const std::string& clientName);
  // Completed renewal passes.
  int64_t passCount() const { return passes_.load(); }

 private:
  struct Entry {
    // The store systems registered under the name, first one first.
    std::vector<YlkvStoreSystemPtr> systems;
    int32_t openStreams = 0;
  };

  void renewer();
  // Caller holds mu_.
  void renewAllLocked();
  static std::string nameOf(const YlkvStoreSystemPtr& system);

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
