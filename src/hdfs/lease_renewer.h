// YhdfsLeaseRenewer: the process-wide renewer of the leases of files open
// for writing. Output streams call StartRenew after opening and StopRenew
// after closing; one thread ("hdfs-lease") sends a renewLease per store
// system every interval while any store system has a file open.
//
// A store system leaves the renewer only when it has no open output
// stream: a failed renewal is logged and retried at the next pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hdfs/store_system.h"

class YhdfsLeaseRenewer {
 public:
  virtual ~YhdfsLeaseRenewer() = default;
  virtual void StartRenew(const YhdfsStoreSystemPtr& system) = 0;
  virtual void StopRenew(const YhdfsStoreSystemPtr& system) = 0;
  virtual void interruptAndJoin() = 0;

  static YhdfsLeaseRenewer& GetLeaseRenewer();
};

class LeaseRenewerImpl : public YhdfsLeaseRenewer {
 public:
  LeaseRenewerImpl() = default;
  ~LeaseRenewerImpl() override;
  LeaseRenewerImpl(const LeaseRenewerImpl&) = delete;
  LeaseRenewerImpl& operator=(const LeaseRenewerImpl&) = delete;

  void StartRenew(const YhdfsStoreSystemPtr& system) override;
  void StopRenew(const YhdfsStoreSystemPtr& system) override;
  void interruptAndJoin() override;

  int32_t getInterval() const { return interval_.load(); }
  void setInterval(int32_t ms) { interval_.store(ms); }
  size_t entryCount();
  bool isRunning() const { return !stop_.load(); }
  // Completed renewal passes (for observers).
  int64_t passCount() const { return passes_.load(); }

 private:
  void renewer();
  // Caller holds mu_.
  void renewAllLocked();

  std::atomic<bool> stop_{true};
  std::condition_variable cv_;
  std::atomic<int32_t> interval_{60000};
  std::mutex mu_;  // guards maps_ and the start and end of thread_
  std::map<std::string, YhdfsStoreSystemPtr> maps_;
  std::thread thread_;
  std::atomic<int64_t> passes_{0};
};
