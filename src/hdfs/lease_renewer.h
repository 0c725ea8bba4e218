// YhdfsLeaseRenewer: the process-wide renewer of the leases of files open
// for writing. Output streams call StartRenew after opening and StopRenew
// after closing; one thread ("hdfs-lease") sends a renewLease per client
// name every interval while any store system has a file open.
//
// Open streams are counted per client name: two store systems that share a
// name keep its lease renewed until the last stream of either is closed. A
// failed renewal, or one that throws, is logged and retried at the next
// pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fscommon/lease_renewal.h"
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
  LeaseRenewerImpl();
  ~LeaseRenewerImpl() override;
  LeaseRenewerImpl(const LeaseRenewerImpl&) = delete;
  LeaseRenewerImpl& operator=(const LeaseRenewerImpl&) = delete;

  void StartRenew(const YhdfsStoreSystemPtr& system) override { renewal_.start(system); }
  void StopRenew(const YhdfsStoreSystemPtr& system) override { renewal_.stop(system); }
  void interruptAndJoin() override { renewal_.interruptAndJoin(); }

  int32_t getInterval() const { return renewal_.getInterval(); }
  void setInterval(int32_t ms) { renewal_.setInterval(ms); }
  // Client names with a file open.
  size_t entryCount() { return renewal_.clientNames().size(); }
  // Open streams counted under a client name.
  int32_t openStreams(const std::string& clientName) { return renewal_.openStreams(clientName); }
  bool isRunning() const { return renewal_.isRunning(); }
  // Completed renewal passes (for observers).
  int64_t passCount() const { return renewal_.passCount(); }

 private:
  YfsLeaseRenewal<YhdfsStoreSystem> renewal_;
};
