// YlkvLeaseRenewer: the process-wide renewer of the write leases of
// data-lake files. Output streams call StartRenew when a file is opened for
// writing and StopRenew when it is closed; one thread ("lkv-lease") sends a
// renewLease per client name every interval while any file is open.
//
// Open streams are counted per client name: two store systems that share a
// name keep its lease renewed until the last stream of either is closed.
// A failed or refused renewal is logged and retried at the next pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datalake/store_system.h"
#include "fscommon/lease_renewal.h"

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
  LkvLeaseRenewerImpl();
  // Stops and joins the thread.
  ~LkvLeaseRenewerImpl() override;
  LkvLeaseRenewerImpl(const LkvLeaseRenewerImpl&) = delete;
  LkvLeaseRenewerImpl& operator=(const LkvLeaseRenewerImpl&) = delete;

  void StartRenew(const YlkvStoreSystemPtr& system) override { renewal_.start(system); }
  void StopRenew(const YlkvStoreSystemPtr& system) override { renewal_.stop(system); }
  void interruptAndJoin() override { renewal_.interruptAndJoin(); }

  int32_t getInterval() const { return renewal_.getInterval(); }
  // For tests; takes effect at the next wait.
  void setInterval(int32_t ms) { renewal_.setInterval(ms); }
  bool isRunning() const { return renewal_.isRunning(); }
  // Client names in the table, in order.
  std::vector<std::string> clientNames() { return renewal_.clientNames(); }
  // Open streams counted under a client name.
  int32_t openStreams(const std::string& clientName) { return renewal_.openStreams(clientName); }
  // Completed renewal passes.
  int64_t passCount() const { return renewal_.passCount(); }

 private:
  YfsLeaseRenewal<YlkvStoreSystem> renewal_;
};
