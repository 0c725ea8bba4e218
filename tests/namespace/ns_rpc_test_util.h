// Helpers of the namespace RPC tests: an HA role set by the test, a
// completion that can be waited for, request records, and a call class that
// does what its user name asks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <google/protobuf/stubs/callback.h>

#include "common/test_wait.h"
#include "namespace/call/call_base.h"
#include "namespace/call/call_executor.h"
#include "namespace/ha_service.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_summary_proto.h"

class NsTestHaService : public YfsxNsHaService {
 public:
  explicit NsTestHaService(HaServiceStatus s) : status_(s) {}
  int32_t init() override { return 0; }
  void start() override {}
  void stop() override {}
  HaServiceStatus getHaServiceStatus() override { return status_.load(); }
  bool isActive() override { return status_ == Active; }
  bool isStandby() override { return status_ == Standby; }
  YcomErrorStatus transferLeadership(const YdoStringPtr&) override { return YcomErrorStatus(); }
  bool hasQuorum() override { return quorum_.load(); }
  std::string leaderRpcAddress() override {
    std::lock_guard<std::mutex> l(mu_);
    return leader_;
  }
  void set(HaServiceStatus s) { status_ = s; }
  void setQuorum(bool quorum) { quorum_ = quorum; }
  void setLeader(std::string leader) {
    std::lock_guard<std::mutex> l(mu_);
    leader_ = std::move(leader);
  }

 private:
  std::atomic<HaServiceStatus> status_;
  std::atomic<bool> quorum_{true};
  std::mutex mu_;
  std::string leader_;
};

// A completion closure that records that it ran; not deleted when run.
class NsTestDone : public google::protobuf::Closure {
 public:
  void Run() override {
    std::lock_guard<std::mutex> l(mu_);
    ++runs_;
    cv_.notify_all();
  }
  bool wait(int ms = 10000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return runs_ > 0; });
  }
  int runs() {
    std::lock_guard<std::mutex> l(mu_);
    return runs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int runs_ = 0;
};

// The encoded request record of method 1012 (request header only). No
// header when |withHeader| is false; no user name when |user| is null.
inline YdoStringPtr nsTestRecord(const char* user, bool withHeader = true) {
  YfsxNssMetricsSummaryRequestProto record;
  if (withHeader) {
    YfsxRequestHeaderProto header;
    if (user != nullptr) header.setUsername(YdoStrUtil::toPtr(user));
    header.setIp(YdoStrUtil::toPtr("127.0.0.1"));
    record.setRequestHeaderData(header.encode());
  }
  return record.encode();
}

// Posts itself to |executor| (or runs at once without one); doHandle runs
// |work| and replies with the response bytes it sets.
class NsTestCall : public YfsxNsRecordCall<YfsxNssMetricsSummaryRequestProto> {
 public:
  using Work = std::function<void(NsTestCall*, const YfsxNsHandleCtxPtr&)>;

  NsTestCall(YfsxNsRpcCallContextPtr ctx, std::shared_ptr<YfsxNsCallExecutor> executor, Work work)
      : YfsxNsRecordCall(std::move(ctx)), executor_(std::move(executor)), work_(std::move(work)) {}

  void execute() override {
    if (executor_) {
      executor_->asyncHandle(shared_from_this());
    } else {
      handle();
    }
  }
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override {
    handled = true;
    handledOn = std::this_thread::get_id();
    handledUser = ctx->getUserName();
    if (work_) work_(this, ctx);
    finishWith(ctx);
  }

  void finish() override {
    lastCode = getErrCode();
    lastMessage = getErrMessage();
    ++finishes;
    YfsxNsRpcCallBase::finish();
  }
  // Waits until the call has been finished.
  bool waitFinished(int ms = 10000) const {
    return waitFor([this] { return finishes.load() != 0; }, ms, 1);
  }

  std::atomic<int> finishes{0};
  std::atomic<int32_t> lastCode{0};
  YdoStringPtr lastMessage;
  std::atomic<bool> handled{false};
  std::thread::id handledOn;
  YdoStringPtr handledUser;

 private:
  std::shared_ptr<YfsxNsCallExecutor> executor_;
  Work work_;
};
